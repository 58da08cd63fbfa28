/*
 * Converts between UTF-8 and UTF-16 through the Win32 code-page calls. Each conversion makes two
 * calls: the first returns the length needed, and the second writes into a string of that size.
 */
#pragma once
// UTF-8 inside the programs, UTF-16 at the Windows API. Windows builds only.

#include <string>
#include <string_view>
#include <windows.h>

namespace mirel {

inline std::wstring toUtf16(std::string_view s) {
  // Empty input returns at once, because the conversion calls fail on a zero length.
  if (s.empty())
    return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string toUtf8(std::wstring_view w) {
  if (w.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

} // namespace mirel
