// Whole download runs of the real downloader against a local download server.
#include "journey.h"

#include "waitfor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The setup's file name as the server serves it; requestsFor with this name lists the HTTP fetches
// of the setup file itself, so an empty list means the file came some other way.
constexpr const char *SetupName = "mirelS.setup.exe";
// Centre of the window's one button ("취소" during a transfer).
constexpr int ButtonX = 293 + 76 / 2;
// Integer division gives 293 + 38 = 331 across and 136 + 12 = 148 down, the point clickInWindow is
// given.
constexpr int ButtonY = 136 + 25 / 2;

// Tests allocated blocks rather than st_size, so a file whose length is set but which holds no
// written data does not count; a missing file makes stat fail and gives false.
bool hasData(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_blocks > 0;
}

TEST(Journey, BitTorrentRunsTheSetupProgram) {
  ServerStack server({});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  expectSetupOpened(run, server);
  // The setup file never came over HTTP: the path was BitTorrent.
  EXPECT_TRUE(server.requestsFor(SetupName).empty());
  // Exactly one fetch of the metainfo: a second would mean the run fetched it again.
  EXPECT_EQ(server.servedCount("mirelS.setup.exe.torrent"), 1);
}

// A base URL with an IPv6 literal host serves the whole run: Download.ini,
// the metainfo (fetched with its URL escaped) and the transfer.
TEST(Journey, IPv6BaseURLRunsTheSetupProgram) {
  StackOptions options;
  options.ipv6 = true;
  ServerStack server(options);
  // rfind at position 0 is a prefix test: the stack must really be listening on the IPv6 loopback,
  // or the rest of the test proves nothing about IPv6.
  ASSERT_EQ(server.baseUrl().rfind("http://[::1]:", 0), 0u) << server.baseUrl();
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  expectSetupOpened(run, server);
  EXPECT_EQ(server.servedCount("Download.ini"), 1);
  EXPECT_EQ(server.servedCount("mirelS.setup.exe.torrent"), 1);
  // Every request for a path starting /mirelS or /Download must have come from ::1, so no part of
  // the run reached the server over IPv4; lines for other paths are not checked.
  std::istringstream log(server.accessLog());
  for (std::string line; std::getline(log, line);)
    if (line.find("GET /mirelS") != std::string::npos ||
        line.find("GET /Download") != std::string::npos) {
      EXPECT_EQ(line.rfind("::1 ", 0), 0u) << line;
    }
}

// A downloader killed while Download.ini or the metainfo trickles in leaves
// nothing under the file's own name, only the temporary file; the next run
// fetches the file anew, completes, and leaves no temporary file behind.
TEST(Journey, KillDuringASmallFileFetchLeavesNoTruncatedFile) {
  FaultServer faults;
  ServerStack server({});
  struct Case {
    const char *file;
    bool inEngineFolder;
  };
  // Download.ini is saved in the work folder and the metainfo in the engine folder, which is where
  // the leftover .part is looked for.
  const std::array<Case, 2> cases{{{"Download.ini", false}, {"mirelS.setup.exe.torrent", true}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Sandbox box;
    const std::string user = box.file("user");
    std::string folder;
    {
      DownloaderRun run(user, faults.url(std::string("trickle/") + c.file + "/"),
                        box.file("runtime"));
      folder = c.inEngineFolder ? run.engineFolder() : run.workFolder();
      const std::string partial = folder + c.file + ".part";
      // The kill waits until the temporary file holds at least one byte, so the check that the
      // final name is absent means a partial file never took it.
      ASSERT_TRUE(waitFor(
          [&] {
            struct stat st {};
            return stat(partial.c_str(), &st) == 0 && st.st_size > 0;
          },
          30s))
          << run.log();
      // SIGKILL leaves the downloader no chance to clean up; the test expects no exit code from a
      // process ended by a signal.
      ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
      EXPECT_FALSE(run.exitCode(10s).has_value());
      EXPECT_FALSE(fs::exists(folder + c.file));
      EXPECT_TRUE(fs::exists(partial));
    }
    // Same user folder as the killed run, now against the real server: the leftover .part must not
    // block or corrupt the fresh fetch.
    DownloaderRun again(user, server.baseUrl(), box.file("runtime"));
    ASSERT_EQ(again.exitCode(90s), 0) << again.log();
    expectSetupOpened(again, server);
    // The saved Download.ini must equal the server's byte for byte, and both temporary files, the
    // one just written and the one left by the kill, must be gone.
    EXPECT_EQ(readFile(again.workFolder() + "Download.ini"),
              readFile(server.folder() + "/Download.ini"));
    EXPECT_FALSE(fs::exists(again.workFolder() + "Download.ini.part"));
    EXPECT_FALSE(fs::exists(folder + c.file + ".part"));
  }
}

// Without TMPDIR the work folder is the user's own, in the cache folder, and
// private.
TEST(Journey, WithoutTmpdirTheWorkFolderIsPrivateInTheUsersCache) {
  // 1 << 20 is 1048576 bytes.
  ServerStack server({.setupBytes = 1 << 20});
  Sandbox box;
  const std::string cache = box.file("user/cache");
  // TMPDIR is set but empty, so the downloader has to treat an empty value as unset and fall back
  // to XDG_CACHE_HOME.
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                    {{"TMPDIR", ""}, {"XDG_CACHE_HOME", cache}});
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  // The setup program is a process of its own, so its marker may appear after the downloader
  // exits; the wait allows it up to ten seconds.
  ASSERT_TRUE(waitFor([&] { return run.setupRan(); }, 10s)) << run.log();
  const std::string work = cache + "/mirelS";
  EXPECT_TRUE(readFile(work + "/" + SetupName) == server.original());
  EXPECT_TRUE(readFile(run.besideDownloader()) == server.original());
  // Masking with perms::all drops the special bits; the folder must be exactly owner read, write
  // and execute (0700).
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(work + "/mirelS_TXDownTemp"));
  // The folder workFolder() reports, the one the TMPDIR case uses, must never have been created.
  EXPECT_FALSE(fs::exists(run.workFolder()));
  EXPECT_TRUE(run.leftoverEngines().empty());
}

// A small launch day: four users start at once, each in a session of its own,
// and share one publisher's seed in its seeding role. The crowd passes the
// pieces on, so the seed sends each about once.
TEST(Journey, FourUsersShareOnePublisherSeed) {
  // 32 << 20 is 33554432 bytes, so fileMB below is 32 and the seed must send between 28.8 and 48
  // MB.
  constexpr std::size_t SetupBytes = 32 << 20;
  // The seed's upload is capped at 1024 KiB, and with the long waitTime the runs are expected to
  // finish over BitTorrent; the HTTP check below fails the test otherwise.
  ServerStack server(
      {.setupBytes = SetupBytes, .waitTime = 120, .seederUploadKiB = 1024, .engineSeeder = true});
  Sandbox box;
  std::vector<std::unique_ptr<DownloaderRun>> runs;
  // All four runs are started before any is waited on, so they overlap; each has its own user and
  // runtime folder.
  for (int i = 0; i < 4; ++i) {
    const std::string user = "user" + std::to_string(i);
    runs.push_back(std::make_unique<DownloaderRun>(box.file(user), server.baseUrl(),
                                                   box.file(user + "-runtime")));
  }
  // Runs are awaited in order; each wait gets its own 150 seconds, counted from when it begins.
  for (auto &run : runs) {
    ASSERT_EQ(run->exitCode(150s), 0) << run->log();
    expectSetupOpened(*run, server);
  }
  // A fallback is a failure but not fatal here: every run's log is printed so the cause can be
  // seen, and the upload check still runs.
  if (!server.requestsFor(SetupName).empty()) {
    ADD_FAILURE() << "a user fell back to HTTP";
    for (auto &run : runs)
      std::printf("%s\n", run->log().c_str());
  }
  // The seed's title follows twice a second.
  std::this_thread::sleep_for(1500ms);
  const double sentMB = server.seederUploadedMB();
  const double fileMB = SetupBytes / 1048576.0;
  std::printf("the seed sent %.2f times the file\n", sentMB / fileMB);
  // Below 0.9 times the file the figure did not cover one whole copy; above 1.5 times the seed
  // sent most pieces to several users instead of the crowd passing them on.
  EXPECT_GT(sentMB, 0.9 * fileMB);
  EXPECT_LT(sentMB, 1.5 * fileMB) << "the seed sent " << sentMB / fileMB << " times the file";
}

TEST(Journey, SecondDownloaderDuringATransferEndsAtOnce) {
  // A slow seeder keeps the first run busy for several seconds.
  ServerStack server({.setupBytes = 2 << 20, .seederUploadKiB = 512});
  Sandbox box;
  DownloaderRun first(box.file("first"), server.baseUrl(), box.file("runtime"));
  // The configuration is fetched after the instance lock is taken.
  ASSERT_TRUE(waitFor([&] { return server.servedCount("Download.ini") >= 1; }, 30s)) << first.log();

  // A different user folder but the same runtime path as the first run.
  DownloaderRun second(box.file("second"), server.baseUrl(), box.file("runtime"));
  EXPECT_EQ(second.exitCode(5s), 0) << second.log();
  // If the first run had already ended, the second's quick exit would not show that it met a run
  // in progress.
  EXPECT_TRUE(first.process().running()) << "the first run ended before the check meant anything";
  EXPECT_FALSE(fs::exists(second.workFolder()));
  // Still one fetch: the second run ended before fetching its configuration.
  EXPECT_EQ(server.servedCount("Download.ini"), 1);

  ASSERT_EQ(first.exitCode(90s), 0) << first.log();
  expectSetupOpened(first, server);
  EXPECT_FALSE(second.setupRan());
}

TEST(Journey, CancelDuringTheTransferOpensNothing) {
  // The seed's upload is capped at 128 KiB so the transfer lasts long enough for the click to land
  // during it.
  ServerStack server({.seederUploadKiB = 128});
  VirtualDisplay display;
  Sandbox box;
  // The xcb platform on the virtual display gives the run a real window whose button can be
  // clicked.
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                    {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}});
  // Waiting for written blocks in the target file shows the transfer has begun before the cancel.
  ASSERT_TRUE(waitFor([&] { return hasData(run.target()); }, 60s)) << run.log();
  ASSERT_TRUE(clickInWindow(display.name(), run.pid(), ButtonX, ButtonY, box.file("xdotool.log")))
      << readFile(box.file("xdotool.log"));

  ASSERT_EQ(run.exitCode(30s), 0) << run.log();
  // The setup is given a second to appear; it must not.
  EXPECT_FALSE(waitFor([&] { return run.setupRan(); }, 1s));
  EXPECT_FALSE(fs::exists(run.besideDownloader()));
  EXPECT_FALSE(fs::exists(run.engineFolder()));
  EXPECT_TRUE(run.leftoverEngines().empty());
  // The partly downloaded file stays in the work folder.
  ASSERT_TRUE(fs::exists(run.target()));
  // The file left behind must be partial, otherwise the cancel came too late to test anything.
  EXPECT_FALSE(readFile(run.target()) == server.original());
  const std::string log = run.log();
  EXPECT_NE(log.find(TraceBegin), std::string::npos) << log;
  EXPECT_NE(log.find(TraceEnd), std::string::npos) << log;
  // No attempt to open anything was logged.
  EXPECT_EQ(log.find("ShellExecute"), std::string::npos) << log;
}

// Nothing of the file was there: the fallback fetched it once, all of it,
// as one range.
void expectFetchedOnceWhole(const ServerStack &server) {
  // One request only; ASSERT here returns from this helper, not from the test, so the test goes
  // on.
  const std::vector<ServedRequest> requests = server.requestsFor(SetupName);
  ASSERT_EQ(requests.size(), 1u) << server.accessLog();
  // A 206 response whose body is the whole file means a single range covering every byte, not
  // several pieces or a resumed tail.
  EXPECT_EQ(requests.front().status, 206);
  EXPECT_EQ(requests.front().bodyBytes, server.original().size());
}

TEST(Journey, FallbackWithoutSeederFetchesVerifiesAndOpens) {
  // With no seeder BitTorrent cannot deliver, and the short waitTime lets the HTTP fallback start
  // soon.
  ServerStack server({.waitTime = 2, .seeder = false});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(60s), 0) << run.log();
  expectSetupOpened(run, server);
  expectFetchedOnceWhole(server);
}

// A way to spoil the server's setup file: change takes the published bytes and returns what is
// served instead.
struct Tampering {
  const char *name;
  std::function<std::string(std::string)> change;
};

const std::array<Tampering, 2> tamperings{{
    {"one byte changed, same length",
     [](std::string bytes) {
       // XOR with 0x20 flips one bit of the middle byte, so for n bytes index n/2 changes while
       // the length stays n, and only a content check against the metainfo can tell.
       bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
       return bytes;
     }},
    {"an error page in its place",
     [](std::string) { return std::string("<html><body>Service unavailable</body></html>\n"); }},
}};

TEST(Journey, FallbackFileThatDiffersFromTheMetainfoIsNeverOpened) {
  for (const Tampering &tampering : tamperings) {
    SCOPED_TRACE(tampering.name);
    ServerStack server({.waitTime = 1, .seeder = false});
    Sandbox box;
    {
      // server.original() still holds the true bytes the metainfo was made from; only the file
      // served over HTTP is overwritten.
      std::ofstream out(server.setupPath(), std::ios::binary | std::ios::trunc);
      out << tampering.change(server.original());
    }
    DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
    // Fetched, refused, and fetched again at the next tick.
    ASSERT_TRUE(waitFor([&] { return server.requestsFor(SetupName).size() >= 2; }, 30s))
        << run.log();
    EXPECT_TRUE(run.process().running());
    EXPECT_FALSE(run.setupRan());
    EXPECT_FALSE(fs::exists(run.besideDownloader()));
    EXPECT_EQ(run.log().find("ShellExecute"), std::string::npos);
    // The run is stopped by the test; the checks after it show that stopping did not open the file
    // or leave an engine behind either.
    run.process().stop();
    EXPECT_TRUE(run.leftoverEngines().empty());
    EXPECT_FALSE(run.setupRan());
  }
}

constexpr const char *MetainfoName = "mirelS.setup.exe.torrent";
constexpr const char *SignatureName = "mirelS.setup.exe.torrent.sig";
// Only a prefix: tests append the serial and what follows it.
constexpr const char *TraceSigned = "metainfo checked: signed by the publisher, key k1, serial ";
constexpr const char *TraceUnchecked =
    "metainfo not checked: no publisher key is set (MIREL_PUBLISHER_KEYS)\n";
constexpr const char *TraceMismatch =
    "metainfo refused: the statement's signature does not match key k1\n";
constexpr const char *TraceHash = "metainfo refused: the statement's hash is not the metainfo's\n";
// A prefix; the rest of the message is not checked.
constexpr const char *TraceMalformed = "metainfo refused: the statement does not start with ";
// One message covers both a missing statement and one over 1024 bytes.
constexpr const char *TraceMissing =
    "metainfo refused: mirelS.setup.exe.torrent.sig is missing or longer than 1024 bytes\n";

TEST(Journey, SignedMetainfoIsCheckedAndTheRunCompletes) {
  ServerStack server({.setupBytes = 1 << 20, .signedMetainfo = true});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                    {{"MIREL_PUBLISHER_KEYS", server.publisherKey()}});
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  expectSetupOpened(run, server);
  EXPECT_NE(run.log().find(TraceSigned), std::string::npos) << run.log();
  // Signature and metainfo each fetched once, so the check needed no retry.
  EXPECT_EQ(server.servedCount(SignatureName), 1);
  EXPECT_EQ(server.servedCount(MetainfoName), 1);
}

// The fallback checks the file against the metainfo that was checked.
TEST(Journey, SignedMetainfoGuardsTheFallbackToo) {
  ServerStack server(
      {.setupBytes = 1 << 20, .waitTime = 1, .seeder = false, .signedMetainfo = true});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                    {{"MIREL_PUBLISHER_KEYS", server.publisherKey()}});
  ASSERT_EQ(run.exitCode(60s), 0) << run.log();
  expectSetupOpened(run, server);
  EXPECT_NE(run.log().find(TraceSigned), std::string::npos) << run.log();
  expectFetchedOnceWhole(server);
  EXPECT_EQ(server.servedCount(MetainfoName), 1);
}

TEST(Journey, WithoutAKeyTheMetainfoIsTakenUncheckedAndSaidSo) {
  ServerStack server({.setupBytes = 1 << 20, .signedMetainfo = true});
  Sandbox box;
  DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  expectSetupOpened(run, server);
  EXPECT_NE(run.log().find(TraceUnchecked), std::string::npos) << run.log();
  // Without a key the statement is not even fetched.
  EXPECT_EQ(server.servedCount(SignatureName), 0);
}

// A way to spoil what the server publishes and the refusal it must cause; a null trace accepts any
// "metainfo refused: " line.
struct Forgery {
  const char *name;
  // Changes what the server publishes; scratch is a folder of the test's own.
  std::function<void(const ServerStack &, const std::string &scratch)> apply;
  const char *trace;
};

// Truncates the file first, and a failed flush throws so a forgery that was not written cannot
// pass as refused.
void writeServerFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush())
    throw std::runtime_error("cannot write " + path);
}

const std::array<Forgery, 8> forgeries{{
    {"a valid metainfo signed with another key",
     [](const ServerStack &server, const std::string &scratch) {
       fs::create_directories(scratch + "/out");
       makeSetupFile(scratch + "/mirelS.setup.exe", 1 << 20, 99);
       makePublisherKey(scratch + "/keys");
       publish(scratch + "/mirelS.setup.exe", server.baseUrl(), server.trackerUrl(), 10,
               scratch + "/out", scratch + "/keys/publisher.pem", scratch + "/publish.log");
       fs::copy_file(scratch + "/out/" + MetainfoName, server.metainfoPath(),
                     fs::copy_options::overwrite_existing);
       fs::copy_file(scratch + "/out/" + SignatureName, server.signaturePath(),
                     fs::copy_options::overwrite_existing);
     },
     TraceMismatch},
    {"the metainfo changed in one byte",
     [](const ServerStack &server, const std::string &) {
       std::string bytes = readFile(server.metainfoPath());
       // Flipping the low bit of the byte ten from the end keeps the metainfo's length and the
       // statement untouched, so only the hash comparison can catch it.
       bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 0x01);
       writeServerFile(server.metainfoPath(), bytes);
     },
     TraceHash},
    {"the statement missing",
     [](const ServerStack &server, const std::string &) { fs::remove(server.signaturePath()); },
     TraceMissing},
    {"the statement changed in one byte",
     [](const ServerStack &server, const std::string &) {
       std::string bytes = readFile(server.signaturePath());
       // "serial " is seven characters, so +7 is the first digit after it, changed to 9: the text
       // no longer matches what was signed.
       bytes[bytes.find("serial 1") + 7] = '9';
       writeServerFile(server.signaturePath(), bytes);
     },
     TraceMismatch},
    {"the statement an HTML page",
     [](const ServerStack &server, const std::string &) {
       writeServerFile(server.signaturePath(), "<html><body>Not Found</body></html>\n");
     },
     TraceMalformed},
    {"the statement too long",
     [](const ServerStack &server, const std::string &) {
       const std::string line = readFile(server.signaturePath());
       // 2048 extra bytes plus a newline take the file past the 1024-byte limit whatever the
       // original length.
       writeServerFile(server.signaturePath(), line + std::string(2048, 'A') + "\n");
     },
     TraceMissing},
    {"the statement empty",
     [](const ServerStack &server, const std::string &) {
       writeServerFile(server.signaturePath(), "");
     },
     nullptr},
    {"the statement twice",
     [](const ServerStack &server, const std::string &) {
       const std::string line = readFile(server.signaturePath());
       // Two copies of the same statement: the second starts after the first one's signature,
       // which must be refused.
       writeServerFile(server.signaturePath(), line + line);
     },
     "metainfo refused: line 8 comes after the signature\n"},
}};

// A metainfo that cannot be confirmed as the publisher's: the window says
// so, the run ends as for a metainfo that does not load, no engine starts
// and nothing but the fetched files is written.
TEST(Journey, MetainfoNotConfirmedAsThePublishersIsRefused) {
  // One server for all eight forgeries; with no seeder nothing can arrive over BitTorrent.
  ServerStack server({.setupBytes = 1 << 20, .seeder = false, .signedMetainfo = true});
  VirtualDisplay display;
  // Pristine copies, written back before each forgery because forgeries overwrite or delete the
  // server's files.
  const std::string metainfo = readFile(server.metainfoPath());
  const std::string signature = readFile(server.signaturePath());
  // Each run fetches the metainfo once, so after k runs the server's count is k; the check below
  // compares against this running total.
  int served = 0;
  for (const Forgery &forgery : forgeries) {
    SCOPED_TRACE(forgery.name);
    writeServerFile(server.metainfoPath(), metainfo);
    writeServerFile(server.signaturePath(), signature);
    Sandbox box;
    forgery.apply(server, box.file("scratch"));
    DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                      {{"MIREL_PUBLISHER_KEYS", server.publisherKey()},
                       {"QT_QPA_PLATFORM", "xcb"},
                       {"DISPLAY", display.name()}});
    // The box is found by its title and answered; without this the run would wait on it and the
    // exit below would time out.
    ASSERT_TRUE(answerMessageBox(display.name(), run.pid(), "경고", box.file("xdotool.log")))
        << readFile(box.file("xdotool.log")) << run.log();
    ASSERT_EQ(run.exitCode(30s), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find(forgery.trace != nullptr ? forgery.trace : "metainfo refused: "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("CompleteDownloadCallback"), std::string::npos) << log;
    EXPECT_EQ(log.find("ShellExecute"), std::string::npos) << log;
    EXPECT_FALSE(run.setupRan());
    EXPECT_FALSE(fs::exists(run.besideDownloader()));
    EXPECT_FALSE(fs::exists(run.target()));
    EXPECT_TRUE(run.leftoverEngines().empty());
    // Only what was fetched: no bundle file, no engine, no setup file.
    std::vector<std::string> work, engine;
    // directory_iterator throws if the folder is missing, so both folders must exist; the run
    // creates them before refusing.
    for (const auto &entry : fs::directory_iterator(run.workFolder()))
      work.push_back(entry.path().filename().string());
    for (const auto &entry : fs::directory_iterator(run.engineFolder()))
      engine.push_back(entry.path().filename().string());
    std::sort(work.begin(), work.end());
    std::sort(engine.begin(), engine.end());
    // Sorted so the comparison ignores listing order; exactly these two names, nothing else.
    EXPECT_EQ(work, (std::vector<std::string>{"Download.ini", "mirelS_TXDownTemp"}));
    // Either engine-folder file may be absent, as when the statement was removed, but nothing else
    // may be there.
    for (const std::string &name : engine)
      EXPECT_TRUE(name == MetainfoName || name == SignatureName) << name;
    EXPECT_EQ(server.servedCount(MetainfoName), ++served);
    EXPECT_TRUE(server.requestsFor(SetupName).empty());
  }
}

// The lines of nginx's access log so far, without the empty end.
std::vector<std::string> logLines(const ServerStack &server) {
  std::vector<std::string> lines;
  std::istringstream in(server.accessLog());
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

// Runs a downloader in root that must refuse the metainfo: it shows the box,
// which is answered, and ends; nothing of the run is started, and the
// statement was the last thing it fetched. The log.
std::string expectRefused(const ServerStack &server, const VirtualDisplay &display,
                          const std::string &root, const std::string &keys,
                          const std::string &trace) {
  // Lines counted before the run, so the growth check below looks only at this run's requests.
  const std::size_t before = logLines(server).size();
  // What an earlier run in root left says nothing about this one.
  fs::remove(root + "/downloader.log");
  fs::remove(root + "/setup-ran");
  DownloaderRun run(
      root, server.baseUrl(), root + "/runtime",
      {{"MIREL_PUBLISHER_KEYS", keys}, {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}});
  // EXPECT rather than ASSERT, so the log is still returned when a check fails.
  EXPECT_TRUE(answerMessageBox(display.name(), run.pid(), "경고", root + "/xdotool.log"))
      << readFile(root + "/xdotool.log") << run.log();
  EXPECT_EQ(run.exitCode(30s), 0) << run.log();
  const std::string log = run.log();
  EXPECT_NE(log.find(trace), std::string::npos) << log;
  EXPECT_EQ(log.find("CompleteDownloadCallback"), std::string::npos) << log;
  EXPECT_FALSE(run.setupRan());
  EXPECT_FALSE(fs::exists(run.target()));
  EXPECT_FALSE(fs::exists(run.engineFolder() + "ZULdnheadless.exe"));
  EXPECT_TRUE(run.leftoverEngines().empty());
  const std::vector<std::string> lines = logLines(server);
  // The last logged request must be the statement: the refusal came before anything else was
  // fetched.
  EXPECT_GT(lines.size(), before);
  if (lines.size() > before) {
    EXPECT_NE(lines.back().find(std::string("/") + SignatureName), std::string::npos)
        << server.accessLog();
  }
  return log;
}

// A release runs twice; an older one after it is refused before anything
// but its statement is fetched, and the record of the serial stays.
TEST(Journey, TheSameReleaseRunsAgainAnOlderOneIsRefused) {
  ServerStack server({.setupBytes = 1 << 20, .signedMetainfo = true});
  VirtualDisplay display;
  Sandbox box;
  const std::string user = box.file("user");
  const std::string publishLog = box.file("publish.log");
  // Serial 5 (scripts/publish counts from 1 in the stack).
  writeServerFile(
      server.signaturePath(),
      statementFileOf({.serial = "5", .metainfo = server.metainfoPath()}, server.privateKey()));
  // Same serial twice: a repeat of the accepted serial must run, and the record must read "mirelS
  // 5" after each round.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove(user + "/setup-ran");
    DownloaderRun run(user, server.baseUrl(), user + "/runtime",
                      {{"MIREL_PUBLISHER_KEYS", server.publisherKey()}});
    ASSERT_EQ(run.exitCode(90s), 0) << run.log();
    expectSetupOpened(run, server);
    EXPECT_NE(run.log().find(std::string(TraceSigned) + "5, expires "), std::string::npos)
        << run.log();
    EXPECT_EQ(readFile(run.workFolder() + "mirelS.serial"), "mirelS 5\n");
  }
  writeServerFile(
      server.signaturePath(),
      statementFileOf({.serial = "4", .metainfo = server.metainfoPath()}, server.privateKey()));
  // Fetch count before the older release, so any new fetch of the setup file shows.
  const int setupServed = server.servedCount(SetupName);
  // The setup file the runs left in the work folder; none must come back.
  fs::remove(user + "/tmp/mirelS/" + SetupName);
  expectRefused(server, display, user, server.publisherKey(),
                "metainfo refused: serial 4 is lower than serial 5 accepted before\n");
  // The refusal must leave the recorded serial at 5, not lower it to 4.
  EXPECT_EQ(readFile(user + "/tmp/mirelS/mirelS.serial"), "mirelS 5\n");
  EXPECT_EQ(server.servedCount(SetupName), setupServed);
}

// A statement to publish and the refusal it must cause; make gets the second and third keys'
// private key files and a scratch folder.
struct Statement {
  const char *name;
  // The statement the server publishes; key2 and key3 are keys of the test.
  std::function<std::string(const ServerStack &, const std::string &key2, const std::string &key3,
                            const std::string &scratch)>
      make;
  const char *trace; // nullptr: accepted
};

// The downloader accepts two keys, the stack's own (k1) and a second one
// (k2); a third (k3) it does not know.
TEST(Journey, StatementsAreCheckedForKeyProductHashAndExpiry) {
  ServerStack server({.setupBytes = 1 << 20, .signedMetainfo = true});
  VirtualDisplay display;
  Sandbox keys;
  const std::string key2 = makePublisherKey(keys.file("k2"), "k2");
  const std::string key3 = makePublisherKey(keys.file("k3"), "k3");
  // The accepted keys as a comma-separated list: the stack's key and k2, never k3.
  const std::string accepted = server.publisherKey() + "," + key2;
  const std::string metainfo = readFile(server.metainfoPath());
  const std::vector<Statement> statements{
      {"by the second of two keys",
       [](const ServerStack &s, const std::string &k2, const std::string &, const std::string &) {
         return statementFileOf({.metainfo = s.metainfoPath(), .keyId = "k2"}, k2);
       },
       nullptr},
      {"by a third key",
       [](const ServerStack &s, const std::string &, const std::string &k3, const std::string &) {
         return statementFileOf({.metainfo = s.metainfoPath(), .keyId = "k3"}, k3);
       },
       "metainfo refused: the statement's key k3 is not accepted\n"},
      {"expired",
       [](const ServerStack &s, const std::string &, const std::string &, const std::string &) {
         // A negative expiresIn puts the expiry in the past.
         return statementFileOf({.expiresIn = -60, .metainfo = s.metainfoPath()}, s.privateKey());
       },
       "metainfo refused: the statement expired at "},
      {"for another product",
       [](const ServerStack &s, const std::string &, const std::string &, const std::string &) {
         return statementFileOf({.product = "otherS", .metainfo = s.metainfoPath()},
                                s.privateKey());
       },
       "metainfo refused: the statement is for another product (otherS)\n"},
      {"naming another metainfo",
       [](const ServerStack &s, const std::string &, const std::string &, const std::string &dir) {
         // A second release from a setup file with seed 99; the statement names its metainfo and
         // is signed with the right key, so only the hash differs from the metainfo served.
         fs::create_directories(dir + "/out");
         makeSetupFile(dir + "/mirelS.setup.exe", 1 << 20, 99);
         publish(dir + "/mirelS.setup.exe", s.baseUrl(), s.trackerUrl(), 10, dir + "/out", "",
                 dir + "/publish.log");
         return statementFileOf({.metainfo = dir + "/out/" + MetainfoName}, s.privateKey());
       },
       TraceHash},
  };
  for (const Statement &statement : statements) {
    SCOPED_TRACE(statement.name);
    Sandbox box;
    // The metainfo is written back each round, so every statement is checked against the same
    // bytes.
    writeServerFile(server.metainfoPath(), metainfo);
    writeServerFile(server.signaturePath(),
                    statement.make(server, keys.file("k2") + "/publisher.pem",
                                   keys.file("k3") + "/publisher.pem", box.file("scratch")));
    if (statement.trace != nullptr) {
      expectRefused(server, display, box.file("user"), accepted, statement.trace);
      // A refused statement must leave no serial record behind.
      EXPECT_FALSE(fs::exists(box.file("user") + "/tmp/mirelS/mirelS.serial"));
      continue;
    }
    DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"),
                      {{"MIREL_PUBLISHER_KEYS", accepted}});
    ASSERT_EQ(run.exitCode(90s), 0) << run.log();
    expectSetupOpened(run, server);
    // The default serial is 1, and the log names k2, the second of the two accepted keys.
    EXPECT_NE(run.log().find("metainfo checked: signed by the publisher, key k2, serial 1, "),
              std::string::npos)
        << run.log();
  }
}

} // namespace
} // namespace mirel::test
