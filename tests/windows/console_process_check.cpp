// mirel-console-process-check: mirel::ConsoleProcess on Windows, with real
// child processes in real consoles: the engine itself, and this program in
// the roles of a small console program and of a host.
//
//   mirel-console-process-check [GTEST FLAGS] ENGINE   runs the tests
//   mirel-console-process-check child TITLE...
//        a console program: prints its console window, then for each key
//        pressed "key <char> vk <code> state <flags>"; "t" sets the next
//        TITLE, "q" ends it with exit code 0
//   mirel-console-process-check stubborn [alone]
//        takes no key and never ends by itself (60 s at most); without
//        "alone" it first starts another of its kind in its console and
//        prints "grandchild <pid>"
//   mirel-console-process-check host FILE
//        hosts a stubborn program, writes "<its pid> <grandchild pid>" to
//        FILE and waits (60 s at most) to be killed
//   mirel-console-process-check console-host FILE
//        a host that is a console program, run from a command prompt: hosts
//        a child, then writes to FILE what worked, as "name 0|1" lines
#include "platform/ConsoleProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <windows.h>

#include <shellapi.h>

#include "engine/EngineTitle.h"
#include "platform/CommandLineQuote.h"
#include "platform/Utf16_win32.h"
#include "waitfor.h"

namespace {

using mirel::ConsoleProcess;
using namespace std::chrono_literals;

constexpr DWORD StubbornLifeMs = 60000;

// Polls `done` every 50 ms until it returns true or `limit` (15 s unless given) runs out, and
// returns whether it became true, so callers can either check the result or just wait.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 15s) {
  return mirel::test::waitFor(done, limit, 50ms);
}

// This program's own path as UTF-8, used to start it again in its child, stubborn and console-host
// roles.
std::string selfPath() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return mirel::toUtf8(self);
}

// True if any line of the console's screen contains `text` anywhere, so a mark is found even with
// other output before it on the line.
bool screenHas(const ConsoleProcess &console, const std::string &text) {
  for (const auto &line : console.screen())
    if (line.find(text) != std::string::npos)
      return true;
  return false;
}

// The number after "prefix" on the console's screen, or 0.
unsigned long long numberAfter(const ConsoleProcess &console, const std::string &prefix) {
  // Takes the first screen line holding `prefix`; strtoull with base 0 reads "0x1a2b" as
  // hexadecimal and "4242" as decimal, which is why the child prints its window with a 0x prefix.
  // Callers poll until the result is non-zero.
  for (const auto &line : console.screen())
    if (auto at = line.find(prefix); at != std::string::npos)
      return std::strtoull(line.c_str() + at + prefix.size(), nullptr, 0);
  return 0;
}

// A process that has ended, or was never there.
bool processGone(DWORD pid, DWORD waitMs = 0) {
  // A failed OpenProcess counts as gone, which covers a pid that never existed or was 0; with
  // waitMs 0 this only checks, without waiting.
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h)
    return true;
  const bool gone = WaitForSingleObject(h, waitMs) == WAIT_OBJECT_0;
  CloseHandle(h);
  return gone;
}

// Cleanup of last resort: ends the process with code 99 and waits up to 5 s for it.
void endProcess(DWORD pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    TerminateProcess(h, 99);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
  }
}

// GetConsoleProcessList lists the processes attached to this program's console and returns 0 when
// there is none, so without a console every pid gives false; the loop never reads past the 64
// slots.
bool ownConsoleHas(DWORD pid) {
  DWORD ids[64] = {};
  const DWORD n = GetConsoleProcessList(ids, 64);
  for (DWORD i = 0; i < n && i < 64; ++i)
    if (ids[i] == pid)
      return true;
  return false;
}

// --- the roles this program plays as a child

int childMain(int argc, wchar_t **argv) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // Mode 0 also turns off processed input, so Ctrl+C would arrive as a key record here rather than
  // as a signal.
  SetConsoleMode(in, 0); // each key as it comes
  // The window handle is printed with 0x so numberAfter reads it back; the show-and-hide test
  // turns it into an HWND.
  std::printf(
      "child ready, window 0x%llx\n",
      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(GetConsoleWindow())));
  std::fflush(stdout);
  // argv[0] is the program and argv[1] is "child", so titles start at argv[2]; "title N set"
  // prints next - 1, giving 1 for the first title.
  int next = 2;
  for (;;) {
    INPUT_RECORD rec[16];
    DWORD n = 0;
    if (!ReadConsoleInputW(in, rec, 16, &n))
      return 4;
    for (DWORD i = 0; i < n; ++i) {
      // Only key-down records count, so each typed character gives one line; key-up, mouse, focus
      // and resize records are skipped.
      if (rec[i].EventType != KEY_EVENT || !rec[i].Event.KeyEvent.bKeyDown)
        continue;
      const KEY_EVENT_RECORD &key = rec[i].Event.KeyEvent;
      const wchar_t c = key.uChar.UnicodeChar;
      // The character is printed as its number: typing "a" gives "key 97 vk 65 state 0", the line
      // the key test waits for.
      std::printf("key %u vk %u state %lu\n", static_cast<unsigned>(c),
                  static_cast<unsigned>(key.wVirtualKeyCode), key.dwControlKeyState);
      std::fflush(stdout);
      if (c == L'q')
        return 0;
      // Once all titles are used, "t" is only echoed as a key and sets nothing.
      if (c == L't' && next < argc) {
        SetConsoleTitleW(argv[next]);
        std::printf("title %d set\n", next - 1);
        ++next;
        std::fflush(stdout);
      }
    }
  }
}

int stubbornMain(bool alone) {
  // Passing null with TRUE makes this process ignore Ctrl+C.
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (!alone) {
    std::wstring self = mirel::toUtf16(selfPath());
    std::wstring cmd = L"\"" + self + L"\" stubborn alone";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Started without CREATE_NEW_CONSOLE, the grandchild shares this console; only its pid is
    // needed, so both handles are closed at once.
    if (CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi)) {
      std::printf("grandchild %lu\n", pi.dwProcessId);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  // The one it started stays silent: two writers on one console interleave.
  if (!alone) {
    std::printf("stubborn ready\n");
    std::fflush(stdout);
  }
  // Without a signal or kill it ends by itself after StubbornLifeMs, with exit code 5.
  Sleep(StubbornLifeMs);
  return 5;
}

int hostMain(const std::wstring &file) {
  // The result of waitFor is not checked: if no grandchild line appears within 15 s, 0 is written
  // and the test's check on the grandchild fails.
  ConsoleProcess console({selfPath(), "stubborn"}, "hosted");
  if (!console.started())
    return 2;
  unsigned long long grandchild = 0;
  waitFor([&] { return (grandchild = numberAfter(console, "grandchild ")) != 0; });
  FILE *out = _wfopen(file.c_str(), L"w");
  if (!out)
    return 2;
  std::fprintf(out, "%d %llu\n", console.pid(), grandchild);
  std::fclose(out);
  // It sleeps rather than ending so that the test's TerminateProcess kills a host still holding
  // its ConsoleProcess.
  Sleep(StubbornLifeMs);
  return 3;
}

int consoleHostMain(const std::wstring &file) {
  const DWORD self = GetCurrentProcessId();
  // Taken before the ConsoleProcess exists, so the report shows whether a command prompt gave this
  // host a console at all.
  const bool hadConsole = ownConsoleHas(self);
  ConsoleProcess console({selfPath(), "child", "set by the child"}, "hosted");
  // Read at once after starting, this must still be the start-up title given to the constructor.
  const bool startupTitle = console.title() == "hosted";
  // Keys are typed once the child reads them, as a person would see it ready.
  const bool ready = waitFor([&] { return screenHas(console, "child ready"); });
  // The && chain types "t" only once the child is ready, and waitFor returning false on timeout
  // makes the flag 0.
  const bool titleSet =
      ready && console.write("t") && waitFor([&] { return console.title() == "set by the child"; });
  // Both the end and exit code 0 must be seen; a timeout leaves the flag 0.
  const bool quit =
      console.write("q") && waitFor([&] { return !console.running(); }) && console.exitCode() == 0;
  // Its own console and its own output, as they were.
  const bool consoleKept = ownConsoleHas(self);
  const wchar_t line[] = L"the console host still writes to its console\r\n";
  DWORD written = 0;
  // WriteConsoleW fails when standard output is no console handle, so success shows the host still
  // owns a usable console.
  const bool output =
      WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), line, lstrlenW(line), &written, nullptr) != 0;
  FILE *out = _wfopen(file.c_str(), L"w");
  if (!out)
    return 2;
  // Each bool prints as 0 or 1, in the "name value" lines the test reads with "%63s %d".
  std::fprintf(out,
               "console %d\nstartup-title %d\ntitle-set %d\nquit %d\nconsole-kept %d\n"
               "output %d\n",
               hadConsole, startupTitle, titleSet, quit, consoleKept, output);
  std::fclose(out);
  return 0;
}

// --- the tests

// The engine the tests start, from the command line.
std::string enginePath;

TEST(ConsoleProcess, ReadsTitlesTypesKeysAndSeesTheExit) {
  const std::string startup = "ZUL! Initializing 미렐 ü.torrent";
  // "one" appears twice, so the second "t" sets the same title again; the test then expects three
  // reports, not four.
  ConsoleProcess console({selfPath(), "child", "one", "one", "two", "zwei ü"}, startup);
  ASSERT_TRUE(console.started()) << "a console program starts";
  EXPECT_EQ(console.startError(), 0);
  EXPECT_EQ(console.fd(), -1) << "there is no descriptor to watch";
  EXPECT_EQ(console.title(), startup) << "the start-up title is read from its console";
  EXPECT_EQ(console.currentTitle(), startup) << "and kept as the current title";
  EXPECT_TRUE(waitFor([&] { return screenHas(console, "child ready"); })) << "its screen is read";

  std::vector<std::string> seen;
  int changes = 0;
  console.setOnTitle([&](const std::string &title) { seen.push_back(title); });
  console.setOnChange([&] { ++changes; });
  // Each "t" sets the next title; every step is asked about many times.
  for (int step = 1; step <= 4; ++step) {
    EXPECT_TRUE(console.write("t")) << "a key is typed (step " << step << ")";
    const std::string mark = "title " + std::to_string(step) + " set";
    waitFor([&] { return screenHas(console, mark); });
    for (int i = 0; i < 5; ++i)
      console.title();
  }
  const std::vector<std::string> want{"one", "two", "zwei ü"};
  EXPECT_EQ(seen, want) << "each new title is reported once, in order";
  EXPECT_EQ(changes, 3) << "a change is announced only when the title changed";
  EXPECT_EQ(console.currentTitle(), "zwei ü") << "the last title is the current one";

  // What each character arrives as: its character, its key and shift state.
  struct KeyCase {
    std::string typed;
    unsigned ch;
    unsigned vk;
    unsigned long state;
  };
  // "A" arrives with the same key code 0x41 as "a" but with SHIFT_PRESSED, and "\r" as character
  // 13 with VK_RETURN.
  const KeyCase keys[] = {{"a", 'a', 0x41, 0},
                          {"A", 'A', 0x41, SHIFT_PRESSED},
                          {"7", '7', 0x37, 0},
                          {"\r", 13, VK_RETURN, 0},
                          {" ", ' ', VK_SPACE, 0}};
  for (const auto &k : keys) {
    const std::string line = "key " + std::to_string(k.ch) + " vk " + std::to_string(k.vk) +
                             " state " + std::to_string(k.state);
    EXPECT_TRUE(console.write(k.typed)) << "typed " << k.ch;
    EXPECT_TRUE(waitFor([&] { return screenHas(console, line); }))
        << "typed " << k.ch << " arrives as \"" << line << "\"";
  }
  EXPECT_TRUE(console.write("ü"));
  // "ü" is U+00FC, 252; the blank after 252 keeps a longer number from matching.
  EXPECT_TRUE(waitFor([&] { return screenHas(console, "key 252 "); }))
      << "a character outside ASCII arrives as itself";

  EXPECT_TRUE(console.running()) << "it runs until it is told to stop";
  EXPECT_EQ(console.exitCode(), ConsoleProcess::StillActive);
  // After reading the child's screen, this program must not still be attached to the child's
  // console.
  EXPECT_FALSE(ownConsoleHas(static_cast<DWORD>(console.pid())))
      << "the host is not left on the program's console";
  EXPECT_TRUE(console.write("q")) << "\"q\" is typed";
  EXPECT_TRUE(waitFor([&] { return !console.running(); })) << "and ends it";
  EXPECT_EQ(console.exitCode(), 0u) << "with exit code 0";
  // After the exit the console is gone: typing fails and the screen reads as empty.
  EXPECT_TRUE(console.hungUp()) << "after which its console is gone";
  EXPECT_FALSE(console.write("q")) << "and no key can be typed any more";
  EXPECT_TRUE(console.screen().empty()) << "nor a screen read";
  console.setOnTitle({});
  console.setOnChange({});
}

TEST(ConsoleProcess, TheEnginesFatalErrorWaitsForAKey) {
  // An unknown option makes the engine fail; its start-up can be slow, hence a 60 s limit for the
  // fatal title.
  ConsoleProcess console({enginePath, "--no_such_option", "1"}, "ZUL! Initializing bad.torrent");
  ASSERT_TRUE(console.started()) << "the engine starts: " << enginePath;
  EXPECT_TRUE(waitFor([&] { return console.title() == mirel::engine_title::Fatal; }, 60s))
      << "its fatal-error title is read (\"" << console.currentTitle() << "\")";
  EXPECT_TRUE(waitFor([&] { return screenHas(console, "no_such_option"); }))
      << "its console shows the reason";
  EXPECT_TRUE(console.running()) << "it waits for a key";
  EXPECT_TRUE(console.write("x")) << "a key is typed";
  EXPECT_TRUE(waitFor([&] { return !console.running(); }, 30s)) << "and the engine ends";
  const auto code = console.exitCode();
  EXPECT_NE(code, 0u) << "with a non-zero exit code";
  // The exit code must also differ from StillActive, so a process still running cannot pass as
  // ended.
  EXPECT_NE(code, ConsoleProcess::StillActive) << "with a non-zero exit code";
}

TEST(ConsoleProcess, WhatIsNoProgramDoesNotStart) {
  wchar_t tempW[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, tempW);
  const std::string temp = mirel::toUtf8(tempW);
  // A text file with an .exe name, so the start fails on its content and not on its name.
  const std::string textFile =
      temp + "mirel-not-a-program-" + std::to_string(GetCurrentProcessId()) + ".exe";
  if (FILE *f = _wfopen(mirel::toUtf16(textFile).c_str(), L"w")) {
    std::fputs("not a program\n", f);
    std::fclose(f);
  }
  struct StartCase {
    const char *what;
    std::vector<std::string> argv;
  };
  // Six inputs, each of which must leave the ConsoleProcess in the not-started state checked
  // below.
  const StartCase cases[] = {
      {"a missing program", {"C:\\no\\such\\folder\\engine.exe"}},
      {"a missing program outside ASCII", {temp + "미렐-없음.exe", "--x"}},
      {"a folder", {temp}},
      {"a file that is no program", {textFile}},
      {"an empty path", {""}},
      {"no command at all", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleProcess console(c.argv, "t");
    EXPECT_FALSE(console.started()) << "it does not start";
    EXPECT_NE(console.startError(), 0) << "with an error";
    // Nothing runs, the start-up title stays.
    EXPECT_EQ(console.pid(), -1);
    EXPECT_FALSE(console.running());
    // 127 is the exit code reported when no program was started.
    EXPECT_EQ(console.exitCode(), 127u);
    EXPECT_EQ(console.title(), "t");
    EXPECT_FALSE(console.write("q"));
    EXPECT_TRUE(console.screen().empty());
  }
  DeleteFileW(mirel::toUtf16(textFile).c_str());
}

struct SignalCase {
  const char *name;
  int sig;
  bool ends;

  friend void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }
};

class ConsoleProcessSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleProcessSignal, EndsItAndWhatItStartedOrChangesNothing) {
  const SignalCase &c = GetParam();
  ConsoleProcess console({selfPath(), "stubborn"}, "t");
  unsigned long long grandchild = 0;
  // The result is not checked; in the ending cases the grandchild check below fails if none was
  // seen.
  waitFor([&] { return (grandchild = numberAfter(console, "grandchild ")) != 0; });
  console.signal(c.sig);
  if (c.ends) {
    EXPECT_TRUE(waitFor([&] { return !console.running(); })) << "it ends";
    // The exit code is read back as 128 plus the signal number, in the shell's manner.
    EXPECT_EQ(console.exitCode(), 128u + static_cast<unsigned>(c.sig)) << "read as 128 + signal";
    EXPECT_NE(grandchild, 0u) << "it had started another";
    EXPECT_TRUE(grandchild != 0 && processGone(static_cast<DWORD>(grandchild), 5000))
        << "what it started ends too";
  } else {
    // A short pause gives an ignored signal time to take effect before the check.
    Sleep(300);
    EXPECT_TRUE(console.running()) << "the signal changes nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleProcessSignal,
                         testing::Values(SignalCase{"Term", ConsoleProcess::TermSignal, true},
                                         SignalCase{"Kill", ConsoleProcess::KillSignal, true},
                                         SignalCase{"Int", 2 /* SIGINT */, false},
                                         SignalCase{"Hup", 1 /* SIGHUP */, false}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ConsoleProcess, DestroyedItLeavesItsProgramAndWhatItStartedEnded) {
  DWORD pid = 0;
  unsigned long long grandchild = 0;
  {
    ConsoleProcess console({selfPath(), "stubborn"}, "t");
    ASSERT_TRUE(console.started()) << "a program that takes no key starts";
    pid = static_cast<DWORD>(console.pid());
    EXPECT_TRUE(waitFor([&] { return (grandchild = numberAfter(console, "grandchild ")) != 0; }))
        << "and starts another in its console";
    // When no grandchild line was found, the screen is printed to show what the stubborn program
    // wrote instead.
    if (grandchild == 0)
      for (const auto &line : console.screen())
        std::printf("  screen: %s\n", line.c_str());
    EXPECT_FALSE(processGone(pid)) << "it runs";
    EXPECT_FALSE(processGone(static_cast<DWORD>(grandchild))) << "the one it started runs";
  }
  EXPECT_TRUE(processGone(pid)) << "a destroyed ConsoleProcess leaves its program ended";
  EXPECT_TRUE(processGone(static_cast<DWORD>(grandchild), 5000)) << "and what the program started";
}

TEST(ConsoleProcess, AHostKilledTakesItsEngineWithIt) {
  wchar_t tempW[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, tempW);
  const std::wstring file =
      std::wstring(tempW) + L"mirel-host-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  // A file left from an earlier run with the same pid would otherwise satisfy the poll below.
  DeleteFileW(file.c_str());
  const std::wstring self = mirel::toUtf16(selfPath());
  std::wstring cmd = L"\"" + self + L"\" host \"" + file + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi))
      << "the host starts";
  CloseHandle(pi.hThread);
  unsigned long engine = 0, grandchild = 0;
  // Polled until both numbers can be read, so a file opened before the host has written it is
  // tried again.
  EXPECT_TRUE(waitFor([&] {
    FILE *in = _wfopen(file.c_str(), L"r");
    if (!in)
      return false;
    const bool read = std::fscanf(in, "%lu %lu", &engine, &grandchild) == 2;
    std::fclose(in);
    return read;
  })) << "the host has started its engine";
  EXPECT_TRUE(engine != 0 && !processGone(engine)) << "the engine runs";
  // Exit code 9 stands for the host being killed from outside, with no chance to clean up.
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(engine != 0 && processGone(engine, 10000))
      << "a host killed takes its engine with it";
  EXPECT_TRUE(grandchild != 0 && processGone(grandchild, 10000)) << "and what the engine started";
  // Nothing may outlive the test, whatever failed above.
  for (DWORD pid : {static_cast<DWORD>(engine), static_cast<DWORD>(grandchild)})
    if (pid != 0 && !processGone(pid))
      endProcess(pid);
  DeleteFileW(file.c_str());
}

TEST(ConsoleProcess, AConsoleHostFromACommandPromptKeepsItsConsole) {
  wchar_t tempW[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, tempW);
  const std::wstring file = std::wstring(tempW) + L"mirel-console-host-" +
                            std::to_wstring(GetCurrentProcessId()) + L".txt";
  DeleteFileW(file.c_str());
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // cmd.exe is named by its full path in the system folder, so no search path decides which shell
  // runs.
  const std::wstring shell = std::wstring(system) + L"\\cmd.exe";
  // cmd drops the outer quotes of what follows /c.
  std::wstring cmd =
      L"cmd.exe /c \"\"" + mirel::toUtf16(selfPath()) + L"\" console-host \"" + file + L"\"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  // CREATE_NEW_CONSOLE with SW_HIDE gives the command prompt a console of its own, hidden, which
  // the console host inherits.
  ASSERT_TRUE(CreateProcessW(shell.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                             nullptr, nullptr, &si, &pi))
      << "a command prompt starts";
  CloseHandle(pi.hThread);
  // After 60 s the prompt is ended; the report may then be missing, and every expectation below
  // fails.
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0)
    TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  std::vector<std::pair<std::string, int>> results;
  if (FILE *in = _wfopen(file.c_str(), L"r")) {
    char name[64];
    int value = 0;
    // "%63s" leaves room for the terminating zero in name[64].
    while (std::fscanf(in, "%63s %d", name, &value) == 2)
      results.emplace_back(name, value);
    std::fclose(in);
  }
  DeleteFileW(file.c_str());
  const std::pair<const char *, const char *> wanted[] = {
      {"console", "a console host run from a command prompt has a console"},
      {"startup-title", "it reads its engine's start-up title"},
      {"title-set", "and the title the engine sets"},
      {"quit", "\"q\" ends the engine with exit code 0"},
      {"console-kept", "the host is on its own console again afterwards"},
      {"output", "and still writes to it"}};
  for (const auto &[name, what] : wanted) {
    bool ok = false;
    // A name passes only if some report line carries it with value 1; a missing file leaves
    // results empty and fails every line.
    for (const auto &[got, value] : results)
      ok = ok || (got == name && value == 1);
    EXPECT_TRUE(ok) << what << " (\"" << name << " 1\" in the host's report)";
  }
}

TEST(ConsoleProcess, ItsViewShowsAndHidesTheConsoleWindow) {
  ConsoleProcess console({selfPath(), "child"}, "view");
  unsigned long long window = 0;
  // The wait also stops if the child ended, so a console without a window does not cost the full
  // 15 s.
  waitFor([&] { return (window = numberAfter(console, "window ")) != 0 || !console.running(); });
  if (window == 0)
    GTEST_SKIP() << "the console has no window here; show and hide are not checked";
  HWND w = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
  EXPECT_FALSE(IsWindowVisible(w)) << "the console's window starts hidden";
  // consoleWindowFactory returns a factory; calling it with the console gives the view under test.
  auto view = mirel::consoleWindowFactory()(console);
  view->showConsole();
  EXPECT_TRUE(waitFor([&] { return IsWindowVisible(w) != 0; }, 5s)) << "show shows it";
  view->raiseConsole();
  EXPECT_TRUE(IsWindowVisible(w)) << "raise keeps it shown";
  view->hideConsole();
  EXPECT_TRUE(waitFor([&] { return IsWindowVisible(w) == 0; }, 5s)) << "hide hides it";
  view->raiseConsole();
  EXPECT_FALSE(IsWindowVisible(w)) << "raise does not show a hidden console";
  console.write("q");
  EXPECT_TRUE(waitFor([&] { return !console.running(); })) << "it ends";
  EXPECT_EQ(console.exitCode(), 0u);
  // The view outlives the program it showed; showing an ended console must not bring its window
  // back.
  view->showConsole(); // no console any more: nothing happens
  EXPECT_FALSE(IsWindowVisible(w)) << "showing an ended console does nothing";
}

// Whether this program has a console of its own: the same after all tests.
class OwnConsoleKept : public testing::Environment {
public:
  void SetUp() override {
    hadConsole_ = hasConsole();
    std::printf("this check %s\n", hadConsole_ ? "has a console of its own" : "has no console");
  }
  void TearDown() override {
    EXPECT_EQ(hasConsole(), hadConsole_) << "the check's own console is as it was";
  }

private:
  // GetConsoleProcessList returns non-zero whenever a console is attached, even if more than 8
  // processes share it.
  static bool hasConsole() { return GetConsoleProcessList(std::vector<DWORD>(8).data(), 8) != 0; }
  bool hadConsole_ = false;
};

// The quoting of each argument (tests/platform/CommandLineQuoteTest.cpp) as
// Windows itself reads the command line back.
TEST(CommandLineQuote, WindowsReadsEveryArgumentBackUnchanged) {
  // Edge cases of quoting: an empty argument, a backslash before a quote, trailing backslashes, a
  // blank before a trailing backslash, and a Korean name.
  const std::vector<std::wstring> args{L"plain",
                                       L"",
                                       L"a b",
                                       L"a\tb",
                                       L"a\nb",
                                       L"a\"b",
                                       L"a\\\"b",
                                       L"C:\\dir \\",
                                       L"C:\\dir\\",
                                       L"C:\\a b\\c",
                                       L"\uBBF8\uB810 \uC124\uCE58.exe"};
  std::wstring line = L"program.exe";
  for (const std::wstring &arg : args)
    line += L" " + mirel::QuoteCommandLineArgument(arg);
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // One more than the arguments, since "program.exe" is read as argv[0].
  EXPECT_EQ(static_cast<size_t>(argc), args.size() + 1);
  for (size_t i = 0; i < args.size() && i + 1 < static_cast<size_t>(argc); ++i)
    EXPECT_EQ(std::wstring(argv[i + 1]), args[i]) << "argument " << i;
  // CommandLineToArgvW allocates the whole array in one block, freed with LocalFree.
  LocalFree(argv);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  // Roles are matched before InitGoogleTest, so role arguments are never taken for test flags; for
  // "stubborn", any second argument means alone.
  const std::wstring role = argc > 1 ? argv[1] : L"";
  if (role == L"child")
    return childMain(argc, argv);
  if (role == L"stubborn")
    return stubbornMain(argc > 2);
  if (role == L"host" && argc == 3)
    return hostMain(argv[2]);
  if (role == L"console-host" && argc == 3)
    return consoleHostMain(argv[2]);
  // InitGoogleTest removes the test flags from argv, leaving the program and ENGINE.
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirel-console-process-check [GTEST FLAGS] ENGINE\n");
    return 2;
  }
  enginePath = mirel::toUtf8(argv[1]);
  // Google Test takes ownership of the environment and runs its SetUp before the tests and
  // TearDown after them.
  testing::AddGlobalTestEnvironment(new OwnConsoleKept);
  return RUN_ALL_TESTS();
}
