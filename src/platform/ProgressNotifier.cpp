/*
 * Sends progress to the callback at most once per IntervalMs unless Notify is called directly. A
 * false return or an exception from OnProgress becomes a lasting abort, and AbortText reports the
 * exception's message.
 */
#include "ProgressNotifier.h"

#include <algorithm>
#include <exception>

namespace mirel {

bool TProgressNotifier::Due() const {
  return !Aborted_ && Clock::now() - Last_ >= std::chrono::milliseconds(IntervalMs);
}

bool TProgressNotifier::NotifyIfDue(uint64_t received, uint64_t total) {
  if (!Due())
    return !Aborted_;
  return Notify(received, total);
}

bool TProgressNotifier::Notify(uint64_t received, uint64_t total) {
  // Stamped even with no callback or after an abort, so Due waits a full interval again.
  Last_ = Clock::now();
  if (Callback_ == nullptr || Aborted_)
    return !Aborted_;
  try {
    Aborted_ = !Callback_->OnProgress(received, total, Url_);
  } catch (const std::exception &e) {
    Aborted_ = true;
    Failure_ = e.what();
  } catch (...) {
    Aborted_ = true;
    Failure_ = "unknown exception";
  }
  return !Aborted_;
}

long TProgressNotifier::MsUntilDue() const {
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Last_).count();
  // Floored at 1 so the caller never waits zero; e.g. 25 ms waited gives 1.
  return std::max<long>(1, IntervalMs - static_cast<long>(waited));
}

std::string TProgressNotifier::AbortText() const {
  return Failure_.empty() ? "the transfer was aborted" : "the transfer was aborted: " + Failure_;
}

} // namespace mirel
