// The folders a run writes in belong to the user alone: a folder that others
// made or may change is refused, links planted under the run's names are
// never followed, the run's own names are never a setup file's, and only the
// verified setup file is ever opened.
#include "windowtest.h"

#include "sandbox.h"
#include "waitfor.h"

#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mirel::test;
using mirel::TfMain;

namespace {

constexpr const char *FolderRefusedBox =
    "작업 폴더를 안전하게 사용할 수 없습니다.\r\n다른 사용자의 폴더이거나 다른 사용자가 바꿀 수 "
    "있는 폴더입니다:\r\n";
constexpr const char *BadMetainfoBox =
    "Torrent파일이 정상적이지 않습니다.\r\n잠시 후에 다시 실행하세요.";

bool AnySlotActive(const TfMain &w) {
  for (const auto &slot : w.Core.Engines().Slots)
    if (slot.Active)
      return true;
  return false;
}

} // namespace

// A work folder that someone else made, that others may write, or that is a
// link: the run stops with a message before its first write, and nothing
// lands in that folder or where the link points.
TEST(PrivateRun, AWorkFolderOthersCanChangeIsRefused) {
  struct Case {
    const char *what;
    std::function<void(const std::string &work, const std::string &elsewhere)> plant;
    bool needsRoot;
  };
  const std::array<Case, 4> cases{{
      {"made by another user",
       [](const std::string &work, const std::string &) {
         fs::create_directory(work);
         fs::permissions(work, fs::perms::owner_all);
         ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);
       },
       true},
      {"writable by its group",
       [](const std::string &work, const std::string &) {
         fs::create_directory(work);
         fs::permissions(work, fs::perms::owner_all | fs::perms::group_all);
       },
       false},
      {"writable by everyone",
       [](const std::string &work, const std::string &) {
         fs::create_directory(work);
         fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);
       },
       false},
      {"a link to a folder elsewhere",
       [](const std::string &work, const std::string &elsewhere) {
         fs::create_directory_symlink(elsewhere, work.substr(0, work.size() - 1));
       },
       false},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0)
      continue;
    RunFolders run;
    const std::string setup = SetupScript(run.Box.file("setup-ran"));
    Published pub(run, setup, setup, "0");
    const std::string elsewhere = run.Box.file("elsewhere");
    fs::create_directories(elsewhere);
    c.plant(run.Work(), elsewhere);
    MessageBoxAnswerer answerer;
    TfMain w({pub.Server.url(), run.Own, false});
    w.show();
    ASSERT_TRUE(Until([&] { return w.Core.EndRequested(); }));
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Text, FolderRefusedBox + run.Work());
    EXPECT_EQ(answerer.Seen[0].Caption, "경고");
    EXPECT_EQ(answerer.Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Text(w.lbTranDes), "작업 폴더를 안전하게 사용할 수 없습니다.");
    EXPECT_FALSE(AnySlotActive(w));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_empty(run.Own));
    if (!fs::is_symlink(run.Work().substr(0, run.Work().size() - 1))) {
      EXPECT_TRUE(fs::is_empty(run.Work()));
    }
  }
}

// Links, pipes and second names of a user's files planted under every name
// the run writes, the completion's beside the downloader included: each is
// replaced by the run's own file or left alone, what it pointed to stays
// untouched, nothing blocks, and the run completes.
TEST(PrivateRun, NamesPlantedWhereTheRunWritesAreNeverFollowed) {
  enum class TPlant { Symlink, Fifo, HardLink };
  struct Case {
    const char *what;
    TPlant plant;
  };
  const std::array<Case, 3> cases{
      {{"links", TPlant::Symlink}, {"pipes", TPlant::Fifo}, {"second names", TPlant::HardLink}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RunFolders run;
    const std::string mark = run.Box.file("setup-ran");
    const std::string setup = SetupScript(mark, std::string(40000, 'p'));
    Published pub(run, setup, setup, "0");
    fs::create_directories(run.Engine());
    fs::permissions(run.Work(), fs::perms::owner_all);
    fs::permissions(run.Engine(), fs::perms::owner_all);
    // A second name only matters where a file is written in place: the
    // setup file in the work folder and next to the downloader.
    std::vector<std::string> planted{run.Work() + "setup.sh", run.Own + "setup.sh",
                                     run.Own + "setup.sh.part"};
    if (c.plant != TPlant::HardLink)
      for (const std::string &name :
           {run.Engine() + "ZULdnheadless.exe", run.Engine() + "Core.ini",
            run.Engine() + "mirelS.setup.exe.torrent", run.Work() + "Download.ini"})
        planted.push_back(name);
    std::vector<std::string> victims;
    for (size_t i = 0; i < planted.size(); ++i) {
      victims.push_back(run.Box.write("victim" + std::to_string(i), "victim " + std::to_string(i)));
      fs::permissions(victims.back(), fs::perms::owner_read | fs::perms::owner_write);
      switch (c.plant) {
      case TPlant::Symlink:
        fs::create_symlink(victims.back(), planted[i]);
        break;
      case TPlant::Fifo:
        ASSERT_EQ(mkfifo(planted[i].c_str(), 0666), 0);
        break;
      case TPlant::HardLink:
        fs::create_hard_link(victims.back(), planted[i]);
        break;
      }
    }
    MessageBoxAnswerer answerer;
    TfMain w({pub.Server.url(), run.Own, false});
    w.show();
    ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 30s));
    EXPECT_TRUE(waitFor([&] { return fs::exists(mark); }, 10s));
    EXPECT_EQ(readFile(run.Own + "setup.sh"), setup);
    EXPECT_EQ(readFile(run.Work() + "setup.sh"), setup);
    for (size_t i = 0; i < victims.size(); ++i) {
      EXPECT_EQ(readFile(victims[i]), "victim " + std::to_string(i)) << planted[i];
      EXPECT_EQ(fs::status(victims[i]).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << planted[i];
    }
    EXPECT_FALSE(fs::is_symlink(run.Work() + "setup.sh"));
    EXPECT_FALSE(fs::is_symlink(run.Own + "setup.sh"));
    EXPECT_FALSE(fs::is_symlink(run.Work() + "Download.ini"));
  }
}

// A setup file named like one of the run's own files would overwrite it, or
// the downloader itself: such a metainfo counts as one that did not load.
TEST(PrivateRun, SetupFileNamesTheRunUsesAreRefused) {
  const std::array<const char *, 10> names{"Download.ini",      "download.INI",
                                           "mirelS_TXDownTemp", "MIRELS.SETUP.EXE.TORRENT",
                                           "ZULdnheadless.exe", "core.ini",
                                           "library.zip",       "python23.DLL",
                                           "mirel-downloader",  "mirelS.setup.exe.torrent.SIG"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    RunFolders run;
    WriteFile(run.Server + "mirelS.setup.exe.torrent",
              MakeMetainfo(name, "x", "http://127.0.0.1:1/announce"));
    WriteFile(run.Server + "Download.ini", "[Connection]\r\nWaitTime=0\r\n");
    NginxServer server(run.Server);
    MessageBoxAnswerer answerer;
    TfMain w({server.url(), run.Own, false});
    w.Core.SetOwnFileName("mirel-downloader");
    w.show();
    ASSERT_TRUE(Until([&] { return w.Core.EndRequested(); }));
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Text, BadMetainfoBox);
    EXPECT_FALSE(AnySlotActive(w));
    EXPECT_TRUE(fs::is_empty(run.Own));
    EXPECT_EQ(readFile(run.Work() + "Download.ini"), "[Connection]\r\nWaitTime=0\r\n");
  }
}

// The window closed before its first activation ran: no preparation, no
// engine, and no engine folder left behind.
TEST(PrivateRun, CloseBeforeTheActivationStartsNothing) {
  RunFolders run;
  const std::string setup = SetupScript(run.Box.file("setup-ran"));
  Published pub(run, setup, setup, "10");
  MessageBoxAnswerer answerer;
  TfMain w({pub.Server.url(), run.Own, false});
  w.show();
  w.close();
  QTest::qWait(300);
  EXPECT_EQ(w.Core.CloseCount(), 1);
  EXPECT_FALSE(w.Core.Activated());
  EXPECT_FALSE(AnySlotActive(w));
  EXPECT_FALSE(w.timerUpdateMonitor->isActive());
  EXPECT_FALSE(fs::exists(run.Engine()));
  EXPECT_TRUE(fs::is_empty(run.Own));
  EXPECT_TRUE(answerer.Seen.empty());
}

// The copy next to the downloader fails (a read-only folder holding an older
// setup program): the verified file in the work folder is opened, never the
// stale one.
TEST(PrivateRun, FailedCopyOpensTheVerifiedWorkFolderFile) {
  RunFolders run;
  Tmpfs own(run.Own, "size=4m");
  if (!own.Mounted)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string mark = run.Box.file("setup-ran");
  const std::string staleMark = run.Box.file("stale-ran");
  WriteFile(run.Own + "setup.sh", SetupScript(staleMark));
  fs::permissions(run.Own + "setup.sh", fs::perms::owner_all);
  ASSERT_EQ(std::system(("mount -o remount,ro '" + run.Own + "'").c_str()), 0);
  const std::string setup = SetupScript(mark, std::string(40000, 'p'));
  Published pub(run, setup, setup, "0");
  MessageBoxAnswerer answerer;
  StderrCapture err(run.Box.file("stderr"));
  TfMain w({pub.Server.url(), run.Own, false});
  w.show();
  ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 30s));
  const std::string trace = err.Restore();
  EXPECT_TRUE(waitFor([&] { return fs::exists(mark); }, 10s));
  EXPECT_FALSE(fs::exists(staleMark));
  EXPECT_NE(trace.find("CompleteDownloadCallback::CopyFile failed, opening " + run.Work() +
                       "setup.sh\\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("CompleteDownloadCallback::ShellExecute ret=42\\n"), std::string::npos);
}

// An engine that cannot be executed where it was written (a noexec mount)
// leaves the file to the fallback at the next tick, not after the waiting
// time.
TEST(PrivateRun, EngineOnANoexecMountFallsBackAtTheNextTick) {
  RunFolders run;
  Tmpfs temp(run.Temp, "size=16m,noexec");
  if (!temp.Mounted)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string mark = run.Box.file("setup-ran");
  const std::string setup = SetupScript(mark, std::string(4096, '#'));
  Published pub(run, setup, setup, "600");
  MessageBoxAnswerer answerer;
  TfMain w({pub.Server.url(), run.Own, false});
  ASSERT_EQ(w.Core.Clock().WaitTimeSeconds(), 600);
  w.show();
  ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1; }, 20s));
  EXPECT_EQ(w.Core.Progress(), mirel::TProgress::Http);
  EXPECT_EQ(readFile(run.Own + "setup.sh"), setup);
  EXPECT_TRUE(waitFor([&] { return fs::exists(mark); }, 10s));
}
