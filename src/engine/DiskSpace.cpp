#include "DiskSpace.h"

namespace mirel {

std::int64_t FreeDiskSpace(const std::string &path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::absolute(NativePath(path.empty() ? "." : path), ec);
  if (ec)
    return -1;
  // The nearest folder that exists: its filesystem is where the file would go.
  while (!fs::is_directory(folder, ec)) {
    if (!folder.has_relative_path())
      return -1;
    folder = folder.parent_path();
  }
  return FolderFreeSpace(folder);
}

bool HasDiskSpace(const std::string &path, std::int64_t needed) {
  if (!path.empty() && IsExistingNonFolder(path))
    return true;
  const std::int64_t free = FreeDiskSpace(path);
  if (free < 0)
    return false;
  return free >= needed;
}

} // namespace mirel
