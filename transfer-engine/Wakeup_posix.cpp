/*
 * A nonblocking pipe does the waking on POSIX: notify() writes a byte, making the read end
 * readable, and drain() reads until it is empty.
 */
#include "Wakeup.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace mirel {

Wakeup::Wakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

Wakeup::~Wakeup() {
  ::close(readFd_);
  ::close(writeFd_);
}

void Wakeup::notify() const {
  char c = 1;
  // When the pipe is full the write fails, which changes nothing, since the read end is already
  // readable.
  [[maybe_unused]] auto n = ::write(writeFd_, &c, 1);
}

void Wakeup::drain() const {
  char buf[64];
  while (::read(readFd_, buf, sizeof buf) > 0) {
  }
}

} // namespace mirel
