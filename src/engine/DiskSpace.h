#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mirel {

// Whether the filesystem that would hold path has at least `needed` bytes
// free for the user. True without a look when a file already exists there;
// false when the space cannot be queried.
bool HasDiskSpace(const std::string &path, std::int64_t needed);

// Free bytes for the user on the filesystem of path's nearest existing
// folder; -1 when it cannot be queried.
std::int64_t FreeDiskSpace(const std::string &path);

// The primitives under them, one implementation per OS.

// path (UTF-8) as the system's path.
std::filesystem::path NativePath(const std::string &path);

// Whether something that is not a folder exists at path.
bool IsExistingNonFolder(const std::string &path);

// Free bytes for the user on the filesystem of the existing folder; -1 when
// they cannot be queried.
std::int64_t FolderFreeSpace(const std::filesystem::path &folder);

} // namespace mirel
