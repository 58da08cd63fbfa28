/*
 * Opens a regular file read-only for TFileStream, records its size and allocates its read buffer,
 * then serves positioned reads with pread, so no shared file offset has to be tracked; the
 * buffering itself lives in Streams.cpp.
 */
#include "metainfo/Streams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

TFileStream::TFileStream(const std::string &path) {
  // Non-blocking so that a FIFO cannot stall the open; regular files ignore it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw EStreamError("Cannot open file \"" + path + "\": " + std::strerror(errno));
  struct stat st {};
  // If fstat fails, st stays zeroed, so S_ISDIR is false and the message says not a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    throw EStreamError("Cannot open file \"" + path + "\": " + why);
  }
  File = fd;
  FileSize = st.st_size;
  Buffer = std::make_unique<unsigned char[]>(BufferSize);
}

TFileStream::~TFileStream() {
  if (File >= 0)
    ::close(static_cast<int>(File));
}

std::size_t TFileStream::ReadAt(void *out, std::size_t count, std::int64_t offset) {
  // Retries only on EINTR; a short count, or 0 at end of file, goes back to the caller as it is.
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(File), out, count, offset);
    if (n >= 0)
      return static_cast<std::size_t>(n);
    if (errno != EINTR)
      throw EStreamError(std::string("Cannot read file: ") + std::strerror(errno));
  }
}

} // namespace mirel
