// The progress monitor's reading of the status title, the fallback timing,
// and the checks on the setup file that the server's metainfo names.
#include "app/Monitor.h"
#include "app/PieceMap.h"
#include "app/SetupFile.h"
#include "metainfo/Streams.h"
#include "metainfo/TorrentFile.h"

#include "sandbox.h"
#include "windowtest.h"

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
  int64_t SetProgressBytes(int64_t bytes) override {
    Position = std::clamp<int64_t>(bytes, 0, Total);
    return Position;
  }
  int64_t ProgressTotal() const override { return Total; }
  std::map<std::string, std::string> Texts;
  int64_t Position = 0;
  int64_t Total;
};

constexpr int64_t TenMiB = 10485760;

} // namespace

TEST(Monitor, WorkedExample) {
  FakeDisplay d(TenMiB);
  TDownload slot;
  slot.TotalLength = TenMiB;
  int state = 0;
  const bool complete = mirel::ApplyStatusTitle(
      "12% Up: 0.00 MB @ 0.00 kB/s Down: 1.50 MB @ 512.00 kB/s | Leeching: 12.0%", slot, TenMiB,
      state, d);
  EXPECT_FALSE(complete);
  EXPECT_EQ(slot.UploadedMB, 0.0);
  EXPECT_EQ(slot.DownloadedMB, 1.5);
  EXPECT_EQ(slot.DownloadRate, 512.0);
  EXPECT_EQ(d.Texts["down"], "1.50 MB");
  EXPECT_EQ(d.Texts["speed"], "512.00 KB/S");
  EXPECT_EQ(d.Position, 1572864); // 1.5 x 1048576
  EXPECT_EQ(d.Texts["percent"], "15.0%");
  EXPECT_EQ(d.Texts["status"], "총 1 MB / 10 MB 를 받았습니다.");
  EXPECT_EQ(d.Texts["remain"], "17 초");
  EXPECT_EQ(state, 1);
  EXPECT_FALSE(slot.SeedingSeen);
}

TEST(Monitor, TitlesThatChangeNothingOrLittle) {
  struct Case {
    const char *title;
    const char *remain; // nullptr: untouched
    int state;
  };
  const std::array<Case, 4> cases{{
      {"ZUL! Initializing mirelS.setup.exe.torrent", nullptr, 0},
      {"x Up: ? @ ? Down: ? @ ? | Leeching: 0.0%", "-", 0},
      {"x Up:  @  Down:  @  | ", "-", 0},
      // Rate positive but nothing downloaded yet: remaining is the whole file.
      {"x Up: 0.00 MB @ 0.00 kB/s Down: 0.00 MB @ 10.00 kB/s | Leeching: 0.0%", "17 분", 0},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    FakeDisplay d(TenMiB);
    TDownload slot;
    slot.UploadedMB = 7;
    slot.UploadRate = 8;
    slot.DownloadedMB = 9;
    slot.TotalLength = TenMiB;
    int state = 0;
    EXPECT_FALSE(mirel::ApplyStatusTitle(c.title, slot, TenMiB, state, d));
    if (std::string(c.title).find("Down: 0.00") == std::string::npos) {
      EXPECT_EQ(slot.UploadedMB, 7);
      EXPECT_EQ(slot.UploadRate, 8);
      EXPECT_EQ(slot.DownloadedMB, 9);
      EXPECT_EQ(d.Texts.count("down"), 0u);
      EXPECT_EQ(d.Texts.count("speed"), 0u);
    }
    if (c.remain == nullptr) {
      EXPECT_TRUE(d.Texts.empty());
    } else {
      EXPECT_EQ(d.Texts["remain"], c.remain);
    }
    EXPECT_EQ(state, c.state);
  }
}

TEST(Monitor, SeedingThenCompleteOnTheNextTick) {
  FakeDisplay d(TenMiB);
  TDownload slot;
  slot.TotalLength = TenMiB;
  int state = 1;
  const std::string seeding = "x Up: 0.00 MB @ 0.00 kB/s Down: 10.00 MB @ 0.00 kB/s | Seeding";
  EXPECT_FALSE(mirel::ApplyStatusTitle(seeding, slot, TenMiB, state, d));
  EXPECT_EQ(d.Texts["remain"], "-");
  EXPECT_TRUE(slot.SeedingSeen);
  EXPECT_TRUE(mirel::ApplyStatusTitle(seeding, slot, TenMiB, state, d));
  // Still receiving at a positive rate: not complete yet.
  TDownload busy;
  busy.TotalLength = TenMiB;
  busy.SeedingSeen = true;
  EXPECT_FALSE(mirel::ApplyStatusTitle(
      "x Up: 0.00 MB @ 0.00 kB/s Down: 9.00 MB @ 100.00 kB/s | Seeding", busy, TenMiB, state, d));

  mirel::ShowCompletionTexts(d);
  EXPECT_EQ(d.Texts["status"], "전송이 완료되었습니다. 설치 시작 버튼을 누르세요.");
  EXPECT_EQ(d.Texts["remain"], "-");
  EXPECT_EQ(d.Texts["down"], "-");
  EXPECT_EQ(d.Texts["speed"], "-");
}

TEST(Monitor, PercentageEstimateWinsWhenSmaller) {
  FakeDisplay d(TenMiB);
  TDownload slot;
  slot.TotalLength = TenMiB;
  int state = 0;
  // 1.00 MB received but 50% reported: remaining 5 MB, not 9.
  mirel::ApplyStatusTitle(
      "x Up: 0.00 MB @ 0.00 kB/s Down: 1.00 MB @ 1024.00 kB/s | Leeching: 50.0%", slot, TenMiB,
      state, d);
  EXPECT_EQ(d.Position, TenMiB / 2);
  EXPECT_EQ(d.Texts["percent"], "50.0%");
  EXPECT_EQ(d.Texts["remain"], "05 초");
}

TEST(Monitor, FallbackTiming) {
  struct Case {
    int state;
    uint32_t start;
    uint32_t now;
    int32_t wait;
    bool due;
    int stateAfter;
  };
  const std::array<Case, 8> cases{{
      {0, 1000, 11000, 10, false, 0}, // exactly 10000 ms: not yet
      {0, 1000, 11001, 10, true, 2},
      {0, 0xFFFFF000u, 10000 - 0x1000 + 1, 10, true, 2}, // across the tick wrap
      {0, 0xFFFFF000u, 100, 10, false, 0},
      {1, 0, 4000000000u, 10, false, 1}, // progress seen: never
      {2, 0, 0, 10, true, 2},
      {0, 0, 4294962296u, -5, false, 0}, // -5 s reads as 4294962296 ms
      {0, 0, 4294962297u, -5, true, 2},
  }};
  for (const Case &c : cases) {
    int state = c.state;
    EXPECT_EQ(mirel::FallbackDue(state, c.now, c.start, c.now, c.wait), c.due) << c.now;
    EXPECT_EQ(state, c.stateAfter) << c.now;
  }
}

// The stall rule, played as the monitor's ticks: each step is one tick at a
// time (ms since window creation) that reads the engine's downloaded amount,
// or sees the engine exit or its fatal-error title; then the fallback is
// asked for. The waiting time is 10 s throughout.
TEST(Monitor, StallRule) {
  enum class Event { Amount, Exit, Fatal };
  struct Tick {
    uint32_t at;
    Event event;
    double amount; // MB, for Event::Amount; 0 leaves the bar unmoved
    bool due;
  };
  struct Case {
    const char *name;
    std::vector<Tick> ticks;
  };
  const std::array<Case, 9> cases{{
      {"no progress yet: the waiting time from the start",
       {{2000, Event::Amount, 0, false},
        {10000, Event::Amount, 0, false},
        {10001, Event::Amount, 0, true}}},
      {"a stall just under the waiting time",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Amount, 2, false},
        {14000, Event::Amount, 2, false}}},
      {"a stall just over the waiting time",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Amount, 2, false},
        {14001, Event::Amount, 2, true}}},
      {"growth restarts the clock",
       {{2000, Event::Amount, 1, false},
        {11000, Event::Amount, 1.01, false},
        {21000, Event::Amount, 1.01, false},
        {21001, Event::Amount, 1.01, true}}},
      {"a smaller amount is no growth",
       {{2000, Event::Amount, 3, false},
        {8000, Event::Amount, 2.5, false},
        {12001, Event::Amount, 2.9, true}}},
      {"an exit before progress waits for the waiting time",
       {{2000, Event::Exit, 0, false},
        {10000, Event::Amount, 0, false},
        {10001, Event::Amount, 0, true}}},
      {"an exit after progress: at the next tick",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Exit, 0, false},
        {6000, Event::Amount, 0, true}}},
      {"a fatal title after progress: at the next tick",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Fatal, 0, false},
        {6000, Event::Amount, 0, true}}},
      {"a fatal title before progress: at the next tick",
       {{2000, Event::Fatal, 0, false}, {4000, Event::Amount, 0, true}}},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int state = 0;
    bool cameDue = false;
    mirel::TGrowthClock growth;
    const uint32_t start = 0xFFFFF000u; // the tick count wraps during the run
    for (const Tick &t : c.ticks) {
      const uint32_t now = start + t.at;
      const bool due = mirel::FallbackDue(state, now, start, growth.Tick, 10);
      EXPECT_EQ(due, t.due) << t.at;
      cameDue = due;
      if (due)
        break;
      if (t.event == Event::Amount) {
        if (t.amount > 0 && state == 0)
          state = 1; // the bar moved
        growth.Note(t.amount, state == 1, now);
      } else {
        mirel::EngineEnded(state, t.event == Event::Fatal);
      }
    }
    // The choice is final and only ever made by the rule.
    EXPECT_EQ(state == 2, cameDue);
  }
}

// The next tick comes after the period, or 1 ms after the waiting time is
// over when that is sooner (counted from the start before progress, from the
// last growth after it).
TEST(Monitor, NextTickComesWhenTheFallbackFallsDue) {
  struct Case {
    int state;
    uint32_t now, start, growth;
    int32_t wait;
    uint32_t delay;
  };
  const std::array<Case, 7> cases{{
      {0, 1000, 0, 0, 10, 2000},                 // 9 s to go
      {0, 9500, 0, 0, 10, 501},                  // due at 10001
      {0, 10001, 0, 0, 10, 1},                   // already due
      {1, 20000, 0, 15000, 10, 2000},            // 5 s since the growth
      {1, 24500, 0, 15000, 10, 501},             // due 10 s after the growth
      {1, 1000, 0xFFFFFF00u, 0xFFFFF000u, 5, 1}, // across the tick wrap
      {2, 5000, 0, 0, 10, 2000},                 // the fallback was chosen
  }};
  for (const Case &c : cases)
    EXPECT_EQ(mirel::NextTickDelay(c.state, c.now, c.start, c.growth, c.wait, 2000), c.delay)
        << c.state << " at " << c.now;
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

TEST(SetupFile, NamesThatAreOnePlainFileName) {
  const std::array<std::pair<std::string, bool>, 11> cases{{
      {"setup.exe", true},
      {"미렐 설치.exe", true},
      {"..setup", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\x1b", false},
  }};
  for (const auto &[name, ok] : cases)
    EXPECT_EQ(mirel::IsSafeSetupFileName(name), ok) << name;
}

// Every piece must match; bytes past the end do not count (the fallback
// cuts them off before the file may be opened).
TEST(PieceMap, EveryPieceMustMatch) {
  mirel::test::Sandbox box;
  std::string content(40000, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7);
  mirel::TTorrentFile meta;
  mirel::TMemoryStream stream(
      mirel::test::MakeMetainfo("setup.bin", content, "http://127.0.0.1:1/announce"));
  ASSERT_TRUE(meta.LoadFromStream(stream));

  std::string flipped = content;
  flipped[20000] ^= 1;
  const std::array<std::pair<std::string, bool>, 5> cases{{
      {content, true},
      {content.substr(0, 39999), false},
      {content + "x", true},
      {flipped, false},
      {"<html>login</html>", false},
  }};
  for (const auto &[bytes, complete] : cases) {
    const std::string path = box.write("f", bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    mirel::TPieceMap map(meta);
    map.CheckFile(fd, {});
    close(fd);
    EXPECT_EQ(map.Complete(), complete) << bytes.size();
  }
}

// The fallback's map of right pieces: holes read as zeros (right only where
// the piece is zeros), a file that ends early lacks the rest, and missing
// neighbours join into one range.
TEST(PieceMap, RightPiecesHolesAndMissingRanges) {
  mirel::test::Sandbox box;
  constexpr size_t Piece = 16384;
  std::string content(5 * Piece + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 + 1);
  std::fill(content.begin() + Piece, content.begin() + 2 * Piece, '\0'); // piece 1: zeros
  mirel::TTorrentFile meta;
  mirel::TMemoryStream stream(
      mirel::test::MakeMetainfo("setup.bin", content, "http://127.0.0.1:1/announce"));
  ASSERT_TRUE(meta.LoadFromStream(stream));

  // Piece 0 right, 1 and 2 holes (1 is zeros anyway), 3 wrong, 4 and 5 past the end.
  std::string left = content.substr(0, 4 * Piece);
  std::fill(left.begin() + Piece, left.begin() + 3 * Piece, '\0');
  left[3 * Piece + 9] ^= 1;
  const std::string path = box.write("setup.bin", left.substr(0, Piece));
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, left.data() + 3 * Piece, Piece, 3 * Piece), static_cast<ssize_t>(Piece));
    close(fd);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  mirel::TPieceMap map(meta);
  ASSERT_EQ(map.Count(), 6u);
  int asked = 0;
  map.CheckFile(fd, [&] { return ++asked > 0; });
  close(fd);
  EXPECT_EQ(asked, 3); // the other three were hashed on the map's thread
  const std::array<bool, 6> have{true, true, false, false, false, false};
  for (size_t i = 0; i < have.size(); ++i)
    EXPECT_EQ(map.Have(i), have[i]) << i;
  EXPECT_EQ(map.HaveBytes(), 2 * Piece);
  const std::vector<mirel::URLByteRange> ranges = map.MissingRanges();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].First, 2 * Piece);
  EXPECT_EQ(ranges[0].Length, content.size() - 2 * Piece);
  EXPECT_FALSE(map.Complete());
}

// The fallback's checks while a fetch writes the file: pieces queued as
// their bytes arrive are hashed on the map's thread, and the verdicts after
// Settle are those of the finished file, however the bytes arrived.
class PieceQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    Content.resize(100000);
    for (size_t i = 0; i < Content.size(); ++i)
      Content[i] = static_cast<char>(i * 13 + 5);
    mirel::TMemoryStream stream(
        mirel::test::MakeMetainfo("setup.bin", Content, "http://127.0.0.1:1/announce"));
    ASSERT_TRUE(Meta.LoadFromStream(stream));
    ASSERT_EQ(Meta.Pieces.size(), 7u);
  }

  // Writes the bytes in steps, queueing each piece once its bytes are in;
  // returns how many queued pieces were wrong.
  size_t Arrive(mirel::TPieceMap &map, const std::string &path, const std::string &bytes,
                size_t step) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    size_t next = 0;
    for (size_t off = 0; off < bytes.size(); off += step) {
      const size_t n = std::min(step, bytes.size() - off);
      EXPECT_EQ(pwrite(fd, bytes.data() + off, n, static_cast<off_t>(off)),
                static_cast<ssize_t>(n));
      while (next < map.Count() && map.PieceOffset(next) + map.PieceSize(next) <= off + n)
        map.Queue(fd, next++);
    }
    const size_t wrong = map.Settle();
    close(fd);
    return wrong;
  }

  mirel::test::Sandbox Box;
  std::string Content;
  mirel::TTorrentFile Meta;
};

TEST_F(PieceQueueTest, VerdictsAfterArrivalInSteps) {
  std::string flippedFirst = Content;
  flippedFirst[10] ^= 1;
  std::string flippedLast = Content;
  flippedLast.back() ^= 1;
  struct Case {
    std::string bytes;
    size_t step;
    size_t wrong;
    size_t have;
  };
  const std::array<Case, 6> cases{{
      {Content, 1000, 0, 7},
      {Content, 16384, 0, 7}, // one piece a step
      {Content, 100000, 0, 7},
      {flippedFirst, 5000, 1, 6},
      {flippedLast, 5000, 1, 6},
      {Content.substr(0, 99999), 5000, 0, 6}, // the last piece never arrives
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()) + " in steps of " + std::to_string(c.step));
    mirel::TPieceMap map(Meta);
    EXPECT_EQ(Arrive(map, Box.file("setup.bin"), c.bytes, c.step), c.wrong);
    EXPECT_EQ(map.HaveCount(), c.have);
    EXPECT_EQ(map.Complete(), c.have == 7);
  }
}

TEST_F(PieceQueueTest, DroppedWithoutSettleEndsItsWorker) {
  // A fetch that is aborted leaves pieces queued; the map going away must
  // neither hang nor touch the file.
  const std::string path = Box.write("setup.bin", Content.substr(0, 40000));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    mirel::TPieceMap map(Meta);
    for (size_t piece = 0; piece < map.Count(); ++piece)
      map.Queue(fd, piece);
  }
  close(fd);
  EXPECT_EQ(mirel::test::readFile(path).size(), 40000u);
}

TEST_F(PieceQueueTest, LayoutThatCannotProveTheContentHasNoRightPiece) {
  const std::string path = Box.write("setup.bin", Content);
  auto layout = [&](int64_t total, int32_t pieceLength, size_t pieces) {
    auto meta = std::make_unique<mirel::TTorrentFile>();
    meta->TotalLength = total;
    meta->PieceLength = pieceLength;
    meta->Pieces.assign(Meta.Pieces.begin(), Meta.Pieces.begin() + static_cast<long>(pieces));
    return meta;
  };
  struct Case {
    int64_t total;
    int32_t pieceLength;
    size_t pieces;
    size_t have;
  };
  const std::array<Case, 3> cases{{
      {100000, 16384, 7, 7},
      {100000, 16384, 6, 0}, // a piece short
      {100000, 0, 7, 0},
  }};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const Case &c : cases) {
    const auto meta = layout(c.total, c.pieceLength, c.pieces);
    mirel::TPieceMap map(*meta);
    map.CheckFile(fd, {});
    EXPECT_EQ(map.HaveCount(), c.have) << c.pieces << " pieces of " << c.pieceLength;
    EXPECT_EQ(map.Complete(), c.have == c.pieces);
  }
  close(fd);
}
