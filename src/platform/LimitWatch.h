#pragma once

#include "URLDownloadToFile.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace mirel {

// The limits of URLDownloadLimits checked from our side, the same whatever
// library carries the transfer: the whole time, the connect time and the
// low-speed rule, each time the transfer is seen.
class TLimitWatch {
public:
  explicit TLimitWatch(const URLDownloadLimits &limits) : limits_(limits) {}

  // The server answered; the low-speed rule counts from here.
  void Connected(uint64_t received);

  // Empty while the transfer may go on; what went wrong otherwise.
  std::string Check(uint64_t received);

  // Time left before the whole transfer's deadline; `fallback` without one.
  unsigned long RemainingMs(unsigned long fallback) const;

private:
  using Clock = std::chrono::steady_clock;

  static long millisecondsSince(Clock::time_point then, Clock::time_point now);

  const URLDownloadLimits &limits_;
  Clock::time_point start_ = Clock::now();
  bool connected_ = false;
  Clock::time_point windowStart_;
  uint64_t windowReceived_ = 0;
};

} // namespace mirel
