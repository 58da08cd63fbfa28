// The publisher's seed in its default role, alone with one leecher of another
// BitTorrent implementation: each must get the whole file from it. Initial
// seeding that only our own engine can use would leave users of ordinary
// clients with nothing.
#include "EnginePty.h"
#include "freeport.h"
#include "sandbox.h"
#include "swarm.h"
#include "waitfor.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t FileSize = 64 * 1024 * 1024;
// Unlimited on loopback each client takes a few seconds; one that is offered
// nothing waits for ever.
constexpr auto CompleteWithin = 60s;

enum class SeedBuild { Debian, SeedBox };

struct Case {
  PeerClient leecher;
  SeedBuild seed;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << peerClientName(c.leecher) << " from the "
      << (c.seed == SeedBuild::Debian ? "Debian libtorrent" : "seed box") << " engine";
}

// Progress lines end in a carriage return; shown as lines.
std::string logTail(const std::string &path) {
  std::string text = readFile(path);
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

class SeedServes : public ::testing::TestWithParam<Case> {};

TEST_P(SeedServes, ALeecherOfAnotherClientGetsTheWholeFile) {
  const Case c = GetParam();
  const std::string exe = c.seed == SeedBuild::SeedBox ? MIREL_SEED_ENGINE_PATH : "";
  if (c.seed == SeedBuild::SeedBox && exe.empty())
    GTEST_SKIP() << "no seed box engine in this build (configure with -DMIREL_SEED_ENGINE=...)";

  Sandbox box;
  fs::create_directories(box.path() / "seed");
  const std::string content = box.file("seed/Mirel Setup.exe");
  writeRandomFile(content, FileSize, 27);
  const std::string torrent = box.file("mirelS.setup.exe.torrent");
  const int trackerPort = freePort();
  makeTorrent(content, Tracker::announceUrl(trackerPort), torrent); // 256 pieces
  const std::string hash = infoHashHex(torrent);
  Tracker tracker({hash}, trackerPort);

  // The default role: no --super_seed. Everyone has a loopback address of
  // its own.
  const int port = freePort();
  std::unique_ptr<EnginePty> seed;
  auto startSeed = [&] {
    seed = std::make_unique<EnginePty>(
        std::vector<std::string>{"--responsefile", torrent, "--saveas", content, "--check_hashes",
                                 "0", "--seed", "1", "--bind", "127.0.0.1", "--minport",
                                 std::to_string(port), "--maxport", std::to_string(port + 20),
                                 "--display_interval", "0.5"},
        std::string(), exe);
  };
  fs::create_directories(box.path() / "leech");
  const std::string log = box.file("leecher.log");
  std::unique_ptr<Peer> leecher;
  auto startLeecher = [&] {
    leecher =
        std::make_unique<Peer>(c.leecher, torrent, box.file("leech"), false, log, 0, "127.0.0.2");
  };
  std::chrono::steady_clock::time_point start;
  if (c.leecher == PeerClient::Transmission) {
    // transmission-cli never dials a peer on 127.0.0.0/8 that the tracker
    // names; it is there first, and the seed dials it from its announce.
    startLeecher();
    ASSERT_TRUE(waitFor([&] { return tracker.leechers(hash) >= 1; }, 30s, 100ms)) << logTail(log);
    start = std::chrono::steady_clock::now();
    startSeed();
  } else {
    startSeed();
    ASSERT_TRUE(waitFor([&] { return tracker.seeders(hash) >= 1 || seed->exited(); }, 30s, 100ms))
        << seed->output();
    start = std::chrono::steady_clock::now();
    startLeecher();
  }
  ASSERT_FALSE(seed->exited()) << seed->output();
  const bool completed =
      waitFor([&] { return leecher->completed() || !leecher->process().running(); }, CompleteWithin,
              50ms) &&
      leecher->completed();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  leecher->process().stop();
  ASSERT_TRUE(completed) << peerClientName(c.leecher) << " did not complete within "
                         << CompleteWithin.count() << " s; the end of its log:\n"
                         << logTail(log);
  EXPECT_TRUE(readFile(box.file("leech/Mirel Setup.exe")) == readFile(content))
      << "the bytes differ";
  RecordProperty("seconds", std::to_string(seconds));
  std::cout << "[ time     ] " << peerClientName(c.leecher) << " from the "
            << (c.seed == SeedBuild::Debian ? "Debian libtorrent" : "seed box")
            << " engine: " << seconds << " s\n";
  seed->send("q");
  EXPECT_TRUE(seed->waitExit(10s));
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (SeedBuild seed : {SeedBuild::Debian, SeedBuild::SeedBox})
    for (PeerClient client :
         {PeerClient::Rtorrent, PeerClient::Ctorrent, PeerClient::Transmission, PeerClient::Aria2})
      cases.push_back({client, seed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Clients, SeedServes, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &param) {
                           std::string name = peerClientName(param.param.leecher);
                           name = name.substr(0, name.find('-'));
                           return name +
                                  (param.param.seed == SeedBuild::Debian ? "_Debian" : "_SeedBox");
                         });

} // namespace
} // namespace mirel::test
