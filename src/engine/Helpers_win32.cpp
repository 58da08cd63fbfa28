#include "Helpers.h"

#include <filesystem>
#include <windows.h>

#include "platform/Utf16_win32.h"

namespace mirel {

namespace {} // namespace

char LocaleDecimalSeparator() {
  static const char separator = [] {
    char sep = '.';
    wchar_t decimal[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8) == 2 &&
        decimal[0] > 0 && decimal[0] < 0x80)
      sep = static_cast<char>(decimal[0]);
    return sep;
  }();
  return separator;
}

std::int64_t FreeDiskSpace(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // From UTF-8, not the ANSI code page std::string paths would be read in.
  fs::path folder = fs::absolute(fs::path(path.empty() ? std::wstring(L".") : toUtf16(path)), ec);
  if (ec)
    return -1;
  // The nearest folder that exists: its volume is where the file would go.
  while (!fs::is_directory(folder, ec)) {
    if (!folder.has_relative_path())
      return -1;
    folder = folder.parent_path();
  }
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &avail, nullptr, nullptr))
    return -1;
  return avail.QuadPart > static_cast<unsigned long long>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(avail.QuadPart);
}

bool HasDiskSpace(const std::string &path, std::int64_t needed) {
  if (!path.empty()) {
    const DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return true;
  }
  const std::int64_t free = FreeDiskSpace(path);
  if (free < 0)
    return false;
  return free >= needed;
}

} // namespace mirel
