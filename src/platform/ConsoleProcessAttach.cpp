#include "ConsoleProcessAttach.h"

#include <vector>

namespace mirel {

namespace {

// Another process on the host's own console, to attach to again afterwards;
// 0 when the host has no console or holds it alone.
DWORD otherHolderOfOwnConsole() {
  std::vector<DWORD> ids(16);
  DWORD n = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  if (n > ids.size()) {
    ids.resize(n + 8);
    n = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  }
  if (n == 0 || n > ids.size())
    return 0;
  const DWORD self = GetCurrentProcessId();
  for (DWORD i = 0; i < n; ++i)
    if (ids[i] != self)
      return ids[i];
  return 0;
}

UniqueHandle openConsoleFile(const wchar_t *name) {
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

} // namespace

ConsoleProcessAttach::ConsoleProcessAttach(DWORD pid) {
  for (int i = 0; i < 3; ++i)
    std_[i] = GetStdHandle(StdIds[i]);
  returnTo_ = otherHolderOfOwnConsole();
  FreeConsole();
  attached_ = AttachConsole(pid) != 0;
}

ConsoleProcessAttach::~ConsoleProcessAttach() {
  // The console's files first: they belong to the attachment.
  input_.reset();
  output_.reset();
  FreeConsole();
  if (returnTo_ != 0)
    AttachConsole(returnTo_);
  // Attaching replaces the standard handles; pipes and files the host was
  // given must stay its own.
  for (int i = 0; i < 3; ++i)
    SetStdHandle(StdIds[i], std_[i]);
}

HANDLE ConsoleProcessAttach::input() {
  if (attached_ && !input_)
    input_ = openConsoleFile(L"CONIN$");
  return input_.get();
}

HANDLE ConsoleProcessAttach::output() {
  if (attached_ && !output_)
    output_ = openConsoleFile(L"CONOUT$");
  return output_.get();
}

} // namespace mirel
