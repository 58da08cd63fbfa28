// The hand-off of the verified setup file: exact bytes next to the
// downloader (a link on one file system, a copy across two), nothing planted
// under a name it writes ever followed or written through, a file longer
// than the metainfo cut, and the work folder's file started when the placed
// one cannot run.
#include "app/Handoff.h"
#include "platform/FileHandle.h"

#include "sandbox.h"
#include "waitfor.h"
#include "windowtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mirel::FileHandle;
using mirel::THandoffWay;
using mirel::test::readFile;
using mirel::test::Sandbox;
using mirel::test::SetupScript;
using mirel::test::StderrCapture;
using mirel::test::Tmpfs;
using mirel::test::waitFor;
using mirel::test::WriteFile;

namespace {

constexpr const char *SetupName = "setup.sh";

// A folder on tmpfs: another file system than the sandbox's disk.
class ShmFolder {
public:
  ShmFolder() {
    std::string pattern = "/dev/shm/mirel-copy-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(pattern.data()) != nullptr)
      Path = pattern + "/";
  }
  ~ShmFolder() {
    if (!Path.empty())
      fs::remove_all(Path);
  }
  std::string Path;
};

struct TRecordingView : mirel::IHandoffView {
  void CopyProgress(uint64_t done, uint64_t total) override {
    EXPECT_FALSE(PlacedSeen) << "progress after the window went";
    Done.push_back(done);
    Total = total;
  }
  void Placed() override { PlacedSeen = true; }
  std::vector<uint64_t> Done;
  uint64_t Total = 0;
  bool PlacedSeen = false;
};

uint64_t Inode(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool SameFileSystem(const std::string &a, const std::string &b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Names in folder other than the expected ones (a temporary file left).
std::vector<std::string> Others(const std::string &folder, const std::vector<std::string> &known) {
  std::vector<std::string> others;
  for (const auto &entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end())
      others.push_back(name);
  }
  return others;
}

// A work folder holding the verified setup script, and the downloader's.
struct THandoffFolders {
  explicit THandoffFolders(const std::string &own = {}, size_t padding = 4000)
      : Work(Box.file("work") + "/"), Own(own.empty() ? Box.file("app") + "/" : own),
        Mark(Box.file("setup-ran")), Bytes(SetupScript(Mark, std::string(padding, 'p'))) {
    fs::create_directories(Work);
    fs::create_directories(Own);
    WriteFile(Work + SetupName, Bytes);
    WorkFd.Fd = open(Work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  mirel::THandoffResult HandOver(
      mirel::IHandoffView &view, const std::function<uint32_t()> &now = [] { return 0u; }) {
    return mirel::HandOver(WorkFd.Fd, Work, Own, SetupName, view, now);
  }
  Sandbox Box;
  std::string Work;
  std::string Own;
  std::string Mark;
  std::string Bytes;
  FileHandle WorkFd;
};

} // namespace

// One file system: the placed file is the verified one under a second name;
// another: a byte-exact copy. Either way it runs, and nothing else is left.
TEST(HandOver, LinksOnOneFileSystemAndCopiesAcrossTwo) {
  ShmFolder shm;
  std::vector<std::string> owns{std::string()};
  if (!shm.Path.empty())
    owns.push_back(shm.Path);
  for (const std::string &own : owns) {
    SCOPED_TRACE(own.empty() ? "beside the work folder" : own);
    THandoffFolders f(own);
    const bool same = SameFileSystem(f.Work, f.Own);
    TRecordingView view;
    const mirel::THandoffResult r = f.HandOver(view);
    EXPECT_EQ(r.Way, same ? THandoffWay::Linked : THandoffWay::Copied) << f.Own;
    EXPECT_GT(r.ShellResult, 32);
    EXPECT_TRUE(view.PlacedSeen);
    EXPECT_EQ(readFile(f.Own + SetupName), f.Bytes);
    EXPECT_EQ(readFile(f.Work + SetupName), f.Bytes);
    EXPECT_EQ(Inode(f.Own + SetupName) == Inode(f.Work + SetupName), same);
    EXPECT_TRUE(Others(f.Own, {SetupName}).empty());
    EXPECT_TRUE(waitFor([&] { return fs::exists(f.Mark); }, 10s));
  }
}

// Whatever stands under the names the hand-off writes (the setup's own name,
// and "<setup>.part" where an older downloader wrote its copy): a link, a
// pipe or a second name of a user's file. The user's file is never written
// or made executable, nothing blocks, and the verified setup runs.
TEST(HandOver, PlantedNamesAreNeverFollowedNorWrittenThrough) {
  ShmFolder shm;
  enum class TPlant { Symlink, Fifo, HardLink, Folder };
  struct Case {
    const char *what;
    std::string name;
    TPlant plant;
    bool copyAcross; // the downloader's folder on another file system
    THandoffWay way;
  };
  const std::string part = std::string(SetupName) + ".part";
  const std::array<Case, 10> cases{{
      {"a link at the name", SetupName, TPlant::Symlink, false, THandoffWay::Linked},
      {"a pipe at the name", SetupName, TPlant::Fifo, false, THandoffWay::Linked},
      {"a second name of the user's file", SetupName, TPlant::HardLink, false, THandoffWay::Linked},
      {"a folder at the name", SetupName, TPlant::Folder, false, THandoffWay::WorkFile},
      {"a link at .part", part, TPlant::Symlink, false, THandoffWay::Linked},
      {"a pipe at .part", part, TPlant::Fifo, false, THandoffWay::Linked},
      {"a link at the name, copied", SetupName, TPlant::Symlink, true, THandoffWay::Copied},
      {"a pipe at the name, copied", SetupName, TPlant::Fifo, true, THandoffWay::Copied},
      {"a link at .part, copied", part, TPlant::Symlink, true, THandoffWay::Copied},
      {"a pipe at .part, copied", part, TPlant::Fifo, true, THandoffWay::Copied},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.copyAcross && shm.Path.empty())
      continue;
    THandoffFolders f;
    if (c.copyAcross) {
      f.Own = shm.Path + "app" + std::to_string(&c - cases.data()) + "/";
      fs::create_directories(f.Own);
    }
    const std::string victim = (c.copyAcross ? f.Own + "../" : f.Own) + "user-file";
    WriteFile(victim, "the user's own file");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    const std::string planted = f.Own + c.name;
    switch (c.plant) {
    case TPlant::Symlink:
      fs::create_symlink(victim, planted);
      break;
    case TPlant::Fifo:
      ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
      break;
    case TPlant::HardLink:
      fs::create_hard_link(victim, planted);
      break;
    case TPlant::Folder:
      fs::create_directory(planted);
      break;
    }
    TRecordingView view;
    StderrCapture err(f.Box.file("stderr"));
    const mirel::THandoffResult r = f.HandOver(view);
    const std::string trace = err.Restore();
    EXPECT_EQ(r.Way, c.way) << trace;
    EXPECT_GT(r.ShellResult, 32) << trace;
    EXPECT_EQ(readFile(victim), "the user's own file");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    if (c.way != THandoffWay::WorkFile) {
      EXPECT_FALSE(fs::is_symlink(f.Own + SetupName));
      EXPECT_EQ(readFile(f.Own + SetupName), f.Bytes);
    }
    EXPECT_TRUE(Others(f.Own, {SetupName, c.name, "user-file"}).empty());
    EXPECT_TRUE(waitFor([&] { return fs::exists(f.Mark); }, 10s));
    if (c.copyAcross) {
      fs::remove_all(f.Own);
      fs::remove(victim);
    }
  }
}

// A downloader's folder that allows no programs (a noexec mount): the file
// is placed there, cannot start, and the verified work-folder file runs.
TEST(HandOver, WhatCannotStartWhereItWasPlacedRunsFromTheWorkFolder) {
  THandoffFolders f;
  Tmpfs own(f.Own, "size=4m,noexec");
  if (!own.Mounted)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  TRecordingView view;
  StderrCapture err(f.Box.file("stderr"));
  const mirel::THandoffResult r = f.HandOver(view);
  const std::string trace = err.Restore();
  EXPECT_EQ(r.Way, THandoffWay::WorkFile) << trace;
  EXPECT_GT(r.ShellResult, 32);
  EXPECT_EQ(readFile(f.Own + SetupName), f.Bytes);
  EXPECT_NE(trace.find("CompleteDownloadCallback::ShellExecute of " + f.Own + SetupName +
                       " failed (ret=5), opening " + f.Work + SetupName + "\\n"),
            std::string::npos)
      << trace;
  EXPECT_TRUE(waitFor([&] { return fs::exists(f.Mark); }, 10s));
}

// A copy that takes longer than a second is shown until it ends, then the
// window goes; a quick one is never shown.
TEST(HandOver, ACopyIsShownOnceItTakesLongerThanASecond) {
  ShmFolder shm;
  if (shm.Path.empty())
    GTEST_SKIP() << "no /dev/shm";
  struct Case {
    const char *what;
    uint32_t stepMs; // the clock moves this much at each look
    bool shown;
  };
  const std::array<Case, 2> cases{{{"slow", 400, true}, {"quick", 0, false}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    THandoffFolders f(shm.Path + c.what + "/", 40 << 20);
    if (SameFileSystem(f.Work, f.Own))
      GTEST_SKIP() << "/dev/shm is on the sandbox's file system";
    uint32_t clock = 0;
    TRecordingView view;
    const mirel::THandoffResult r = f.HandOver(view, [&] { return clock += c.stepMs; });
    EXPECT_EQ(r.Way, THandoffWay::Copied);
    EXPECT_TRUE(view.PlacedSeen);
    EXPECT_EQ(!view.Done.empty(), c.shown);
    if (c.shown) {
      EXPECT_EQ(view.Done.back(), f.Bytes.size());
      EXPECT_EQ(view.Total, f.Bytes.size());
      EXPECT_TRUE(std::is_sorted(view.Done.begin(), view.Done.end()));
    }
    EXPECT_EQ(readFile(f.Own + SetupName), f.Bytes);
    EXPECT_TRUE(waitFor([&] { return fs::exists(f.Mark); }, 10s));
  }
}

// Before the completion: the setup file is exactly the metainfo's length; a
// longer one is cut, and nothing that is not a plain file of its own is
// ever written through.
TEST(CutToLength, CutsOnlyAPlainFileOfItsOwn) {
  enum class TPlant { Longer, Exact, Shorter, Symlink, Fifo, LongerWithSecondName, Missing };
  struct Case {
    const char *what;
    TPlant plant;
    bool exact;
  };
  const std::array<Case, 7> cases{{
      {"longer", TPlant::Longer, true},
      {"exact", TPlant::Exact, true},
      {"shorter", TPlant::Shorter, false},
      {"a link", TPlant::Symlink, false},
      {"a pipe", TPlant::Fifo, false},
      {"longer with a second name", TPlant::LongerWithSecondName, false},
      {"missing", TPlant::Missing, false},
  }};
  const std::string bytes(1000, 'v');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string file = box.file(SetupName);
    const std::string other = box.write("other", bytes + "stale tail");
    switch (c.plant) {
    case TPlant::Longer:
      box.write(SetupName, bytes + "stale tail");
      break;
    case TPlant::Exact:
      box.write(SetupName, bytes);
      break;
    case TPlant::Shorter:
      box.write(SetupName, bytes.substr(1));
      break;
    case TPlant::Symlink:
      fs::create_symlink(other, file);
      break;
    case TPlant::Fifo:
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
      break;
    case TPlant::LongerWithSecondName:
      fs::create_hard_link(other, file);
      break;
    case TPlant::Missing:
      break;
    }
    const FileHandle dir(open(box.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(mirel::CutToLength(dir.Fd, SetupName, bytes.size()), c.exact);
    if (c.exact) {
      EXPECT_EQ(readFile(file), bytes);
    }
    EXPECT_EQ(readFile(other), bytes + "stale tail");
  }
}

// A run that finds the work folder's file with a second name (the file an
// earlier run placed next to the downloader) writes only into a copy of its
// own; a file with one name is left as it is.
TEST(KeepSetupFileOwn, ASecondNameNeverSeesTheRunsWrites) {
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "linked" : "alone");
    Sandbox box;
    const std::string work = box.write(std::string("work/") + SetupName, "release one");
    const std::string placed = box.file("app/setup.sh");
    fs::create_directories(box.file("app"));
    if (linked)
      fs::create_hard_link(work, placed);
    const uint64_t before = Inode(work);
    const FileHandle dir(open(box.file("work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    mirel::KeepSetupFileOwn(dir.Fd, SetupName);
    EXPECT_EQ(readFile(work), "release one");
    EXPECT_EQ(Inode(work) != before, linked);
    EXPECT_EQ(fs::hard_link_count(work), 1u);
    EXPECT_TRUE(Others(box.file("work"), {SetupName}).empty());
    // The run now writes its release into the work folder's file.
    {
      const FileHandle file(open(work.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
      ASSERT_GE(file.Fd, 0);
      ASSERT_EQ(write(file.Fd, "release two", 11), 11);
    }
    if (linked) {
      EXPECT_EQ(readFile(placed), "release one");
    }
  }
}
