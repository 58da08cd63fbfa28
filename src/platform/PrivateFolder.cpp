#include "PrivateFolder.h"

#include "platform/FileAt.h"

#include <cerrno>
#include <utility>

namespace mirel {

// What is the same on every system, on top of the file layer
// (platform/FileAt.h) and the primitives in PrivateFolder_posix.cpp /
// PrivateFolder_win32.cpp: making and judging the folder, and the link
// under a name.

namespace {

bool ClearNameAt(int dirFd, const std::string &name) {
  TFileStatus st;
  if (!StatAt(dirFd, name, st))
    return errno == ENOENT;
  if (st.Kind == TFileKind::File)
    return true;
  if (st.Kind == TFileKind::Folder)
    return false;
  return RemoveAt(dirFd, name) || errno == ENOENT;
}

} // namespace

TPrivateFolder::~TPrivateFolder() {
  if (Fd_ >= 0)
    CloseFile(Fd_);
}

TPrivateFolder::TPrivateFolder(TPrivateFolder &&other) noexcept
    : Fd_(std::exchange(other.Fd_, -1)), Refused_(other.Refused_), Path_(std::move(other.Path_)) {}

TPrivateFolder &TPrivateFolder::operator=(TPrivateFolder &&other) noexcept {
  if (this != &other) {
    if (Fd_ >= 0)
      CloseFile(Fd_);
    Fd_ = std::exchange(other.Fd_, -1);
    Refused_ = other.Refused_;
    Path_ = std::move(other.Path_);
  }
  return *this;
}

TPrivateFolder TPrivateFolder::OpenSub(const std::string &name) const {
  if (Fd_ < 0)
    return {};
  if (IsLinkAt(Fd_, name))
    RemoveAt(Fd_, name);
  return OpenAt(Fd_, name, Path_ + name);
}

TPrivateFolder TPrivateFolder::Duplicate() const {
  TPrivateFolder copy;
  if (Fd_ >= 0) {
    copy.Fd_ = DuplicateFile(Fd_);
    if (copy.Fd_ >= 0)
      copy.Path_ = Path_;
  }
  return copy;
}

TPrivateFolder TPrivateFolder::OpenAt(int dirFd, const std::string &name, const std::string &path) {
  TPrivateFolder folder;
  // Made by us, private, or found; in both cases what counts is what the
  // descriptor we then hold refers to.
  const bool made = MakeFolderAt(dirFd, name);
  const int fd = OpenFolderAt(dirFd, name);
  if (fd < 0) {
    // A link, a junction or a file under the name is somebody's doing.
    TFileStatus st;
    folder.Refused_ = !made && StatAt(dirFd, name, st);
    return folder;
  }
  if (!IsPrivate(fd)) {
    CloseFile(fd);
    folder.Refused_ = true;
    return folder;
  }
  folder.Fd_ = fd;
  folder.Path_ = path + Separator;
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
  // An existing plain file is emptied in place (a running program's file
  // cannot be opened for writing, nor replaced on Windows); a link is
  // refused by the open itself, and a pipe does not block it.
  const int fd = OpenFileAt(dirFd, name, OpenWrite | OpenTruncate | OpenNonBlocking);
  if (fd >= 0) {
    TFileStatus st;
    if (StatFile(fd, st) && st.Kind == TFileKind::File && SetBlocking(fd))
      return fd;
    CloseFile(fd);
    errno = EINVAL;
    return -1;
  }
  if (errno != ENOENT)
    return -1;
  return OpenFileAt(dirFd, name, OpenWrite | OpenCreate | OpenExclusive, mode);
}

int TPrivateFolder::OpenFile(const std::string &name) const {
  const int fd = OpenFileAt(Fd_, name, OpenRead | OpenNonBlocking);
  if (fd < 0)
    return -1;
  TFileStatus st;
  if (!StatFile(fd, st) || st.Kind != TFileKind::File || !SetBlocking(fd)) {
    CloseFile(fd);
    return -1;
  }
  return fd;
}

} // namespace mirel
