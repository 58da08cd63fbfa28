// mirel-instance-lock-check: the Windows instance lock (a named mutex) as the
// downloader takes it at start-up, across processes.
//
//   mirel-instance-lock-check           runs the checks; exit code 0 when all pass
//   mirel-instance-lock-check try NAME  takes the lock once and reports: exit
//                                       code 0 acquired, 1 already running, 2 failed
#include "platform/InstanceLock.h"

#include <cstdio>
#include <string>
#include <windows.h>

#include "platform/Utf16_win32.h"

namespace {

using mirel::InstanceLock;

int codeOf(InstanceLock::Result result) {
  switch (result) {
  case InstanceLock::Result::Acquired:
    return 0;
  case InstanceLock::Result::AlreadyRunning:
    return 1;
  case InstanceLock::Result::Failed:
    break;
  }
  return 2;
}

// This program again, in another process: "try NAME". Its exit code, or -1.
int tryInChild(const std::string &name) {
  wchar_t self[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
    return -1;
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" try \"" + mirel::toUtf16(name) + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

int failures = 0;

void expect(bool ok, const char *what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  failures += ok ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"try") {
    InstanceLock lock;
    return codeOf(lock.Acquire(mirel::toUtf8(argv[2])));
  }
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string name = "15fab0e9-9dd5-4600-9184-b839343ec1db_P3_check" + pid;
  const std::string korean = "미렐_" + pid;
  {
    InstanceLock first;
    expect(first.Acquire(name) == InstanceLock::Result::Acquired, "the first holder acquires");
    InstanceLock second;
    expect(second.Acquire(name) == InstanceLock::Result::AlreadyRunning,
           "a second holder in the same process is refused");
    expect(tryInChild(name) == 1, "another process is told that one is already running");
    expect(tryInChild(name + "_other") == 0, "another name is not blocked");

    InstanceLock hangul;
    expect(hangul.Acquire(korean) == InstanceLock::Result::Acquired,
           "a name outside ASCII is acquired");
    expect(tryInChild(korean) == 1, "and refused to another process under the same name");
    expect(tryInChild("미렐_other" + pid) == 0, "but not under another name outside ASCII");
  }
  expect(tryInChild(name) == 0, "once the holder is gone, the next process acquires");

  InstanceLock empty;
  expect(empty.Acquire("") == InstanceLock::Result::Failed,
         "an empty name cannot be a lock (start-up goes on)");
  return failures == 0 ? 0 : 1;
}
