#include "PrivateFolder.h"

#include "platform/FileAt.h"

#include <utility>

namespace mirel {

// Owning the held folder is the same on every system; opening and checking it
// is in PrivateFolder_posix.cpp / PrivateFolder_win32.cpp.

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

} // namespace mirel
