// Whole download runs where one side is slow: a swarm that is alive but slow
// hands over to the server, a slow server leaves a good swarm alone, a server
// that trickles cannot hold a run, and wrong bytes from a peer are no
// progress.
#include "journey.h"

#include "waitfor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace mirel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char *TraceSlowSwarm = "fallback: the swarm is slower than the server\\n";
constexpr const char *TraceMeasured = "monitor: the swarm brings ";
constexpr const char *TraceGiveUp = "fallback: giving up after 3 failed attempts\\n";

// The bytes of the server's measurements that joined the file, from the
// trace; 0 when it printed none.
std::uint64_t bytesFromTheMeasurements(const std::string &log) {
  static const std::regex trace(R"(fallback: (\d+) bytes from the measurements of the server\\n)");
  std::smatch match;
  if (!std::regex_search(log, match, trace))
    return 0;
  return std::stoull(match[1].str());
}

// All the bytes the measurements of the server fetched, from the last
// measurement's trace; 0 when there was none.
std::uint64_t bytesMeasured(const std::string &log) {
  static const std::regex trace(R"(\((\d+) bytes measured so far\))");
  std::uint64_t last = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), trace), end; it != end; ++it)
    last = std::stoull((*it)[1].str());
  return last;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One seeder at 64 KiB/s would take 512 s for 32 MiB; the server sends it
// in a moment. Once the swarm's rate over a whole waiting time is known and
// the server has been measured, the run hands over: the setup runs within
// two waiting times and 10 s, and the server sends what was missing then,
// plus what its measurements fetched that the swarm brought meanwhile.
TEST(SlowJourney, ASlowSwarmHandsOverToTheServer) {
  constexpr std::size_t SetupBytes = 32 << 20;
  constexpr int WaitTime = 10;
  ServerStack server({.setupBytes = SetupBytes, .waitTime = WaitTime, .seederUploadKiB = 64});
  const std::uint64_t piece = server.pieceLength();
  Sandbox box;
  const Clock::time_point start = Clock::now();
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_TRUE(waitFor([&] { return run.setupRan(); }, 120s, 50ms)) << run.log();
  const double took = secondsSince(start);
  ASSERT_EQ(run.exitCode(30s), 0) << run.log();
  expectSetupOpened(run, server);
  const std::string log = run.log();
  std::printf("slow swarm: the setup ran after %.1f s\n", took);
  EXPECT_LE(took, 2 * WaitTime + 10) << log;
  EXPECT_NE(log.find(TraceSlowSwarm), std::string::npos) << log;

  // What the swarm brought: the pieces right at the fallback's check, less
  // those the measurements of the server had fetched.
  const long right = piecesAlreadyRight(log);
  ASSERT_GE(right, 0) << log;
  const std::uint64_t measured = bytesFromTheMeasurements(log);
  const std::uint64_t fromSwarm = std::min<std::uint64_t>(SetupBytes, right * piece) -
                                  std::min<std::uint64_t>(measured, right * piece);
  const std::uint64_t missing = SetupBytes - fromSwarm;
  const std::uint64_t fetched = bodyBytes(server.requestsFor(server.setupName()));
  std::printf("slow swarm: %llu bytes missing at the hand-over, %llu sent by the server\n",
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(fetched));
  EXPECT_GT(fetched, 0u) << "the rest did not come over HTTP";
  // A measured range may overlap pieces the swarm completes before the
  // hand-over; those bytes are the measurement's cost, never more.
  const std::uint64_t probed = bytesMeasured(log);
  EXPECT_GE(probed, measured) << log;
  EXPECT_LE(fetched, missing - measured + probed + 2 * piece) << server.accessLog();
}

// A seeder at 4 MiB/s and a server held to 512 KiB/s: once the swarm's rate
// over a waiting time is known the server is measured, found slower, and the
// run stays on BitTorrent; the server sends at most a tenth of the file.
TEST(SlowJourney, ASlowServerLeavesAGoodSwarmAlone) {
  constexpr std::size_t SetupBytes = 64 << 20;
  ServerStack server({.setupBytes = SetupBytes,
                      .waitTime = 5,
                      .seederUploadKiB = 4096,
                      .setupRateBytes = 512 * 1024});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(120s), 0) << run.log();
  expectSetupOpened(run, server);
  const std::string log = run.log();
  EXPECT_NE(log.find(TraceMeasured), std::string::npos) << log;
  EXPECT_EQ(log.find("fallback:"), std::string::npos) << log;
  const std::uint64_t fetched = bodyBytes(server.requestsFor(server.setupName()));
  std::printf("slow server: %llu bytes sent by the server\n",
              static_cast<unsigned long long>(fetched));
  EXPECT_LE(fetched, SetupBytes / 10) << server.accessLog();
}

// A peer that sends wrong data for every piece, beside a slow honest seeder:
// the wrong bytes never count, and the run completes with the published
// bytes (over HTTP if need be).
TEST(SlowJourney, AWrongPeerBesideASlowSeederIsNoProgress) {
  ServerStack server(
      {.setupBytes = 8 << 20, .waitTime = 5, .seederUploadKiB = 64, .wrongPeer = true});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(120s), 0) << run.log();
  expectSetupOpened(run, server);
}

// A name that is no plain URL path: "#", "?", "%" and a space. The fallback
// fetches it by its escaped name and the setup runs.
TEST(SlowJourney, ASetupNameThatNeedsEscapesComesOverTheFallback) {
  const std::string name = "mirel #1?x=50% setup.exe";
  ServerStack server({.setupBytes = 1 << 20, .waitTime = 1, .seeder = false, .setupName = name});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  run.expectSetupName(name);
  ASSERT_EQ(run.exitCode(60s), 0) << run.log();
  expectSetupOpened(run, server);
  const std::string log = server.accessLog();
  EXPECT_NE(log.find("GET /mirel%20%231%3Fx%3D50%25%20setup.exe"), std::string::npos) << log;
}

// A fallback server that sends 100 bytes a second: each attempt ends after
// 30 s below 1 KiB/s, and the third ends the run with the message; nothing
// is opened.
TEST(SlowJourney, ATricklingServerCannotHoldTheRun) {
  constexpr int WaitTime = 1;
  ServerStack server(
      {.setupBytes = 2 << 20, .waitTime = WaitTime, .seeder = false, .setupRateBytes = 100});
  VirtualDisplay display;
  Sandbox box;
  const Clock::time_point start = Clock::now();
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                    {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}});
  ASSERT_TRUE(answerMessageBox(display.name(), run.pid(), "경고", box.file("xdotool.log"), 150s))
      << readFile(box.file("xdotool.log")) << run.log();
  const double took = secondsSince(start);
  ASSERT_EQ(run.exitCode(30s), 0) << run.log();
  const std::string log = run.log();
  std::printf("trickling server: the message came after %.1f s\n", took);
  // Three attempts of 30 s and a tick each, the waiting time, and the
  // start-up and the message box under a loaded machine. Without the rule a
  // trickle at 100 B/s would hold each attempt for hours.
  EXPECT_LE(took, WaitTime + 3 * (30 + 2) + 20) << log;
  EXPECT_NE(log.find(TraceGiveUp), std::string::npos) << log;
  EXPECT_EQ(log.find("ShellExecute"), std::string::npos) << log;
  EXPECT_FALSE(run.setupRan());
  EXPECT_TRUE(run.leftoverEngines().empty());
}

} // namespace
} // namespace mirel::test
