/*
 * POSIX primitives: paths pass through as given, stat tells a file from a folder, and statvfs
 * reports the free space.
 */
#include "DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace mirel {

std::filesystem::path NativePath(const std::string &path) {
  return std::filesystem::path(path);
}

bool IsExistingNonFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::int64_t FolderFreeSpace(const std::filesystem::path &folder) {
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0)
    return -1;
  // Blocks free to unprivileged users times the fragment size, clamped to INT64_MAX so the signed
  // result cannot turn negative.
  const auto avail = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
  return avail > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                            : static_cast<std::int64_t>(avail);
}

} // namespace mirel
