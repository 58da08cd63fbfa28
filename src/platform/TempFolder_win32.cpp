#include "TempFolder.h"

#include <windows.h>

#include "platform/Utf16_win32.h"

namespace mirel {

const char *const PathSeparator = "\\";

std::string GetTempFolder() {
  // GetTempPathW: %TMP%, %TEMP%, %USERPROFILE% or the Windows folder, the
  // first that is set; the size asked for includes the terminating zero.
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n > 0 && n <= MAX_PATH)
    return WithPathSeparator(toUtf8(std::wstring_view(buffer, n)));
  // Longer than MAX_PATH: asked again with the size it needs.
  if (n > MAX_PATH) {
    std::wstring path(n, L'\0');
    const DWORD m = GetTempPathW(n, path.data());
    if (m > 0 && m < n)
      return WithPathSeparator(toUtf8(std::wstring_view(path.data(), m)));
  }
  wchar_t windows[MAX_PATH];
  const UINT w = GetWindowsDirectoryW(windows, MAX_PATH);
  if (w > 0 && w < MAX_PATH)
    return WithPathSeparator(toUtf8(std::wstring_view(windows, w))) + "Temp\\";
  return "C:\\Windows\\Temp\\";
}

} // namespace mirel
