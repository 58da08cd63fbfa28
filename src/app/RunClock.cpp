#include "RunClock.h"

#include <algorithm>
#include <limits>

namespace mirel {

void TRunClock::Start(uint32_t now, int32_t waitTimeSeconds) {
  *this = TRunClock{};
  StartTick_ = now;
  WaitTimeSeconds_ = std::clamp<int32_t>(waitTimeSeconds, MinWaitSeconds, MaxWaitSeconds);
}

void TRunClock::NoteBarMoved() {
  if (Progress_ == TProgress::None)
    Progress_ = TProgress::Engine;
}

namespace {

constexpr double MiB = 1048576.0;

} // namespace

void TRunClock::NoteAmount(double amountMB, uint32_t now) {
  if (Progress_ != TProgress::Engine)
    return;
  if (!GrowthStarted_) {
    FirstProgressTick_ = now;
    Samples_.clear();
  }
  if (!GrowthStarted_ || amountMB > GrownAmount_) {
    GrowthStarted_ = true;
    GrownAmount_ = std::max(GrownAmount_, amountMB);
    GrowthTick_ = now;
  }
  Samples_.emplace_back(now, GrownAmount_);
  // Keep the last waiting time and one sample before it.
  while (Samples_.size() > 2 && now - Samples_[1].first >= WaitMs())
    Samples_.pop_front();
}

double TRunClock::SwarmRate() const {
  if (Progress_ != TProgress::Engine || Samples_.empty())
    return -1;
  // From the newest sample back to the newest one a whole waiting time
  // older: the rate of the last waiting time, as the titles showed it.
  const auto &[last, amount] = Samples_.back();
  if (last - FirstProgressTick_ < WaitMs())
    return -1;
  for (auto it = Samples_.rbegin(); it != Samples_.rend(); ++it) {
    const uint32_t span = last - it->first;
    if (span >= WaitMs())
      return (amount - it->second) * MiB / (span / 1000.0);
  }
  return -1;
}

double TRunClock::SecondsLeft(double bytesPerSecond) const {
  const double left = std::max(0.0, static_cast<double>(TotalBytes_) - GrownAmount_ * MiB);
  if (left == 0)
    return 0;
  return bytesPerSecond > 0 ? left / bytesPerSecond : std::numeric_limits<double>::infinity();
}

bool TRunClock::WantsHttpRate(uint32_t now) const {
  if (RateProbes_ >= MaxRateProbes || TotalBytes_ <= 0)
    return false;
  if (RateProbes_ > 0 && now - HttpRateTick_ < WaitMs())
    return false;
  const double rate = SwarmRate();
  return rate >= 0 && SecondsLeft(rate) > WaitTimeSeconds_;
}

void TRunClock::NoteHttpRate(double bytesPerSecond, uint32_t now) {
  ++RateProbes_;
  HttpRate_ = bytesPerSecond;
  HttpRateTick_ = now;
}

bool TRunClock::Slower(uint32_t now) const {
  // Only a fresh measurement of the server counts.
  if (HttpRate_ <= 0 || now - HttpRateTick_ > WaitMs())
    return false;
  // No growth at all is a stall, which the waiting time decides.
  const double rate = SwarmRate();
  if (rate <= 0)
    return false;
  return SecondsLeft(rate) > 2 * SecondsLeft(HttpRate_) + WaitTimeSeconds_;
}

void TRunClock::RestartGrowth(uint32_t now) {
  GrowthStarted_ = true;
  GrowthTick_ = now;
}

void TRunClock::EngineEnded(bool fatal) {
  if (fatal || Progress_ == TProgress::Engine)
    Progress_ = TProgress::Http;
}

int64_t TRunClock::WaitLeft(uint32_t now) const {
  // Before progress the waiting time counts from the start, after it from the
  // last growth; it ends 1 ms past its length.
  const uint32_t since = Progress_ == TProgress::None ? StartTick_ : GrowthTick_;
  const uint32_t elapsed = now - since;
  const uint32_t budget = static_cast<uint32_t>(WaitTimeSeconds_) * 1000u;
  return static_cast<int64_t>(budget) - static_cast<int64_t>(elapsed) + 1;
}

bool TRunClock::FallbackDue(uint32_t now) {
  if (Progress_ == TProgress::Http)
    return true;
  if (Progress_ == TProgress::Engine && Slower(now)) {
    SwarmTooSlow_ = true;
    Progress_ = TProgress::Http;
    return true;
  }
  if (WaitLeft(now) > 0)
    return false;
  Progress_ = TProgress::Http;
  return true;
}

uint32_t TRunClock::NextTickDelay(uint32_t now, uint32_t period) const {
  if (Progress_ == TProgress::Http)
    return period;
  const int64_t left = WaitLeft(now);
  if (left <= 0)
    return 1;
  int64_t delay = std::min<int64_t>(period, left);
  // The tick at which progress has lasted a whole waiting time knows the
  // swarm's rate first.
  if (Progress_ == TProgress::Engine && GrowthStarted_ && RateProbes_ == 0) {
    const int64_t window = static_cast<int64_t>(WaitMs()) - (now - FirstProgressTick_);
    if (window > 0)
      delay = std::min(delay, window);
  }
  return static_cast<uint32_t>(delay);
}

} // namespace mirel
