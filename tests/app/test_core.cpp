// What the window does, without any toolkit: the core against a view that
// records what it is told. Both windows (Qt, Win32) draw these same decisions.
#include "app/Identity.h"
#include "app/MainCore.h"
#include "freeport.h"
#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

using mirel::IMainView;
using mirel::TMainCore;

const char *const ServerDownText =
    "서버에 접속할 수 없습니다.\r\n프로그램을 종료하고 잠시 후에 다시 실행하세요.";

struct Box {
  std::string Text;
  std::string Caption;
  IMainView::TIcon Icon;
};

// A view that only records; like a real window, closing it tells the core.
class RecordingView : public IMainView {
public:
  TMainCore *Core = nullptr;
  std::map<TLabel, std::string> Labels;
  int Maximum = 100;
  int Value = 0;
  std::vector<std::string> ButtonTexts;
  bool Enabled = true;
  std::vector<Box> Boxes;
  int Closes = 0;
  bool Hidden = false;
  int Pumps = 0;
  int MonitorInterval = 0; // 0: stopped
  bool AutoExit = false;

  void SetLabel(TLabel label, const std::string &text) override { Labels[label] = text; }
  void SetGaugeRange(int maximum) override { Maximum = std::max(1, maximum); }
  void SetGaugeValue(int value) override { Value = value; }
  int GaugeValue() const override { return Value; }
  int GaugeMaximum() const override { return Maximum; }
  void SetButtonText(const std::string &text) override { ButtonTexts.push_back(text); }
  void SetButtonEnabled(bool enabled) override { Enabled = enabled; }
  bool ButtonEnabled() const override { return Enabled; }
  void MessageBox(const std::string &text, const std::string &caption, TIcon icon) override {
    Boxes.push_back({text, caption, icon});
  }
  void CloseWindow() override {
    ++Closes;
    Hidden = true;
    Core->WindowClosed();
  }
  void HideWindow() override { Hidden = true; }
  void Repaint() override {}
  void ProcessMessages() override { ++Pumps; }
  void StartMonitorTimer(int intervalMs) override { MonitorInterval = intervalMs; }
  void StopMonitorTimer() override { MonitorInterval = 0; }
  void StartAutoExitTimer() override { AutoExit = true; }
  void StopAutoExitTimer() override { AutoExit = false; }
  mirel::ConsoleViewFactory ConsoleViews() const override { return {}; }
};

// A core on a recording view, its work folder in a sandbox, its server a
// port where nothing listens.
struct CoreFixture {
  mirel::test::Sandbox Box;
  std::string Temp = Box.path().string() + "/";
  mirel::test::ScopedEnv TmpDir{"TMPDIR", Temp.c_str()};
  RecordingView View;
  TMainCore Core{View, {"http://127.0.0.1:" + std::to_string(mirel::test::freePort()) + "/", Temp}};

  CoreFixture() {
    View.Core = &Core;
    Core.FormCreate();
  }
};

TEST(Core, CreationNamesTheRunAndWaitsForActivation) {
  CoreFixture f;
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::Caption],
            mirel::ApplicationTitle(mirel::DisplayName, mirel::ProductId));
  EXPECT_EQ(f.Core.Clock().WaitTimeSeconds(), 10); // no server: the default
  EXPECT_TRUE(f.View.Boxes.empty());
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_FALSE(f.Core.Activated());
}

TEST(Core, ServerDownIsToldOnceAndTheButtonEnds) {
  CoreFixture f;
  f.Core.FormActivate();
  ASSERT_EQ(f.View.Boxes.size(), 1u);
  EXPECT_EQ(f.View.Boxes[0].Text, ServerDownText);
  EXPECT_EQ(f.View.Boxes[0].Caption, "경고");
  EXPECT_EQ(f.View.Boxes[0].Icon, IMainView::TIcon::Critical);
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::TranDes], ServerDownText);
  EXPECT_EQ(f.View.ButtonTexts, std::vector<std::string>{"종료"});
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_FALSE(f.Core.EndRequested());
  // Later activations do nothing.
  f.Core.FormActivate();
  EXPECT_EQ(f.View.Boxes.size(), 1u);
}

TEST(Core, TheButtonAndTheTimersCloseOnce) {
  CoreFixture f;
  f.View.StartMonitorTimer(TMainCore::MonitorPeriodMs);
  f.Core.btnCancelClick();
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_FALSE(f.View.Enabled);
  EXPECT_EQ(f.View.Closes, 1);
  EXPECT_EQ(f.Core.CloseCount(), 1);
  EXPECT_TRUE(f.Core.Closing());
  // A second click, the auto-exit timer and another close of the window
  // change nothing: the close handling ran once.
  f.Core.btnCancelClick();
  f.View.StartAutoExitTimer();
  f.Core.timerAutoExitTimer();
  f.Core.WindowClosed();
  EXPECT_FALSE(f.View.AutoExit);
  EXPECT_EQ(f.View.Closes, 1);
  EXPECT_EQ(f.Core.CloseCount(), 1);
  // Nothing starts after the close.
  f.Core.FormActivate();
  EXPECT_TRUE(f.View.Boxes.empty());
}

TEST(Core, CompletionMarksTheButtonAndLeavesThroughTheAutoExitTimer) {
  CoreFixture f;
  f.Core.Display().SetGaugeTotal(1000);
  f.View.StartMonitorTimer(TMainCore::MonitorPeriodMs);
  f.Core.CompletionDisplay();
  // What the button shows once the completion display is done, and what it
  // means: the setup is ready, and a click ends the run (which starts it).
  ASSERT_FALSE(f.View.ButtonTexts.empty());
  EXPECT_EQ(f.View.ButtonTexts.back(), "종료");
  EXPECT_TRUE(f.View.Enabled);
  EXPECT_EQ(f.Core.SetupReady(), true);
  EXPECT_EQ(f.View.Value, f.View.Maximum);
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::Percentage], "100%");
  EXPECT_EQ(f.View.MonitorInterval, 0);
  EXPECT_TRUE(f.View.AutoExit);
  EXPECT_GT(f.View.Pumps, 0);
  f.Core.timerAutoExitTimer();
  EXPECT_FALSE(f.View.AutoExit);
  EXPECT_EQ(f.Core.CloseCount(), 1);
}

TEST(Core, EndingHidesAndAsksTheEntryToStop) {
  CoreFixture f;
  int asked = 0;
  f.Core.SetEndRequestHandler([&] { ++asked; });
  f.Core.EndDownloader();
  EXPECT_TRUE(f.View.Hidden);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(f.Core.EndRequested());
  EXPECT_EQ(f.Core.CloseCount(), 0); // no close handling
  f.Core.FormActivate();
  EXPECT_TRUE(f.View.Boxes.empty());
}

TEST(Core, TheBarScalesTotalsPastItsRange) {
  CoreFixture f;
  struct Case {
    int64_t total;
    int64_t at;
    int maximum;
    int value;
  };
  const std::array<Case, 5> cases{{
      {0, 0, 1, 0},
      {1000, 500, 1000, 500},
      {int64_t(1) << 31, int64_t(1) << 30, 1 << 30, 1 << 29},
      {int64_t(3) << 31, int64_t(3) << 30, int(3u << 29), int(3u << 28)},
      {int64_t(1) << 40, int64_t(1) << 41, 1 << 30, 1 << 30},
  }};
  for (const Case &c : cases) {
    f.Core.Display().SetGaugeTotal(c.total);
    EXPECT_EQ(f.View.Maximum, c.maximum) << c.total;
    EXPECT_EQ(f.Core.Display().SetProgressBytes(c.at), std::min(c.at, c.total)) << c.total;
    EXPECT_EQ(f.View.Value, c.value) << c.total;
  }
  // The percentage follows the bytes, not the scaled bar.
  mirel::TDownload figures;
  figures.TotalLength = int64_t(3) << 31;
  f.Core.Display().SetGaugeTotal(figures.TotalLength);
  mirel::ApplyStatusTitle("x Up: 0.00 MB @ 0.00 kB/s Down: 1536.00 MB @ 1024.00 kB/s | Leeching: ",
                          figures, figures.TotalLength, f.Core.Display());
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::Percentage], "25.0%");
  EXPECT_EQ(f.View.Labels[IMainView::TLabel::TranDes], "총 1536 MB / 6144 MB 를 받았습니다.");
}

} // namespace
