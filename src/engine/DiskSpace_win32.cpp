/*
 * Windows primitives: UTF-8 paths are widened to UTF-16 and handed to the wide-character file and
 * disk calls.
 */
#include "DiskSpace.h"

#include <windows.h>

#include "platform/Utf16_win32.h"

namespace mirel {

// From UTF-8, not the ANSI code page std::string paths would be read in.
std::filesystem::path NativePath(const std::string &path) {
  return std::filesystem::path(toUtf16(path));
}

bool IsExistingNonFolder(const std::string &path) {
  // A missing or unreadable path gives INVALID_FILE_ATTRIBUTES and counts as no file.
  const DWORD attributes = GetFileAttributesW(toUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::int64_t FolderFreeSpace(const std::filesystem::path &folder) {
  ULARGE_INTEGER avail{};
  // The first output counts the bytes available to this user, so disk quotas are respected.
  if (!GetDiskFreeSpaceExW(folder.c_str(), &avail, nullptr, nullptr))
    return -1;
  return avail.QuadPart > static_cast<unsigned long long>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(avail.QuadPart);
}

} // namespace mirel
