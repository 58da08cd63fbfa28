#pragma once

#include <cstdint>
#include <string>

namespace mirel {

// The named instance mutex, held for the life of the object; the system
// drops it when the process dies. On Windows it is the mutex itself, created
// initially owned under the name as given (the logon's local namespace).
// Elsewhere it is an exclusive, non-blocking flock on a lock file named after
// the mutex, in InstanceLockFolder().
class InstanceLock {
public:
  enum class Result { Acquired, AlreadyRunning, Failed };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

  // Only AlreadyRunning means another process holds the lock; a lock that
  // cannot be set up at all (Failed) lets start-up go on.
  Result Acquire(const std::string &mutexName);

private:
  // The lock file's descriptor, or on Windows the mutex's handle; -1: none.
  std::intptr_t Lock_ = -1;
};

// The lock files' folder outside Windows: $XDG_RUNTIME_DIR when it names a
// folder, else a per-user folder under /tmp ("/tmp/mirel-<uid>/", made
// private). With a trailing "/"; empty when no safe folder can be had.
std::string InstanceLockFolder();

} // namespace mirel
