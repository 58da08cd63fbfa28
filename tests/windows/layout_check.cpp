// mirel-layout-check: the Win32 window places every row of the shared layout
// table (position, size, first text, the kind of control), and the view made
// before its controller, as the downloader makes it: nothing is forwarded
// until the controller is set, and the close reaches the controller first,
// then the owner, once.
//
//   mirel-layout-check [GTEST FLAGS]   runs the tests
#include "app/Layout.h"
#include "app/win32/uMain.h"

#include <gtest/gtest.h>

// After the view's headers: <windows.h> defines MessageBox as a macro.
#include <windows.h>

#include "platform/Utf16_win32.h"
#include "win32controls.h"

#include <ostream>
#include <string>
#include <vector>

// A layout row in GoogleTest's messages: its control's name.
namespace mirel {
static void PrintTo(const TControlPlace &row, std::ostream *os) {
  *os << row.Name;
}
} // namespace mirel

namespace {

using namespace mirel::test;

using mirel::TControlKind;
using mirel::TControlPlace;
using mirel::TfMain;
using mirel::toUtf16;

// Records the calls that matter here, in order, beside the owner's.
class RecordingController : public mirel::IMainController {
public:
  explicit RecordingController(std::vector<std::string> &calls) : Calls(calls) {}
  std::vector<std::string> &Calls;
  void FormActivate() override {}
  void btnCancelClick() override { Calls.push_back("click"); }
  void FormKeyDown(uint16_t, mirel::TShiftState) override {}
  void WindowClosed() override { Calls.push_back("controller closed"); }
  void timerUpdateMonitorTimer() override {}
  void timerAutoExitTimer() override {}
};

// A row of the layout table, named after its control: the rows share one
// window, made with its controller.
class LayoutRow : public testing::TestWithParam<TControlPlace> {
protected:
  static void SetUpTestSuite() {
    calls_ = new std::vector<std::string>;
    controller_ = new RecordingController(*calls_);
    view_ = new TfMain(*controller_);
  }
  static void TearDownTestSuite() {
    delete view_;
    view_ = nullptr;
    delete controller_;
    controller_ = nullptr;
    delete calls_;
    calls_ = nullptr;
  }

  static std::vector<std::string> *calls_;
  static RecordingController *controller_;
  static TfMain *view_;
};

std::vector<std::string> *LayoutRow::calls_ = nullptr;
RecordingController *LayoutRow::controller_ = nullptr;
TfMain *LayoutRow::view_ = nullptr;

TEST_P(LayoutRow, PlacedSizedDrawnAndTitledAsItsRow) {
  const TControlPlace &row = GetParam();
  const wchar_t *const classes[] = {L"Static", L"Static", L"msctls_progress32", L"Button"};
  HWND control = view_->Control(row.Control);
  ASSERT_NE(control, nullptr) << row.Name << " is there";
  const RECT r = RectInParent(control);
  // The table is in pixels of a 96-DPI screen; the window scales it.
  const int dpi = static_cast<int>(GetDpiForWindow(view_->Handle()));
  const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  SIZE size{scaled(row.Width), scaled(row.Height)};
  if (row.Kind == TControlKind::Label)
    size = TextSize(control, toUtf16(row.Text));
  EXPECT_GT(size.cy, 0) << row.Name << " has a height";
  EXPECT_EQ(r.left, scaled(row.Left)) << row.Name << "'s left at " << dpi << " DPI";
  EXPECT_EQ(r.top, scaled(row.Top)) << row.Name << "'s top at " << dpi << " DPI";
  EXPECT_EQ(r.right - r.left, size.cx) << row.Name << "'s width";
  EXPECT_EQ(r.bottom - r.top, size.cy) << row.Name << "'s height";
  EXPECT_EQ(_wcsicmp(ClassOf(control).c_str(), classes[static_cast<int>(row.Kind)]), 0)
      << row.Name << " is drawn by the class of its kind, not " << mirel::toUtf8(ClassOf(control));
  if (row.Control != mirel::TControl::lblCaption) {
    EXPECT_TRUE(TextOf(control) == toUtf16(row.Text)) << row.Name << " shows its row's first text";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LayoutRow, testing::ValuesIn(mirel::ControlLayout()),
                         [](const auto &row) { return std::string(row.param.Name); });

// A view made before its controller: one row for each way its window goes.
struct LateCase {
  const char *Name;
  bool Close; // false: the window goes with its owner
  std::vector<std::string> Calls;

  friend void PrintTo(const LateCase &c, std::ostream *os) { *os << c.Name; }
};

const LateCase lateCases[] = {
    {"ClosedByWmClose", true, {"click", "controller closed", "owner closed"}},
    {"GoneWithItsOwner", false, {"click"}},
};

class LateController : public testing::TestWithParam<LateCase> {};

TEST_P(LateController, HearsNothingBeforeItIsSetThenFirstAndOnce) {
  const LateCase &c = GetParam();
  std::vector<std::string> calls;
  RecordingController controller(calls);
  {
    TfMain view;
    view.SetOnClosed([&] { calls.push_back("owner closed"); });
    HWND button = view.Control(mirel::TControl::btnCancel);
    SendMessageW(button, BM_CLICK, 0, 0);
    PumpOnce();
    EXPECT_TRUE(calls.empty()) << "nothing is forwarded before the controller";
    view.SetController(controller);
    SendMessageW(button, BM_CLICK, 0, 0);
    PumpOnce();
    if (c.Close) {
      SendMessageW(view.Handle(), WM_CLOSE, 0, 0);
      PumpOnce();
    }
  }
  PumpOnce();
  EXPECT_EQ(calls, c.Calls) << "the controller hears first, then the owner, once";
}

INSTANTIATE_TEST_SUITE_P(Rows, LateController, testing::ValuesIn(lateCases),
                         [](const auto &row) { return std::string(row.param.Name); });

} // namespace

int wmain(int argc, wchar_t **argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
