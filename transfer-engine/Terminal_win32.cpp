#include "StatusTitle.h"
#include "Terminal.h"
#include "Wakeup.h"
#include "platform/Utf16_win32.h"

#include <atomic>
#include <vector>
#include <windows.h>

namespace mirel {

namespace {

// Set by the console's control handler, which runs on a thread of its own.
HANDLE ctrlEvent = nullptr;
std::atomic<bool> ctrlHangUp{false};
std::atomic<bool> ctrlSignal{false};
// Set once the terminal is torn down: a closing window may then end us.
HANDLE finishedEvent = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    ctrlSignal = true;
    SetEvent(ctrlEvent);
    return TRUE;
  }
  // Window closed, log-off or shut-down: Windows ends the process when this
  // returns, so give the main loop a few seconds to stop the transfer.
  ctrlHangUp = true;
  SetEvent(ctrlEvent);
  WaitForSingleObject(finishedEvent, 4000);
  return TRUE;
}

} // namespace

struct Terminal::State {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  bool inConsole = false;
  bool outConsole = false;
  DWORD savedInMode = 0;
  DWORD savedOutMode = 0;
};

Terminal::Terminal() : s_(std::make_unique<State>()) {
  ctrlEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  finishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);

  s_->in = GetStdHandle(STD_INPUT_HANDLE);
  s_->out = GetStdHandle(STD_OUTPUT_HANDLE);
  s_->inConsole = GetConsoleMode(s_->in, &s_->savedInMode) != 0;
  s_->outConsole = GetConsoleMode(s_->out, &s_->savedOutMode) != 0;
  inputIsTty_ = s_->inConsole;
  if (s_->inConsole) {
    // Raw: each key as it is pressed, no echo, and Ctrl+C as a key (3)
    // rather than a control event.
    DWORD raw = s_->savedInMode &
                ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    SetConsoleMode(s_->in, raw);
    inputOpen_ = true;
  }
  // Keys come only from a console; input redirected from a pipe or file is
  // not read.
  if (s_->outConsole)
    outputIsTty_ = SetConsoleMode(s_->out, s_->savedOutMode | ENABLE_PROCESSED_OUTPUT |
                                               ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

Terminal::~Terminal() {
  if (s_->inConsole)
    SetConsoleMode(s_->in, s_->savedInMode);
  if (s_->outConsole)
    SetConsoleMode(s_->out, s_->savedOutMode);
  SetEvent(finishedEvent);
}

void Terminal::setTitle(const std::string &title) {
  SetConsoleTitleW(toUtf16(printable(title)).c_str());
}

Terminal::Input Terminal::wait(int timeoutMs, const Wakeup *wakeup) {
  Input result;
  HANDLE handles[3];
  DWORD count = 0;
  handles[count++] = ctrlEvent;
  if (inputOpen_)
    handles[count++] = s_->in;
  const DWORD wakeIndex = count;
  if (wakeup)
    handles[count++] = static_cast<HANDLE>(wakeup->nativeHandle());

  DWORD got = WaitForMultipleObjects(count, handles, FALSE,
                                     timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs));
  if (got == WAIT_TIMEOUT || got == WAIT_FAILED)
    return result;

  // Several may be ready at once: look at each, not only the first.
  if (WaitForSingleObject(ctrlEvent, 0) == WAIT_OBJECT_0 || got == WAIT_OBJECT_0) {
    result.hangUp = ctrlHangUp.exchange(false);
    result.signal = ctrlSignal.exchange(false);
  }
  if (inputOpen_ && WaitForSingleObject(s_->in, 0) == WAIT_OBJECT_0) {
    INPUT_RECORD records[64];
    DWORD n = 0;
    if (ReadConsoleInputW(s_->in, records, 64, &n)) {
      for (DWORD i = 0; i < n; ++i) {
        if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown)
          continue; // mouse, focus, resize and key releases are no keys
        const WCHAR c = records[i].Event.KeyEvent.uChar.UnicodeChar;
        const WORD vk = records[i].Event.KeyEvent.wVirtualKeyCode;
        // Shift, Ctrl and Alt alone are not a key press the user means.
        if (c == 0 && (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU))
          continue;
        result.anyKey = true;
        if (isQuitKey(c))
          result.quitKey = true;
      }
    } else {
      inputOpen_ = false;
      result.hangUp = true;
    }
  }
  if (wakeup && WaitForSingleObject(handles[wakeIndex], 0) == WAIT_OBJECT_0)
    result.extraReady = true;
  return result;
}

void Terminal::write(const std::string &text) {
  if (text.empty())
    return;
  if (s_->outConsole) {
    std::wstring w = toUtf16(text);
    size_t done = 0;
    while (done < w.size()) {
      DWORD n = 0;
      if (!WriteConsoleW(s_->out, w.data() + done, static_cast<DWORD>(w.size() - done), &n,
                         nullptr) ||
          n == 0)
        return;
      done += n;
    }
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(s_->out, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                   nullptr) ||
        n == 0)
      return; // nobody reads it; drop the rest
    done += n;
  }
}

} // namespace mirel
