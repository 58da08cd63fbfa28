/*
 * Gets the program's path with GetModuleFileNameW, growing the buffer while the result fills it,
 * and splits the path after the last '\\' or '/'.
 */
#include "OwnProgram.h"

#include "Utf16_win32.h"

#include <windows.h>

namespace mirel {

namespace {

// Empty when it cannot be read.
std::string OwnPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return {};
    // A result of n equal to the buffer's size means the path was cut, so the buffer doubles; it
    // gives up once a buffer of 32768 or more was too small.
    if (n < buffer.size())
      return toUtf8(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

} // namespace

TOwnProgram OwnProgram() {
  const std::string path = OwnPath();
  const size_t slash = path.find_last_of("\\/");
  return {slash == std::string::npos ? ".\\" : path.substr(0, slash + 1), path.substr(slash + 1)};
}

} // namespace mirel
