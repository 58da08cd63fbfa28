#pragma once
// What the window checks read back from Win32 controls, and their message pump.

#include <string>
#include <windows.h>

namespace mirel::test {

// The control's text.
std::wstring TextOf(HWND window);
// The control's window class, "Static", "Button", ...
std::wstring ClassOf(HWND window);
// Where the control lies in its parent's client area.
RECT RectInParent(HWND child);
// The size a text takes in the font a control uses: width and line height.
SIZE TextSize(HWND control, const std::wstring &text);
// Handles the messages waiting for this thread.
void PumpOnce();

} // namespace mirel::test
