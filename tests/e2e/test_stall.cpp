// Whole download runs whose BitTorrent transfer stops part of the way: the
// fallback keeps what the engine wrote and fetches only the rest over HTTP;
// a server whose file never matches ends the run with a message.
#include "journey.h"

#include "waitfor.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *SetupName = "mirelS.setup.exe";
constexpr const char *TraceEngineError = "the engine stopped on an error\\n";
constexpr const char *TraceGiveUp = "fallback: giving up after 3 failed attempts\\n";
constexpr const char *TraceSlowSwarm = "fallback: the swarm is slower than the server\\n";

// The bytes the measurements of the server fetched, from the trace; 0 when
// there were none.
std::uint64_t bytesMeasured(const std::string &log) {
  static const std::regex trace(R"(\((\d+) bytes measured so far\))");
  std::uint64_t last = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), trace); it != std::sregex_iterator();
       ++it)
    last = std::stoull((*it)[1].str());
  return last;
}

// A measurement of the server's rate: one piece at most asked for, or the
// start of a whole body cut off well before its end.
bool isMeasurement(const ServedRequest &request, std::uint64_t setupBytes) {
  return request.bodyBytes < setupBytes / 2;
}

std::vector<ServedRequest> measurements(const std::vector<ServedRequest> &requests,
                                        std::uint64_t setupBytes) {
  std::vector<ServedRequest> measured;
  for (const ServedRequest &request : requests)
    if (isMeasurement(request, setupBytes))
      measured.push_back(request);
  return measured;
}

// Swaps two names in one step (both must exist).
bool exchangeNames(const std::string &a, const std::string &b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

enum class Interruption {
  SeederLeaves,    // the only seeder quits: the engine's amount stops growing
  EngineKilled,    // the engine process ends by SIGKILL
  EngineDiskError, // the engine cannot write its file and shows its fatal title
};

struct StallCase {
  const char *name;
  Interruption interruption;
  bool ignoreRanges;
};

void PrintTo(const StallCase &c, std::ostream *out) {
  *out << c.name;
}

const std::array<StallCase, 4> stallCases{{
    {"SeederLeaves", Interruption::SeederLeaves, false},
    {"EngineKilled", Interruption::EngineKilled, false},
    {"EngineDiskError", Interruption::EngineDiskError, false},
    {"SeederLeavesAndTheServerIgnoresRanges", Interruption::SeederLeaves, true},
}};

class StalledTransfer : public ::testing::TestWithParam<StallCase> {};

// A 32 MiB setup file from one seeder limited to 2 MiB/s: once at least a
// quarter of the file is right in the work folder the transfer is cut, and
// the run still ends with the setup program running. Over a server that
// serves ranges, the HTTP bodies add up to at most the bytes that were
// missing when the transfer was cut, plus two pieces.
TEST_P(StalledTransfer, TheFallbackFetchesTheRestAndTheRunCompletes) {
  const StallCase &c = GetParam();
  constexpr std::size_t SetupBytes = 32 << 20;
  constexpr int WaitTime = 5;
  // The server at 4 MiB/s is not clearly faster than the seeder's 2 MiB/s,
  // so the transfer stays on BitTorrent until it is cut.
  ServerStack server({.setupBytes = SetupBytes,
                      .waitTime = WaitTime,
                      .seederUploadKiB = 2048,
                      .ignoreRanges = c.ignoreRanges,
                      .setupRateBytes = 4 << 20});
  const std::uint64_t piece = server.pieceLength();
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));

  ASSERT_TRUE(
      waitFor([&] { return rightBytes(run.target(), server.original(), piece) >= SetupBytes / 4; },
              90s, 100ms))
      << run.log();
  // The quarter came over BitTorrent: the fallback, which stops the engine
  // first, has not begun; the server may only have been measured.
  ASSERT_TRUE(run.enginePid().has_value()) << run.log();
  for (const ServedRequest &request : server.requestsFor(SetupName))
    ASSERT_TRUE(isMeasurement(request, SetupBytes)) << server.accessLog() << run.log();

  switch (c.interruption) {
  case Interruption::SeederLeaves:
    server.stopSeeder();
    break;
  case Interruption::EngineKilled: {
    const std::optional<pid_t> engine = run.enginePid();
    ASSERT_TRUE(engine.has_value()) << run.log();
    ASSERT_EQ(::kill(*engine, SIGKILL), 0);
    break;
  }
  case Interruption::EngineDiskError: {
    // The engine's file turns into a folder: its next write fails, and
    // libtorrent reports a file error, which ends our engine's transfer.
    // Once the window has seen the error, the partial file comes back.
    const std::string aside = run.target() + ".aside";
    fs::create_directory(aside);
    ASSERT_TRUE(exchangeNames(run.target(), aside));
    const bool seen =
        waitFor([&] { return run.log().find(TraceEngineError) != std::string::npos; }, 30s, 10ms);
    ASSERT_TRUE(exchangeNames(run.target(), aside));
    fs::remove(aside);
    ASSERT_TRUE(seen) << run.log();
    break;
  }
  }
  // Pieces only become right from here on (data still on its way lands).
  const std::uint64_t right = rightBytes(run.target(), server.original(), piece);
  const std::uint64_t missing = SetupBytes - right;
  ASSERT_LT(right, SetupBytes) << "the transfer ended before it was cut";
  if (c.interruption == Interruption::SeederLeaves) {
    // A stall is a whole waiting time without growth: the engine keeps its
    // place until then (the fallback stops it first), unless the swarm's
    // rate over the last waiting time made the server the faster way.
    const bool leftEarly = waitFor([&] { return !run.enginePid().has_value(); },
                                   std::chrono::seconds(WaitTime - 1), 200ms);
    if (leftEarly) {
      EXPECT_TRUE(
          waitFor([&] { return run.log().find(TraceSlowSwarm) != std::string::npos; }, 10s, 100ms))
          << run.log();
    }
  }

  ASSERT_EQ(run.exitCode(120s), 0) << run.log();
  expectSetupOpened(run, server);
  const std::string log = run.log();
  // The fallback kept the file: it found at least the pieces right then.
  EXPECT_GE(piecesAlreadyRight(log), static_cast<long>(right / piece)) << log;

  const std::vector<ServedRequest> requests = server.requestsFor(SetupName);
  ASSERT_FALSE(requests.empty()) << "the rest did not come over HTTP";
  const std::uint64_t fetched = bodyBytes(requests);
  std::printf("%s: %llu bytes right when cut, %llu fetched over HTTP in %zu requests\n", c.name,
              static_cast<unsigned long long>(right), static_cast<unsigned long long>(fetched),
              requests.size());
  if (c.ignoreRanges) {
    // Every answer is the whole file (a measurement takes its start and
    // hangs up); the first whole one completes it.
    for (const ServedRequest &request : requests)
      EXPECT_EQ(request.status, 200);
    const std::vector<ServedRequest> measured = measurements(requests, SetupBytes);
    EXPECT_LE(measured.size(), 3u);
    EXPECT_EQ(requests.size(), measured.size() + 1) << server.accessLog();
    EXPECT_EQ(requests.back().bodyBytes, SetupBytes);
  } else {
    for (const ServedRequest &request : requests)
      EXPECT_EQ(request.status, 206);
    // A measurement of the server while the engine ran may have taken some
    // of the engine's pieces too.
    EXPECT_LE(fetched, missing + 2 * piece + bytesMeasured(log))
        << "missing " << missing << " bytes when the transfer was cut";
  }
  if (c.interruption == Interruption::EngineDiskError) {
    EXPECT_NE(log.find(TraceEngineError), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Journey, StalledTransfer, ::testing::ValuesIn(stallCases),
                         [](const ::testing::TestParamInfo<StallCase> &param) {
                           return std::string(param.param.name);
                         });

struct BrokenServer {
  const char *name;
  std::function<void(const ServerStack &)> apply;
  // Pieces that stay wrong in the work folder when the run ends.
  std::size_t wrongPieces;
};

const std::array<BrokenServer, 2> brokenServers{{
    {"one byte changed in the served copy",
     [](const ServerStack &server) {
       std::string bytes = server.original();
       bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
       std::ofstream out(server.setupPath(), std::ios::binary | std::ios::trunc);
       out << bytes;
     },
     1},
    {"the file gone from the server",
     [](const ServerStack &server) { fs::remove(server.setupPath()); }, 0},
}};

// No seeder and a server whose file never matches the metainfo: after three
// failed attempts the window says so, the run ends, nothing is opened, and
// the file was fetched no more than three times.
TEST(Journey, FallbackThatNeverMatchesGivesUpAfterThreeAttempts) {
  constexpr std::size_t SetupBytes = 2 << 20;
  VirtualDisplay display;
  for (const BrokenServer &broken : brokenServers) {
    SCOPED_TRACE(broken.name);
    ServerStack server({.setupBytes = SetupBytes, .waitTime = 1, .seeder = false});
    const std::uint64_t piece = server.pieceLength();
    broken.apply(server);
    Sandbox box;
    DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                      {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}});
    ASSERT_TRUE(answerMessageBox(display.name(), run.pid(), "경고", box.file("xdotool.log")))
        << readFile(box.file("xdotool.log")) << run.log();
    ASSERT_EQ(run.exitCode(30s), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find(TraceGiveUp), std::string::npos) << log;
    EXPECT_EQ(log.find("ShellExecute"), std::string::npos) << log;
    EXPECT_FALSE(run.setupRan());
    EXPECT_FALSE(fs::exists(run.besideDownloader()));
    EXPECT_TRUE(run.leftoverEngines().empty());

    // One request per attempt: the whole file first, then what was wrong.
    const std::vector<ServedRequest> requests = server.requestsFor(SetupName);
    EXPECT_EQ(requests.size(), 3u) << server.accessLog();
    EXPECT_LE(bodyBytes(requests), 3 * SetupBytes);
    // The pieces that are right stay for the next run.
    if (broken.wrongPieces > 0) {
      EXPECT_EQ(rightBytes(run.target(), server.original(), piece),
                SetupBytes - broken.wrongPieces * piece);
    }
  }
}

} // namespace
} // namespace mirel::test
