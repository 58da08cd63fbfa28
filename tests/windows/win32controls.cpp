/*
 * Reads back a Win32 control's text, class, placement in its parent and measured text size, and
 * drains the calling thread's message queue. The functions keep no state between calls.
 */
#include "win32controls.h"

namespace mirel::test {

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // The buffer has one extra slot for the terminating null that GetWindowTextW writes. The resize
  // drops that slot, so an empty control gives an empty string.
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
  // Both corners are passed as two POINTs, so one call converts the screen rectangle into the
  // parent's client coordinates.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT *>(&r), 2);
  return r;
}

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

} // namespace mirel::test
