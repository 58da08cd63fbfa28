#pragma once

#include <memory>
#include <string>

namespace mirel {

class Wakeup;

// The engine's console: keys from standard input, text to standard output,
// its title, and the requests to end it (hang-up, terminate, interrupt, or
// the console window closing).
//
// Construct it before any other thread starts: on POSIX it blocks those
// signals for the whole process and takes them through a signalfd instead,
// so they are seen in the main loop and nowhere else.
class Terminal {
public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  struct Input {
    bool quitKey = false; // q, Q or Ctrl+C typed
    bool anyKey = false;  // at least one key typed
    bool hangUp = false;  // the terminal went away (SIGHUP, EOF/EIO on a tty, window closed)
    bool signal = false;  // SIGTERM or SIGINT (Ctrl+Break on a console)
    bool extraReady = false;
  };

  // Waits up to timeoutMs for a key, a request to end, or the wakeup.
  Input wait(int timeoutMs, const Wakeup *wakeup = nullptr);

  // Writes everything; a terminal that is gone is ignored.
  void write(const std::string &text);

  // Shows the title (UTF-8) as the console's title; control bytes are
  // replaced so that text from outside cannot steer the terminal.
  void setTitle(const std::string &title);

  bool inputIsTty() const;
  // False once standard input has ended: no key can come any more.
  bool inputOpen() const;
  // True when the console understands cursor movement, so text can be
  // redrawn in place.
  bool outputIsTty() const;

private:
  // q, Q or Ctrl+C (3): the keys that ask to quit.
  static bool isQuitKey(unsigned code);

  struct State;
  std::unique_ptr<State> s_;
  // What each system's constructor finds; the input closes when it ends.
  bool inputIsTty_ = false;
  bool inputOpen_ = false;
  bool outputIsTty_ = false;
};

} // namespace mirel
