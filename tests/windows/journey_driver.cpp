// mirel-journey-driver: runs the Windows downloader as a user would and
// answers its message boxes.
//
//   mirel-journey-driver EXPECT SECONDS DOWNLOADER
//
// EXPECT is one of
//   complete     the downloader ends by itself with exit code 0 and shows no
//                message box (the setup program ran: the caller checks)
//   server_down  one message box comes: it is answered; the window's button
//                then reads "종료" and is pressed; the downloader ends with 0
//   second       a first downloader runs (and waits at its message box); a
//                second one, started then, ends with 0 and shows no window;
//                the first is then answered and closed
// Everything must happen within SECONDS. Prints each box it saw as
// "box: CAPTION | TEXT" and the exit codes; exit code 0 when the downloader
// behaved as expected, 1 when not, 2 on a usage or system error.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using mirel::toUtf16;
using mirel::toUtf8;

const std::string ServerDownText =
    "서버에 접속할 수 없습니다.\r\n프로그램을 종료하고 잠시 후에 다시 실행하세요.";

struct Process {
  PROCESS_INFORMATION Info{};
  ~Process() {
    if (Info.hProcess != nullptr) {
      // A downloader still running at the end has failed the case: end it.
      if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(Info.hProcess, 99);
      CloseHandle(Info.hProcess);
      CloseHandle(Info.hThread);
    }
  }
  bool Start(const std::wstring &program) {
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &Info) != 0;
  }
  bool Ended(DWORD waitMs) const {
    return WaitForSingleObject(Info.hProcess, waitMs) == WAIT_OBJECT_0;
  }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(Info.hProcess, &code);
    return code;
  }
};

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return toUtf8(name);
}

std::string TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return toUtf8(text);
}

// The visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD processId) {
  struct Search {
    DWORD Id;
    std::vector<HWND> Found;
  } search{processId, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto *s = reinterpret_cast<Search *>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->Id && IsWindowVisible(window))
          s->Found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

HWND MessageBoxOf(DWORD processId) {
  for (HWND window : WindowsOf(processId))
    if (ClassOf(window) == "#32770")
      return window;
  return nullptr;
}

// Reads a message box, prints it and presses its OK button.
std::pair<std::string, std::string> Answer(HWND box) {
  const std::string caption = TextOf(box);
  const std::string text = TextOf(GetDlgItem(box, 0xFFFF));
  std::printf("box: %s | %s\n", caption.c_str(), text.c_str());
  std::fflush(stdout);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return {caption, text};
}

// The push button of the downloader's window.
HWND ButtonOf(DWORD processId) {
  for (HWND window : WindowsOf(processId)) {
    if (ClassOf(window) == "#32770")
      continue;
    HWND found = nullptr;
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) -> BOOL {
          if (ClassOf(child) == "Button") {
            *reinterpret_cast<HWND *>(data) = child;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found != nullptr)
      return found;
  }
  return nullptr;
}

bool Fail(const char *what) {
  std::printf("FAILED: %s\n", what);
  return false;
}

// The downloader has ended, with exit code 0; otherwise says why (notYet when
// it still runs).
bool EndedWell(const Process &downloader, const char *notYet) {
  if (!downloader.Ended(0))
    return Fail(notYet);
  std::printf("exit: %lu\n", downloader.ExitCode());
  return downloader.ExitCode() == 0 || Fail("exit code not 0");
}

// Answers the server-down box of a running downloader, presses its "종료"
// button and waits for it to end with 0.
bool EndAtServerDown(const Process &downloader, ULONGLONG deadline) {
  const DWORD id = downloader.Info.dwProcessId;
  HWND box = nullptr;
  while (box == nullptr && GetTickCount64() < deadline && !downloader.Ended(100))
    box = MessageBoxOf(id);
  if (box == nullptr)
    return Fail("no message box came");
  const auto [caption, text] = Answer(box);
  if (caption != "경고" || text != ServerDownText)
    return Fail("the message box is not the server-down one");
  HWND button = nullptr;
  while (GetTickCount64() < deadline && !downloader.Ended(100)) {
    button = ButtonOf(id);
    if (button != nullptr && MessageBoxOf(id) == nullptr && TextOf(button) == "종료")
      break;
    button = nullptr;
  }
  if (button == nullptr)
    return Fail("the button never read 종료");
  PostMessageW(button, BM_CLICK, 0, 0);
  while (GetTickCount64() < deadline && !downloader.Ended(100)) {
  }
  return EndedWell(downloader, "the downloader did not end after its button");
}

bool RunComplete(const std::wstring &program, ULONGLONG deadline) {
  Process downloader;
  if (!downloader.Start(program))
    return Fail("cannot start the downloader");
  while (GetTickCount64() < deadline && !downloader.Ended(100)) {
    if (HWND box = MessageBoxOf(downloader.Info.dwProcessId)) {
      Answer(box);
      return Fail("a message box came");
    }
  }
  return EndedWell(downloader, "the downloader did not end in time");
}

bool RunServerDown(const std::wstring &program, ULONGLONG deadline) {
  Process downloader;
  if (!downloader.Start(program))
    return Fail("cannot start the downloader");
  return EndAtServerDown(downloader, deadline);
}

bool RunSecond(const std::wstring &program, ULONGLONG deadline) {
  Process first;
  if (!first.Start(program))
    return Fail("cannot start the first downloader");
  // The first one holds the product's mutex once its box is up.
  while (GetTickCount64() < deadline && MessageBoxOf(first.Info.dwProcessId) == nullptr &&
         !first.Ended(100)) {
  }
  if (first.Ended(0))
    return Fail("the first downloader ended early");
  Process second;
  if (!second.Start(program))
    return Fail("cannot start the second downloader");
  while (GetTickCount64() < deadline && !second.Ended(50)) {
    if (!WindowsOf(second.Info.dwProcessId).empty())
      return Fail("the second downloader showed a window");
  }
  if (!second.Ended(0))
    return Fail("the second downloader did not end");
  std::printf("second exit: %lu\n", second.ExitCode());
  if (second.ExitCode() != 0)
    return Fail("the second downloader's exit code is not 0");
  return EndAtServerDown(first, deadline);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mirel-journey-driver EXPECT SECONDS DOWNLOADER\n");
    return 2;
  }
  const std::string expect = toUtf8(argv[1]);
  const ULONGLONG deadline = GetTickCount64() + 1000ULL * _wtoi(argv[2]);
  const std::wstring program = argv[3];
  bool ok = false;
  if (expect == "complete")
    ok = RunComplete(program, deadline);
  else if (expect == "server_down")
    ok = RunServerDown(program, deadline);
  else if (expect == "second")
    ok = RunSecond(program, deadline);
  else {
    std::fprintf(stderr, "unknown expectation %s\n", expect.c_str());
    return 2;
  }
  std::printf("%s\n", ok ? "ok" : "not as expected");
  return ok ? 0 : 1;
}
