// The private folder's primitives on POSIX: made with mode 0700; an existing
// one is judged by what the descriptor we hold refers to.
#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

const char TPrivateFolder::Separator = '/';

TPrivateFolder TPrivateFolder::Open(const std::string &parentFolder, const std::string &name) {
  const std::string path = parentFolder + name;
  return OpenAt(AT_FDCWD, path, path);
}

bool TPrivateFolder::MakeFolderAt(int dirFd, const std::string &name) {
  return mkdirat(dirFd, name.c_str(), 0700) == 0;
}

bool TPrivateFolder::IsPrivate(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TPrivateFolder::IsLinkAt(int dirFd, const std::string &name) {
  struct stat st {};
  return fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

} // namespace mirel
