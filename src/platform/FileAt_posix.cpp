/*
 * Maps the folder-relative file calls onto the POSIX *at system calls, so each name is resolved
 * against a held folder descriptor. Every open sets O_CLOEXEC, and opens of a single name also set
 * O_NOFOLLOW, so a link there fails with ELOOP. StatusOf turns a struct stat into TFileStatus for
 * both StatFile and StatAt. Most failures leave errno exactly as the system call set it.
 */
#include "FileAt.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

// The shared constant is passed to openat and the other calls unchanged, so it must equal
// AT_FDCWD.
static_assert(CurrentFolder == AT_FDCWD);

namespace {

// Links, pipes, devices and sockets all fall to Other; StatAt does not follow links, so a link
// reads as Other.
TFileKind KindOf(const struct stat &st) {
  if (S_ISREG(st.st_mode))
    return TFileKind::File;
  if (S_ISDIR(st.st_mode))
    return TFileKind::Folder;
  return TFileKind::Other;
}

TFileStatus StatusOf(const struct stat &st) {
  TFileStatus status;
  status.Kind = KindOf(st);
  status.Size = static_cast<uint64_t>(st.st_size);
  status.Identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  status.Links = static_cast<uint32_t>(st.st_nlink);
  return status;
}

} // namespace

int OpenFileAt(int dirFd, const std::string &name, unsigned flags, mode_t mode) {
  // O_CLOEXEC keeps the descriptor out of child processes from the start.
  int how = O_NOFOLLOW | O_CLOEXEC;
  // Neither flag set means read only: flags 0 gives O_RDONLY, OpenWrite alone gives O_WRONLY.
  if ((flags & OpenRead) != 0 && (flags & OpenWrite) != 0)
    how |= O_RDWR;
  else if ((flags & OpenWrite) != 0)
    how |= O_WRONLY;
  else
    how |= O_RDONLY;
  if ((flags & OpenCreate) != 0)
    how |= O_CREAT;
  if ((flags & OpenExclusive) != 0)
    how |= O_EXCL;
  if ((flags & OpenTruncate) != 0)
    how |= O_TRUNC;
  if ((flags & OpenNonBlocking) != 0)
    how |= O_NONBLOCK;
  // openat reads mode only when O_CREAT is set, and the process umask is applied to it.
  return openat(dirFd, name.c_str(), how, mode);
}

int OpenFolder(const std::string &path) {
  // No O_NOFOLLOW: links along the path, the last one included, are followed.
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenFolderAt(int dirFd, const std::string &name) {
  // With O_NOFOLLOW and O_DIRECTORY, a link to a folder fails, as does any non-folder.
  return openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool CloseFile(int fd) {
  return close(fd) == 0;
}

int DuplicateFile(int fd) {
  // Duplicates to the lowest free descriptor and sets close-on-exec in one step.
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool SetBlocking(int fd) {
  // Clearing all status flags drops O_NONBLOCK; OpenFileAt sets no other changeable flag.
  return fcntl(fd, F_SETFL, 0) == 0;
}

bool StatFile(int fd, TFileStatus &status) {
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return false;
  status = StatusOf(st);
  return true;
}

bool StatAt(int dirFd, const std::string &name, TFileStatus &status) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target.
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  status = StatusOf(st);
  return true;
}

bool RemoveAt(int dirFd, const std::string &name) {
  return unlinkat(dirFd, name.c_str(), 0) == 0;
}

bool RemoveFolderAt(int dirFd, const std::string &name) {
  // AT_REMOVEDIR behaves as rmdir: a folder with entries is not removed.
  return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameAt(int dirFd, const std::string &from, const std::string &to) {
  return renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

int64_t ReadAt(int fd, void *buffer, size_t size, uint64_t offset) {
  // pread leaves the file offset untouched; EINTR comes back as -1 for the caller to retry.
  return pread(fd, buffer, size, static_cast<off_t>(offset));
}

bool WriteAt(int fd, const void *data, size_t size, uint64_t offset) {
  const char *bytes = static_cast<const char *>(data);
  // pwrite may write less than asked: 10000 bytes with 4096 written first leaves 5904 to write at
  // offset plus 4096.
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR)
      continue;
    // A zero-byte write with bytes left would loop forever, so it counts as failure.
    if (n <= 0)
      return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool TruncateFile(int fd, uint64_t size) {
  // The file is cut to size or extended with zero bytes; the file offset does not move.
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool FlushFile(int fd) {
  return fsync(fd) == 0;
}

bool SetFileMode(int fd, mode_t mode) {
  return fchmod(fd, mode) == 0;
}

bool NextDataAt(int fd, uint64_t offset, uint64_t &data) {
  // SEEK_DATA also moves the descriptor's file offset; at or past the end it fails with ENXIO.
  const off_t at = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (at < 0)
    return false;
  data = static_cast<uint64_t>(at);
  return true;
}

std::FILE *OpenStream(int fd) {
  // On failure fdopen leaves fd open, and the caller still owns it.
  return fdopen(fd, "rb");
}

std::string FolderPathOf(int dirFd) {
  // What the kernel has for the descriptor; a folder since removed reads
  // "... (deleted)", which is no path.
  const std::string link = "/proc/self/fd/" + std::to_string(dirFd);
  // readlink writes no terminating zero; a result that fills the whole buffer may be cut short, so
  // it is refused.
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/')
    return {};
  std::string path(buffer, static_cast<size_t>(n));
  struct stat st {};
  // A removed folder has a link count of 0; a descriptor on anything but a folder is refused too.
  if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_nlink == 0)
    return {};
  // The separator lets callers append a name: /work becomes /work/, and / stays as it is.
  if (path.back() != '/')
    path += '/';
  return path;
}

size_t FileNameStart(const std::string &path) {
  // Only '/' separates: a/b/c.txt gives 4, c.txt gives 0, dir/ gives 4.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace mirel
