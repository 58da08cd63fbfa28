// The progress monitor's reading of the status title (the engine's writer
// against it: tests/engine/EngineTitleTest.cpp).
#include "app/Monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

using mirel::TDownload;

namespace {

// Records what the monitor shows; the bar holds bytes like the window's.
class FakeDisplay : public mirel::IMonitorDisplay {
public:
  explicit FakeDisplay(int64_t total) : Total(total) {}
  void SetStatusText(const std::string &t) override { Texts["status"] = t; }
  void SetRemainText(const std::string &t) override { Texts["remain"] = t; }
  void SetDownText(const std::string &t) override { Texts["down"] = t; }
  void SetSpeedText(const std::string &t) override { Texts["speed"] = t; }
  void SetPercentText(const std::string &t) override { Texts["percent"] = t; }
  // Clamps the requested byte count into 0..Total and reports the position it kept, so a title
  // claiming more than the file holds still leaves the bar at Total.
  int64_t SetProgressBytes(int64_t bytes) override {
    Position = std::clamp<int64_t>(bytes, 0, Total);
    return Position;
  }
  int64_t ProgressTotal() const override { return Total; }
  // One entry per setter, written only when that setter is called, so a test can use count() to
  // prove a text was never set.
  std::map<std::string, std::string> Texts;
  int64_t Position = 0;
  int64_t Total;
};

// Ten times 1048576 bytes: the file size shared by the display, the slot and the monitor call in
// every test here.
constexpr int64_t TenMiB = 10485760;

} // namespace

TEST(Monitor, WorkedExample) {
  FakeDisplay d(TenMiB);
  TDownload slot;
  slot.TotalLength = TenMiB;
  const mirel::TTitleOutcome shown = mirel::ApplyStatusTitle(
      "12% Up: 0.00 MB @ 0.00 kB/s Down: 1.50 MB @ 512.00 kB/s | Leeching: 12.0%", slot, TenMiB, d);
  EXPECT_FALSE(shown.Complete);
  EXPECT_EQ(slot.UploadedMB, 0.0);
  EXPECT_EQ(slot.DownloadedMB, 1.5);
  EXPECT_EQ(slot.DownloadRate, 512.0);
  EXPECT_EQ(d.Texts["down"], "1.50 MB");
  EXPECT_EQ(d.Texts["speed"], "512.00 KB/S");
  // The bar is fed bytes, not megabytes: 1.5 times 1048576 gives 1572864, and that divided by
  // TenMiB is 0.15, the 15.0% shown on the next line.
  EXPECT_EQ(d.Position, 1572864); // 1.5 x 1048576
  EXPECT_EQ(d.Texts["percent"], "15.0%");
  // The downloaded amount in this sentence is expected as whole megabytes: 1.5 MB reads as 1.
  EXPECT_EQ(d.Texts["status"], "총 1 MB / 10 MB 를 받았습니다.");
  // Remaining is 10 - 1.5 = 8.5 MB, which is 8704 kB; at 512 kB/s that is 17 seconds.
  EXPECT_EQ(d.Texts["remain"], "17 초");
  EXPECT_TRUE(shown.BarMoved);
  EXPECT_FALSE(slot.SeedingSeen);
}

TEST(Monitor, TitlesThatChangeNothingOrLittle) {
  struct Case {
    const char *title;
    const char *remain; // nullptr: untouched
  };
  // Each case starts from the same nonzero slot values (7, 8, 9), so an untouched field still
  // reads as its seed afterwards.
  const std::array<Case, 4> cases{{
      {"ZUL! Initializing mirelS.setup.exe.torrent", nullptr},
      {"x Up: ? @ ? Down: ? @ ? | Leeching: 0.0%", "-"},
      {"x Up:  @  Down:  @  | ", "-"},
      // Rate positive but nothing downloaded yet: remaining is the whole file.
      {"x Up: 0.00 MB @ 0.00 kB/s Down: 0.00 MB @ 10.00 kB/s | Leeching: 0.0%", "17 분"},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    FakeDisplay d(TenMiB);
    TDownload slot;
    slot.UploadedMB = 7;
    slot.UploadRate = 8;
    slot.DownloadedMB = 9;
    slot.TotalLength = TenMiB;
    const mirel::TTitleOutcome shown = mirel::ApplyStatusTitle(c.title, slot, TenMiB, d);
    EXPECT_FALSE(shown.Complete);
    EXPECT_FALSE(shown.BarMoved);
    // Only the last case carries a real reading, which overwrites the seeded values, so the
    // untouched checks are skipped for it.
    if (std::string(c.title).find("Down: 0.00") == std::string::npos) {
      EXPECT_EQ(slot.UploadedMB, 7);
      EXPECT_EQ(slot.UploadRate, 8);
      EXPECT_EQ(slot.DownloadedMB, 9);
      EXPECT_EQ(d.Texts.count("down"), 0u);
      EXPECT_EQ(d.Texts.count("speed"), 0u);
    }
    // nullptr marks a title that must leave the display entirely alone, not merely leave the
    // remaining time unset.
    if (c.remain == nullptr) {
      EXPECT_TRUE(d.Texts.empty());
    } else {
      EXPECT_EQ(d.Texts["remain"], c.remain);
    }
  }
}

// A seeding title with nothing more to download completes at once; one that
// still shows a download rate completes on the next title without it.
TEST(Monitor, SeedingCompletesOnTheTitleThatShowsIt) {
  const std::string seeding = "x Up: 0.00 MB @ 0.00 kB/s Down: 10.00 MB @ 0.00 kB/s | Seeding";
  const std::string busy = "x Up: 0.00 MB @ 0.00 kB/s Down: 9.00 MB @ 100.00 kB/s | Seeding";
  const std::string leeching =
      "x Up: 0.00 MB @ 0.00 kB/s Down: 9.00 MB @ 0.00 kB/s | Leeching: 90.0%";
  struct Case {
    const char *what;
    std::vector<std::string> titles;
    std::vector<bool> complete; // after each title
  };
  // Completion needs a seeding title and no download rate. The busy title shows a rate, so it
  // waits, and the next rate-free title completes it, whether or not that title says seeding. A
  // leeching title alone never completes.
  const std::array<Case, 4> cases{{
      {"seeding at once", {seeding}, {true}},
      {"seeding while receiving, then done", {busy, seeding}, {false, true}},
      {"seeding while receiving, then no rate", {busy, leeching}, {false, true}},
      {"leeching without a rate", {leeching, leeching}, {false, false}},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisplay d(TenMiB);
    TDownload slot;
    slot.TotalLength = TenMiB;
    for (size_t i = 0; i < c.titles.size(); ++i)
      EXPECT_EQ(mirel::ApplyStatusTitle(c.titles[i], slot, TenMiB, d).Complete, c.complete[i]) << i;
  }

  // The completion texts are checked on a fresh display, apart from any title.
  FakeDisplay d(TenMiB);
  mirel::ShowCompletionTexts(d);
  EXPECT_EQ(d.Texts["status"], "전송이 완료되었습니다. 설치 시작 버튼을 누르세요.");
  EXPECT_EQ(d.Texts["remain"], "-");
  EXPECT_EQ(d.Texts["down"], "-");
  EXPECT_EQ(d.Texts["speed"], "-");
}

// Which titles show the engine seeding: what makes the monitor read them at
// once.
TEST(Monitor, TitleShowsSeeding) {
  // The word counts only as the status after the bar. In a torrent name, at the title's start, or
  // in a title with no bar, it reads false.
  const std::array<std::pair<const char *, bool>, 6> cases{{
      {"100% Up: 0.00 MB @ 0.00 kB/s Down: 10.00 MB @ 0.00 kB/s | Seeding", true},
      {"x Up: 0.00 MB @ 0.00 kB/s Down: 9.00 MB @ 100.00 kB/s | Seeding", true},
      {"12% Up: 0.00 MB @ 0.00 kB/s Down: 1.50 MB @ 512.00 kB/s | Leeching: 12.0%", false},
      {"ZUL! Initializing Seeding.torrent", false},
      {"EXITED ON ERROR; PRESS ANY KEY TO CLOSE WINDOW", false},
      {"Seeding Up: 0.00 MB @ 0.00 kB/s Down: 1.50 MB @ 0.00 kB/s | Leeching: 12.0%", false},
  }};
  for (const auto &[title, shows] : cases)
    EXPECT_EQ(mirel::TitleShowsSeeding(title), shows) << title;
}

TEST(Monitor, PercentageEstimateWinsWhenSmaller) {
  FakeDisplay d(TenMiB);
  TDownload slot;
  slot.TotalLength = TenMiB;
  // 1.00 MB received but 50% reported: remaining 5 MB, not 9.
  mirel::ApplyStatusTitle(
      "x Up: 0.00 MB @ 0.00 kB/s Down: 1.00 MB @ 1024.00 kB/s | Leeching: 50.0%", slot, TenMiB, d);
  // 50% of TenMiB is 5242880 bytes, ahead of the 1 MB received, so the bar takes the percentage.
  EXPECT_EQ(d.Position, TenMiB / 2);
  EXPECT_EQ(d.Texts["percent"], "50.0%");
  // The remaining 5 MB is 5120 kB; at 1024 kB/s that is 5 seconds, padded to two digits.
  EXPECT_EQ(d.Texts["remain"], "05 초");
}

TEST(Monitor, FatalTitleOfTheEngine) {
  EXPECT_TRUE(mirel::IsFatalTitle("EXITED ON ERROR; PRESS ANY KEY TO CLOSE WINDOW"));
  EXPECT_FALSE(mirel::IsFatalTitle(
      "12% Up: 0.00 MB @ 0.00 kB/s Down: 1.50 MB @ 512.00 kB/s | Leeching: 12.0%"));
  EXPECT_FALSE(mirel::IsFatalTitle("ZUL! Initializing mirelS.setup.exe.torrent"));
}

// The amount the growth clock is fed with as titles arrive.
TEST(Monitor, DownloadedAmountOfATitle) {
  struct Case {
    const char *title;
    bool shows;
    double mb;
  };
  // Only a number after "Down:" is a reading. A "?", the fatal title or the initializing title
  // leave mb at 0 and return false.
  const std::array<Case, 4> cases{{
      {"12% Up: 0.00 MB @ 0.00 kB/s Down: 1.50 MB @ 512.00 kB/s | Leeching: 12.0%", true, 1.5},
      {"12% Up: 0.00 MB @ 0.00 kB/s Down: ? MB @ 0.00 kB/s | Leeching: 12.0%", false, 0},
      {"EXITED ON ERROR; PRESS ANY KEY TO CLOSE WINDOW", false, 0},
      {"ZUL! Initializing mirelS.setup.exe.torrent", false, 0},
  }};
  for (const Case &c : cases) {
    double mb = 0;
    EXPECT_EQ(mirel::TitleDownloadedMB(c.title, mb), c.shows) << c.title;
    EXPECT_DOUBLE_EQ(mb, c.mb) << c.title;
  }
}

// The sources line of an engine with a web seed, among the other rows of its
// screen; anything else is no reading.
TEST(Monitor, SourcesLineOfTheScreen) {
  struct Case {
    std::vector<std::string> screen;
    bool shows;
    double peers;
    double server;
  };
  const std::string status = "Down: 12.50 MB @ 512.00 kB/s";
  // A valid line may stand in any row, after the status row. A comma decimal, a negative amount,
  // trailing text, a missing number or a leading space are each rejected, and both amounts then
  // stay zero.
  const std::array<Case, 9> cases{{
      {{status, "From peers: 12.50 MB, from the server: 3.25 MB", ""}, true, 12.5, 3.25},
      {{"From peers: 0.00 MB, from the server: 8.00 MB"}, true, 0, 8},
      {{status}, false, 0, 0},
      {{}, false, 0, 0},
      {{"From peers: 12,50 MB, from the server: 3.25 MB"}, false, 0, 0},
      {{"From peers: -1.00 MB, from the server: 3.25 MB"}, false, 0, 0},
      {{"From peers: 1.00 MB, from the server: 3.25 MB!"}, false, 0, 0},
      {{"From peers: 1.00 MB, from the server:  MB"}, false, 0, 0},
      {{" From peers: 1.00 MB, from the server: 3.25 MB"}, false, 0, 0},
  }};
  for (const Case &c : cases) {
    mirel::TSourcesMB sources;
    // Labels each failure with the first row, or "(empty)" when the screen has no rows.
    const std::string shown = c.screen.empty() ? "(empty)" : c.screen.front();
    EXPECT_EQ(mirel::ScreenSourcesMB(c.screen, sources), c.shows) << shown;
    EXPECT_DOUBLE_EQ(sources.Peers, c.peers) << shown;
    EXPECT_DOUBLE_EQ(sources.Server, c.server) << shown;
  }
}
