// mirel-engine-host: starts mirel-engine in a console of its own, as the
// downloader will on Windows, and drives it as a person at that console would.
//
//   mirel-engine-host EXPECT SECONDS SCREEN ENGINE [ENGINE ARGUMENTS...]
//
// EXPECT is one of
//   status    a status title comes; "q" then ends the engine with exit code 0
//   complete  the title reaches "Seeding"; "q" then ends it with exit code 0
//   fatal     the fatal-error title comes and the engine waits; a key (not
//             "q") then ends it with a non-zero exit code
// SCREEN, when not empty, is text that must be on the engine's console by
// then (the reason of a fatal error, say). Everything must happen within
// SECONDS. Prints what it saw; exit code 0 when
// the engine behaved as expected, 1 when not, 2 on a usage or system error.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>
#include <windows.h>

#include "engine/EngineTitle.h"
#include "platform/CommandLineQuote.h"
#include "platform/Utf16_win32.h"

namespace {

const std::wstring FatalTitleW = mirel::toUtf16(mirel::engine_title::Fatal);

// The engine's console, attached for one look or one key at a time: a
// process has at most one console, and ours must not stay tied to it.
class EngineConsole {
public:
  explicit EngineConsole(DWORD pid) : pid_(pid) {}

  // The title, or nothing when the console cannot be reached yet.
  bool title(std::wstring &out) {
    if (!attach())
      return false;
    wchar_t buf[1024] = {};
    DWORD n = GetConsoleTitleW(buf, 1024);
    FreeConsole();
    out.assign(buf, n);
    return true;
  }

  // The text of the whole screen buffer, rows joined by spaces.
  bool screen(std::wstring &out) {
    if (!attach())
      return false;
    HANDLE con =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    bool ok = false;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (con != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(con, &info)) {
      const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
      std::wstring text(cells, L' ');
      DWORD read = 0;
      ok = ReadConsoleOutputCharacterW(con, text.data(), cells, COORD{0, 0}, &read) != 0;
      text.resize(read);
      // Join the rows, and runs of blanks with them, into single spaces.
      out.clear();
      for (wchar_t c : text) {
        if (c == L' ' && !out.empty() && out.back() == L' ')
          continue;
        out += c;
      }
    }
    if (con != INVALID_HANDLE_VALUE)
      CloseHandle(con);
    FreeConsole();
    return ok;
  }

  // Types one character: a key press and its release.
  bool type(wchar_t c) {
    if (!attach())
      return false;
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    bool ok = false;
    if (in != INVALID_HANDLE_VALUE) {
      INPUT_RECORD rec[2] = {};
      for (int i = 0; i < 2; ++i) {
        rec[i].EventType = KEY_EVENT;
        rec[i].Event.KeyEvent.bKeyDown = i == 0;
        rec[i].Event.KeyEvent.wRepeatCount = 1;
        rec[i].Event.KeyEvent.wVirtualKeyCode = static_cast<WORD>(VkKeyScanW(c) & 0xff);
        rec[i].Event.KeyEvent.uChar.UnicodeChar = c;
      }
      DWORD written = 0;
      ok = WriteConsoleInputW(in, rec, 2, &written) && written == 2;
      CloseHandle(in);
    }
    FreeConsole();
    return ok;
  }

private:
  bool attach() {
    FreeConsole();
    return AttachConsole(pid_) != 0;
  }
  DWORD pid_;
};

bool isStatusTitle(const std::wstring &t) {
  // "<percent> Up: <x> MB @ <x> kB/s Down: <x> MB @ <x> kB/s | <activity>"
  wchar_t pct[32], up[32], upRate[32], down[32], downRate[32];
  wchar_t activity[128];
  return std::swscanf(t.c_str(),
                      L"%31ls Up: %31ls MB @ %31ls kB/s Down: %31ls MB @ %31ls kB/s | %127l[^\n]",
                      pct, up, upRate, down, downRate, activity) == 6;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: mirel-engine-host status|complete|fatal SECONDS ENGINE [ARGS...]\n");
    return 2;
  }
  const std::wstring expect = argv[1];
  if (expect != L"status" && expect != L"complete" && expect != L"fatal") {
    std::fprintf(stderr, "unknown expectation %s\n", mirel::toUtf8(expect).c_str());
    return 2;
  }
  const DWORD limitMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10) * 1000);

  const std::wstring screenText = argv[3];
  const wchar_t *engine = argv[4];
  std::wstring cmd = mirel::QuoteCommandLineArgument(engine);
  for (int i = 5; i < argc; ++i)
    cmd += L" " + mirel::QuoteCommandLineArgument(argv[i]);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(engine, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", mirel::toUtf8(engine).c_str(),
                 GetLastError());
    return 2;
  }
  CloseHandle(pi.hThread);
  EngineConsole console(pi.dwProcessId);

  const ULONGLONG start = GetTickCount64();
  auto elapsed = [&] { return static_cast<DWORD>(GetTickCount64() - start); };
  auto finish = [&](bool ok, const char *what, const std::wstring &title) {
    std::printf("%s: %s (last title \"%s\")\n", ok ? "ok" : "FAILED", what,
                mirel::toUtf8(title).c_str());
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi.hProcess, 99);
      WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hProcess);
    return ok ? 0 : 1;
  };

  // Look at the title until it shows what is expected, the engine ends, or
  // time runs out.
  std::wstring title;
  bool reached = false;
  while (elapsed() < limitMs) {
    std::wstring t;
    if (console.title(t))
      title = t;
    if (expect == L"fatal")
      reached = title == FatalTitleW;
    else if (expect == L"status")
      reached = isStatusTitle(title);
    else
      reached = isStatusTitle(title) && title.find(L"| Seeding") != std::wstring::npos;
    if (reached)
      break;
    if (WaitForSingleObject(pi.hProcess, 200) == WAIT_OBJECT_0)
      break;
  }
  std::printf("title: %s\n", mirel::toUtf8(title).c_str());
  if (reached)
    std::printf("reached after %lu ms\n", static_cast<unsigned long>(elapsed()));
  if (!reached)
    return finish(false,
                  WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0
                      ? "the engine ended before the expected title"
                      : "the expected title did not come in time",
                  title);

  if (!screenText.empty()) {
    // Console output may trail the title a little.
    std::wstring text;
    bool found = false;
    for (int i = 0; i < 25 && !found; ++i) {
      found = console.screen(text) && text.find(screenText) != std::wstring::npos;
      if (!found)
        Sleep(200);
    }
    if (!found) {
      std::printf("screen: %s\n", mirel::toUtf8(text).c_str());
      return finish(false, "the expected text is not on the console", title);
    }
    std::printf("screen shows: %s\n", mirel::toUtf8(screenText).c_str());
  }
  if (expect == L"fatal") {
    // It waits for a key rather than closing its window at once.
    if (WaitForSingleObject(pi.hProcess, 1500) != WAIT_TIMEOUT)
      return finish(false, "the engine did not wait for a key", title);
  }
  if (!console.type(expect == L"fatal" ? L'x' : L'q'))
    return finish(false, "cannot type into the engine's console", title);

  DWORD left = limitMs > elapsed() ? limitMs - elapsed() : 0;
  if (WaitForSingleObject(pi.hProcess, left + 10000) != WAIT_OBJECT_0)
    return finish(false, "the engine did not end after the key", title);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  std::printf("exit code: %lu\n", code);
  const bool codeOk = expect == L"fatal" ? code != 0 : code == 0;
  return finish(codeOk, codeOk ? "as expected" : "wrong exit code", title);
}
