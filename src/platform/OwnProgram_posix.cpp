/*
 * Reads the program's path from /proc/self/exe and splits it after the last '/'; when unreadable,
 * it yields "./" and no name.
 */
#include "OwnProgram.h"

#include <climits>
#include <unistd.h>

namespace mirel {

TOwnProgram OwnProgram() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  const size_t slash = path.rfind('/');
  return {path.empty() ? "./" : path.substr(0, slash + 1), path.substr(slash + 1)};
}

} // namespace mirel
