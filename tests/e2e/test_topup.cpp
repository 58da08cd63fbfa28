// Whole download runs with a top-up from the server ([TopUp] in
// "Download.ini"): the engine takes the setup file's URL as a web seed and
// the server sends what the swarm lacks. The server listens on 127.0.0.2, so
// the engine tells it apart from the aria2c seeder on 127.0.0.1.
#include "journey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

namespace mirel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char *ServerHost = "127.0.0.2";

// The downloader's completion line: {bytes from peers, bytes from the
// server}; {-1, -1} when it printed none.
std::pair<long long, long long> completionSources(const std::string &log) {
  static const std::regex line(
      R"(completion: (\d+) bytes from peers, (\d+) bytes from the server\\n)");
  std::smatch match;
  if (!std::regex_search(log, match, line))
    return {-1, -1};
  return {std::stoll(match[1].str()), std::stoll(match[2].str())};
}

// Runs the downloader against server to its end: it exits with 0, the setup
// ran with the published bytes, and no fallback started. The run's log.
std::string runWithoutFallback(const ServerStack &server, Sandbox &box) {
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  const std::optional<int> code = run.exitCode(120s);
  const std::string log = run.log();
  EXPECT_EQ(code, 0) << log;
  if (code == 0)
    expectSetupOpened(run, server);
  EXPECT_EQ(log.find("fallback:"), std::string::npos) << log;
  return log;
}

// A seeder at 256 KiB/s and a target of 2 MiB/s: the run stays on
// BitTorrent (no hand-over, no fallback), and the server sends about what
// the swarm lacks, seven eighths of the file, not all of it. The
// completion line tells the split as nginx saw it.
TEST(TopUpJourney, ASlowSwarmIsToppedUpToTheTarget) {
  constexpr std::size_t SetupBytes = 16 << 20;
  ServerStack server({.setupBytes = SetupBytes,
                      .waitTime = 10,
                      .seederUploadKiB = 256,
                      .serverHost = ServerHost,
                      .publishOptions = {"--top-up-rate", "2048"}});
  Sandbox box;
  const std::string log = runWithoutFallback(server, box);
  const std::uint64_t fetched = bodyBytes(server.requestsFor(server.setupName()));
  const std::uint64_t piece = server.pieceLength();
  std::printf("topped up: the server sent %llu of %zu bytes\n",
              static_cast<unsigned long long>(fetched), SetupBytes);
  EXPECT_GT(fetched, 0u) << "the server did not top the swarm up";
  // What the target needs over the swarm's rate, (2048 - 256) / 2048 of
  // the file, plus the last pieces at full speed and a twentieth.
  EXPECT_LE(fetched, SetupBytes * 7 / 8 + 4 * piece + SetupBytes / 20) << server.accessLog();
  const auto [peers, fromServer] = completionSources(log);
  ASSERT_GE(fromServer, 0) << log;
  EXPECT_EQ(static_cast<std::uint64_t>(peers + fromServer), SetupBytes);
  // The engine counts the blocks it received to 0.01 MB; nginx counts what
  // it sent, which also holds requests still on the way when the file was
  // complete.
  EXPECT_LE(static_cast<std::uint64_t>(fromServer), fetched + 16384) << log;
  EXPECT_GE(static_cast<std::uint64_t>(fromServer) + 8 * piece, fetched) << log;
}

// A swarm faster than the target: the server is never asked for the setup
// file, and the completion line says so.
TEST(TopUpJourney, AHealthySwarmNeverTouchesTheServer) {
  constexpr std::size_t SetupBytes = 64 << 20;
  ServerStack server({.setupBytes = SetupBytes,
                      .waitTime = 10,
                      .seederUploadKiB = 8192,
                      .serverHost = ServerHost,
                      .publishOptions = {"--top-up-rate", "2048", "--top-up-delay", "2"}});
  Sandbox box;
  const std::string log = runWithoutFallback(server, box);
  EXPECT_TRUE(server.requestsFor(server.setupName()).empty()) << server.accessLog();
  const auto sources = completionSources(log);
  EXPECT_EQ(sources, std::make_pair(static_cast<long long>(SetupBytes), 0LL)) << log;
}

// Servers a web seed meets that it must leave: the run goes on from the
// swarm (a seeder at 1 MiB/s) to the published bytes, without the fallback.
TEST(TopUpJourney, AServerTheEngineMustLeave) {
  struct Case {
    const char *name;
    std::string location; // nginx lines for the setup file
    bool ignoreRanges;
  };
  const Case cases[] = {
      {"a server that answers 503", " return 503;", false},
      // Same size, other bytes: every piece from it fails its check.
      {"a file that changed on the server", " alias @CHANGED@;", false},
      {"a server without range support", "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t SetupBytes = 8 << 20;
    Sandbox box;
    const std::string changed = box.file("changed.exe");
    std::string location = c.location;
    if (const auto at = location.find("@CHANGED@"); at != std::string::npos)
      location.replace(at, 9, changed);
    ServerStack server({.setupBytes = SetupBytes,
                        .waitTime = 10,
                        .seederUploadKiB = 1024,
                        .ignoreRanges = c.ignoreRanges,
                        .setupLocation = location,
                        .serverHost = ServerHost,
                        .publishOptions = {"--top-up-rate", "0"}});
    std::string other = server.original();
    for (std::size_t i = 0; i < other.size(); i += 4096)
      other[i] = static_cast<char>(other[i] ^ 0x5A);
    std::ofstream(changed, std::ios::binary) << other;
    runWithoutFallback(server, box);
    // The server was asked (the engine did not skip it).
    EXPECT_FALSE(server.requestsFor(server.setupName()).empty()) << server.accessLog();
  }
}

} // namespace
} // namespace mirel::test
