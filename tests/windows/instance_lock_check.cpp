// mirel-instance-lock-check: the Windows instance lock (a named mutex) as the
// downloader takes it at start-up, across processes.
//
//   mirel-instance-lock-check [GTEST FLAGS]  runs the tests
//   mirel-instance-lock-check try NAME       takes the lock once and reports: exit
//                                            code 0 acquired, 1 already running, 2 failed
#include "app/Identity.h"
#include "platform/InstanceLock.h"

#include <gtest/gtest.h>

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

// A name of this process's own, so that no other run holds it.
std::string lockName(const std::string &stem) {
  return stem + std::to_string(GetCurrentProcessId());
}

TEST(InstanceLock, AHeldNameIsRefusedHereAndInAnotherProcess) {
  const std::string name = lockName(mirel::InstanceMutexPrefix + "check");
  InstanceLock first;
  EXPECT_EQ(first.Acquire(name), InstanceLock::Result::Acquired) << "the first holder acquires";
  InstanceLock second;
  EXPECT_EQ(second.Acquire(name), InstanceLock::Result::AlreadyRunning)
      << "a second holder in the same process is refused";
  EXPECT_EQ(tryInChild(name), 1) << "another process is told that one is already running";
  EXPECT_EQ(tryInChild(name + "_other"), 0) << "another name is not blocked";
}

TEST(InstanceLock, ANameOutsideAsciiIsALockToo) {
  const std::string korean = lockName("미렐_");
  InstanceLock hangul;
  EXPECT_EQ(hangul.Acquire(korean), InstanceLock::Result::Acquired);
  EXPECT_EQ(tryInChild(korean), 1) << "refused to another process under the same name";
  EXPECT_EQ(tryInChild(lockName("미렐_other")), 0) << "but not under another name outside ASCII";
}

TEST(InstanceLock, OnceTheHolderIsGoneTheNextProcessAcquires) {
  const std::string name = lockName(mirel::InstanceMutexPrefix + "gone");
  {
    InstanceLock holder;
    ASSERT_EQ(holder.Acquire(name), InstanceLock::Result::Acquired);
    ASSERT_EQ(tryInChild(name), 1);
  }
  EXPECT_EQ(tryInChild(name), 0);
}

TEST(InstanceLock, AnEmptyNameCannotBeALock) {
  // Start-up goes on without one.
  InstanceLock empty;
  EXPECT_EQ(empty.Acquire(""), InstanceLock::Result::Failed);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"try") {
    InstanceLock lock;
    return codeOf(lock.Acquire(mirel::toUtf8(argv[2])));
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
