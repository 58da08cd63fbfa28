#include "FilePlacing.h"

#include "FileHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

namespace {

// Reads until the buffer is full or the file ends; -1 on a read error.
ssize_t ReadFull(int fd, char *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, const char *buf, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, buf, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    buf += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies in to out through this process, for two file systems the kernel
// cannot copy between. With O_DIRECT on out, whole aligned blocks go
// directly; the unaligned tail (or a file system that refuses the direct
// write) drops the flag and goes through the page cache.
bool CopyData(int in, int out, uint64_t &done, const std::function<void(uint64_t)> &progress) {
  constexpr size_t Chunk = 8 << 20;
  constexpr size_t Align = 4096;
  struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
  };
  const std::unique_ptr<char, FreeDeleter> buf(
      static_cast<char *>(std::aligned_alloc(Align, Chunk)));
  if (!buf)
    return false;
  // Straight to the disk where the file system allows it (not on tmpfs): a
  // setup file of a gigabyte written through the page cache, right after the
  // fetch wrote as much, runs into the kernel's dirty-page throttling.
  bool direct = fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_DIRECT) == 0;
  auto dropDirect = [&] {
    direct = false;
    return fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_DIRECT) == 0;
  };
  for (;;) {
    const ssize_t n = ReadFull(in, buf.get(), Chunk);
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    const auto size = static_cast<size_t>(n);
    done += size;
    if (direct && size % Align != 0 && !dropDirect())
      return false;
    if (direct) {
      const ssize_t w = write(out, buf.get(), size);
      if (w == n) {
        progress(done);
        continue;
      }
      // A short or refused direct write: finish the chunk the plain way.
      const size_t written = w > 0 ? static_cast<size_t>(w) : 0;
      if ((w < 0 && errno != EINVAL && errno != EINTR) || !dropDirect())
        return false;
      if (!WriteAll(out, buf.get() + written, size - written))
        return false;
      progress(done);
      continue;
    }
    if (!WriteAll(out, buf.get(), size))
      return false;
    progress(done);
  }
}

enum class TKernelCopy { Done, Unsupported, Failed };

// Copies in to out inside the kernel (copy_file_range): no pass through this
// process, and on one file system the fastest way short of a clone.
// Unsupported when the kernel cannot copy between these two files and
// nothing was written.
TKernelCopy CopyInKernel(int in, int out, uint64_t &done,
                         const std::function<void(uint64_t)> &progress) {
  bool copied = false;
  for (;;) {
    // Parts small enough to show the progress a few times a second.
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 16 << 20, 0);
    if (n == 0)
      return TKernelCopy::Done;
    if (n > 0) {
      copied = true;
      done += static_cast<uint64_t>(n);
      progress(done);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (!copied && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
      return TKernelCopy::Unsupported;
    return TKernelCopy::Failed;
  }
}

} // namespace

bool LinkFileAt(int fd, int dirFd, const std::string &name) {
  // Through the descriptor's entry in /proc, which needs no privilege;
  // AT_EMPTY_PATH, where /proc is missing, needs CAP_DAC_READ_SEARCH.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != ENOENT)
    return false;
  return linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0;
}

bool CopyFileData(int in, int out, const std::function<void(uint64_t)> &progress) {
  if (lseek(in, 0, SEEK_SET) != 0)
    return false;
  // A file system that shares blocks (btrfs, XFS) copies without moving
  // data; otherwise the kernel copies, and between file systems it cannot
  // copy across, this process does.
  struct stat st {};
  if (ioctl(out, FICLONE, in) == 0) {
    if (fstat(in, &st) == 0)
      progress(static_cast<uint64_t>(st.st_size));
    return true;
  }
  uint64_t done = 0;
  const TKernelCopy kernel = CopyInKernel(in, out, done, progress);
  return kernel == TKernelCopy::Done ||
         (kernel == TKernelCopy::Unsupported && CopyData(in, out, done, progress));
}

} // namespace mirel
