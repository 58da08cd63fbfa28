// mirel-window-check: the downloader's Win32 window, shown for real (Wine in
// Xvfb) with a controller that records what reaches it.
//
//   mirel-window-check [GTEST FLAGS] SCREENSHOT_FOLDER
//       runs the tests and saves pictures of the window
#include "app/win32/uMain.h"

#include <gtest/gtest.h>

// After the view's headers: <windows.h> defines VK_* and MessageBox as macros.
#include <windows.h>

#include "platform/Utf16_win32.h"
#include "win32controls.h"

#include <commctrl.h>
#include <gdiplus.h>

#undef MessageBox

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mirel::test;

using mirel::TfMain;
using mirel::toUtf16;
using mirel::TShiftState;
using TControl = TfMain::TControl;
using TLabel = mirel::IMainView::TLabel;
using TIcon = mirel::IMainView::TIcon;

// One FormKeyDown call as the controller got it. The defaulted equality lets a whole recorded
// sequence be compared with an expected vector in one expression.
struct TKeyCall {
  uint16_t Key;
  TShiftState Shift;
  bool operator==(const TKeyCall &) const = default;
};

// Records every call; WindowClosed may act like a core that closes again.
class FakeController : public mirel::IMainController {
public:
  // The suite's controller is shared and never reset. Tests therefore take a snapshot of these
  // counters before acting and compare against it afterwards.
  int Activations = 0;
  int Clicks = 0;
  int Closes = 0;
  int MonitorTicks = 0;
  int AutoExitTicks = 0;
  // Holds the calls in the order they arrive. The key test clears it before each case.
  std::vector<TKeyCall> Keys;
  // Runs after Closes is incremented, so a handler that closes the view again already sees the
  // count at one.
  std::function<void()> OnWindowClosed;

  void FormActivate() override { ++Activations; }
  void btnCancelClick() override { ++Clicks; }
  void FormKeyDown(uint16_t key, TShiftState shift) override { Keys.push_back({key, shift}); }
  void WindowClosed() override {
    ++Closes;
    if (OnWindowClosed)
      OnWindowClosed();
  }
  void timerUpdateMonitorTimer() override { ++MonitorTicks; }
  void timerAutoExitTimer() override { ++AutoExitTicks; }
};

// Handles messages until done() holds or timeoutMs have passed; done()'s
// last answer.
bool PumpUntil(const std::function<bool()> &done, DWORD timeoutMs = 5000) {
  const DWORD start = GetTickCount();
  // done() is checked before the first pump, so a condition that already holds returns at once
  // without handling anything. The DWORD subtraction below stays right across GetTickCount
  // wrapping, because unsigned arithmetic is modular.
  while (!done()) {
    if (GetTickCount() - start > timeoutMs)
      return false;
    PumpOnce();
    // With no handles, this sleeps up to 10 ms or until input arrives, which keeps the loop from
    // spinning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

void PumpFor(DWORD ms) {
  // The condition never holds, so PumpUntil handles messages for the full time; its false result
  // is ignored.
  PumpUntil([] { return false; }, ms);
}

// The layout's 96-DPI pixels at the window's DPI, as the view scales them.
int Scaled(HWND window, int pixels) {
  // MulDiv rounds to nearest. At 144 DPI, 379 becomes 379*144/96 = 568.5, rounded to 569, and 170
  // becomes exactly 255.
  return MulDiv(pixels, static_cast<int>(GetDpiForWindow(window)), 96);
}

// The DPI the run set in the prefix (window-dpi-case.sh), 96 without one.
int ExpectedDpi() {
  const char *dpi = std::getenv("MIREL_EXPECT_DPI");
  // An unset variable gives 96; a set value is read with atoi, so it must be a plain decimal
  // number.
  return dpi != nullptr ? std::atoi(dpi) : 96;
}

// --- pictures of the window -------------------------------------------------------

struct TPicture {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels; // 0x00RRGGBB, top row first

  // Row-major index. x must lie in [0, Width) and y in [0, Height).
  uint32_t At(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
  // Only the part of r inside this picture is compared, clamped to its bounds, and other must be
  // at least as large. A rectangle that is empty or lies wholly outside compares as equal.
  bool SameIn(const TPicture &other, const RECT &r) const {
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, Height); ++y)
      for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, Width); ++x)
        if (At(x, y) != other.At(x, y))
          return false;
    return true;
  }
};

// Lets unique_ptr own a GDI bitmap handle and release it with DeleteObject when it goes out of
// scope.
struct DeleteGdiObject {
  void operator()(void *object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
using Bitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteGdiObject>;

// The window as it is on the screen now (client area, children included).
Bitmap CaptureBitmap(HWND window, int &width, int &height) {
  // Runs pending paints for the window and every child now, so the copy below shows the latest
  // texts and bar rather than an older frame.
  RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT client{};
  GetClientRect(window, &client);
  width = client.right;
  height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, matching TPicture's top-row-first order.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  // At 32 bits per pixel, each pixel is exactly one uint32_t that Capture can copy as it is.
  info.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HDC source = GetDC(window);
  // bits points into the section's own memory, which stays valid as long as the returned handle
  // lives.
  Bitmap bitmap(CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  HDC memory = CreateCompatibleDC(source);
  // The bitmap is selected into a memory DC only for the copy. The old object is restored before
  // that DC is deleted, so the bitmap is free when the caller uses it.
  HGDIOBJ old = SelectObject(memory, bitmap.get());
  // Copies the client area, children included, from the window's screen DC into the section.
  BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(window, source);
  return bitmap;
}

TPicture Capture(HWND window) {
  TPicture picture;
  Bitmap bitmap = CaptureBitmap(window, picture.Width, picture.Height);
  DIBSECTION section{};
  // CaptureBitmap returns only the handle, so the section's pixel pointer is read back from it
  // here.
  GetObjectW(bitmap.get(), sizeof section, &section);
  const auto *bits = static_cast<const uint32_t *>(section.dsBm.bmBits);
  // A 32-bit row needs no padding, so Width*Height contiguous values cover the whole picture.
  picture.Pixels.assign(bits, bits + picture.Width * picture.Height);
  for (uint32_t &p : picture.Pixels)
    p &= 0x00FFFFFF;
  return picture;
}

bool WriteBmp(const std::wstring &path, const TPicture &picture) {
  // Each 24-bit row is padded to a multiple of four bytes. A width of 379 gives 1137 bytes,
  // rounded up to 1140.
  const int stride = (picture.Width * 3 + 3) & ~3;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = picture.Width;
  info.biHeight = picture.Height; // bottom-up
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biSizeImage = static_cast<DWORD>(stride * picture.Height);
  file.bfType = 0x4D42; // "BM"
  // For 24-bit pixels there is no colour table, so the pixel data starts right after the two
  // headers.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  std::vector<uint8_t> rows(info.biSizeImage);
  for (int y = 0; y < picture.Height; ++y)
    for (int x = 0; x < picture.Width; ++x) {
      // A positive biHeight stores the bottom row first, so file row y takes picture row
      // Height-1-y.
      const uint32_t p = picture.At(x, picture.Height - 1 - y);
      uint8_t *out = &rows[static_cast<size_t>(y * stride + x * 3)];
      // BMP stores each pixel as blue, green, red, and the low byte of 0x00RRGGBB is blue.
      out[0] = static_cast<uint8_t>(p);
      out[1] = static_cast<uint8_t>(p >> 8);
      out[2] = static_cast<uint8_t>(p >> 16);
    }
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  // Each write must also report its full size. The chained ok stops writing at the first failure,
  // and the handle is closed either way.
  bool ok = WriteFile(h, &file, sizeof file, &written, nullptr) && written == sizeof file;
  ok = ok && WriteFile(h, &info, sizeof info, &written, nullptr) && written == sizeof info;
  ok = ok && WriteFile(h, rows.data(), info.biSizeImage, &written, nullptr) &&
       written == info.biSizeImage;
  CloseHandle(h);
  return ok;
}

// The same picture as PNG, through GDI+'s encoder.
bool WritePng(const std::wstring &path, HWND window) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  // GDI+ is started just for this save and shut down before returning.
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
    return false;
  // The inner block ends the captured bitmap's life and disposes the GDI+ image before
  // GdiplusShutdown runs.
  bool ok = false;
  {
    int width = 0;
    int height = 0;
    // GDI+ builds its image from an HBITMAP, so the window is captured afresh here instead of
    // reusing a TPicture.
    Bitmap bitmap = CaptureBitmap(window, width, height);
    Gdiplus::GpBitmap *image = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap.get(), nullptr, &image) ==
        Gdiplus::Ok) {
      const CLSID png = {
          0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
      ok = Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &png, nullptr) ==
           Gdiplus::Ok;
      Gdiplus::DllExports::GdipDisposeImage(image);
    }
  }
  Gdiplus::GdiplusShutdown(token);
  return ok;
}

// --- input ------------------------------------------------------------------------

INPUT Key(WORD vk, bool up) {
  // One keyboard event for vk, down or up. The scan code comes from the current keyboard layout's
  // mapping of the virtual key.
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return in;
}

// Presses the keys in order and lets them go in reverse order.
void PressKeys(const std::vector<WORD> &keys) {
  // All presses and releases go into one SendInput call, so they enter the input stream as one
  // uninterrupted run. For example, {VK_CONTROL, VK_SHIFT, 'Q'} sends Ctrl down, Shift down, Q
  // down, Q up, Shift up, Ctrl up.
  std::vector<INPUT> inputs;
  for (WORD vk : keys)
    inputs.push_back(Key(vk, false));
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    inputs.push_back(Key(*it, true));
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

INPUT Mouse(POINT screen, DWORD buttons) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute coordinates span 0..65535 across the primary screen: x = 0 maps to 0 and x = width-1
  // maps to 65535.
  in.mi.dx = MulDiv(screen.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  in.mi.dy = MulDiv(screen.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  // MOUSEEVENTF_MOVE is always set, so the cursor is first placed at the point and any button
  // flags then act there.
  in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
  return in;
}

void SendMouse(POINT screen, DWORD buttons) {
  INPUT in = Mouse(screen, buttons);
  SendInput(1, &in, sizeof in);
}

POINT ScreenPoint(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return p;
}

void BringToFront(HWND window, HWND focus) {
  // Foreground, activation and focus are each set. The 50 ms of pumping lets the resulting
  // activation and focus messages be handled before any input is sent.
  SetForegroundWindow(window);
  SetActiveWindow(window);
  SetFocus(focus);
  PumpFor(50);
}

// --- the checks -------------------------------------------------------------------

const char *const TextPreparing = "파일 전송 작업을 준비중입니다. 잠시만 기다려 주세요.";
const char *const TextConnecting = "서버에 접속중입니다. 잠시만 기다려 주세요.";
const char *const TextDownloading = "파일을 다운로드하고 있습니다.";
const char *const TextFallback = "서버에서 파일을 다운받고 있습니다.";
// The suite's window gets this title, and the size test expects TextOf(window) to return it
// converted to UTF-16.
const char *const Title = "Mirel(s) 다운로드";

// The tests of this suite share one window, shown as its owner shows it,
// with a controller that records what reaches it: Wine takes two seconds to
// take a window off the screen. Each test leaves the window as it found it.
class WindowTest : public testing::Test {
protected:
  // The controller and view live for the whole suite. The view holds the controller by reference,
  // so teardown deletes the controller only after the view.
  static void SetUpTestSuite() {
    controller_ = new FakeController;
    view_ = new TfMain(*controller_);
    view_->SetTitle(Title);
    view_->Show();
    // FormActivate arrives through the message loop, so the suite waits for the first one before
    // any test touches the window.
    PumpUntil([&] { return controller_->Activations == 1; });
    // Synthetic keys and clicks go to the foreground window, so the window is brought to the front
    // with its own focus.
    BringToFront(view_->Handle(), view_->Handle());
  }
  static void TearDownTestSuite() {
    // The view is deleted while its window is still open; the check below expects this path to add
    // no WindowClosed call.
    delete view_;
    view_ = nullptr;
    EXPECT_EQ(controller_->Closes, 0)
        << "a view that goes away with its window open does not call WindowClosed";
    delete controller_;
    controller_ = nullptr;
  }
  // Checked after every test, because the shared window has to stay open for the ones that follow.
  void TearDown() override {
    EXPECT_EQ(controller_->Closes, 0) << "nothing closed the window so far";
  }

  static FakeController *controller_;
  static TfMain *view_;
};

FakeController *WindowTest::controller_ = nullptr;
TfMain *WindowTest::view_ = nullptr;

TEST_F(WindowTest, SizeStylePlaceIconAndTitle) {
  TfMain &view = *view_;
  HWND window = view.Handle();
  RECT client{};
  GetClientRect(window, &client);
  // The 96-DPI layout scaled to the window's DPI: at 144 DPI, 379 x 170 becomes 569 x 255.
  const int width = Scaled(window, 379);
  const int height = Scaled(window, 170);
  EXPECT_TRUE(client.right == width && client.bottom == height)
      << "the client area is 379 x 170 at 96 DPI, scaled to " << width << " x " << height;
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_TRUE((style & WS_POPUP) != 0 && (style & (WS_CAPTION | WS_THICKFRAME)) == 0)
      << "the window is a borderless popup";
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT &work = monitor.rcWork;
  RECT frame{};
  GetWindowRect(window, &frame);
  // The expected origin is the work area's corner plus half its free space, truncated. A work area
  // 1024 wide at left 0 with a window 379 wide gives left 322.
  EXPECT_TRUE(frame.left == work.left + (work.right - work.left - width) / 2 &&
              frame.top == work.top + (work.bottom - work.top - height) / 2)
      << "the window is centred on the primary monitor's work area";
  // Both the large and the small icon must be set.
  EXPECT_TRUE(SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0 &&
              SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0)
      << "the window has the application icon";
  EXPECT_EQ(TextOf(window), toUtf16(Title)) << "the title is the one its owner set";
}

TEST_F(WindowTest, ControlsLieWhereTheFormHasThem) {
  TfMain &view = *view_;
  // Labels (size -1) take the size of their text.
  struct TCase {
    TControl Control;
    const char *Name;
    int Left, Top, Width, Height;
    const char *Text;
  };
  // A width of -1 means the size is measured from the case's text. A nullptr text means the
  // control's text is not compared.
  const TCase cases[] = {
      {TControl::imgBK, "imgBK", 0, 0, 379, 170, nullptr},
      {TControl::imgAppIcon, "imgAppIcon", 6, 6, 17, 17, nullptr},
      {TControl::lblCaption, "lblCaption", 27, 9, -1, -1, ""},
      {TControl::lbTranDes, "lbTranDes", 29, 52, -1, -1, TextPreparing},
      {TControl::Gauge1, "Gauge1", 29, 85, 288, 11, nullptr},
      {TControl::lblPercentage, "lblPercentage", 322, 84, -1, -1, "0%"},
      {TControl::Label9, "Label9", 30, 105, -1, -1, "전송속도:"},
      {TControl::lbSpeed, "lbSpeed", 88, 105, -1, -1, "0.00"},
      {TControl::Label6, "Label6", 193, 105, -1, -1, "남은시간:"},
      {TControl::lbRemain, "lbRemain", 250, 105, -1, -1, "00:00:00"},
      {TControl::btnCancel, "btnCancel", 293, 136, 76, 25, "취소"},
      {TControl::Label7, "Label7", 200, 194, -1, -1, "받음 : "},
      {TControl::lbDown, "lbDown", 239, 194, -1, -1, "0.00"},
  };
  HWND window = view.Handle();
  for (const TCase &c : cases) {
    HWND control = view.Control(c.Control);
    const RECT r = RectInParent(control);
    // For label rows, the scaled -1 values are replaced by the text measured in the control's own
    // font.
    SIZE size{Scaled(window, c.Width), Scaled(window, c.Height)};
    if (c.Width < 0)
      size = TextSize(control, toUtf16(c.Text));
    const int left = Scaled(window, c.Left);
    const int top = Scaled(window, c.Top);
    char line[200];
    std::snprintf(line, sizeof line, "%s is at (%d,%d) size %dx%d (found (%ld,%ld) %ldx%ld)",
                  c.Name, left, top, static_cast<int>(size.cx), static_cast<int>(size.cy), r.left,
                  r.top, r.right - r.left, r.bottom - r.top);
    // An empty text still measures one line tall, from the font's tmHeight. So lblCaption with ""
    // is expected to be 0 wide but one line high, and size.cy > 0 holds.
    EXPECT_TRUE(control != nullptr && r.left == left && r.top == top &&
                r.right - r.left == size.cx && r.bottom - r.top == size.cy && size.cy > 0)
        << line;
    if (c.Text != nullptr) {
      EXPECT_EQ(TextOf(control), toUtf16(c.Text)) << std::string(c.Name) + " shows its first text";
    }
  }
  // PBM_GETRANGE returns the high limit when wParam is FALSE and the low limit when it is TRUE.
  EXPECT_TRUE(SendMessageW(view.Control(TControl::Gauge1), PBM_GETRANGE, FALSE, 0) == 100 &&
              SendMessageW(view.Control(TControl::Gauge1), PBM_GETRANGE, TRUE, 0) == 0 &&
              SendMessageW(view.Control(TControl::Gauge1), PBM_GETPOS, 0, 0) == 0 &&
              view.GaugeMaximum() == 100 && view.GaugeValue() == 0)
      << "the bar runs from 0 to 100 and starts at 0";
}

// The Korean texts have glyphs in the window's font: no boxes.
TEST_F(WindowTest, TheFontHasEveryKoreanLetter) {
  TfMain &view = *view_;
  std::printf("font: %s\n", view.FontName().c_str());
  HWND label = view.Control(TControl::lbTranDes);
  HDC dc = GetDC(label);
  // The label's own font is selected, so the face name, metrics and glyph lookups below describe
  // what the label draws with.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  for (const char *text : {TextPreparing, TextConnecting, TextDownloading, TextFallback,
                           "전송속도:", "남은시간:", "취소", "종료", "받음"}) {
    const std::wstring w = toUtf16(text);
    std::vector<WORD> glyphs(w.size());
    // With GGI_MARK_NONEXISTING_GLYPHS, a character the font lacks comes back as 0xFFFF instead of
    // the default glyph index.
    const DWORD n = GetGlyphIndicesW(dc, w.c_str(), static_cast<int>(w.size()), glyphs.data(),
                                     GGI_MARK_NONEXISTING_GLYPHS);
    EXPECT_TRUE(n == w.size() &&
                std::none_of(glyphs.begin(), glyphs.end(), [](WORD g) { return g == 0xFFFF; }))
        << std::string("the window's font has a glyph for every letter of \"") + text + "\"";
  }
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  EXPECT_EQ(toUtf16(view.FontName()), face) << "the labels use the font the view chose";
  // tmHeight minus tmInternalLeading is the character height, expected as 12 scaled: 18 at 144
  // DPI.
  EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, Scaled(view.Handle(), 12))
      << "the font is 12 pixels high at 96 DPI, scaled by the window's DPI";
}

TEST_F(WindowTest, LabelsTakeTheirTextsSizeAndAreTransparent) {
  TfMain &view = *view_;
  struct TCase {
    TLabel Label;
    TControl Control;
    const char *Name;
    const char *Text;
    const char *Longer;
    bool Visible; // Label7 and lbDown lie below the window's visible area
  };
  const TCase cases[] = {
      {TLabel::Caption, TControl::lblCaption, "lblCaption", Title, "설치 파일 - Mirel(s) 다운로드",
       true},
      {TLabel::TranDes, TControl::lbTranDes, "lbTranDes", TextDownloading, TextConnecting, true},
      {TLabel::Percentage, TControl::lblPercentage, "lblPercentage", "37%", "100%", true},
      {TLabel::Speed, TControl::lbSpeed, "lbSpeed", "1.25", "1174.12 KB/S", true},
      {TLabel::Remain, TControl::lbRemain, "lbRemain", "00:01:12", "1일 02:03:04", true},
      {TLabel::Down, TControl::lbDown, "lbDown", "3.10", "1234.56 MB", false},
  };
  HWND window = view.Handle();
  for (const TCase &c : cases) {
    const std::string name = c.Name;
    HWND control = view.Control(c.Control);
    // The label's current text is kept and put back at the end of each case, so the shared window
    // is left as it was.
    const std::string before = mirel::toUtf8(TextOf(control));
    view.SetLabel(c.Label, c.Text);
    const RECT first = RectInParent(control);
    const SIZE size = TextSize(control, toUtf16(c.Text));
    // The size is read right after SetLabel with no pumping in between, so SetLabel itself must
    // have resized the control.
    EXPECT_TRUE(TextOf(control) == toUtf16(c.Text) && first.right - first.left == size.cx &&
                first.bottom - first.top == size.cy)
        << name + " shows the text set and takes its size";
    view.SetLabel(c.Label, c.Longer);
    const RECT longer = RectInParent(control);
    // The longer text must widen the label while its top-left corner stays fixed, so the label
    // grows to the right only.
    EXPECT_TRUE(TextOf(control) == toUtf16(c.Longer) && longer.right - longer.left > size.cx &&
                longer.left == first.left && longer.top == first.top)
        << name + " grows with a longer text and stays in place";
    if (!c.Visible) {
      view.SetLabel(c.Label, before);
      continue;
    }
    // Over the picture: where the label lies, the window looks as it does
    // without it, and a text that replaces a longer one is drawn as on the
    // bare picture, with nothing of the old one left.
    view.SetLabel(c.Label, "");
    const TPicture bare = Capture(window);
    view.SetLabel(c.Label, c.Text);
    const TPicture fresh = Capture(window);
    view.SetLabel(c.Label, c.Longer);
    const TPicture drawn = Capture(window);
    view.SetLabel(c.Label, c.Text);
    const TPicture replaced = Capture(window);
    view.SetLabel(c.Label, std::string(std::string(c.Longer).size(), ' '));
    const RECT blank = RectInParent(control);
    const TPicture spaces = Capture(window);
    // Every picture comparison uses the longer text's rectangle. That rectangle covers every text
    // tried here, so leftovers outside the short text's area are caught too.
    EXPECT_TRUE(!drawn.SameIn(bare, longer) && !drawn.SameIn(fresh, longer))
        << name + "'s text is drawn";
    EXPECT_TRUE(replaced.SameIn(fresh, longer))
        << name + ": a new text over a longer one leaves none of the old one";
    // blank is measured for the all-space text. It must be non-empty, because SameIn over an empty
    // rectangle always passes.
    EXPECT_TRUE(blank.right > blank.left && spaces.SameIn(bare, blank))
        << name + " is transparent: the picture shows under it";
    view.SetLabel(c.Label, before);
  }
}

TEST_F(WindowTest, TheBarKeepsItsValueInItsRange) {
  TfMain &view = *view_;
  struct TCase {
    int Maximum, Value, ExpectMaximum, ExpectValue;
  };
  // A value above the maximum is clamped down and a negative value becomes 0. A maximum below 1
  // becomes 1: range 0 with value 0 gives 0..1 at 0, and range -7 with value 1 gives 0..1 at 1.
  // The two-billion case needs a 32-bit range in the control, which PBM_SETRANGE's 16-bit word
  // pair cannot hold.
  const TCase cases[] = {
      {100, 37, 100, 37},
      {13, 5, 13, 5},
      {13, 20, 13, 13},
      {100, -5, 100, 0},
      {0, 0, 1, 0},
      {-7, 1, 1, 1},
      {2000000000, 1000000000, 2000000000, 1000000000},
  };
  HWND gauge = view.Control(TControl::Gauge1);
  for (const TCase &c : cases) {
    view.SetGaugeRange(c.Maximum);
    view.SetGaugeValue(c.Value);
    char line[160];
    std::snprintf(line, sizeof line, "range %d, value %d: the bar shows 0..%d at %d", c.Maximum,
                  c.Value, c.ExpectMaximum, c.ExpectValue);
    EXPECT_TRUE(view.GaugeMaximum() == c.ExpectMaximum && view.GaugeValue() == c.ExpectValue &&
                SendMessageW(gauge, PBM_GETRANGE, FALSE, 0) == c.ExpectMaximum &&
                SendMessageW(gauge, PBM_GETRANGE, TRUE, 0) == 0 &&
                SendMessageW(gauge, PBM_GETPOS, 0, 0) == c.ExpectValue)
        << line;
  }
  // Puts back the 0..100 range at 0 that ControlsLieWhereTheFormHasThem checks on the shared
  // window.
  view.SetGaugeRange(100);
  view.SetGaugeValue(0);
}

TEST_F(WindowTest, TheButtonReachesTheController) {
  TfMain &view = *view_;
  FakeController &controller = *controller_;
  HWND button = view.Control(TControl::btnCancel);
  view.SetButtonText("종료");
  EXPECT_EQ(TextOf(button), toUtf16("종료")) << "SetButtonText changes the button's text";
  view.SetButtonText("취소");
  EXPECT_EQ(TextOf(button), toUtf16("취소")) << "and back";
  view.SetButtonEnabled(false);
  EXPECT_TRUE(!IsWindowEnabled(button) && !view.ButtonEnabled())
      << "SetButtonEnabled(false) disables it";
  view.SetButtonEnabled(true);
  EXPECT_TRUE(IsWindowEnabled(button) && view.ButtonEnabled())
      << "SetButtonEnabled(true) enables it";

  // Clicks is cumulative across the suite, so every expectation below counts from this snapshot.
  const int before = controller.Clicks;
  SendMessageW(button, BM_CLICK, 0, 0);
  // Pumping before counting lets a click delivered through the queue be counted too.
  PumpFor(50);
  EXPECT_EQ(controller.Clicks, before + 1) << "BM_CLICK on the button reaches btnCancelClick once";

  BringToFront(view.Handle(), view.Handle());
  // (293+38, 136+12) is the middle of the button's 76 x 25 rectangle in layout pixels.
  const POINT centre = ScreenPoint(view.Handle(), 293 + 38, 136 + 12);
  // A plain move comes first, so the press happens with the cursor already over the button.
  SendMouse(centre, 0);
  SendMouse(centre, MOUSEEVENTF_LEFTDOWN);
  SendMouse(centre, MOUSEEVENTF_LEFTUP);
  PumpUntil([&] { return controller.Clicks == before + 2; }, 3000);
  // The extra pumping after the wait gives a second delivery time to show up before the count is
  // checked.
  PumpFor(100);
  EXPECT_EQ(controller.Clicks, before + 2)
      << "a mouse click on the button reaches btnCancelClick once";

  // ProcessMessages handles what waits and leaves the end of the program to
  // the loop that owns it.
  PostMessageW(button, BM_CLICK, 0, 0);
  // WM_QUIT is retrieved only when nothing else waits in the queue, so the posted click comes
  // first. The exit code 7 identifies this quit request when it is checked afterwards.
  PostQuitMessage(7);
  view.ProcessMessages();
  EXPECT_EQ(controller.Clicks, before + 3) << "ProcessMessages handles the waiting messages";
  MSG quit{};
  // Removing WM_QUIT here also keeps it from reaching code that runs after this test on the same
  // thread.
  EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && quit.wParam == 7)
      << "ProcessMessages leaves WM_QUIT in the queue";
}

TEST_F(WindowTest, KeysReachFormKeyDownOnceWithTheirShiftState) {
  TfMain &view = *view_;
  FakeController &controller = *controller_;
  using mirel::ssAlt;
  using mirel::ssCtrl;
  using mirel::ssShift;
  struct TCase {
    const char *Name;
    bool OnButton; // the button has the focus, else the window
    bool ButtonEnabled;
    std::vector<WORD> Keys;
    std::vector<TKeyCall> Expected;
    int Clicks; // the key still reaches the focused button
  };
  // Each modifier gets its own FormKeyDown as it goes down, carrying the shift state held at that
  // moment. Space on an enabled, focused button also clicks it, and Enter on a disabled one clicks
  // nothing.
  const TCase cases[] = {
      {"A on the button", true, true, {'A'}, {{'A', 0}}, 0},
      {"Shift+A on the button",
       true,
       true,
       {VK_SHIFT, 'A'},
       {{VK_SHIFT, ssShift}, {'A', ssShift}},
       0},
      {"Ctrl+C on the window",
       false,
       true,
       {VK_CONTROL, 'C'},
       {{VK_CONTROL, ssCtrl}, {'C', ssCtrl}},
       0},
      {"Escape on the window", false, true, {VK_ESCAPE}, {{VK_ESCAPE, 0}}, 0},
      {"Alt+X on the button", true, true, {VK_MENU, 'X'}, {{VK_MENU, ssAlt}, {'X', ssAlt}}, 0},
      {"Ctrl+Shift+Q on the window",
       false,
       true,
       {VK_CONTROL, VK_SHIFT, 'Q'},
       {{VK_CONTROL, ssCtrl}, {VK_SHIFT, ssCtrl | ssShift}, {'Q', ssCtrl | ssShift}},
       0},
      {"Space on the button", true, true, {VK_SPACE}, {{VK_SPACE, 0}}, 1},
      {"Enter with the button disabled", true, false, {VK_RETURN}, {{VK_RETURN, 0}}, 0},
  };
  HWND window = view.Handle();
  HWND button = view.Control(TControl::btnCancel);
  for (const TCase &c : cases) {
    // A disabled window cannot take the keyboard focus, so the button is enabled for focusing. The
    // case's enabled state is applied only afterwards.
    view.SetButtonEnabled(true);
    BringToFront(window, c.OnButton ? button : window);
    view.SetButtonEnabled(c.ButtonEnabled);
    // Clearing Keys and taking a snapshot of Clicks makes only this case's calls count.
    controller.Keys.clear();
    const int clicks = controller.Clicks;
    PressKeys(c.Keys);
    // Waits until at least the expected number of calls have arrived; the 100 ms that follows is
    // there to catch duplicates.
    PumpUntil([&] { return controller.Keys.size() >= c.Expected.size(); }, 3000);
    PumpFor(100); // a second delivery would come now
    std::string got;
    // got lists the key/shift pairs received, for the failure message.
    for (const TKeyCall &k : controller.Keys)
      got += " " + std::to_string(k.Key) + "/" + std::to_string(k.Shift);
    EXPECT_TRUE(controller.Keys == c.Expected && controller.Clicks == clicks + c.Clicks)
        << std::string(c.Name) + ": FormKeyDown once per key with its shift state (got" + got + ")";
  }
  view.SetButtonEnabled(true);
}

TEST_F(WindowTest, TimersFireTheirOwnHandlersUntilStopped) {
  TfMain &view = *view_;
  FakeController &controller = *controller_;
  struct TCase {
    const char *Name;
    std::function<void()> Start, Stop;
    // Pointers to FakeController members let one loop read whichever counter belongs to the case's
    // timer.
    int FakeController::*Ticks;
    int FakeController::*Other; // the other timer's handler stays quiet
  };
  // The monitor timer runs at 30 ms. The auto-exit timer uses the view's own interval, which must
  // allow three ticks within the 5-second wait.
  const TCase cases[] = {
      {"the monitor timer", [&] { view.StartMonitorTimer(30); }, [&] { view.StopMonitorTimer(); },
       &FakeController::MonitorTicks, &FakeController::AutoExitTicks},
      {"the auto-exit timer", [&] { view.StartAutoExitTimer(); }, [&] { view.StopAutoExitTimer(); },
       &FakeController::AutoExitTicks, &FakeController::MonitorTicks},
  };
  for (const TCase &c : cases) {
    const int start = controller.*c.Ticks;
    const int other = controller.*c.Other;
    c.Start();
    // Three ticks show that the timer repeats rather than firing once.
    const bool repeated = PumpUntil([&] { return controller.*c.Ticks >= start + 3; }, 5000);
    c.Stop();
    // stopped is taken right after Stop. The 400 ms of pumping that follows must add no tick,
    // where a running 30 ms timer would add about thirteen.
    const int stopped = controller.*c.Ticks;
    PumpFor(400);
    EXPECT_TRUE(repeated && controller.*c.Other == other)
        << std::string(c.Name) + " fires its own handler repeatedly";
    EXPECT_EQ(controller.*c.Ticks, stopped) << std::string(c.Name) + " stops when stopped";
  }
}

TEST_F(WindowTest, DraggingTheBackgroundMovesTheWindow) {
  TfMain &view = *view_;
  HWND window = view.Handle();
  const POINT onPicture = ScreenPoint(window, 200, 20);
  // MAKELPARAM packs the screen coordinates into the two 16-bit halves that WM_NCHITTEST reads.
  // HTCAPTION makes the system treat a press there like one on a title bar.
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(onPicture.x, onPicture.y)), HTCAPTION)
      << "the window says HTCAPTION on the background";
  // HTTRANSPARENT makes the system pass the hit test on to the window beneath in the same thread,
  // here the parent.
  EXPECT_EQ(SendMessageW(view.Control(TControl::imgBK), WM_NCHITTEST, 0,
                         MAKELPARAM(onPicture.x, onPicture.y)),
            HTTRANSPARENT)
      << "the picture lets presses through to the window";

  BringToFront(window, window);
  RECT before{};
  GetWindowRect(window, &before);
  // The cursor is moved there first and its real position read. The window's move is then compared
  // with the cursor's actual travel rather than the requested one.
  SendMouse(onPicture, 0);
  PumpFor(50);
  POINT from{};
  GetCursorPos(&from);
  SendMouse(onPicture, MOUSEEVENTF_LEFTDOWN);
  // Four moves of (10,8) each carry the held button to (40,32) from the start, where it is
  // released.
  for (int step = 1; step <= 4; ++step)
    SendMouse(POINT{onPicture.x + 10 * step, onPicture.y + 8 * step}, 0);
  SendMouse(POINT{onPicture.x + 40, onPicture.y + 32}, MOUSEEVENTF_LEFTUP);
  PumpUntil(
      [&] {
        RECT now{};
        GetWindowRect(window, &now);
        return now.left != before.left || now.top != before.top;
      },
      3000);
  PumpFor(100);
  POINT to{};
  GetCursorPos(&to);
  RECT after{};
  GetWindowRect(window, &after);
  char line[160];
  std::snprintf(line, sizeof line,
                "dragging the background moves the window with the mouse (by %ld,%ld; mouse "
                "%ld,%ld)",
                after.left - before.left, after.top - before.top, to.x - from.x, to.y - from.y);
  // to.x != from.x makes sure the cursor really moved, so an unmoved window under an unmoved
  // cursor cannot pass.
  EXPECT_TRUE(to.x != from.x && after.left - before.left == to.x - from.x &&
              after.top - before.top == to.y - from.y)
      << line;
  // Puts the window back for the tests that follow, without changing its size, z-order or
  // activation.
  SetWindowPos(window, nullptr, before.left, before.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Finds the message box the main thread shows, notes what it shows and
// answers it with its OK button.
struct TBoxSeen {
  // Stays false if no box appeared within AnswerBox's 10 seconds.
  bool Found = false;
  HWND Owner = nullptr;
  std::wstring Caption;
  std::vector<std::wstring> Texts;
  HICON Icon = nullptr;
  // True only when IDOK exists and none of IDCANCEL, IDYES or IDNO do.
  bool OkOnly = false;
};

// Runs on a helper thread while the given thread is blocked in the modal MessageBox. Every 20 ms
// for up to 10 seconds, it looks among that thread's windows for a visible one of the dialog class
// #32770.
void AnswerBox(DWORD thread, TBoxSeen &seen) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 10000) {
    HWND box = nullptr;
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM param) -> BOOL {
          wchar_t cls[16] = {};
          GetClassNameW(w, cls, 16);
          if (std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
            *reinterpret_cast<HWND *>(param) = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) {
      Sleep(20);
      continue;
    }
    seen.Found = true;
    seen.Owner = GetWindow(box, GW_OWNER);
    seen.Caption = TextOf(box);
    // Walks the box's children: a Static with the SS_ICON style holds the icon, and every other
    // Static contributes a text.
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t cls[16] = {};
      GetClassNameW(child, cls, 16);
      if (_wcsicmp(cls, L"Static") != 0)
        continue;
      if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        seen.Icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
      else
        seen.Texts.push_back(TextOf(child));
    }
    HWND ok = GetDlgItem(box, IDOK);
    seen.OkOnly = ok != nullptr && GetDlgItem(box, IDCANCEL) == nullptr &&
                  GetDlgItem(box, IDYES) == nullptr && GetDlgItem(box, IDNO) == nullptr;
    // Answers with OK when the box has it and otherwise closes the box, so the blocked MessageBox
    // returns and the main thread can join.
    SendMessageW(ok != nullptr ? ok : box, ok != nullptr ? BM_CLICK : WM_CLOSE, 0, 0);
    return;
  }
}

TEST_F(WindowTest, MessageBoxesBelongToTheWindow) {
  TfMain &view = *view_;
  struct TCase {
    TIcon Icon;
    const char *Name;
    LPCWSTR SystemIcon;
    const char *Caption, *Text;
  };
  const TCase cases[] = {
      {TIcon::Critical, "error", IDI_ERROR, "경고", "서버에 접속할 수 없습니다."},
      {TIcon::Warning, "warning", IDI_WARNING, "주의", "파일을 쓸 수 없습니다."},
      {TIcon::Information, "information", IDI_INFORMATION, "알림", "다운로드가 끝났습니다."},
  };
  for (const TCase &c : cases) {
    TBoxSeen seen;
    // MessageBox blocks this thread until the box is answered, so the answering thread has to
    // start before the call.
    std::thread answer(AnswerBox, GetCurrentThreadId(), std::ref(seen));
    view.MessageBox(c.Text, c.Caption, c.Icon);
    // Joining before the checks means seen is complete and no longer written by the helper.
    answer.join();
    const std::string name = std::string("the ") + c.Name + " box";
    EXPECT_TRUE(seen.Found) << name + " is shown and answered";
    EXPECT_EQ(seen.Owner, view.Handle()) << name + " is owned by the window";
    EXPECT_TRUE(seen.Caption == toUtf16(c.Caption) &&
                std::find(seen.Texts.begin(), seen.Texts.end(), toUtf16(c.Text)) !=
                    seen.Texts.end())
        << name + " shows its caption and text";
    // LoadIconW with a null instance returns the shared system icon, so the box must show that
    // same handle.
    EXPECT_TRUE(seen.Icon != nullptr && seen.Icon == LoadIconW(nullptr, c.SystemIcon))
        << name + " shows its icon";
    EXPECT_TRUE(seen.OkOnly) << name + " has only an OK button";
  }
}

TEST(Window, EveryWayOfClosingCallsWindowClosedOnce) {
  struct TCase {
    const char *Name;
    bool ClosesAgain; // the controller closes again from WindowClosed, as a core may
    std::function<void(TfMain &)> Close;
  };
  const TCase cases[] = {
      {"CloseWindow()", true, [](TfMain &view) { view.CloseWindow(); }},
      {"WM_CLOSE", false, [](TfMain &view) { PostMessageW(view.Handle(), WM_CLOSE, 0, 0); }},
      {"Alt+F4 with the button focused", false,
       [](TfMain &view) {
         BringToFront(view.Handle(), view.Control(TControl::btnCancel));
         PressKeys({VK_MENU, VK_F4});
       }},
      {"the window destroyed directly", false, [](TfMain &view) { DestroyWindow(view.Handle()); }},
  };
  for (const TCase &c : cases) {
    // Each case builds its own controller and view, because it destroys the window that the
    // suite's tests share.
    FakeController controller;
    const std::string name = c.Name;
    {
      TfMain view(controller);
      if (c.ClosesAgain)
        controller.OnWindowClosed = [&view] { view.CloseWindow(); };
      view.Show();
      PumpUntil([&] { return controller.Activations == 1; });
      HWND window = view.Handle();
      c.Close(view);
      // Alt+F4 and a posted WM_CLOSE both go through the queue, so the check waits up to 3 seconds
      // for the window to be gone.
      PumpUntil([&] { return !IsWindow(window); }, 3000);
      EXPECT_TRUE(!IsWindow(window) && view.Handle() == nullptr) << name + " destroys the window";
      EXPECT_EQ(controller.Closes, 1) << name + " calls WindowClosed once";
      // A close after the window is gone, and then the view's destruction at the closing brace,
      // must add no further WindowClosed.
      view.CloseWindow();
      PumpFor(50);
    }
    EXPECT_EQ(controller.Closes, 1) << name + ": later closes and the view's end add no call";
  }
}

// A state of the window for its picture: what the core would have set.
void SaveScreenshot(const std::wstring &folder, const char *name,
                    const std::function<void(TfMain &)> &state) {
  // A new view for each picture, so each one shows the view's initial state plus only what state
  // sets.
  FakeController controller;
  TfMain view(controller);
  view.SetTitle(Title);
  view.SetLabel(TLabel::Caption, Title);
  view.Show();
  PumpUntil([&] { return controller.Activations == 1; });
  state(view);
  // Repaint followed by 100 ms of pumping lets every change made by state be drawn before the
  // capture.
  view.Repaint();
  PumpFor(100);
  const TPicture picture = Capture(view.Handle());
  const std::wstring base = folder + L"\\" + toUtf16(name);
  const bool bmp = WriteBmp(base + L".bmp", picture);
  // WritePng takes its own capture of the window rather than reusing picture.
  const bool png = WritePng(base + L".png", view.Handle());
  EXPECT_TRUE(bmp && png && picture.Width == Scaled(view.Handle(), 379) &&
              picture.Height == Scaled(view.Handle(), 170))
      << std::string("the picture \"") + name + "\" is saved (BMP and PNG)";
}

// The folder for the pictures, from the command line.
std::wstring screenshotFolder;

TEST(Window, PicturesOfItsStatesAreSaved) {
  ASSERT_FALSE(screenshotFolder.empty());
  const std::wstring &folder = screenshotFolder;
  // If the folder already exists, CreateDirectoryW fails and the result is ignored. A real problem
  // shows up in the BMP and PNG checks of each save.
  CreateDirectoryW(folder.c_str(), nullptr);
  SaveScreenshot(folder, "preparing", [](TfMain &) {});
  const auto downloading = [](TfMain &view) {
    view.SetLabel(TLabel::TranDes, TextConnecting);
    // Drawing TextConnecting, the longer text, before TextDownloading makes the picture also show
    // that nothing of the old text is left.
    view.Repaint();
    view.SetLabel(TLabel::TranDes, TextDownloading);
    view.SetLabel(TLabel::Speed, "1.25");
    view.SetLabel(TLabel::Remain, "00:01:12");
    view.SetLabel(TLabel::Percentage, "37%");
    view.SetGaugeValue(37);
  };
  SaveScreenshot(folder, "downloading", downloading);
  SaveScreenshot(folder, "fallback", [&](TfMain &view) {
    downloading(view);
    view.SetLabel(TLabel::TranDes, TextFallback);
  });
  SaveScreenshot(folder, "complete", [&](TfMain &view) {
    downloading(view);
    view.SetButtonText("종료");
    view.SetLabel(TLabel::Percentage, "100%");
    // The bar is filled to whatever maximum the view holds.
    view.SetGaugeValue(view.GaugeMaximum());
    view.SetLabel(TLabel::Remain, "00:00:00");
  });
}

// The window takes the screen's DPI (the manifest makes the program
// per-monitor aware), and its picture is drawn for it: at 144 DPI the
// background is the artwork scaled, not the artwork's top-left corner.
TEST(Window, IsDrawnAtTheScreensDpi) {
  FakeController controller;
  TfMain view(controller);
  view.Show();
  PumpUntil([&] { return controller.Activations == 1; });
  HWND window = view.Handle();
  EXPECT_EQ(static_cast<int>(GetDpiForWindow(window)), ExpectedDpi())
      << "the window is drawn at the DPI the screen has";
  view.Repaint();
  PumpFor(100);
  const TPicture picture = Capture(window);
  ASSERT_EQ(picture.Width, Scaled(window, 379));
  // The artwork's blue band across the top is 31 rows high at 96 DPI: the
  // first row, from the top, that is no longer blue.
  const int x = picture.Width / 2;
  int end = picture.Height;
  // Scans down the middle column. A pixel counts as blue while its blue byte exceeds its red byte
  // by at least 40, so end is the first row where that fails, or Height if none does.
  for (int y = 0; y < picture.Height && end == picture.Height; ++y) {
    const uint32_t p = picture.At(x, y);
    if (static_cast<int>(p & 0xFF) - static_cast<int>((p >> 16) & 0xFF) < 40)
      end = y;
  }
  // At 144 DPI, 31*144/96 = 46.5, which MulDiv rounds to 47. One row either way is allowed for
  // scaling.
  const int expected = Scaled(window, 31);
  std::printf("DPI %u: the blue band ends at row %d of %d\n", GetDpiForWindow(window), end,
              picture.Height);
  EXPECT_LE(std::abs(end - expected), 1) << "the band is " << expected << " rows high at this DPI";
}

// A Unix path (as CMake gives it) as Wine sees it, on drive Z:.
std::wstring WinePath(std::wstring path) {
  // Only a path starting with '/' gets the drive prefix, and all slashes become backslashes:
  // /tmp/shots becomes Z:\tmp\shots.
  if (!path.empty() && path[0] == L'/')
    path = L"Z:" + path;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

TEST(Window, IsCreatedHiddenAndActivatedOnceFromTheMessageLoop) {
  FakeController controller;
  {
    TfMain view(controller);
    // The constructor already creates the window, before any Show.
    EXPECT_TRUE(view.Handle() != nullptr && !IsWindowVisible(view.Handle()))
        << "the window is created hidden";
    view.SetTitle(Title);
    view.Show();
    // Checked straight after Show with no pumping, so an activation that ran inside Show would be
    // caught.
    EXPECT_EQ(controller.Activations, 0) << "FormActivate does not run inside the show";
    PumpUntil([&] { return controller.Activations == 1; });
    BringToFront(view.Handle(), view.Handle());
    view.HideWindow();
    EXPECT_FALSE(IsWindowVisible(view.Handle())) << "HideWindow hides the window";
    // Showing the window again after HideWindow must not bring a second FormActivate.
    view.Show();
    PumpFor(100);
    EXPECT_EQ(controller.Activations, 1) << "FormActivate comes once, from the message loop";
    EXPECT_TRUE(static_cast<bool>(view.ConsoleViews())) << "the engines' consoles have their views";
  }
  EXPECT_EQ(controller.Closes, 0)
      << "a view that goes away with its window open does not call WindowClosed";
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  // InitGoogleTest removes the flags it recognises from argv and lowers argc, so only the program
  // name and the folder should remain.
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::printf("usage: mirel-window-check [GTEST FLAGS] SCREENSHOT_FOLDER\n");
    return 2;
  }
  // The folder is stored as a Windows path before any test reads it.
  screenshotFolder = WinePath(argv[1]);
  return RUN_ALL_TESTS();
}
