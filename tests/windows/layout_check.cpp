// mirel-layout-check: the Win32 window places every row of the shared layout
// table (position, size, first text, the kind of control), and the view made
// before its controller, as the downloader makes it: nothing is forwarded
// until the controller is set, and the close reaches the controller first,
// then the owner, once.
#include "app/Layout.h"
#include "app/win32/uMain.h"

// After the view's headers: <windows.h> defines MessageBox as a macro.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using mirel::TControlKind;
using mirel::TControlPlace;
using mirel::TfMain;
using mirel::toUtf16;

int failures = 0;

void expect(bool ok, const std::string &what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  failures += ok ? 0 : 1;
}

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

RECT RectInParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT *>(&r), 2);
  return r;
}

// The size a text takes in the font a control uses.
SIZE TextSize(HWND control, const std::wstring &text) {
  HDC dc = GetDC(control);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return {extent.cx, metrics.tmHeight};
}

void PumpOnce() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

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

void CheckRows(TfMain &view) {
  const wchar_t *const classes[] = {L"Static", L"Static", L"msctls_progress32", L"Button"};
  for (const TControlPlace &row : mirel::ControlLayout()) {
    HWND control = view.Control(row.Control);
    const std::string name = row.Name;
    if (control == nullptr) {
      expect(false, name + " is there");
      continue;
    }
    const RECT r = RectInParent(control);
    SIZE size{row.Width, row.Height};
    if (row.Kind == TControlKind::Label)
      size = TextSize(control, toUtf16(row.Text));
    char line[200];
    std::snprintf(line, sizeof line, "%s is at (%d,%d) size %ldx%ld (found (%ld,%ld) %ldx%ld)",
                  row.Name, row.Left, row.Top, size.cx, size.cy, r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
    expect(r.left == row.Left && r.top == row.Top && r.right - r.left == size.cx &&
               r.bottom - r.top == size.cy && size.cy > 0,
           line);
    expect(_wcsicmp(ClassOf(control).c_str(), classes[static_cast<int>(row.Kind)]) == 0,
           name + " is drawn by the class of its kind");
    if (row.Control != mirel::TControl::lblCaption)
      expect(TextOf(control) == toUtf16(row.Text), name + " shows its row's first text");
  }
}

void CheckLateController() {
  struct TCase {
    const char *How;
    bool Close; // false: the window goes with its owner
    std::vector<std::string> Calls;
  };
  const TCase cases[] = {
      {"WM_CLOSE", true, {"click", "controller closed", "owner closed"}},
      {"the owner going", false, {"click"}},
  };
  for (const TCase &c : cases) {
    std::vector<std::string> calls;
    RecordingController controller(calls);
    {
      TfMain view;
      view.SetOnClosed([&] { calls.push_back("owner closed"); });
      HWND button = view.Control(mirel::TControl::btnCancel);
      SendMessageW(button, BM_CLICK, 0, 0);
      PumpOnce();
      expect(calls.empty(), std::string(c.How) + ": nothing is forwarded before the controller");
      view.SetController(controller);
      SendMessageW(button, BM_CLICK, 0, 0);
      PumpOnce();
      if (c.Close) {
        SendMessageW(view.Handle(), WM_CLOSE, 0, 0);
        PumpOnce();
      }
    }
    PumpOnce();
    expect(calls == c.Calls,
           std::string(c.How) + ": the controller hears first, then the owner, once");
  }
}

} // namespace

int wmain(int, wchar_t **) {
  {
    std::vector<std::string> calls;
    RecordingController controller(calls);
    TfMain view(controller);
    CheckRows(view);
  }
  CheckLateController();
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
