#include "ConsoleProcess.h"

#include "CloseOnExec.h"
#include "TitleParser.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

namespace mirel {

static_assert(ConsoleProcess::KillSignal == SIGKILL && ConsoleProcess::TermSignal == SIGTERM);

namespace {

// A drain stops after this much so a program that writes without pause cannot
// hold the host's thread.
constexpr std::size_t DrainLimit = 1 << 20;

void vtermOutput(const char *bytes, size_t len, void *user) {
  // Answers to terminal queries (device attributes, cursor position).
  auto *self = static_cast<ConsoleProcess *>(user);
  self->write(std::string_view(bytes, len));
}

[[noreturn]] void childFailed(int errorPipe) {
  int err = errno;
  ssize_t ignored = ::write(errorPipe, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

struct VTermDeleter {
  void operator()(VTerm *vt) const { vterm_free(vt); }
};

} // namespace

struct ConsoleProcess::Impl {
  explicit Impl(std::string startupTitle) : titleParser(std::move(startupTitle)) {}

  bool reap(int options);

  pid_t pid = -1;
  int master = -1;
  bool started = false;
  int startError = 0;
  bool hungUp = false;
  bool reaped = false;
  std::uint32_t exitCode = StillActive;
  TitleParser titleParser;
  std::unique_ptr<VTerm, VTermDeleter> vterm;
};

ConsoleProcess::ConsoleProcess(const std::vector<std::string> &argv, std::string startupTitle,
                               int rows, int cols)
    : rows_(rows), cols_(cols), impl_(std::make_unique<Impl>(std::move(startupTitle))) {
  Impl &d = *impl_;
  if (argv.empty() || argv[0].empty()) {
    d.startError = ENOENT;
    return;
  }
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);

  std::array<int, 2> errorPipe{};
  if (pipe2(errorPipe.data(), O_CLOEXEC) != 0) {
    d.startError = errno;
    return;
  }
  const pid_t parent = getpid();
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);

  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    d.startError = errno;
    close(errorPipe[0]);
    close(errorPipe[1]);
    return;
  }
  if (pid == 0) {
    close(errorPipe[0]);
    // Dies with the host, also when the host is killed hard. The host may
    // have died before the signal was armed: then we are orphaned already.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD})
      ::signal(sig, SIG_DFL);
    CloseInheritedOnExec();
    execv(args[0], args.data());
    childFailed(errorPipe[1]);
  }

  close(errorPipe[1]);
  d.pid = pid;
  d.master = master;
  // Not inherited by later children (other engines, the setup program): an
  // inherited copy would keep this terminal from hanging up.
  fcntl(d.master, F_SETFD, FD_CLOEXEC);
  fcntl(d.master, F_SETFL, fcntl(d.master, F_GETFL) | O_NONBLOCK);

  int childErr = 0;
  ssize_t n;
  do {
    n = read(errorPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  close(errorPipe[0]);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    d.startError = childErr ? childErr : ENOEXEC;
    d.reap(0);
    close(d.master);
    d.master = -1;
    return;
  }
  d.started = true;

  d.vterm.reset(vterm_new(rows_, cols_));
  vterm_set_utf8(d.vterm.get(), 1);
  vterm_output_set_callback(d.vterm.get(), vtermOutput, this);
  vterm_screen_reset(vterm_obtain_screen(d.vterm.get()), 1);
}

ConsoleProcess::~ConsoleProcess() {
  Impl &d = *impl_;
  if (d.pid > 0 && !d.reaped) {
    signal(SIGKILL);
    d.reap(0);
  }
  if (d.master >= 0)
    close(d.master);
}

bool ConsoleProcess::started() const {
  return impl_->started;
}

int ConsoleProcess::startError() const {
  return impl_->startError;
}

int ConsoleProcess::pid() const {
  return impl_->pid;
}

int ConsoleProcess::fd() const {
  return impl_->master;
}

bool ConsoleProcess::hungUp() const {
  return impl_->hungUp;
}

const std::string &ConsoleProcess::currentTitle() const {
  return impl_->titleParser.title();
}

bool ConsoleProcess::drain() {
  Impl &d = *impl_;
  if (d.master < 0 || d.hungUp)
    return false;
  std::array<char, 16384> buf;
  std::size_t total = 0;
  const std::string before = onTitle_ ? d.titleParser.title() : std::string();
  while (total < DrainLimit) {
    ssize_t n = read(d.master, buf.data(), buf.size());
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
      d.titleParser.feed(bytes);
      vterm_input_write(d.vterm.get(), bytes.data(), bytes.size());
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    d.hungUp = true; // EIO (or EOF): every holder of the other side is gone
    break;
  }
  if (total > 0 && onChange_)
    onChange_();
  if (total > 0 && onTitle_ && d.titleParser.title() != before)
    onTitle_(d.titleParser.title());
  return total > 0;
}

std::string ConsoleProcess::title() {
  drain();
  return impl_->titleParser.title();
}

bool ConsoleProcess::Impl::reap(int options) {
  if (reaped)
    return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == 0)
    return false;
  if (r < 0) {
    // Someone else reaped it (or it is not ours): it is gone either way.
    exitCode = 128 + SIGKILL;
  } else if (WIFEXITED(status)) {
    exitCode = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    exitCode = 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  } else {
    return false;
  }
  reaped = true;
  // Whatever the program left running in its group goes with it. The group id
  // cannot be handed out again while members remain, so this hits only them.
  kill(-pid, SIGKILL);
  return true;
}

std::uint32_t ConsoleProcess::exitCode() {
  Impl &d = *impl_;
  if (!d.started)
    return d.reaped ? d.exitCode : 127; // nothing ever ran
  drain();
  if (!d.reaped && d.reap(WNOHANG))
    drain(); // the last words, such as a final title
  return d.exitCode;
}

bool ConsoleProcess::write(std::string_view bytes) {
  Impl &d = *impl_;
  if (d.master < 0 || d.hungUp)
    return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(d.master, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false; // full (the program does not read) or gone: never block
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ConsoleProcess::signal(int sig) {
  Impl &d = *impl_;
  if (d.pid > 0 && !d.reaped) {
    kill(-d.pid, sig);
    kill(d.pid, sig); // in case it left its own group
  }
}

std::vector<std::string> ConsoleProcess::screen() const {
  std::vector<std::string> lines;
  if (!impl_->vterm)
    return lines;
  VTermScreen *scr = vterm_obtain_screen(impl_->vterm.get());
  std::string row(static_cast<std::size_t>(cols_) * 4 + 4, '\0');
  for (int r = 0; r < rows_; ++r) {
    VTermRect rect{r, r + 1, 0, cols_};
    std::size_t n = vterm_screen_get_text(scr, row.data(), row.size(), rect);
    std::string line(row.data(), n);
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

} // namespace mirel
