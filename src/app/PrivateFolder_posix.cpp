/*
 * Opens and creates folders and files beneath a held folder descriptor without following symbolic
 * links, refusing a folder not owned by the effective user or writable by group or others. Open
 * starts from the working folder, OpenSub from the held descriptor after unlinking a link under
 * the name; both end in OpenAt, which sets Refused_ when something it did not just make blocks the
 * name. CreateFileAt clears a non-regular entry, then truncates an existing regular file or
 * creates a new one exclusively.
 */
#include "PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mirel {

namespace {

bool IsPrivate(const struct stat &st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ClearNameAt(int dirFd, const std::string &name) {
  struct stat st {};
  // A name that does not exist is already clear.
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  // Regular files are left for the caller to truncate, folders are refused, anything else is
  // unlinked.
  if (S_ISREG(st.st_mode))
    return true;
  if (S_ISDIR(st.st_mode))
    return false;
  return unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
}

} // namespace

TPrivateFolder TPrivateFolder::Open(const std::string &parentFolder, const std::string &name) {
  const std::string path = parentFolder + name;
  return OpenAt(AT_FDCWD, path, path);
}

TPrivateFolder TPrivateFolder::OpenSub(const std::string &name) const {
  if (Fd_ < 0)
    return {};
  struct stat st {};
  if (fstatat(Fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    unlinkat(Fd_, name.c_str(), 0);
  return OpenAt(Fd_, name, Path_ + name);
}

TPrivateFolder TPrivateFolder::Duplicate() const {
  TPrivateFolder copy;
  if (Fd_ >= 0) {
    // Path_ is copied only when the dup succeeds; the copy's Refused_ stays false.
    copy.Fd_ = fcntl(Fd_, F_DUPFD_CLOEXEC, 0);
    if (copy.Fd_ >= 0)
      copy.Path_ = Path_;
  }
  return copy;
}

TPrivateFolder TPrivateFolder::OpenAt(int dirFd, const std::string &name, const std::string &path) {
  TPrivateFolder folder;
  // Made by us with 0700, or found; in both cases what counts is what the
  // descriptor we then hold refers to.
  const bool made = mkdirat(dirFd, name.c_str(), 0700) == 0;
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link or a file under the name is somebody's doing.
    struct stat st {};
    folder.Refused_ = !made && fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return folder;
  }
  struct stat st {};
  // The checks run on the open descriptor, so a swap of the name after openat changes nothing.
  if (fstat(fd, &st) != 0 || !IsPrivate(st)) {
    close(fd);
    folder.Refused_ = true;
    return folder;
  }
  folder.Fd_ = fd;
  // The trailing slash lets OpenSub append a name directly.
  folder.Path_ = path + "/";
  return folder;
}

bool TPrivateFolder::ClearName(const std::string &name) const {
  return ClearNameAt(Fd_, name);
}

int TPrivateFolder::CreateFile(const std::string &name, mode_t mode) const {
  return CreateFileAt(Fd_, name, mode);
}

int CreateFileAt(int dirFd, const std::string &name, mode_t mode) {
  if (!ClearNameAt(dirFd, name))
    return -1;
  const int fd =
      openat(dirFd, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
      return fd;
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (errno != ENOENT)
    return -1;
  // O_EXCL fails if anything appeared under the name since the first attempt.
  return openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int TPrivateFolder::OpenFile(const std::string &name) const {
  const int fd = openat(Fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

} // namespace mirel
