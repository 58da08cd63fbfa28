/*
 * Runs the program in a new hidden console inside a job that ends it, and everything it starts,
 * once the job's last handle closes. The process is created suspended, put in the job and only
 * then resumed. With no handle to watch, drain(), write() and screen() attach to its console for
 * one call through ConsoleProcessAttach, so callers poll. exitCode() records the exit once and
 * ends the job; after that drain() and signal() do nothing, and write() and screen(), like
 * hungUp(), treat the program as gone.
 */
#include "ConsoleProcess.h"

#include "CommandLineQuote.h"
#include "ConsoleProcessAttach.h"

#include <windows.h>

#include "platform/Utf16_win32.h"

namespace mirel {

namespace {

// How long the destructor waits for a program it has ended.
constexpr DWORD EndWaitMs = 10000;
// Wide characters read from the console title; a longer title is cut to TitleCapacity - 1 of them.
constexpr DWORD TitleCapacity = 4096;

// A job that ends its processes when its last handle closes: with the host's
// handle, also when the host is killed.
UniqueHandle makeKillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job)
    return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // When the kill-on-close limit cannot be set the job is dropped, and the constructor reports the
  // failure as its start error.
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    job.reset();
  return job;
}

// The key press and release that type one character.
void keyRecords(wchar_t c, INPUT_RECORD (&rec)[2]) {
  // VkKeyScanW gives the virtual key in the low byte and the modifiers in the high byte (bit 1
  // Shift, 2 Ctrl, 4 Alt), or -1 when no key of the layout types c; then vk stays 0 and only
  // UnicodeChar carries it.
  const SHORT scan = VkKeyScanW(c);
  WORD vk = 0;
  DWORD state = 0;
  if (scan != -1) {
    vk = static_cast<WORD>(scan & 0xff);
    const int shift = (scan >> 8) & 0xff;
    state |= (shift & 1) ? SHIFT_PRESSED : 0;
    state |= (shift & 2) ? LEFT_CTRL_PRESSED : 0;
    state |= (shift & 4) ? LEFT_ALT_PRESSED : 0;
  }
  // A carriage return is always sent as the Enter key, whatever the layout maps it to.
  if (c == L'\r')
    vk = VK_RETURN;
  for (int i = 0; i < 2; ++i) {
    rec[i] = INPUT_RECORD{};
    rec[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD &key = rec[i].Event.KeyEvent;
    // Record 0 presses and record 1 releases; on a layout where 'A' is Shift+0x41, both carry vk
    // 0x41 and SHIFT_PRESSED.
    key.bKeyDown = i == 0;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = vk;
    key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    key.uChar.UnicodeChar = c;
    key.dwControlKeyState = state;
  }
}

} // namespace

struct ConsoleProcess::Impl {
  UniqueHandle process;
  UniqueHandle job;
  DWORD pid = 0;
  bool started = false;
  int startError = 0;
  // Set once exitCode() has seen the process exit; afterwards nothing attaches to its console.
  bool ended = false;
  std::uint32_t exitCode = StillActive;
  std::string title;

  // Ends the program and whatever it started. Without a job (the system
  // refused one) only the program itself.
  void end(UINT code) {
    if (job)
      TerminateJobObject(job.get(), code);
    else if (process)
      TerminateProcess(process.get(), code);
  }
};

ConsoleProcess::ConsoleProcess(const std::vector<std::string> &argv, std::string startupTitle,
                               int rows, int cols)
    : rows_(rows), cols_(cols), impl_(std::make_unique<Impl>()) {
  Impl &d = *impl_;
  // Stored before any failure, so currentTitle() gives the start-up title even when nothing
  // started.
  d.title = std::move(startupTitle);
  if (argv.empty() || argv[0].empty()) {
    d.startError = ERROR_FILE_NOT_FOUND;
    return;
  }
  const std::wstring program = toUtf16(argv[0]);
  std::wstring commandLine;
  for (const auto &arg : argv) {
    if (!commandLine.empty())
      commandLine += L' ';
    commandLine += QuoteCommandLineArgument(toUtf16(arg));
  }
  std::wstring title = toUtf16(d.title);

  d.job = makeKillOnCloseJob();
  if (!d.job) {
    d.startError = static_cast<int>(GetLastError());
    return;
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  // With STARTF_USECOUNTCHARS the new console's buffer is cols columns by rows rows.
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USECOUNTCHARS;
  si.wShowWindow = SW_HIDE;
  si.dwXCountChars = static_cast<DWORD>(cols);
  si.dwYCountChars = static_cast<DWORD>(rows);
  si.lpTitle = title.empty() ? nullptr : title.data();
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so nothing it starts escapes the job.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      nullptr, &si, &pi)) {
    d.startError = static_cast<int>(GetLastError());
    return;
  }
  // Owned only until the end of the constructor; it exists for ResumeThread.
  UniqueHandle thread(pi.hThread);
  d.process.reset(pi.hProcess);
  d.pid = pi.dwProcessId;
  if (!AssignProcessToJobObject(d.job.get(), d.process.get())) {
    // A program the host could not tie to its own life must not run.
    d.startError = static_cast<int>(GetLastError());
    TerminateProcess(d.process.get(), 127);
    // The process has ended, or EndWaitMs has passed, before its handle is closed.
    WaitForSingleObject(d.process.get(), EndWaitMs);
    d.process.reset();
    d.pid = 0;
    return;
  }
  ResumeThread(thread.get());
  d.started = true;
}

ConsoleProcess::~ConsoleProcess() {
  Impl &d = *impl_;
  // Ends the job with 137 (128 + 9) and waits up to 10 s; the job handle closing with Impl ends
  // what remains.
  if (d.started && !d.ended) {
    d.end(128 + KillSignal);
    WaitForSingleObject(d.process.get(), EndWaitMs);
  }
  // Closing the job ends anything of it still running.
}

bool ConsoleProcess::started() const {
  return impl_->started;
}

int ConsoleProcess::startError() const {
  return impl_->startError;
}

int ConsoleProcess::pid() const {
  return impl_->started ? static_cast<int>(impl_->pid) : -1;
}

int ConsoleProcess::fd() const {
  return -1;
}

bool ConsoleProcess::hungUp() const {
  // True as soon as the process handle is signalled, even before exitCode() records the exit.
  return impl_->started &&
         (impl_->ended || WaitForSingleObject(impl_->process.get(), 0) == WAIT_OBJECT_0);
}

const std::string &ConsoleProcess::currentTitle() const {
  return impl_->title;
}

bool ConsoleProcess::drain() {
  Impl &d = *impl_;
  if (!d.started || d.ended)
    return false;
  std::wstring title;
  {
    // The attachment lives only in this block, so the host is detached before any callback runs.
    ConsoleProcessAttach console(d.pid);
    if (!console.attached())
      return false;
    title.resize(TitleCapacity);
    // GetConsoleTitleW also returns 0 for an empty title; only an error it sets counts as failure.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetConsoleTitleW(title.data(), TitleCapacity);
    if (n == 0 && GetLastError() != ERROR_SUCCESS)
      return false;
    title.resize(n < TitleCapacity ? n : TitleCapacity - 1);
  }
  std::string now = toUtf8(title);
  // On Windows drain() reports title changes only; screen changes alone call neither callback.
  if (now == d.title)
    return false;
  d.title = std::move(now);
  if (onChange_)
    onChange_();
  if (onTitle_)
    onTitle_(d.title);
  return true;
}

std::string ConsoleProcess::title() {
  drain();
  return impl_->title;
}

std::uint32_t ConsoleProcess::exitCode() {
  Impl &d = *impl_;
  if (!d.started)
    return 127; // nothing ever ran
  if (d.ended)
    return d.exitCode;
  DWORD code = STILL_ACTIVE;
  // A zero timeout polls; the code is read only once the process handle is signalled.
  if (WaitForSingleObject(d.process.get(), 0) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(d.process.get(), &code))
    return StillActive;
  d.exitCode = code;
  d.ended = true;
  // Whatever the program left running goes with it.
  d.end(128 + KillSignal);
  return d.exitCode;
}

bool ConsoleProcess::write(std::string_view bytes) {
  Impl &d = *impl_;
  if (!d.started || hungUp())
    return false;
  const std::wstring chars = toUtf16(bytes);
  // Empty input succeeds; input that converts to nothing fails.
  if (chars.empty())
    return bytes.empty();
  // Two records per UTF-16 unit, so a surrogate pair is typed as two separate keys.
  std::vector<INPUT_RECORD> records(chars.size() * 2);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    INPUT_RECORD pair[2];
    keyRecords(chars[i], pair);
    records[i * 2] = pair[0];
    records[i * 2 + 1] = pair[1];
  }
  ConsoleProcessAttach console(d.pid);
  HANDLE in = console.input();
  if (!in)
    return false;
  DWORD written = 0;
  return WriteConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &written) &&
         written == records.size();
}

void ConsoleProcess::signal(int sig) {
  Impl &d = *impl_;
  if (!d.started || d.ended)
    return;
  // Windows has no signals for other processes; both of these end it.
  if (sig == KillSignal || sig == TermSignal)
    d.end(128 + static_cast<UINT>(sig));
}

std::vector<std::string> ConsoleProcess::screen() const {
  std::vector<std::string> lines;
  const Impl &d = *impl_;
  if (!d.started || hungUp())
    return lines;
  ConsoleProcessAttach console(d.pid);
  HANDLE out = console.output();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!out || !GetConsoleScreenBufferInfo(out, &info))
    return lines;
  // Only the visible window is read, so the row count follows the console window, not rows_.
  const SMALL_RECT view = info.srWindow;
  const int width = view.Right - view.Left + 1;
  std::wstring row(static_cast<std::size_t>(width > 0 ? width : 0), L' ');
  for (SHORT y = view.Top; y <= view.Bottom && width > 0; ++y) {
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(width),
                                     COORD{view.Left, y}, &read))
      read = 0;
    std::wstring_view text(row.data(), read);
    while (!text.empty() && text.back() == L' ')
      text.remove_suffix(1);
    lines.push_back(toUtf8(text));
  }
  return lines;
}

} // namespace mirel
