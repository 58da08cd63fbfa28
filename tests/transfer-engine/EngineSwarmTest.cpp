// The engine against other BitTorrent clients, with opentracker, on loopback.
#include "EnginePty.h"
#include "freeport.h"
#include "sandbox.h"
#include "swarm.h"
#include "waitfor.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t FileSize = 24 * 1024 * 1024 + 12345; // last piece short

// Content, metainfo and a tracker that serves it.
struct Swarm {
  Sandbox box;
  std::string content;
  std::string torrent;
  std::string hash;
  std::unique_ptr<Tracker> tracker;

  Swarm() {
    fs::create_directories(box.path() / "seed");
    content = box.file("seed/Mirel Setup.exe");
    writeRandomFile(content, FileSize, 42);
    torrent = box.file("mirelS.setup.exe.torrent");
    int port = freePort();
    makeTorrent(content, Tracker::announceUrl(port), torrent);
    hash = infoHashHex(torrent);
    tracker = std::make_unique<Tracker>(std::vector<std::string>{hash}, port);
  }

  std::vector<std::string> engineArgs(const std::string &saveAs, bool checkHashes = true,
                                      const std::string &displayInterval = "0.25") const {
    int port = freePort();
    std::vector<std::string> args{"--responsefile", torrent, "--saveas", saveAs};
    if (!checkHashes)
      args.insert(args.end(), {"--check_hashes", "0"});
    args.insert(args.end(), {"--max_uploads", "10", "--min_uploads", "3", "--minport",
                             std::to_string(port), "--maxport", std::to_string(port + 20), "--bind",
                             "127.0.0.1", "--display_interval", displayInterval});
    return args;
  }
};

bool lastTitleIs(EnginePty &engine, const std::string &activity) {
  auto titles = engine.titles();
  if (titles.empty())
    return false;
  auto t = parseTitle(titles.back());
  return t && t->activity == activity;
}

// Every title follows the format, amounts never go down, progress only grows,
// and once "Seeding" shows it stays with a download rate of 0.00.
void expectSaneTitles(const std::vector<std::string> &titles, bool expectLeeching) {
  ASSERT_FALSE(titles.empty());
  ParsedTitle prev;
  double prevPct = -1;
  bool seeding = false;
  int leeching = 0;
  for (const auto &title : titles) {
    auto t = parseTitle(title);
    ASSERT_TRUE(t) << "title out of format: " << title;
    EXPECT_GE(t->uploadedMB, prev.uploadedMB) << title;
    EXPECT_GE(t->downloadedMB, prev.downloadedMB) << title;
    if (t->activity.rfind("Leeching: ", 0) == 0) {
      EXPECT_FALSE(seeding) << "leeching after seeding: " << title;
      ASSERT_EQ(t->activity.back(), '%') << title;
      double pct = std::stod(t->activity.substr(10));
      EXPECT_GE(pct, prevPct) << title;
      EXPECT_LT(pct, 100.0) << title;
      prevPct = pct;
      ++leeching;
    } else if (t->activity == "Seeding") {
      seeding = true;
      EXPECT_EQ(t->downloadRate, 0.0) << title;
      EXPECT_EQ(title.rfind("100% ", 0), 0u) << title;
    } else {
      EXPECT_EQ(t->activity.rfind("Checking: ", 0), 0u) << title;
      EXPECT_FALSE(seeding) << title;
    }
    prev = *t;
  }
  EXPECT_TRUE(seeding);
  if (expectLeeching) {
    EXPECT_GT(leeching, 0);
  }
}

void quitWithQ(EnginePty &engine) {
  engine.send("q");
  ASSERT_TRUE(engine.waitExit(8s)) << engine.output();
  EXPECT_EQ(engine.exitCode(), 0);
}

struct LeechCase {
  PeerClient seeder;
  bool damagedCopyOnDisk; // the target already holds partly wrong data
};

void PrintTo(const LeechCase &c, std::ostream *os) {
  *os << peerClientName(c.seeder) << (c.damagedCopyOnDisk ? " over a damaged copy" : "");
}

class EngineLeeches : public testing::TestWithParam<LeechCase> {};

TEST_P(EngineLeeches, FileArrivesByteIdenticalAndTheTitlesTellTheStory) {
  const LeechCase c = GetParam();
  Swarm swarm;
  // Slowed so the titles show the download in progress.
  Peer seeder(c.seeder, swarm.torrent, swarm.box.file("seed"), true, swarm.box.file("seeder.log"),
              8 * 1024);
  ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) >= 1; }, 30s, 100ms))
      << peerClientName(c.seeder) << " did not announce; see " << swarm.box.file("seeder.log");

  // The name differs from the one in the metainfo.
  const std::string target = swarm.box.file("work/Setup copy.exe");
  if (c.damagedCopyOnDisk) {
    std::string damaged = readFile(swarm.content);
    damaged.replace(damaged.size() / 3, 4096, std::string(4096, 'x'));
    damaged.resize(damaged.size() / 2);
    swarm.box.write("work/Setup copy.exe", damaged);
  }

  EnginePty engine(swarm.engineArgs(target));
  ASSERT_TRUE(waitFor([&] { return lastTitleIs(engine, "Seeding") || engine.exited(); }, 60s))
      << engine.output();
  ASSERT_FALSE(engine.exited()) << engine.output();

  EXPECT_TRUE(readFile(target) == readFile(swarm.content)) << "content differs";
  EXPECT_FALSE(fs::exists(swarm.box.file("work/Mirel Setup.exe")));
  expectSaneTitles(engine.titles(), true);
  auto last = parseTitle(engine.titles().back());
  ASSERT_TRUE(last);
  // What passed its hash check, found on disk or received: the whole file,
  // a damaged copy's good pieces included.
  EXPECT_NEAR(last->downloadedMB, FileSize / 1048576.0, 0.01);

  // The engine seeds now; quitting tells the tracker it has gone.
  ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) == 2; }, 20s, 100ms));
  quitWithQ(engine);
  EXPECT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) == 1; }, 5s, 100ms))
      << "no \"stopped\" announce reached the tracker";
}

// The title shows a complete file as soon as the last piece passed its
// check (received, or found at start), not at the next display interval:
// the host ends the transfer on that title. The interval here is far longer
// than the whole transfer, so only that title can bring "Seeding".
TEST(EngineLeeches, SeedingShowsWhenTheLastPieceIsChecked) {
  struct Case {
    const char *what;
    bool fileOnDisk; // complete before the start: found by the check at start
  };
  const Case cases[] = {{"received from a peer", false}, {"found on disk", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Swarm swarm;
    std::unique_ptr<Peer> seeder;
    if (!c.fileOnDisk) {
      seeder = std::make_unique<Peer>(PeerClient::Aria2, swarm.torrent, swarm.box.file("seed"),
                                      true, swarm.box.file("seeder.log"));
      ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) >= 1; }, 30s, 100ms))
          << "aria2c did not announce; see " << swarm.box.file("seeder.log");
    }
    const std::string target = swarm.box.file("work/setup.exe");
    if (c.fileOnDisk)
      swarm.box.write("work/setup.exe", readFile(swarm.content));

    EnginePty engine(swarm.engineArgs(target, true, "600"));
    ASSERT_TRUE(waitFor([&] { return lastTitleIs(engine, "Seeding") || engine.exited(); }, 60s))
        << engine.output();
    EXPECT_TRUE(readFile(target) == readFile(swarm.content)) << "content differs";
    expectSaneTitles(engine.titles(), false);
    auto last = parseTitle(engine.titles().back());
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->downloadedMB, FileSize / 1048576.0, 0.01);
    quitWithQ(engine);
  }
}

// Bytes that fail their piece's hash are no progress: from a peer that
// offers the whole file with every byte wrong, data arrives (the title's
// download rate shows it) while the downloaded amount stays 0.00 MB.
TEST(EngineLeechesFromAWrongPeer, WrongBytesAreNoProgress) {
  Swarm swarm;
  std::string wrong = readFile(swarm.content);
  for (char &byte : wrong)
    byte = static_cast<char>(byte ^ 0x5A);
  swarm.box.write("wrong/Mirel Setup.exe", wrong);
  // Slowed, so the titles catch the data on its way.
  Peer liar(PeerClient::Aria2, swarm.torrent, swarm.box.file("wrong"), true,
            swarm.box.file("liar.log"), 256, std::string(), true);
  ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) >= 1; }, 30s, 100ms))
      << readFile(swarm.box.file("liar.log"));

  EnginePty engine(swarm.engineArgs(swarm.box.file("work/Setup copy.exe")));
  const auto dataArrived = [&] {
    for (const std::string &title : engine.titles()) {
      const auto t = parseTitle(title);
      if (t && t->downloadRate > 0)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(dataArrived, 30s, 100ms)) << engine.output();
  // A few more titles while the wrong pieces fail their checks.
  std::this_thread::sleep_for(2s);
  for (const std::string &title : engine.titles()) {
    const auto t = parseTitle(title);
    if (!t)
      continue; // the start-up title
    EXPECT_EQ(t->downloadedMB, 0.0) << title;
    EXPECT_NE(t->activity, "Seeding") << title;
  }
  quitWithQ(engine);
}

INSTANTIATE_TEST_SUITE_P(Clients, EngineLeeches,
                         testing::Values(LeechCase{PeerClient::Aria2, false},
                                         LeechCase{PeerClient::Transmission, true}),
                         [](const testing::TestParamInfo<LeechCase> &param) {
                           return std::string(param.param.seeder == PeerClient::Aria2
                                                  ? "FromAria2"
                                                  : "FromTransmissionOverDamagedCopy");
                         });

TEST(EngineSeeds, Aria2DownloadsFromTheEngine) {
  Swarm swarm;
  // Trusted data under another name than the metainfo's: seeded at once.
  const std::string target = swarm.box.file("seed/renamed.bin");
  fs::rename(swarm.content, target);
  EnginePty engine(swarm.engineArgs(target, false));
  ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) >= 1; }, 20s, 100ms))
      << engine.output();

  fs::create_directories(swarm.box.path() / "leech");
  Peer leecher(PeerClient::Aria2, swarm.torrent, swarm.box.file("leech"), false,
               swarm.box.file("leecher.log"));
  ASSERT_TRUE(waitFor([&] { return !leecher.process().running(); }, 60s))
      << readFile(swarm.box.file("leecher.log"));
  EXPECT_TRUE(leecher.finished());
  EXPECT_TRUE(readFile(swarm.box.file("leech/Mirel Setup.exe")) == readFile(target));

  // Its upload shows in the title.
  ASSERT_TRUE(waitFor(
      [&] {
        auto titles = engine.titles();
        auto t = titles.empty() ? std::nullopt : parseTitle(titles.back());
        return t && t->uploadedMB >= FileSize / 1048576.0 - 0.01;
      },
      10s))
      << engine.titles().back();
  expectSaneTitles(engine.titles(), false);
  quitWithQ(engine);
}

// The publisher's seed: a file that is not complete is never seeded, whatever
// --check_hashes says.
struct NotSeedable {
  const char *name;
  bool checkHashes;
  std::function<void(const std::string &content)> spoil;
};

TEST(EngineSeedRole, RefusesAFileThatIsNotComplete) {
  const NotSeedable cases[] = {
      {"missing", false, [](const std::string &content) { fs::remove(content); }},
      {"short", false,
       [](const std::string &content) { fs::resize_file(content, fs::file_size(content) / 2); }},
      {"same size, wrong bytes", true,
       [](const std::string &content) {
         std::fstream f(content, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);
         f.write("spoiled!", 8);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Swarm swarm;
    c.spoil(swarm.content);
    std::vector<std::string> args = swarm.engineArgs(swarm.content, c.checkHashes);
    args.insert(args.end(), {"--seed", "1"});
    EnginePty engine(args);
    ASSERT_TRUE(
        waitFor([&] { return engine.output().find("EXITED ON ERROR") != std::string::npos; }, 20s))
        << engine.output();
    EXPECT_NE(engine.output().find("nothing to seed"), std::string::npos) << engine.output();
    for (const auto &title : engine.titles())
      EXPECT_EQ(title.find("Seeding"), std::string::npos) << title;
    engine.send("x");
    ASSERT_TRUE(engine.waitExit(8s));
    EXPECT_EQ(engine.exitCode(), 1);
    EXPECT_EQ(swarm.tracker->seeders(swarm.hash), 0);
  }
}

// libtorrent exempts loopback and LAN peers from rate limits; the seed box's
// limit is what its link carries, so it holds for them too. aria2c on
// loopback would otherwise take the file in well under a second.
TEST(EngineSeedRole, UploadLimitHoldsForLoopbackPeers) {
  Swarm swarm;
  constexpr int RateKiB = 2048;
  std::vector<std::string> args = swarm.engineArgs(swarm.content, false);
  args.insert(args.end(),
              {"--seed", "1", "--super_seed", "0", "--max_upload_rate", std::to_string(RateKiB)});
  EnginePty engine(args);
  ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) >= 1; }, 20s, 100ms))
      << engine.output();

  fs::create_directories(swarm.box.path() / "leech");
  const auto start = std::chrono::steady_clock::now();
  Peer leecher(PeerClient::Aria2, swarm.torrent, swarm.box.file("leech"), false,
               swarm.box.file("leecher.log"));
  ASSERT_TRUE(waitFor([&] { return !leecher.process().running(); }, 60s))
      << readFile(swarm.box.file("leecher.log"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(leecher.finished());
  EXPECT_TRUE(readFile(swarm.box.file("leech/Mirel Setup.exe")) == readFile(swarm.content));
  // A rate limiter may let a first burst through, never much more.
  const double floor = 0.7 * FileSize / (RateKiB * 1024.0);
  EXPECT_GE(seconds, floor) << "the limit did not hold for a loopback peer";
  expectSaneTitles(engine.titles(), false);
  quitWithQ(engine);
}

// The seed box's engine (scripts/build-seed-engine) in initial seeding: a
// newcomer of a client known to download under it is offered pieces at the
// end of its handshake, not by libtorrent's 10 s rule, so a crowd that starts
// together loses no time: have-none, then a have, well within those 10 s.
// Any other client is served as by a plain seed: have-all. Seen on the wire
// by a bare peer that names itself by its peer id.
struct Newcomer {
  const char *peerId; // 20 bytes
  int firstMessage;   // 0x0F have-none, 0x0E have-all
  bool offeredAPiece; // a have follows
};

class InitialSeeding : public ::testing::TestWithParam<Newcomer> {};

TEST_P(InitialSeeding, ANewcomerIsServedAtOnce) {
  const Newcomer c = GetParam();
  const std::string seedEngine = MIREL_SEED_ENGINE_PATH;
  if (seedEngine.empty())
    GTEST_SKIP() << "no seed box engine in this build (configure with -DMIREL_SEED_ENGINE=...)";
  Swarm swarm;
  const int port = freePort();
  EnginePty engine({"--responsefile", swarm.torrent, "--saveas", swarm.content, "--check_hashes",
                    "0", "--seed", "1", "--super_seed", "1", "--bind", "127.0.0.1", "--minport",
                    std::to_string(port), "--maxport", std::to_string(port), "--display_interval",
                    "0.25"},
                   {}, seedEngine);
  // Listening comes before the torrent is there: wait until it is announced.
  ASSERT_TRUE(waitFor([&] { return swarm.tracker->seeders(swarm.hash) >= 1; }, 20s, 100ms))
      << engine.output();

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Handshake with the fast extension (have-none) and no others.
  std::string hello = std::string("\x13") + "BitTorrent protocol" + std::string(8, '\0');
  hello[27] = '\x04';
  for (size_t i = 0; i < swarm.hash.size(); i += 2)
    hello += static_cast<char>(std::stoi(swarm.hash.substr(i, 2), nullptr, 16));
  hello += c.peerId;
  ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));

  // Messages as they come for 6 s at most: [length 4][id 1][payload].
  std::string in;
  std::vector<int> ids;
  const auto start = std::chrono::steady_clock::now();
  bool haveSeen = false;
  while (!haveSeen && !(c.firstMessage == 0x0E && !ids.empty()) &&
         std::chrono::steady_clock::now() - start < 6s) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0)
      break;
    if (n > 0)
      in.append(buf, static_cast<size_t>(n));
    size_t at = 68; // past the seed's handshake
    ids.clear();
    while (in.size() >= at + 4) {
      const uint32_t length = (uint32_t(uint8_t(in[at])) << 24) |
                              (uint32_t(uint8_t(in[at + 1])) << 16) |
                              (uint32_t(uint8_t(in[at + 2])) << 8) | uint32_t(uint8_t(in[at + 3]));
      if (in.size() < at + 4 + length)
        break;
      if (length > 0)
        ids.push_back(uint8_t(in[at + 4]));
      at += 4 + length;
    }
    haveSeen = std::find(ids.begin(), ids.end(), 4) != ids.end();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  ASSERT_GE(in.size(), 68u) << "no handshake from the seed";
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), c.firstMessage) << c.peerId;
  if (c.offeredAPiece) {
    EXPECT_TRUE(haveSeen) << "no piece offered within 6 s";
    // The 10 s rule would make this 10 s or more; the bootstrap makes it a
    // round trip.
    EXPECT_LT(seconds, 6.0);
  }
  quitWithQ(engine);
}

INSTANTIATE_TEST_SUITE_P(Clients, InitialSeeding,
                         ::testing::Values(Newcomer{"-LT2080-bare-peer-01", 0x0F, true},
                                           Newcomer{"A2-1-36-0-bare-pr-01", 0x0F, true},
                                           Newcomer{"-lt0D80-bare-peer-01", 0x0E, false},
                                           Newcomer{"-TR3000-bare-peer-01", 0x0E, false},
                                           Newcomer{"-XX0001-bare-peer-01", 0x0E, false}),
                         [](const ::testing::TestParamInfo<Newcomer> &param) {
                           std::string name;
                           for (char ch : std::string(param.param.peerId).substr(0, 7))
                             if (std::isalnum(static_cast<unsigned char>(ch)))
                               name += ch;
                           return name;
                         });

// Where the data goes and what is trusted, seen without any peer: the
// tracker named in the metainfo is not running.
TEST(EngineTarget, MultiFileTorrentLandsInTheFolderGivenAsSaveAs) {
  Sandbox box;
  fs::create_directories(box.path() / "pkg/sub");
  writeRandomFile(box.file("pkg/a.bin"), 700000, 1);
  writeRandomFile(box.file("pkg/sub/b.bin"), 300000, 2);
  const std::string torrent = box.file("pkg.torrent");
  makeTorrent(box.file("pkg"), Tracker::announceUrl(freePort()), torrent, 15);
  // The files already sit in the folder that takes the torrent's top folder's place.
  fs::rename(box.path() / "pkg", box.path() / "Mirel Setup");

  int port = freePort();
  EnginePty engine({"--responsefile", torrent, "--saveas", box.file("Mirel Setup"), "--minport",
                    std::to_string(port), "--maxport", std::to_string(port + 20),
                    "--display_interval", "0.1"});
  ASSERT_TRUE(waitFor([&] { return lastTitleIs(engine, "Seeding") || engine.exited(); }, 20s))
      << engine.output();
  EXPECT_FALSE(fs::exists(box.path() / "pkg"));
  quitWithQ(engine);
}

TEST(EngineTarget, PartialDataIsCheckedEvenWhenHashChecksAreOff) {
  Sandbox box;
  const std::string content = box.file("data.bin");
  writeRandomFile(content, 1 << 20, 3);
  const std::string torrent = box.file("data.torrent");
  makeTorrent(content, Tracker::announceUrl(freePort()), torrent, 15);
  // The first half is right; trusting the whole file would seed garbage.
  std::string half = readFile(content).substr(0, 1 << 19);
  const std::string target = box.write("out/data.bin", half);

  int port = freePort();
  EnginePty engine({"--responsefile", torrent, "--saveas", target, "--check_hashes", "0",
                    "--minport", std::to_string(port), "--maxport", std::to_string(port + 20),
                    "--display_interval", "0.1"});
  ASSERT_TRUE(
      waitFor([&] { return lastTitleIs(engine, "Leeching: 50.0%") || engine.exited(); }, 20s))
      << engine.output();
  for (const auto &title : engine.titles())
    EXPECT_EQ(title.find("Seeding"), std::string::npos) << title;
  EXPECT_EQ(readFile(target), half) << "data on disk changed";
  quitWithQ(engine);
}

// A file found longer than the metainfo says (an earlier, larger release of
// the name) is cut to its size: its pieces are all right, but no hash covers
// the tail.
TEST(EngineTarget, ALongerFileIsCutToItsSizeInTheMetainfo) {
  Sandbox box;
  const std::string content = box.file("data.bin");
  writeRandomFile(content, 1 << 20, 4);
  const std::string torrent = box.file("data.torrent");
  makeTorrent(content, Tracker::announceUrl(freePort()), torrent, 15);
  const std::string bytes = readFile(content);
  const std::string target = box.write("out/data.bin", bytes + std::string(56, 'X'));

  int port = freePort();
  EnginePty engine({"--responsefile", torrent, "--saveas", target, "--minport",
                    std::to_string(port), "--maxport", std::to_string(port + 20),
                    "--display_interval", "0.1"});
  ASSERT_TRUE(waitFor([&] { return lastTitleIs(engine, "Seeding") || engine.exited(); }, 20s))
      << engine.output();
  EXPECT_TRUE(waitFor([&] { return fs::file_size(target) == bytes.size(); }, 5s))
      << fs::file_size(target);
  EXPECT_TRUE(readFile(target) == bytes);
  quitWithQ(engine);
}

} // namespace
} // namespace mirel::test
