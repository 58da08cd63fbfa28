// The hand-off of whole runs: the file next to the downloader is exactly the
// published one, whatever the work folder held before and whatever was
// planted beside the downloader; an earlier run's file never changes; the
// verified file runs where the placed one cannot.
#include "journey.h"

#include "waitfor.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *SetupName = "mirelS.setup.exe";
constexpr const char *TraceSigned = "metainfo checked: signed by the publisher, key ";
constexpr const char *TraceLinked = " (a link to the verified file)\\n";
constexpr const char *TraceCopied = " (a copy)\\n";

// The run's work folder made before the run, as an earlier run leaves it.
std::string makeWorkFolder(const std::string &user) {
  const std::string work = user + "/tmp/mirelS/";
  fs::create_directories(work);
  fs::permissions(user + "/tmp/mirelS", fs::perms::owner_all);
  return work;
}

// Runs the downloader in a mount namespace of its own, where once it has
// started, mount (a shell command) changes its folder; the folder's setup
// file is then copied out to placedCopy, since the mount goes with the
// namespace.
std::vector<std::string> launcherWithMount(const std::string &user, const std::string &mount,
                                           const std::string &placedCopy) {
  const std::string app = user + "/app";
  const std::string script =
      "app='" + app +
      "'\n\"$@\" &\npid=$!\ni=0\n"
      "while [ \"$(readlink /proc/$pid/exe)\" != \"$app/mirel-downloader\" ] "
      "&& [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n" +
      mount +
      " || { kill $pid; exit 97; }\nwait $pid\nstatus=$?\n"
      "cp \"$app/" +
      SetupName + "\" '" + placedCopy + "' 2>/dev/null\nexit $status\n";
  return {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
}

// A descriptor held for the test, closed at its end.
struct FileHandleForTest {
  FileHandleForTest() = default;
  ~FileHandleForTest() {
    if (Fd >= 0)
      close(Fd);
  }
  FileHandleForTest(const FileHandleForTest &) = delete;
  FileHandleForTest &operator=(const FileHandleForTest &) = delete;
  int Fd = -1;
};

bool canUnshareMounts() {
  return geteuid() == 0 && runToEnd({"unshare", "-m", "true"}, "/dev/null") == 0;
}

// An earlier, longer release of the setup's name in the work folder: over
// BitTorrent, with a signed metainfo, the file run next to the downloader is
// the published one exactly, its stale tail cut.
TEST(Handoff, ALongerStaleFileInTheWorkFolderIsCutToThePublishedBytes) {
  ServerStack server({.setupBytes = 4 << 20, .signedMetainfo = true});
  Sandbox box;
  const std::string user = box.file("user");
  const std::string work = makeWorkFolder(user);
  {
    std::ofstream stale(work + SetupName, std::ios::binary);
    stale << server.original() << std::string(56, 'X');
  }
  DownloaderRun run(user, server.baseUrl(), box.file("runtime"),
                    {{"MIREL_PUBLISHER_KEYS", server.publisherKey()}});
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  expectSetupOpened(run, server);
  EXPECT_EQ(fs::file_size(run.besideDownloader()), server.original().size());
  EXPECT_NE(run.log().find(TraceSigned), std::string::npos) << run.log();
  EXPECT_TRUE(server.requestsFor(SetupName).empty()) << "not over BitTorrent";
}

// A "#!" setup program started over BitTorrent and over the fallback: its $0
// is the file next to the downloader, and it holds no descriptor of ours,
// only the standard streams and its own script.
TEST(Handoff, AScriptSetupSeesItsPathAndNoDescriptorOfOurs) {
  struct Case {
    const char *name;
    bool seeder;
  };
  for (const Case &c : std::array{Case{"BitTorrent", true}, Case{"fallback", false}}) {
    SCOPED_TRACE(c.name);
    ServerStack server({.setupBytes = 1 << 20,
                        .waitTime = c.seeder ? 10 : 2,
                        .seeder = c.seeder,
                        .scriptSetup = true});
    Sandbox box;
    DownloaderRun run(box.file("user"), server.baseUrl(), box.file("runtime"));
    ASSERT_EQ(run.exitCode(90s), 0) << run.log();
    expectSetupOpened(run, server);
    EXPECT_EQ(server.requestsFor(SetupName).empty(), c.seeder) << run.log();
    std::istringstream record(readFile(run.marker()));
    int descriptors = 0;
    for (std::string line; std::getline(record, line);) {
      if (line.rfind("fd=", 0) != 0)
        continue;
      ++descriptors;
      const std::string target = line.substr(line.find(' ') + 1);
      EXPECT_EQ(target, run.besideDownloader()) << "a descriptor of ours: " << line;
    }
    EXPECT_LE(descriptors, 1) << readFile(run.marker());
  }
}

// "<setup>.part" (where the copy once went) and the setup's own name planted
// next to the downloader, as links to a user's file and then as pipes: the
// user's file stays as it was, the run ends, and the setup runs.
TEST(Handoff, NamesPlantedNextToTheDownloaderAreNeverFollowed) {
  ServerStack server({.setupBytes = 1 << 20});
  enum class TPlant { Link, Fifo };
  const std::array<TPlant, 2> plants{TPlant::Link, TPlant::Fifo};
  for (const TPlant plant : plants) {
    SCOPED_TRACE(plant == TPlant::Link ? "links" : "pipes");
    Sandbox box;
    const std::string user = box.file("user");
    const std::string app = user + "/app/";
    fs::create_directories(app);
    const std::string victim = box.write("victim", "the user's own file");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string &name : {std::string(SetupName) + ".part", std::string(SetupName)}) {
      if (plant == TPlant::Link)
        fs::create_symlink(victim, app + name);
      else
        ASSERT_EQ(mkfifo((app + name).c_str(), 0666), 0);
    }
    DownloaderRun run(user, server.baseUrl(), box.file("runtime"));
    ASSERT_EQ(run.exitCode(90s), 0) << run.log();
    expectSetupOpened(run, server);
    EXPECT_EQ(readFile(victim), "the user's own file");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::is_symlink(run.besideDownloader()));
  }
}

// A first run placed its file as a link to the work folder's; a second run
// of a new release of the same name then never writes into it.
TEST(Handoff, ANewReleaseNeverChangesTheFileAnEarlierRunPlaced) {
  Sandbox box;
  const std::string user = box.file("user");
  std::string first;
  FileHandleForTest firstFile;
  {
    ServerStack server({.setupBytes = 2 << 20, .setupSeed = 7});
    DownloaderRun run(user, server.baseUrl(), box.file("runtime"));
    ASSERT_EQ(run.exitCode(90s), 0) << run.log();
    expectSetupOpened(run, server);
    ASSERT_NE(run.log().find(run.besideDownloader() + TraceLinked), std::string::npos) << run.log();
    EXPECT_EQ(fs::hard_link_count(run.besideDownloader()), 2u);
    first = server.original();
    // The first run's file, whatever name it has by the end.
    firstFile.Fd = open(run.besideDownloader().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(firstFile.Fd, 0);
  }
  ServerStack server({.setupBytes = 2 << 20, .setupSeed = 8});
  ASSERT_NE(server.original(), first);
  DownloaderRun run(user, server.baseUrl(), box.file("runtime"));
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  expectSetupOpened(run, server);
  std::string bytes(first.size() + 1, '\0');
  const ssize_t n = pread(firstFile.Fd, bytes.data(), bytes.size(), 0);
  ASSERT_GE(n, 0);
  bytes.resize(static_cast<size_t>(n));
  EXPECT_TRUE(bytes == first) << "the first run's file changed";
}

// A downloader's folder that allows no programs (a noexec mount): the file
// is placed there but cannot run, so the verified work-folder file runs.
TEST(Handoff, ANoexecDownloaderFolderRunsTheVerifiedWorkFolderFile) {
  if (!canUnshareMounts())
    GTEST_SKIP() << "no mount namespace here (needs root)";
  ServerStack server({.setupBytes = 1 << 20});
  Sandbox box;
  const std::string user = box.file("user");
  const std::string placed = box.file("placed");
  DownloaderRun run(
      user, server.baseUrl(), box.file("runtime"), {},
      launcherWithMount(
          user, "mount --bind \"$app\" \"$app\" && mount -o remount,bind,noexec \"$app\"", placed));
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  ASSERT_TRUE(waitFor([&] { return run.setupRan(); }, 10s)) << run.log();
  EXPECT_NE(readFile(run.marker()).find("path=" + run.target() + "\n"), std::string::npos)
      << readFile(run.marker());
  EXPECT_TRUE(readFile(placed) == server.original());
  EXPECT_TRUE(readFile(run.target()) == server.original());
  EXPECT_NE(run.log().find("CompleteDownloadCallback::ShellExecute of " + run.besideDownloader() +
                           " failed (ret=5), opening " + run.target() + "\\n"),
            std::string::npos)
      << run.log();
  EXPECT_NE(run.log().find(TraceOpened), std::string::npos) << run.log();
}

// A downloader's folder on another file system (a tmpfs): the file is
// copied there, and the copy runs.
TEST(Handoff, ADownloaderFolderOnAnotherFileSystemGetsACopyThatRuns) {
  if (!canUnshareMounts())
    GTEST_SKIP() << "no mount namespace here (needs root)";
  ServerStack server({.setupBytes = 4 << 20});
  Sandbox box;
  const std::string user = box.file("user");
  const std::string placed = box.file("placed");
  DownloaderRun run(user, server.baseUrl(), box.file("runtime"), {},
                    launcherWithMount(user, "mount -t tmpfs -o size=64m tmpfs \"$app\"", placed));
  ASSERT_EQ(run.exitCode(90s), 0) << run.log();
  ASSERT_TRUE(waitFor([&] { return run.setupRan(); }, 10s)) << run.log();
  EXPECT_NE(readFile(run.marker()).find("path=" + run.besideDownloader() + "\n"), std::string::npos)
      << readFile(run.marker());
  EXPECT_TRUE(readFile(placed) == server.original());
  EXPECT_NE(run.log().find(run.besideDownloader() + TraceCopied), std::string::npos) << run.log();
  EXPECT_NE(run.log().find(TraceOpened), std::string::npos) << run.log();
  // The bind of the tmpfs went with the namespace: nothing was placed on
  // the disk's folder.
  EXPECT_FALSE(fs::exists(run.besideDownloader()));
}

} // namespace
} // namespace mirel::test
