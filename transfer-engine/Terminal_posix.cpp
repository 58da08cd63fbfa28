/*
 * Runs the console on POSIX. The constructor blocks SIGHUP, SIGTERM and SIGINT and reads them from
 * a signalfd instead; it also switches a terminal input to raw mode, which the destructor
 * restores. wait() polls the signalfd, standard input and an optional wakeup descriptor together
 * and reports each one that is ready. write() loops until all the text is out or the output stops
 * taking it.
 */
#include "StatusTitle.h"
#include "Terminal.h"
#include "Wakeup.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace mirel {

struct Terminal::State {
  int in = 0;
  int out = 1;
  int sigFd = -1;
  bool rawMode = false;
  termios saved{};
};

Terminal::Terminal() : s_(std::make_unique<State>()) {
  // A write to a closed pipe then fails with EPIPE inside write() instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked signals stay pending and arrive only through sigFd; threads started later inherit this
  // mask.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  s_->sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

  inputIsTty_ = isatty(s_->in) == 1;
  outputIsTty_ = isatty(s_->out) == 1;
  inputOpen_ = true;
  if (inputIsTty_ && tcgetattr(s_->in, &s_->saved) == 0) {
    // Keys arrive one by one without Enter and are not echoed; output
    // processing stays on so "\n" still starts a new line.
    termios raw = s_->saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    s_->rawMode = tcsetattr(s_->in, TCSANOW, &raw) == 0;
  }
}

Terminal::~Terminal() {
  if (s_->rawMode)
    tcsetattr(s_->in, TCSANOW, &s_->saved);
  if (s_->sigFd >= 0)
    close(s_->sigFd);
}

void Terminal::setTitle(const std::string &title) {
  write(titleSequence(title));
}

Terminal::Input Terminal::wait(int timeoutMs, const Wakeup *wakeup) {
  Input result;
  const int extraFd = wakeup ? wakeup->nativeFd() : -1;
  pollfd fds[3] = {
      {s_->sigFd, POLLIN, 0}, {inputOpen_ ? s_->in : -1, POLLIN, 0}, {extraFd, POLLIN, 0}};
  // A negative timeout polls once without waiting, instead of poll's meaning of waiting forever.
  int n = poll(fds, 3, timeoutMs < 0 ? 0 : timeoutMs);
  if (n <= 0)
    return result;

  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    // The signalfd is non-blocking, so this loop drains every pending signal and stops when none
    // is left.
    while (read(s_->sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP)
        result.hangUp = true;
      else
        result.signal = true;
    }
  }
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buf[64];
    ssize_t got = read(s_->in, buf, sizeof buf);
    if (got > 0) {
      result.anyKey = true;
      for (ssize_t i = 0; i < got; ++i)
        if (isQuitKey(static_cast<unsigned char>(buf[i])))
          result.quitKey = true;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // A terminal that ends has hung up; a pipe or file that ends only
      // means no more keys will come.
      inputOpen_ = false;
      if (inputIsTty_)
        result.hangUp = true;
    }
  }
  if (extraFd >= 0 && (fds[2].revents & POLLIN))
    result.extraReady = true;
  return result;
}

void Terminal::write(const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(s_->out, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{s_->out, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0)
        return; // nobody reads the console; drop the rest rather than hang
    } else {
      return;
    }
  }
}

} // namespace mirel
