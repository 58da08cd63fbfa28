// The engine's titles as a contract: what the engine writes
// (formatStatusTitle, the fixed titles of engine/EngineTitle.h) is what the
// downloader's monitor reads back, figure by figure; and the titles that carry
// no figures are refused by the reader.
#include "engine/EngineTitle.h"

#include "StatusTitle.h"
#include "app/Monitor.h"
#include "engine/TransferSlots.h"
#include "engine/headless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace mirel {
namespace {

// Bytes in one MiB. Expected amounts are byte counts divided by it, so 1572864 bytes read back as
// 1.5.
constexpr double MiB = 1048576.0;

// A display that keeps what the monitor last wrote.
class TRecordingDisplay : public IMonitorDisplay {
public:
  void SetStatusText(const std::string &text) override { Status = text; }
  void SetRemainText(const std::string &text) override { Remain = text; }
  void SetDownText(const std::string &text) override { Down = text; }
  void SetSpeedText(const std::string &text) override { Speed = text; }
  void SetPercentText(const std::string &text) override { Percent = text; }
  // Records the position and hands back the same byte count, so the bar position the reader sets
  // can be checked in Position.
  int64_t SetProgressBytes(int64_t bytes) override {
    Position = bytes;
    return bytes;
  }
  int64_t ProgressTotal() const override { return Total; }

  int64_t Total = 0;
  int64_t Position = 0;
  std::string Status, Remain, Down, Speed, Percent;
};

struct RoundTripCase {
  const char *Name;
  TransferStatus Status;
  bool Seeding; // the reader sees the engine seeding
};

// The remaining bytes are derived as total minus downloaded; for 'ordinary' that is 10485760 -
// 1572864 = 8912896.
TransferStatus Status(TransferPhase phase, double progress, int64_t up, double upRate, int64_t down,
                      double downRate, int64_t total) {
  TransferStatus s;
  s.phase = phase;
  s.progress = progress;
  s.uploadedBytes = up;
  s.uploadRate = upRate;
  s.downloadedBytes = down;
  s.downloadRate = downRate;
  s.totalBytes = total;
  s.remainingBytes = total - down;
  return s;
}

// The error text carries a separator and an Up figure of its own. The round trip still expects the
// figures of the status, not these.
TransferStatus WithError(TransferStatus s) {
  s.lastError = "tracker: connection refused | Up: 9.99 MB";
  return s;
}

// The cases span the phases and the edges: all zeros, terabyte amounts, fractions that need
// rounding, and negative rates, which are expected to read back as zero.
const std::array<RoundTripCase, 9> RoundTrips{{
    {"ordinary",
     Status(TransferPhase::Leeching, 0.12, 262144, 2048, 1572864, 512 * 1024, 10 * 1048576), false},
    {"zero", Status(TransferPhase::Starting, 0, 0, 0, 0, 0, 10 * 1048576), false},
    {"huge",
     Status(TransferPhase::Leeching, 0.5, int64_t{3} << 40, 1.5e9, int64_t{5} << 40, 2.5e9,
            int64_t{10} << 40),
     false},
    {"fractional",
     Status(TransferPhase::Leeching, 0.33333, 3 * 1048576 + 5243, 1536.7, 1048576 / 3, 100.5,
            3 * 1048576),
     false},
    {"checking", Status(TransferPhase::Checking, 0.75, 0, 0, 0, 0, 1048576), false},
    {"seeding",
     Status(TransferPhase::Seeding, 1.0, 3 * 1048576, 2048, 10 * 1048576, 300000, 10 * 1048576),
     true},
    {"seeding, nothing uploaded", Status(TransferPhase::Seeding, 1.0, 0, 0, 1048576, 0, 1048576),
     true},
    {"error while leeching",
     WithError(Status(TransferPhase::Leeching, 0.2, 0, 0, 2097152, 4096, 10 * 1048576)), false},
    {"negative rates", Status(TransferPhase::Leeching, 0.1, 1048576, -5, 1048576, -7, 10 * 1048576),
     false},
}};

// The writer rounds each figure to two decimals.
constexpr double Rounding = 0.005 + 1e-9;

TEST(EngineTitle, WhatTheEngineWritesTheMonitorReadsBack) {
  for (const RoundTripCase &c : RoundTrips) {
    SCOPED_TRACE(c.Name);
    const std::string title = formatStatusTitle(c.Status);
    SCOPED_TRACE(title);
    // Amounts are in MiB and rates in kB/s (bytes per second / 1024). For 'ordinary' that gives
    // down 1.5, up 0.25, an upload rate of 2 and a download rate of 512.
    const double down = static_cast<double>(c.Status.downloadedBytes) / MiB;
    const double up = static_cast<double>(c.Status.uploadedBytes) / MiB;
    // A seeding engine is expected to show no download rate at all.
    const double downRate = c.Seeding ? 0.0 : std::max(0.0, c.Status.downloadRate) / 1024;
    const double upRate = std::max(0.0, c.Status.uploadRate) / 1024;

    double mb = -1;
    ASSERT_TRUE(TitleDownloadedMB(title, mb)) << "the title carries the downloaded amount";
    // The tolerance is half a hundredth plus a hair, widened in proportion to the value. For the
    // 'huge' 5 TiB download (5242880 MiB) it grows by a factor of about 1 + 5.2e-6 to cover double
    // precision.
    EXPECT_NEAR(mb, down, Rounding * (1 + down * 1e-12));
    EXPECT_EQ(TitleShowsSeeding(title), c.Seeding);
    EXPECT_FALSE(IsFatalTitle(title));

    // The slot, the display and the call all get the same total, so no case depends on which of
    // them the reader uses.
    TDownload slot;
    slot.TotalLength = c.Status.totalBytes;
    TRecordingDisplay display;
    display.Total = c.Status.totalBytes;
    ApplyStatusTitle(title, slot, c.Status.totalBytes, display);
    EXPECT_NEAR(slot.UploadedMB, up, Rounding * (1 + up * 1e-12));
    EXPECT_NEAR(slot.UploadRate, upRate, Rounding * (1 + upRate * 1e-12));
    EXPECT_NEAR(slot.DownloadedMB, down, Rounding * (1 + down * 1e-12));
    EXPECT_NEAR(slot.DownloadRate, downRate, Rounding * (1 + downRate * 1e-12));
  }
}

// While leeching, the bar follows the percentage of the activity when it is
// ahead of the downloaded amount: the reader takes it from the title too.
TEST(EngineTitle, TheMonitorReadsTheLeechingPercentage) {
  // Trace: 0.425 of 104857600 bytes is 44564480, well ahead of the 10485760 downloaded, so the bar
  // must follow the percentage, within one byte.
  const int64_t total = 100 * 1048576;
  const TransferStatus s =
      Status(TransferPhase::Leeching, 0.425, 0, 0, 10 * 1048576, 1024 * 1024, total);
  const std::string title = formatStatusTitle(s);
  TDownload slot;
  slot.TotalLength = total;
  TRecordingDisplay display;
  display.Total = total;
  ApplyStatusTitle(title, slot, total, display);
  // 42.5% of 100 MiB, not the 10 MiB downloaded.
  EXPECT_NEAR(static_cast<double>(display.Position), 0.425 * static_cast<double>(total), 1.0)
      << title;
}

struct RefusedCase {
  const char *Name;
  std::string Title;
  bool Fatal;
};

TEST(EngineTitle, TitlesWithoutFiguresAreRefused) {
  // The fatal title is recognised even behind a prefix. The start-up title, an unknown '?' amount
  // and text without the ' | ' separators carry no figures and are not fatal.
  const std::array<RefusedCase, 6> cases{{
      {"start-up title", StartupTitle("/tmp/w/mirelS.setup.exe.torrent"), false},
      {"fatal title", std::string(engine_title::Fatal), true},
      {"fatal title after other text", "mirel: " + std::string(engine_title::Fatal), true},
      {"empty", "", false},
      {"unknown amount", "12% Up: 0.00 MB @ 0.00 kB/s Down: ? MB @ 0.00 kB/s | Leeching: 12.0%",
       false},
      {"no separators", "mirel-engine", false},
  }};
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.Name);
    double mb = -1;
    EXPECT_FALSE(TitleDownloadedMB(c.Title, mb)) << c.Title;
    EXPECT_FALSE(TitleShowsSeeding(c.Title)) << c.Title;
    EXPECT_EQ(IsFatalTitle(c.Title), c.Fatal) << c.Title;
  }
}

// The fixed texts, as the engine's side and the host's side spell them.
TEST(EngineTitle, FixedTexts) {
  EXPECT_EQ(StartupTitle("C:/x/a.torrent"), std::string(engine_title::Startup) + " a.torrent");
  // rfind from position 0 can only match at the start, so this is a prefix test: the fatal title
  // begins with FatalStart.
  EXPECT_EQ(std::string(engine_title::Fatal).rfind(engine_title::FatalStart, 0), 0u);
  TransferStatus seeding;
  seeding.phase = TransferPhase::Seeding;
  // A status with only the phase set, all figures left at their defaults, still ends with the
  // fixed seeding text.
  const std::string title = formatStatusTitle(seeding);
  EXPECT_EQ(title.substr(title.size() - engine_title::Seeding.size()), engine_title::Seeding);
}

} // namespace
} // namespace mirel
