#include "TempFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

const char *const PathSeparator = "/";

namespace {

bool IsFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAbsoluteFolderName(const char *value) {
  return value != nullptr && value[0] == '/';
}

// Makes each missing folder of path (absolute) with mode 0700, as the
// cache folder's owner would.
void MakeFolders(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos)
      break;
  }
}

} // namespace

std::string GetTempFolder() {
  const char *tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0' && IsFolder(tmp))
    return WithPathSeparator(tmp);
  std::string cache;
  if (const char *xdg = std::getenv("XDG_CACHE_HOME"); IsAbsoluteFolderName(xdg)) {
    cache = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (!IsAbsoluteFolderName(home)) {
      const passwd *user = getpwuid(geteuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (IsAbsoluteFolderName(home))
      cache = std::string(home) + "/.cache";
  }
  if (!cache.empty()) {
    MakeFolders(cache);
    if (IsFolder(cache))
      return WithPathSeparator(cache);
  }
  // No home at all: the shared folder, where the private-folder rule of the
  // work folder still keeps other users out.
  return "/tmp/";
}

} // namespace mirel
