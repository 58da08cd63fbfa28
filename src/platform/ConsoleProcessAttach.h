#pragma once

#include <memory>
#include <windows.h>

namespace mirel {

// Closes a kernel handle; empty is nullptr (failed opens are stored as that).
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The console of another process, attached for one look or one key. A process
// has at most one console, and the host must not stay tied to an engine's:
// the console goes again with this object. A host with a console of its own
// gets it back when another process still holds it (a GUI host has none), and
// its standard handles are put back as they were.
class ConsoleProcessAttach {
public:
  explicit ConsoleProcessAttach(DWORD pid);
  ~ConsoleProcessAttach();
  ConsoleProcessAttach(const ConsoleProcessAttach &) = delete;
  ConsoleProcessAttach &operator=(const ConsoleProcessAttach &) = delete;

  bool attached() const { return attached_; }
  // The console's input and active screen buffer, opened for this
  // attachment; nullptr when they cannot be.
  HANDLE input();
  HANDLE output();

private:
  static constexpr DWORD StdIds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

  bool attached_ = false;
  DWORD returnTo_ = 0;
  HANDLE std_[3] = {};
  UniqueHandle input_;
  UniqueHandle output_;
};

} // namespace mirel
