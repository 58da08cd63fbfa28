// The preparation against hostile servers on loopback: endless bodies for
// Download.ini and the metainfo, and a metainfo that trickles while the user
// cancels.
#include "windowtest.h"

#include "httpservers.h"
#include "platform/URLDownloadToFile.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace mirel::test;
using mirel::TfMain;

namespace {

const char *const ServerDownText =
    "서버에 접속할 수 없습니다.\r\n프로그램을 종료하고 잠시 후에 다시 실행하세요.";

} // namespace

// An endless body is cut at its limit: Download.ini at 64 KiB (the default
// waiting time holds), the metainfo at 32 MiB (the server counts as
// unreachable). No file is left under either name, nor a partial one.
TEST(Window, EndlessBodiesLeaveNoFile) {
  FaultServer faults;
  struct Case {
    const char *endlessFile;
  };
  const std::array<Case, 2> cases{{{"Download.ini"}, {"mirelS.setup.exe.torrent"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.endlessFile);
    RunFolders run;
    MessageBoxAnswerer answerer;
    const auto t0 = std::chrono::steady_clock::now();
    TfMain w({faults.url(std::string("endless/") + c.endlessFile + "/"), run.Own, false});
    EXPECT_EQ(w.Core.Clock().WaitTimeSeconds(), 10);
    w.show();
    ASSERT_TRUE(Until([&] { return w.btnCancel->text() == "종료"; }, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    ASSERT_EQ(answerer.Seen.size(), 1u);
    EXPECT_EQ(answerer.Seen[0].Text, ServerDownText);
    for (const std::string &path : {run.Work() + "Download.ini", run.Work() + "Download.ini.part",
                                    run.Engine() + "mirelS.setup.exe.torrent",
                                    run.Engine() + "mirelS.setup.exe.torrent.part"})
      EXPECT_FALSE(fs::exists(path)) << path;
    QTest::mouseClick(w.btnCancel, Qt::LeftButton);
    EXPECT_EQ(w.Core.CloseCount(), 1);
  }
}

// While the metainfo trickles in, the window's events are handled (timers
// run, the window repaints) and the button ends the run at once: no box, no
// engine, no file.
TEST(Window, CancelDuringATricklingMetainfoFetch) {
  FaultServer faults;
  RunFolders run;
  MessageBoxAnswerer answerer;
  TfMain w({faults.url("trickle/mirelS.setup.exe.torrent/"), run.Own, false});
  int ticks = 0;
  int paintsDuringFetch = 0;
  bool clicked = false;
  const std::string partial = run.Engine() + "mirelS.setup.exe.torrent.part";
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!fs::exists(partial))
      return;
    ++ticks;
    if (ticks == 3) {
      // Something to paint: the fetch's pump must get it onto the screen.
      w.lbTranDes->setText(QStringLiteral("repaint me"));
      w.lbTranDes->update();
    }
    if (ticks == 10 && !clicked) {
      clicked = true;
      QTest::mouseClick(w.btnCancel, Qt::LeftButton);
    }
  });
  struct PaintCounter : QObject {
    PaintCounter(int &count, const std::string &file) : Count(count), File(file) {}
    bool eventFilter(QObject *, QEvent *event) override {
      if (event->type() == QEvent::Paint && fs::exists(File))
        ++Count;
      return false;
    }
    int &Count;
    std::string File;
  } counter(paintsDuringFetch, partial);
  w.lbTranDes->installEventFilter(&counter);
  ticker.start(50);
  const auto t0 = std::chrono::steady_clock::now();
  w.show();
  ASSERT_TRUE(Until([&] { return w.Core.CloseCount() == 1 && !w.isVisible(); }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  EXPECT_TRUE(clicked);
  EXPECT_GE(ticks, 10);
  EXPECT_GT(paintsDuringFetch, 0);
  EXPECT_TRUE(answerer.Seen.empty());
  EXPECT_FALSE(w.timerUpdateMonitor->isActive());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(run.Engine() + "mirelS.setup.exe.torrent"));
  EXPECT_TRUE(fs::is_empty(run.Own));
}

// An https base URL whose server sends the metainfo request on to plain
// http: Download.ini comes over https (its waiting time is used), the
// metainfo is refused, and the plain server never hands it out.
TEST(Window, HttpsBaseURLNeverFollowsARedirectDownToHttp) {
  RunFolders run;
  WriteFile(run.Server + "Download.ini", "[Connection]\r\nWaitTime=30\r\n");
  WriteFile(run.Server + "mirelS.setup.exe.torrent", "d4:infode");
  TestCertificate certificate(run.Box.path().string());
  NginxServer plain(run.Server);
  NginxOptions options;
  options.tlsCertificate = certificate.certificate();
  options.tlsKey = certificate.key();
  options.serverLines = "    location = /mirelS.setup.exe.torrent { return 302 " +
                        plain.url("mirelS.setup.exe.torrent") + "; }\n";
  NginxServer tls(run.Server, options);
  ASSERT_EQ(::setenv(mirel::CAFileVariable, certificate.certificate().c_str(), 1), 0);
  MessageBoxAnswerer answerer;
  TfMain w({tls.url(), run.Own, false});
  EXPECT_EQ(w.Core.Clock().WaitTimeSeconds(), 30);
  w.show();
  const bool ended = Until([&] { return w.btnCancel->text() == "종료"; }, 30s);
  ::unsetenv(mirel::CAFileVariable);
  ASSERT_TRUE(ended);
  ASSERT_EQ(answerer.Seen.size(), 1u);
  EXPECT_EQ(answerer.Seen[0].Text, ServerDownText);
  EXPECT_FALSE(fs::exists(run.Engine() + "mirelS.setup.exe.torrent"));
  EXPECT_EQ(plain.accessLog().find("GET /mirelS.setup.exe.torrent"), std::string::npos)
      << plain.accessLog();
  QTest::mouseClick(w.btnCancel, Qt::LeftButton);
}

// A metainfo that trickles in two bytes a second never ends by itself: the
// fetch ends at its 60 s deadline and the server counts as unreachable.
TEST(Window, ATricklingMetainfoEndsAtTheDeadline) {
  FaultServer faults;
  RunFolders run;
  MessageBoxAnswerer answerer;
  TfMain w({faults.url("trickle/mirelS.setup.exe.torrent/"), run.Own, false});
  const auto t0 = std::chrono::steady_clock::now();
  w.show();
  ASSERT_TRUE(Until([&] { return w.btnCancel->text() == "종료"; }, 100s));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 59s);
  EXPECT_LT(took, 80s);
  ASSERT_EQ(answerer.Seen.size(), 1u);
  EXPECT_EQ(answerer.Seen[0].Text, ServerDownText);
  EXPECT_FALSE(fs::exists(run.Engine() + "mirelS.setup.exe.torrent"));
  EXPECT_FALSE(fs::exists(run.Engine() + "mirelS.setup.exe.torrent.part"));
  QTest::mouseClick(w.btnCancel, Qt::LeftButton);
}
