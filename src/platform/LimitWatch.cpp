/*
 * Judges a transfer against URLDownloadLimits by its own clock: start_ is set when the watch is
 * made, and Connected opens the first low-speed window. Check, given the bytes so far, tests the
 * whole deadline first. Until Connected it then tests the connect deadline; after that, each full
 * LowSpeedSeconds window. RemainingMs caps a wait by the time left.
 */
#include "LimitWatch.h"

#include <algorithm>

namespace mirel {

void TLimitWatch::Connected(uint64_t received) {
  // Only the first call counts; later ones leave the window where it was.
  if (connected_)
    return;
  connected_ = true;
  windowStart_ = Clock::now();
  windowReceived_ = received;
}

std::string TLimitWatch::Check(uint64_t received) {
  const auto now = Clock::now();
  const long elapsedMs = millisecondsSince(start_, now);
  if (limits_.TotalTimeoutMs > 0 && elapsedMs >= limits_.TotalTimeoutMs)
    return "the transfer timed out after " + std::to_string(limits_.TotalTimeoutMs) + " ms";
  if (!connected_)
    return limits_.ConnectTimeoutMs > 0 && elapsedMs >= limits_.ConnectTimeoutMs
               ? "the connection timed out after " + std::to_string(limits_.ConnectTimeoutMs) +
                     " ms"
               : std::string();
  if (limits_.LowSpeedSeconds <= 0 || limits_.LowSpeedBytes <= 0)
    return {};
  if (millisecondsSince(windowStart_, now) < limits_.LowSpeedSeconds * 1000L)
    return {};
  // For example, 1000 bytes a second for 30 seconds needs 30000 bytes in the window: 25000 fails,
  // while 30000 or more starts a new window from now.
  const uint64_t needed =
      static_cast<uint64_t>(limits_.LowSpeedBytes) * static_cast<uint64_t>(limits_.LowSpeedSeconds);
  if (received - windowReceived_ < needed)
    return "the transfer was slower than " + std::to_string(limits_.LowSpeedBytes) +
           " bytes a second for " + std::to_string(limits_.LowSpeedSeconds) + " seconds";
  windowStart_ = now;
  windowReceived_ = received;
  return {};
}

unsigned long TLimitWatch::RemainingMs(unsigned long fallback) const {
  if (limits_.TotalTimeoutMs <= 0)
    return fallback;
  const long left = std::max(1L, limits_.TotalTimeoutMs - millisecondsSince(start_, Clock::now()));
  return fallback == 0 ? static_cast<unsigned long>(left)
                       : std::min(fallback, static_cast<unsigned long>(left));
}

long TLimitWatch::millisecondsSince(Clock::time_point then, Clock::time_point now) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
}

} // namespace mirel
