#pragma once

#include "URLDownloadToFile.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace mirel {

// Tells a fetch's callback how far the transfer is, at most once a
// notification interval unless asked to. Exceptions from the callback's
// handlers never cross into the code that called us (libcurl's callbacks, the
// OS's): one ends the transfer instead, and AbortText says why.
class TProgressNotifier {
public:
  static constexpr long IntervalMs = 20;

  // url is the one the caller asked for, handed to OnProgress as it is; it
  // must outlive the notifier.
  TProgressNotifier(IBindStatusCallback *callback, const std::string &url)
      : Callback_(callback), Url_(url) {}

  // Not aborted, and an interval has passed since the last notification.
  bool Due() const;
  // Notifies when due; false once the transfer is to end.
  bool NotifyIfDue(uint64_t received, uint64_t total);
  // Notifies now; false once the transfer is to end.
  bool Notify(uint64_t received, uint64_t total);
  // How long until the next notification is due, at least 1 ms.
  long MsUntilDue() const;

  bool Aborted() const { return Aborted_; }
  std::string AbortText() const;

private:
  using Clock = std::chrono::steady_clock;

  IBindStatusCallback *Callback_;
  const std::string &Url_;
  Clock::time_point Last_ = Clock::now() - std::chrono::milliseconds(IntervalMs);
  bool Aborted_ = false;
  std::string Failure_;
};

} // namespace mirel
