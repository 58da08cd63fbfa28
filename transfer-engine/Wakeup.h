#pragma once

namespace mirel {

// Wakes the main loop from another thread: notify() from any thread, and the
// main loop's Terminal::wait() returns with extraReady. drain() clears it
// before the waiting work is picked up, so a notify() after that is not lost.
class Wakeup {
public:
  Wakeup(); // throws std::system_error when the system has no resources
  ~Wakeup();
  Wakeup(const Wakeup &) = delete;
  Wakeup &operator=(const Wakeup &) = delete;

  void notify() const;
  void drain() const;

  // What the platform waits on: a file descriptor on POSIX, a HANDLE on Windows.
  void *nativeHandle() const { return handle_; }
  int nativeFd() const { return readFd_; }

private:
  void *handle_ = nullptr;
  int readFd_ = -1;
  int writeFd_ = -1;
};

} // namespace mirel
