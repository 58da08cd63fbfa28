#pragma once

#include "ConsoleViews.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// A program running in a console of its own, with the host's side of that
// console: the title the program sets, its screen and its exit code.
//
// On Linux the console is a pseudo-terminal (libvterm keeps its screen). All
// reading is non-blocking; every question drains what the program has written
// so far, so it never stays blocked on a full terminal as long as someone asks
// or watches fd(). The program never outlives its host: it gets SIGKILL when
// the host dies (parent-death signal) and a hang-up when the terminal's master
// side closes. The parent-death signal follows the thread that starts the
// program, so start it from the window's thread, which lives as long as the
// host.
//
// On Windows the console is a real one (CREATE_NEW_CONSOLE, its window hidden),
// looked at by attaching to it for a moment. There is nothing to watch: fd()
// is -1 and callers poll (title(), drain()). The program runs in a job object
// that ends it, and whatever it started, when the host goes, also when the
// host is killed.
class ConsoleProcess {
public:
  static constexpr std::uint32_t StillActive = 259;
  // For signal() on every system: end at once, and ask to end.
  static constexpr int KillSignal = 9;
  static constexpr int TermSignal = 15;

  // Starts argv[0] (a path, not searched in PATH) with the host's environment
  // and folder. started() tells at once whether it could be executed.
  ConsoleProcess(const std::vector<std::string> &argv, std::string startupTitle, int rows = 25,
                 int cols = 80);
  // Kills the program (its process group, its job) if it still runs, and
  // reaps it.
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess &) = delete;
  ConsoleProcess &operator=(const ConsoleProcess &) = delete;

  bool started() const;
  // Why a start failed (errno; GetLastError() on Windows), 0 after a good one.
  int startError() const;
  // The program's process id, -1 when not started.
  int pid() const;
  // The terminal's master side, non-blocking; -1 when not started and on
  // Windows. For a watcher that calls drain() when it becomes readable.
  int fd() const;
  // True once the program's side of the console is closed (no more output).
  bool hungUp() const;

  // Reads what is waiting; true when anything was read (on Windows: when the
  // title changed).
  bool drain();
  // The last title the program set, or the start-up title.
  std::string title();
  // The same as of the last drain, without reading.
  const std::string &currentTitle() const;
  // StillActive while running; the exit status, or 128 + signal number.
  std::uint32_t exitCode();
  bool running() { return exitCode() == StillActive; }
  // Types bytes into the console; false when they could not all be written.
  bool write(std::string_view bytes);
  // Signals the program's whole process group (no-op once it is reaped). On
  // Windows KillSignal and TermSignal end the job, others do nothing.
  void signal(int sig);
  // The screen as text: one UTF-8 string per row, trailing blanks cut.
  std::vector<std::string> screen() const;
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Called after a drain that read something (title or screen may differ).
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Called with the new title after a drain that changed it: a watcher of
  // fd() learns of each title as it arrives, not when someone next asks.
  void setOnTitle(std::function<void(const std::string &)> onTitle) {
    onTitle_ = std::move(onTitle);
  }

private:
  struct Impl;

  int rows_;
  int cols_;
  std::function<void()> onChange_;
  std::function<void(const std::string &)> onTitle_;
  std::unique_ptr<Impl> impl_;
};

} // namespace mirel
