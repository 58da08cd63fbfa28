/*
 * POSIX forms of the platform calls; a file's writability is probed with real opens.
 */
#include "Platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mirel {

std::vector<std::string> commandLineArguments(int argc, char **argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string writeProblem(const std::string &path, bool isFile) {
  if (!isFile)
    return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  bool made = true;
  // O_EXCL tells a new file from an existing one, so only a file made here is unlinked; an
  // existing one is opened without truncation.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0)
    return std::strerror(errno);
  ::close(fd);
  if (made)
    ::unlink(path.c_str());
  return {};
}

long processId() {
  return static_cast<long>(getpid());
}

} // namespace mirel
