#pragma once

#include "platform/FileAt.h"

namespace mirel {

// An owned file descriptor, closed when the object goes away.
class FileHandle {
public:
  explicit FileHandle(int fd = -1) : Fd(fd) {}
  ~FileHandle() {
    if (Fd >= 0)
      CloseFile(Fd);
  }
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;
  // Closes now; false when the last writes did not reach the file.
  bool Close() {
    const int fd = Fd;
    Fd = -1;
    return fd >= 0 && CloseFile(fd);
  }
  int Fd;
};

} // namespace mirel
