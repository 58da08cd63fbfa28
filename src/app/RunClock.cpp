#include "RunClock.h"

#include <algorithm>

namespace mirel {

void TRunClock::Start(uint32_t now, int32_t waitTimeSeconds) {
  *this = TRunClock{};
  StartTick_ = now;
  WaitTimeSeconds_ = waitTimeSeconds;
}

void TRunClock::NoteBarMoved() {
  if (Progress_ == TProgress::None)
    Progress_ = TProgress::Engine;
}

void TRunClock::NoteAmount(double amountMB, uint32_t now) {
  if (Progress_ != TProgress::Engine)
    return;
  if (!GrowthStarted_ || amountMB > GrownAmount_) {
    GrowthStarted_ = true;
    GrownAmount_ = std::max(GrownAmount_, amountMB);
    GrowthTick_ = now;
  }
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
  if (WaitLeft(now) > 0)
    return false;
  Progress_ = TProgress::Http;
  return true;
}

uint32_t TRunClock::NextTickDelay(uint32_t now, uint32_t period) const {
  if (Progress_ == TProgress::Http)
    return period;
  const int64_t left = WaitLeft(now);
  return left > 0 ? static_cast<uint32_t>(std::min<int64_t>(period, left)) : 1;
}

} // namespace mirel
