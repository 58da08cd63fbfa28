#include "FileAt.h"

namespace mirel {

// What is the same on every system, on top of the primitives in
// FileAt_posix.cpp / FileAt_win32.cpp.

TFileIdentity IdentityOf(int fd) {
  TFileStatus status;
  if (fd < 0 || !StatFile(fd, status))
    return {};
  return status.Identity;
}

} // namespace mirel
