/*
 * Keeps one instance by creating a named mutex owned from the start. Acquire turns the UTF-8 name
 * into UTF-16, and a create that succeeds with ERROR_ALREADY_EXISTS means another process holds
 * the name. The handle lives in Lock_ as an integer until the destructor closes it.
 */
#include "InstanceLock.h"

#include <windows.h>

namespace mirel {

namespace {

HANDLE MutexOf(std::intptr_t lock) {
  return reinterpret_cast<HANDLE>(lock);
}

} // namespace

InstanceLock::~InstanceLock() {
  if (Lock_ != -1)
    CloseHandle(MutexOf(Lock_));
}

InstanceLock::Result InstanceLock::Acquire(const std::string &mutexName) {
  // The name as UTF-16, with its terminating zero.
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, mutexName.c_str(), -1, nullptr, 0);
  // The length counts the terminating zero: 1 is an empty name, and 0 is invalid UTF-8.
  if (length <= 1)
    return Result::Failed;
  std::wstring name(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, mutexName.c_str(), -1, name.data(), length);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  if (mutex == nullptr)
    return Result::Failed; // start-up goes on
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return Result::AlreadyRunning;
  }
  if (Lock_ != -1)
    CloseHandle(MutexOf(Lock_));
  Lock_ = reinterpret_cast<std::intptr_t>(mutex);
  return Result::Acquired;
}

} // namespace mirel
