// mirel-engine: downloads (and then seeds) one torrent, showing its progress
// in the terminal title for the downloader that hosts it. Quits on q.
#include "EngineOptions.h"
#include "Platform.h"
#include "StatusTitle.h"
#include "Terminal.h"
#include "TransferSession.h"

#include "engine/EngineTitle.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace mirel;
using Clock = std::chrono::steady_clock;

namespace {

// Ending the session tells the tracker "stopped" (1 s at most) and asks the
// router to remove the port mappings; a router that has gone away would keep
// each removal waiting 10 s. The host stops waiting for the engine after 10 s,
// and the mappings end with their lease anyway, so the engine ends by itself
// after this long.
constexpr auto StopBound = std::chrono::seconds(6);

// Ends the process when the session has not stopped in time.
class StopWatchdog {
public:
  StopWatchdog()
      : thread_([this] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, StopBound, [this] { return done_; }))
            std::_Exit(0);
        }) {}
  ~StopWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  StopWatchdog(const StopWatchdog &) = delete;
  StopWatchdog &operator=(const StopWatchdog &) = delete;

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Shows the reason and waits for a key (or the end of the terminal), as a
// console window that closes on its own would hide the reason.
int fatal(Terminal &term, const std::string &reason) {
  // The title says so too: the host reads nothing else, and need not wait
  // for a transfer that has ended.
  const std::string fatalTitle(engine_title::Fatal);
  term.setTitle(fatalTitle);
  term.write("\r\n" + printable(reason) + "\r\n\r\n" + fatalTitle + "\r\n");
  while (term.inputOpen()) {
    Terminal::Input in = term.wait(1000);
    if (in.anyKey || in.hangUp || in.signal)
      break;
  }
  return 1;
}

void show(Terminal &term, TransferSession &session) {
  const TransferStatus status = session.status();
  const std::string title = formatStatusTitle(status);
  std::string out = term.outputIsTty() ? "\x1b[H\x1b[J" // redraw in place
                                       : "\n";
  out += formatStatusLines(status);
  if (const std::string sources = session.sourcesLine(); !sources.empty())
    out += sources + "\n";
  // The screen first: a host that reads a complete title finds the screen
  // of that moment.
  term.write(out);
  term.setTitle(title);
  session.trace("title " + title);
}

int run(Terminal &term, const EngineOptions &options) {
  std::unique_ptr<TransferSession> session;
  std::string error;
  try {
    session = std::make_unique<TransferSession>(options);
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.displayInterval));
    auto next = Clock::now();
    for (;;) {
      auto now = Clock::now();
      if (now >= next) {
        session->poll();
        show(term, *session);
        next += interval;
        if (next <= now)
          next = now + interval;
      }
      auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      waitMs = std::min<long long>(waitMs, session->pace());
      Terminal::Input in = term.wait(static_cast<int>(waitMs), &session->wakeup());
      if (in.quitKey || in.hangUp || in.signal)
        break;
      // The host ends the transfer on the title that shows it complete, so
      // that one goes out at once.
      if (in.extraReady && session->poll())
        show(term, *session);
    }
  } catch (const ETransferError &e) {
    error = e.what();
  }
  if (session) {
    term.write("\r\nstopping: telling the tracker and the router, closing the file...\r\n");
    StopWatchdog watchdog;
    session.reset();
  }
  if (!error.empty())
    return fatal(term, error);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Terminal term; // first, so no thread of the session sees our signals
  try {
    EngineOptions options = parseEngineOptions(commandLineArguments(argc, argv));
    return run(term, options);
  } catch (const EOptionError &e) {
    // The usage first and the reason last, so a console of a few rows still
    // shows why the engine stopped.
    return fatal(term, engineUsage() + "\r\n" + std::string(e.what()));
  } catch (const std::exception &e) {
    return fatal(term, e.what());
  }
}
