#include "uMain.h"

// After the view's headers: <windows.h> defines VK_* and MessageBox as macros.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <commctrl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include "ResourceIds.h"

#undef MessageBox

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

namespace mirel {

namespace {

constexpr UINT_PTR MonitorTimerId = 1;
constexpr UINT_PTR AutoExitTimerId = 2;
constexpr UINT_PTR ButtonSubclassId = 1;
constexpr int AutoExitPeriodMs = 100;
// Posted from the first show or activation; handled from the message loop.
constexpr UINT WM_MIREL_ACTIVATE = WM_APP + 1;
constexpr int FirstControlId = 1000;
constexpr COLORREF CaptionColour = RGB(255, 255, 255);
constexpr COLORREF TextColour = RGB(0, 0, 0);
const wchar_t *const WindowClassName = L"MirelDownloaderWindow";

struct GdiObjectDeleter {
  void operator()(void *object) const { DeleteObject(static_cast<HGDIOBJ>(object)); }
};
template <class H> using GdiObject = std::unique_ptr<std::remove_pointer_t<H>, GdiObjectDeleter>;

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct ComReleaser {
  void operator()(IUnknown *object) const { object->Release(); }
};

struct GdipImageDeleter {
  void operator()(Gdiplus::GpBitmap *bitmap) const {
    Gdiplus::DllExports::GdipDisposeImage(bitmap);
  }
};

// A device context of a window, released with it.
class WindowDC {
public:
  explicit WindowDC(HWND window) : Window_(window), DC_(GetDC(window)) {}
  ~WindowDC() {
    if (DC_ != nullptr)
      ReleaseDC(Window_, DC_);
  }
  WindowDC(const WindowDC &) = delete;
  WindowDC &operator=(const WindowDC &) = delete;
  HDC Get() const { return DC_; }

private:
  HWND Window_;
  HDC DC_;
};

// A memory device context, deleted with it.
class MemoryDC {
public:
  explicit MemoryDC(HDC like) : DC_(CreateCompatibleDC(like)) {}
  ~MemoryDC() {
    if (DC_ != nullptr)
      DeleteDC(DC_);
  }
  MemoryDC(const MemoryDC &) = delete;
  MemoryDC &operator=(const MemoryDC &) = delete;
  HDC Get() const { return DC_; }

private:
  HDC DC_;
};

// GDI+ for as long as a picture is decoded.
class GdiplusSession {
public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    Ok_ = Gdiplus::GdiplusStartup(&Token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusSession() {
    if (Ok_)
      Gdiplus::GdiplusShutdown(Token_);
  }
  GdiplusSession(const GdiplusSession &) = delete;
  GdiplusSession &operator=(const GdiplusSession &) = delete;
  bool Ok() const { return Ok_; }

private:
  ULONG_PTR Token_ = 0;
  bool Ok_ = false;
};

// The JPEG in an RCDATA resource as a GDI bitmap; null when it cannot be read.
HBITMAP LoadJpegResource(HINSTANCE module, int id) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10)); // RT_RCDATA
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr)
    return nullptr;
  GdiplusSession gdiplus;
  if (!gdiplus.Ok())
    return nullptr;
  std::unique_ptr<IStream, ComReleaser> stream(
      SHCreateMemStream(static_cast<const BYTE *>(data), SizeofResource(module, found)));
  if (!stream)
    return nullptr;
  Gdiplus::GpBitmap *raw = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream.get(), &raw) != Gdiplus::Ok)
    return nullptr;
  std::unique_ptr<Gdiplus::GpBitmap, GdipImageDeleter> bitmap(raw);
  HBITMAP result = nullptr;
  if (Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(bitmap.get(), &result, 0xFFFFFFFF) !=
      Gdiplus::Ok)
    return nullptr;
  return result;
}

// A plain picture of the window's size, for when the artwork cannot be read.
HBITMAP PlainBackground() {
  WindowDC screen(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen.Get(), ClientWidth + 1, ClientHeight);
  HDC dc = CreateCompatibleDC(screen.Get());
  if (bitmap != nullptr && dc != nullptr) {
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, ClientWidth + 1, ClientHeight};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    SelectObject(dc, old);
  }
  if (dc != nullptr)
    DeleteDC(dc);
  return bitmap;
}

// The layout is in pixels of a 96-DPI screen.
constexpr int LayoutDpi = 96;

// The DPI of the monitor the window is on (Windows 10 1607 and later), else
// the system's.
int DpiOf(HWND window) {
  using GetDpiForWindowCall = UINT(WINAPI *)(HWND);
  static const auto getDpiForWindow =
      reinterpret_cast<GetDpiForWindowCall>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr && window != nullptr) {
    if (const UINT dpi = getDpiForWindow(window); dpi != 0)
      return static_cast<int>(dpi);
  }
  WindowDC screen(nullptr);
  const int dpi = GetDeviceCaps(screen.Get(), LOGPIXELSX);
  return dpi > 0 ? dpi : LayoutDpi;
}

// The picture drawn at another DPI: its pixels averaged (HALFTONE), not
// repeated.
HBITMAP StretchedPicture(HBITMAP picture, int dpi) {
  BITMAP size{};
  if (GetObjectW(picture, sizeof size, &size) == 0)
    return nullptr;
  const int width = MulDiv(size.bmWidth, dpi, LayoutDpi);
  const int height = MulDiv(size.bmHeight, dpi, LayoutDpi);
  WindowDC screen(nullptr);
  HBITMAP result = CreateCompatibleBitmap(screen.Get(), width, height);
  MemoryDC from(screen.Get());
  MemoryDC to(screen.Get());
  if (result == nullptr || from.Get() == nullptr || to.Get() == nullptr)
    return result;
  HGDIOBJ oldFrom = SelectObject(from.Get(), picture);
  HGDIOBJ oldTo = SelectObject(to.Get(), result);
  SetStretchBltMode(to.Get(), HALFTONE);
  SetBrushOrgEx(to.Get(), 0, 0, nullptr);
  StretchBlt(to.Get(), 0, 0, width, height, from.Get(), 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
  SelectObject(to.Get(), oldTo);
  SelectObject(from.Get(), oldFrom);
  return result;
}

int CALLBACK CollectFontFace(const LOGFONTW *font, const TEXTMETRICW *, DWORD, LPARAM param) {
  auto *faces = reinterpret_cast<std::vector<std::pair<std::wstring, BYTE>> *>(param);
  faces->emplace_back(font->lfFaceName, font->lfCharSet);
  return 1;
}

// The labels' font face: Gulim as on Korean Windows, else an installed
// Korean font (Wine sees the Linux fonts), else the system's default.
std::pair<std::wstring, BYTE> ChooseFontFace() {
  std::vector<std::pair<std::wstring, BYTE>> faces;
  {
    WindowDC screen(nullptr);
    LOGFONTW all{};
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(screen.Get(), &all, CollectFontFace, reinterpret_cast<LPARAM>(&faces), 0);
  }
  const auto hangul = [&](const std::wstring &face) {
    return std::any_of(faces.begin(), faces.end(), [&](const auto &f) {
      return f.second == HANGUL_CHARSET && _wcsicmp(f.first.c_str(), face.c_str()) == 0;
    });
  };
  for (const wchar_t *wanted :
       {L"Gulim", L"\uAD74\uB9BC", L"NanumGothic", L"\uB098\uB214\uACE0\uB515", L"Malgun Gothic"}) {
    if (hangul(wanted))
      return {wanted, HANGUL_CHARSET};
  }
  for (const auto &[face, charset] : faces) {
    if (charset == HANGUL_CHARSET && !face.empty() && face[0] != L'@')
      return {face, HANGUL_CHARSET};
  }
  return {L"MS Shell Dlg", DEFAULT_CHARSET};
}

// The window class and style that draw each kind of control of the layout.
struct TControlClass {
  const wchar_t *Class;
  DWORD Style;
};

TControlClass ClassOf(TControlKind kind) {
  switch (kind) {
  case TControlKind::Picture:
    return {L"STATIC", SS_OWNERDRAW};
  case TControlKind::Label:
    return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX};
  case TControlKind::Gauge:
    return {PROGRESS_CLASSW, PBS_SMOOTH};
  case TControlKind::Button:
    break;
  }
  return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
}

TControl ControlOf(IMainView::TLabel label) {
  switch (label) {
  case IMainView::TLabel::Caption:
    return TControl::lblCaption;
  case IMainView::TLabel::TranDes:
    return TControl::lbTranDes;
  case IMainView::TLabel::Percentage:
    return TControl::lblPercentage;
  case IMainView::TLabel::Speed:
    return TControl::lbSpeed;
  case IMainView::TLabel::Remain:
    return TControl::lbRemain;
  case IMainView::TLabel::Down:
    break;
  }
  return TControl::lbDown;
}

UINT IconStyle(IMainView::TIcon icon) {
  switch (icon) {
  case IMainView::TIcon::Critical:
    return MB_ICONERROR;
  case IMainView::TIcon::Warning:
    return MB_ICONWARNING;
  case IMainView::TIcon::Information:
    break;
  }
  return MB_ICONINFORMATION;
}

} // namespace

struct TfMain::TImpl {
  explicit TImpl(IMainController *controller) : Controller(controller) {}
  ~TImpl() {
    // The owner goes away: the controller is not told (it may be gone).
    Detached = true;
    if (Window != nullptr)
      DestroyWindow(Window);
  }
  TImpl(const TImpl &) = delete;
  TImpl &operator=(const TImpl &) = delete;

  // Null until the owner sets it: nothing is forwarded before.
  IMainController *Controller;
  std::function<void()> OnClosed;
  HINSTANCE Module = GetModuleHandleW(nullptr);
  HWND Window = nullptr;
  std::array<HWND, ControlCount> Controls{};
  // The window is drawn at its monitor's DPI: the layout's pixels, the font
  // and the pictures scaled, so that nothing is a stretched bitmap.
  int Dpi = LayoutDpi;
  // The artwork as read (96 DPI), and scaled to Dpi when that differs.
  GdiObject<HBITMAP> Artwork;
  GdiObject<HBITMAP> ScaledArtwork;
  // The background as a brush: labels fill their rectangle with the
  // picture's pixels under them, so they look transparent and a changed
  // text never leaves the old one behind.
  GdiObject<HBRUSH> BackgroundBrush;
  GdiObject<HFONT> Font;
  std::wstring FontFace;
  BYTE FontCharset = DEFAULT_CHARSET;
  Icon PictureIcon, BigIcon, SmallIcon;
  int GaugeMaximum = 100;
  int GaugeValue = 0;
  bool ButtonEnabled = true;
  bool ActivationQueued = false;
  bool Activated = false;
  bool Closing = false;
  bool Detached = false;

  HWND ControlWindow(TControl control) const { return Controls[static_cast<size_t>(control)]; }
  int Scaled(int pixels) const { return MulDiv(pixels, Dpi, LayoutDpi); }
  HBITMAP Background() const { return ScaledArtwork ? ScaledArtwork.get() : Artwork.get(); }

  void Create() {
    RegisterWindowClass();
    INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&common);

    Artwork.reset(LoadJpegResource(Module, IDR_MIREL_BACKGROUND));
    if (!Artwork)
      Artwork.reset(PlainBackground());
    const auto [face, charset] = ChooseFontFace();
    FontFace = face;
    FontCharset = charset;
    BigIcon.reset(static_cast<HICON>(LoadImageW(Module, MAKEINTRESOURCEW(IDI_MIREL_APP), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXICON),
                                                GetSystemMetrics(SM_CYICON), 0)));
    SmallIcon.reset(static_cast<HICON>(LoadImageW(Module, MAKEINTRESOURCEW(IDI_MIREL_APP),
                                                  IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), 0)));

    // Centred on the primary monitor's work area.
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor))
      work = monitor.rcWork;
    Dpi = DpiOf(nullptr);
    RECT frame{0, 0, Scaled(ClientWidth), Scaled(ClientHeight)};
    const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX;
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = work.left + (work.right - work.left - width) / 2;
    const int top = work.top + (work.bottom - work.top - height) / 2;
    CreateWindowExW(0, WindowClassName, L"", style, left, top, width, height, nullptr, nullptr,
                    Module, this);
    if (Window == nullptr)
      return;
    SendMessageW(Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(BigIcon.get()));
    SendMessageW(Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(SmallIcon.get()));

    for (const TControlPlace &place : ControlLayout()) {
      const size_t i = static_cast<size_t>(place.Control);
      const TControlClass cls = ClassOf(place.Kind);
      Controls[i] = CreateWindowExW(
          0, cls.Class, toUtf16(place.Text).c_str(),
          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | cls.Style, place.Left, place.Top, place.Width,
          place.Height, Window,
          reinterpret_cast<HMENU>(static_cast<INT_PTR>(FirstControlId + static_cast<int>(i))),
          Module, nullptr);
    }
    // The monitor the window landed on may differ from the system's DPI.
    const int systemDpi = Dpi;
    Dpi = DpiOf(Window);
    if (Dpi != systemDpi)
      SetWindowPos(Window, nullptr, 0, 0, Scaled(ClientWidth), Scaled(ClientHeight),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyDpi();
    // The picture lies under everything else.
    SetWindowPos(ControlWindow(TControl::imgBK), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(ControlWindow(TControl::Gauge1), PBM_SETRANGE32, 0, GaugeMaximum);
    SendMessageW(ControlWindow(TControl::Gauge1), PBM_SETPOS, 0, 0);
    // Keys typed while the button has the focus reach the window's handler
    // first, as everywhere else in the window.
    SetWindowSubclass(ControlWindow(TControl::btnCancel), ButtonProc, ButtonSubclassId,
                      reinterpret_cast<DWORD_PTR>(this));
  }

  // Font, pictures and places for Dpi; the window's own size is its caller's.
  void ApplyDpi() {
    ScaledArtwork.reset(Dpi == LayoutDpi ? nullptr : StretchedPicture(Artwork.get(), Dpi));
    BackgroundBrush.reset(CreatePatternBrush(Background()));
    // The controls let go of the old font before it is deleted.
    GdiObject<HFONT> font(CreateFontW(-Scaled(FontPixels), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                      FontCharset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                      FontFace.c_str()));
    PictureIcon.reset(static_cast<HICON>(LoadImageW(Module, MAKEINTRESOURCEW(IDI_MIREL_APP),
                                                    IMAGE_ICON, Scaled(17), Scaled(17), 0)));
    for (const TControlPlace &place : ControlLayout()) {
      HWND control = ControlWindow(place.Control);
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
      SetWindowPos(control, nullptr, Scaled(place.Left), Scaled(place.Top), Scaled(place.Width),
                   Scaled(place.Height), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Font = std::move(font);
    for (const TControlPlace &place : ControlLayout()) {
      if (place.Kind == TControlKind::Label)
        FitLabel(ControlWindow(place.Control));
    }
    InvalidateRect(Window, nullptr, TRUE);
  }

  void RegisterWindowClass() const {
    WNDCLASSEXW cls{};
    if (GetClassInfoExW(Module, WindowClassName, &cls))
      return;
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = Module;
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    cls.lpszClassName = WindowClassName;
    RegisterClassExW(&cls);
  }

  // A label takes the size of its text, as in the Qt window.
  void FitLabel(HWND label) const {
    const int length = GetWindowTextLengthW(label);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(label, text.data(), length + 1);
    WindowDC dc(label);
    HGDIOBJ old = SelectObject(dc.Get(), Font.get());
    SIZE extent{};
    GetTextExtentPoint32W(dc.Get(), text.c_str(), length, &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc.Get(), &metrics);
    SelectObject(dc.Get(), old);
    SetWindowPos(label, nullptr, 0, 0, extent.cx, metrics.tmHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(label, nullptr, TRUE);
  }

  void ForwardKey(WPARAM key) {
    TShiftState shift = 0;
    if (GetKeyState(VK_SHIFT) < 0)
      shift |= ssShift;
    if (GetKeyState(VK_MENU) < 0)
      shift |= ssAlt;
    if (GetKeyState(VK_CONTROL) < 0)
      shift |= ssCtrl;
    if (Controller != nullptr)
      Controller->FormKeyDown(static_cast<uint16_t>(key), shift);
  }

  void QueueActivation() {
    if (Activated || ActivationQueued)
      return;
    ActivationQueued = true;
    PostMessageW(Window, WM_MIREL_ACTIVATE, 0, 0);
  }

  // Every close ends here (or in WM_DESTROY): the controller hears of it
  // once, before the window goes, and then the owner.
  void Close() {
    if (Closing)
      return;
    Closing = true;
    TellClosed();
    if (Window != nullptr)
      DestroyWindow(Window);
  }

  void TellClosed() {
    if (Detached)
      return;
    if (Controller != nullptr)
      Controller->WindowClosed();
    if (OnClosed)
      OnClosed();
  }

  void DrawPicture(const DRAWITEMSTRUCT &item) const {
    HDC memory = CreateCompatibleDC(item.hDC);
    if (memory == nullptr)
      return;
    HGDIOBJ old = SelectObject(memory, Background());
    POINT origin{0, 0};
    MapWindowPoints(item.hwndItem, Window, &origin, 1);
    const RECT &r = item.rcItem;
    BitBlt(item.hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, origin.x + r.left,
           origin.y + r.top, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    if (item.hwndItem == ControlWindow(TControl::imgAppIcon) && PictureIcon)
      DrawIconEx(item.hDC, 0, 0, PictureIcon.get(), r.right - r.left, r.bottom - r.top, 0, nullptr,
                 DI_NORMAL);
  }

  LRESULT CtlColorStatic(HDC dc, HWND control) const {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, control == ControlWindow(TControl::lblCaption) ? CaptionColour : TextColour);
    // The brush's picture lines up with the window, not with the label.
    POINT origin{0, 0};
    MapWindowPoints(control, Window, &origin, 1);
    SetBrushOrgEx(dc, -origin.x, -origin.y, nullptr);
    return reinterpret_cast<LRESULT>(BackgroundBrush.get());
  }

  // window, not Window: a handler the controller runs may destroy the window
  // (Window is then null) before the default handling below.
  LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_ERASEBKGND:
      return 1; // the picture covers the whole window
    case WM_CTLCOLORSTATIC:
      return CtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_DRAWITEM: {
      const auto *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
      if (item->CtlType != ODT_STATIC)
        break;
      DrawPicture(*item);
      return TRUE;
    }
    case WM_NCHITTEST: {
      // The picture and the labels let presses through to the window: there
      // they move it, as dragging a caption would.
      const LRESULT hit = DefWindowProcW(window, message, wParam, lParam);
      return hit == HTCLIENT ? HTCAPTION : hit;
    }
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the size Windows proposes, and
      // everything inside drawn anew for it.
      Dpi = HIWORD(wParam);
      const auto *proposed = reinterpret_cast<const RECT *>(lParam);
      SetWindowPos(window, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                   proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyDpi();
      return 0;
    }
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION)
        return 0; // no maximizing by a double click on the picture
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // The button forwards its own keys.
      if (GetFocus() != ControlWindow(TControl::btnCancel))
        ForwardKey(wParam);
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == FirstControlId + static_cast<int>(TControl::btnCancel) &&
          HIWORD(wParam) == BN_CLICKED) {
        if (Controller != nullptr)
          Controller->btnCancelClick();
        return 0;
      }
      break;
    case WM_SHOWWINDOW:
      if (wParam != FALSE)
        QueueActivation();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE)
        QueueActivation();
      break;
    case WM_MIREL_ACTIVATE:
      ActivationQueued = false;
      if (!Activated && Controller != nullptr) {
        Activated = true;
        Controller->FormActivate();
      }
      return 0;
    case WM_TIMER:
      if (Controller == nullptr)
        return 0;
      if (wParam == MonitorTimerId)
        Controller->timerUpdateMonitorTimer();
      else if (wParam == AutoExitTimerId)
        Controller->timerAutoExitTimer();
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    case WM_DESTROY:
      // Destroyed without a close (its owner went, say): still told once.
      if (!Closing) {
        Closing = true;
        TellClosed();
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      Window = nullptr;
      Controls.fill(nullptr);
      break;
    default:
      break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto *self =
          static_cast<TImpl *>(reinterpret_cast<const CREATESTRUCTW *>(lParam)->lpCreateParams);
      self->Window = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto *self = reinterpret_cast<TImpl *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr)
      return DefWindowProcW(window, message, wParam, lParam);
    return self->Handle(window, message, wParam, lParam);
  }

  static LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR data) {
    auto *self = reinterpret_cast<TImpl *>(data);
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)
      self->ForwardKey(wParam);
    else if (message == WM_NCDESTROY)
      RemoveWindowSubclass(button, ButtonProc, id);
    return DefSubclassProc(button, message, wParam, lParam);
  }
};

TfMain::TfMain(IMainController &controller) : Impl_(std::make_unique<TImpl>(&controller)) {
  Impl_->Create();
}

TfMain::TfMain() : Impl_(std::make_unique<TImpl>(nullptr)) {
  Impl_->Create();
}

void TfMain::SetController(IMainController &controller) {
  Impl_->Controller = &controller;
}

void TfMain::SetOnClosed(std::function<void()> onClosed) {
  Impl_->OnClosed = std::move(onClosed);
}

TfMain::~TfMain() = default;

void TfMain::Show() {
  if (Impl_->Window == nullptr)
    return;
  ShowWindow(Impl_->Window, SW_SHOW);
  UpdateWindow(Impl_->Window);
}

void TfMain::SetTitle(const std::string &title) {
  if (Impl_->Window != nullptr)
    SetWindowTextW(Impl_->Window, toUtf16(title).c_str());
}

HWND__ *TfMain::Handle() const {
  return Impl_->Window;
}

HWND__ *TfMain::Control(TControl control) const {
  return Impl_->ControlWindow(control);
}

std::string TfMain::FontName() const {
  return toUtf8(Impl_->FontFace);
}

void TfMain::SetLabel(TLabel label, const std::string &text) {
  HWND control = Impl_->ControlWindow(ControlOf(label));
  if (control == nullptr)
    return;
  SetWindowTextW(control, toUtf16(text).c_str());
  Impl_->FitLabel(control);
}

void TfMain::SetGaugeRange(int maximum) {
  Impl_->GaugeMaximum = std::max(maximum, 1);
  Impl_->GaugeValue = std::clamp(Impl_->GaugeValue, 0, Impl_->GaugeMaximum);
  if (HWND gauge = Impl_->ControlWindow(TControl::Gauge1))
    SendMessageW(gauge, PBM_SETRANGE32, 0, Impl_->GaugeMaximum);
}

void TfMain::SetGaugeValue(int value) {
  Impl_->GaugeValue = std::clamp(value, 0, Impl_->GaugeMaximum);
  if (HWND gauge = Impl_->ControlWindow(TControl::Gauge1))
    SendMessageW(gauge, PBM_SETPOS, static_cast<WPARAM>(Impl_->GaugeValue), 0);
}

int TfMain::GaugeValue() const {
  return Impl_->GaugeValue;
}

int TfMain::GaugeMaximum() const {
  return Impl_->GaugeMaximum;
}

void TfMain::SetButtonText(const std::string &text) {
  if (HWND button = Impl_->ControlWindow(TControl::btnCancel))
    SetWindowTextW(button, toUtf16(text).c_str());
}

void TfMain::SetButtonEnabled(bool enabled) {
  Impl_->ButtonEnabled = enabled;
  HWND button = Impl_->ControlWindow(TControl::btnCancel);
  if (button == nullptr)
    return;
  // A disabled button loses the focus; the window keeps it, so keys still
  // arrive as plain key presses.
  if (!enabled && GetFocus() == button)
    SetFocus(Impl_->Window);
  EnableWindow(button, enabled ? TRUE : FALSE);
}

bool TfMain::ButtonEnabled() const {
  return Impl_->ButtonEnabled;
}

void TfMain::MessageBox(const std::string &text, const std::string &caption, TIcon icon) {
  MessageBoxW(Impl_->Window, toUtf16(text).c_str(), toUtf16(caption).c_str(),
              MB_OK | IconStyle(icon));
}

void TfMain::CloseWindow() {
  Impl_->Close();
}

void TfMain::HideWindow() {
  if (Impl_->Window != nullptr)
    ShowWindow(Impl_->Window, SW_HIDE);
}

void TfMain::Repaint() {
  if (Impl_->Window != nullptr)
    RedrawWindow(Impl_->Window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TfMain::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left for the message loop that owns the program's end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TfMain::StartMonitorTimer(int intervalMs) {
  if (Impl_->Window != nullptr)
    SetTimer(Impl_->Window, MonitorTimerId,
             static_cast<UINT>(std::max(intervalMs, static_cast<int>(USER_TIMER_MINIMUM))),
             nullptr);
}

void TfMain::StopMonitorTimer() {
  if (Impl_->Window != nullptr)
    KillTimer(Impl_->Window, MonitorTimerId);
}

void TfMain::StartAutoExitTimer() {
  if (Impl_->Window != nullptr)
    SetTimer(Impl_->Window, AutoExitTimerId, AutoExitPeriodMs, nullptr);
}

void TfMain::StopAutoExitTimer() {
  if (Impl_->Window != nullptr)
    KillTimer(Impl_->Window, AutoExitTimerId);
}

ConsoleViewFactory TfMain::ConsoleViews() const {
  // The engines' own console windows, shown and hidden in place.
  return consoleWindowFactory();
}

} // namespace mirel
