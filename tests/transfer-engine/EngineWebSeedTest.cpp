// The engine given the setup file's URL as a web seed (nginx), with aria2c
// as the swarm and opentracker, on loopback. The swarm listens on an address
// of its own, so the engine tells the server's connections from the peers'.
// What the server sent is counted at the server, from nginx's log.
#include "EnginePty.h"
#include "freeport.h"
#include "httpservers.h"
#include "sandbox.h"
#include "swarm.h"
#include "waitfor.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t FileSize = 8 * 1024 * 1024 + 777; // last piece short
constexpr std::size_t PieceLength = 256 * 1024;
constexpr const char *SwarmAddress = "127.0.0.41";

// The content, its metainfo, a tracker, a seeder at a rate, and nginx that
// serves the content (or what a test puts there) under /setup.exe.
struct WebSeedSwarm {
  Sandbox box;
  std::string content;
  std::string torrent;
  std::string hash;
  std::unique_ptr<Tracker> tracker;
  std::unique_ptr<Peer> seeder;
  std::unique_ptr<NginxServer> server;

  WebSeedSwarm(int seederKiB, const std::string &serverLines = {}) {
    fs::create_directories(box.path() / "seed");
    fs::create_directories(box.path() / "server");
    content = box.file("seed/setup.exe");
    writeRandomFile(content, FileSize, 11);
    fs::copy_file(content, box.file("server/setup.exe"));
    torrent = box.file("setup.exe.torrent");
    const int port = freePort();
    makeTorrent(content, Tracker::announceUrl(port), torrent);
    hash = infoHashHex(torrent);
    tracker = std::make_unique<Tracker>(std::vector<std::string>{hash}, port);
    NginxOptions options;
    options.serverLines = serverLines;
    server = std::make_unique<NginxServer>(box.file("server"), options);
    if (seederKiB >= 0) {
      seeder = std::make_unique<Peer>(PeerClient::Aria2, torrent, box.file("seed"), true,
                                      box.file("seeder.log"), seederKiB, SwarmAddress);
      EXPECT_TRUE(waitFor([&] { return tracker->seeders(hash) >= 1; }, 30s, 100ms))
          << "the seeder did not announce";
    }
  }

  std::vector<std::string> engineArgs(const std::string &saveAs, int rateKiB, int delay) const {
    const int port = freePort();
    return {"--responsefile",
            torrent,
            "--saveas",
            saveAs,
            "--max_uploads",
            "4",
            "--min_uploads",
            "2",
            "--minport",
            std::to_string(port),
            "--maxport",
            std::to_string(port + 20),
            "--bind",
            "127.0.0.1",
            "--display_interval",
            "0.5",
            "--web_seed",
            server->url("setup.exe"),
            "--web_seed_rate",
            std::to_string(rateKiB),
            "--web_seed_delay",
            std::to_string(delay)};
  }

  // The body bytes nginx sent for the file.
  std::uint64_t serverBytes() const {
    std::uint64_t bytes = 0;
    for (const ServedRequest &r : server->requests("/setup.exe"))
      bytes += r.bodyBytes;
    return bytes;
  }
};

bool seeding(EnginePty &engine) {
  const auto titles = engine.titles();
  if (titles.empty())
    return false;
  const auto t = parseTitle(titles.back());
  return t && t->activity == "Seeding";
}

// Runs the engine to "Seeding" and checks the file; the console's output.
std::string runToSeeding(const WebSeedSwarm &swarm, int rateKiB, int delay,
                         std::chrono::seconds deadline = 90s) {
  const std::string target = swarm.box.file("work/setup.exe");
  EnginePty engine(swarm.engineArgs(target, rateKiB, delay));
  EXPECT_TRUE(waitFor([&] { return seeding(engine) || engine.exited(); }, deadline))
      << engine.output();
  EXPECT_FALSE(engine.exited()) << engine.output();
  EXPECT_TRUE(readFile(target) == readFile(swarm.content)) << "content differs";
  engine.send("q");
  EXPECT_TRUE(engine.waitExit(10s)) << engine.output();
  return engine.output();
}

// No swarm at all: the server alone brings the file, at full speed.
TEST(EngineWebSeed, TheServerAloneBringsTheFile) {
  WebSeedSwarm swarm(-1);
  const std::string output = runToSeeding(swarm, 0, 0);
  EXPECT_GE(swarm.serverBytes(), FileSize);
  EXPECT_NE(output.find("From peers: 0.00 MB, from the server: 8.00 MB"), std::string::npos)
      << output;
}

// A seeder at 256 KiB/s and a target of 1 MiB/s: the server sends what the
// swarm lacks, about three quarters, not the whole file.
TEST(EngineWebSeed, ASlowSwarmIsToppedUpToTheTarget) {
  WebSeedSwarm swarm(256);
  runToSeeding(swarm, 1024, 0);
  const double server = static_cast<double>(swarm.serverBytes());
  // What the target needs over the swarm's rate, the end game's pieces at
  // full speed, and a tenth of the file for the rates' wobble.
  const double bound = 0.75 * FileSize + 4.0 * PieceLength + 0.1 * FileSize;
  std::printf("the server sent %.0f of %zu bytes\n", server, FileSize);
  EXPECT_LE(server, bound);
  EXPECT_GE(server, 0.25 * FileSize) << "the server did not top the swarm up";
}

// A swarm faster than the target finishes alone: the server is never asked
// for the file.
TEST(EngineWebSeed, ASwarmThatKeepsTheTargetNeverMeetsTheServer) {
  WebSeedSwarm swarm(0);
  const std::string output = runToSeeding(swarm, 1024, 3);
  EXPECT_EQ(swarm.server->requests("/setup.exe").size(), 0u) << swarm.server->accessLog();
  EXPECT_NE(output.find("from the server: 0.00 MB"), std::string::npos) << output;
}

// Servers as web seeds meet them: each is left or serves what it can, and
// the swarm brings the rest; the file is the published one.
TEST(EngineWebSeed, ServersThatFailAreLeftAndTheSwarmFinishes) {
  struct Case {
    const char *name;
    std::string serverLines;
    bool changedFile; // the server's file is another release of the same size
  };
  const std::array<Case, 4> cases{{
      {"503 under load", "    location = /setup.exe { return 503; }\n", false},
      {"no range support", "    max_ranges 0;\n", false},
      {"a redirect", "    location = /setup.exe { return 302 /moved/setup.exe; }\n", false},
      {"a file that changed on the server", "", true},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WebSeedSwarm swarm(2048, c.serverLines);
    fs::create_directories(swarm.box.path() / "server/moved");
    fs::copy_file(swarm.content, swarm.box.file("server/moved/setup.exe"));
    if (c.changedFile)
      writeRandomFile(swarm.box.file("server/setup.exe"), FileSize, 12);
    runToSeeding(swarm, 0, 0);
    EXPECT_FALSE(swarm.server->accessLog().empty()) << "the server was never asked";
  }
}

} // namespace
} // namespace mirel::test
