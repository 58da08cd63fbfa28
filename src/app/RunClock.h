#pragma once

#include <cstdint>

namespace mirel {

// How far a run has come: nothing shown yet, the engine's transfer moved the
// bar, or the HTTP fallback was chosen (final).
enum class TProgress { None, Engine, Http };

// The run's clock: when it started, the server's waiting time, when the
// engine's downloaded amount last grew, and what that makes of the run. It
// decides when the HTTP fallback is due. Times are tick counts in unsigned
// 32-bit milliseconds, so they may wrap during a run.
class TRunClock {
public:
  // A run starts: no progress yet, nothing grown. A negative waiting time
  // reads as a huge one, as the server's figure always has.
  void Start(uint32_t now, int32_t waitTimeSeconds);

  TProgress Progress() const { return Progress_; }
  bool HttpChosen() const { return Progress_ == TProgress::Http; }
  int32_t WaitTimeSeconds() const { return WaitTimeSeconds_; }
  uint32_t StartTick() const { return StartTick_; }

  // The engine's transfer moved the bar: from now on the waiting time counts
  // from the last growth of the downloaded amount. No effect once HTTP was
  // chosen.
  void NoteBarMoved();
  // The engine's downloaded amount (MB) seen at now; once the bar has moved,
  // a larger amount than any before restarts the growth clock, and the first
  // one starts it.
  void NoteAmount(double amountMB, uint32_t now);
  // A complete file ("Seeding" with nothing more to fetch) is no stall.
  void RestartGrowth(uint32_t now);
  // The engine's transfer ended: it exited (fatal false) or shows its fatal
  // error (fatal true). After progress, or on a fatal error, nothing more
  // will come from it and HTTP is chosen; an exit before any progress leaves
  // the choice to the waiting time.
  void EngineEnded(bool fatal);
  // The engine cannot run at all: the file comes over HTTP.
  void ChooseHttp() { Progress_ = TProgress::Http; }

  // True when the fallback is due at now: already chosen; no progress and
  // more than the waiting time since the start; or progress seen and no
  // growth for more than the waiting time. Chooses HTTP when it says so.
  bool FallbackDue(uint32_t now);
  // How long the monitor waits for its next tick: its period, or less when
  // the fallback falls due before then (1 ms after the waiting time is
  // over), so the fallback starts at once instead of up to a period late.
  uint32_t NextTickDelay(uint32_t now, uint32_t period) const;

  // The growth clock: the largest amount seen (MB), when it was seen, and
  // whether it runs yet.
  double GrownAmount() const { return GrownAmount_; }
  uint32_t GrowthTick() const { return GrowthTick_; }
  bool GrowthStarted() const { return GrowthStarted_; }

private:
  // Milliseconds until the fallback is due (due at 0 or less).
  int64_t WaitLeft(uint32_t now) const;

  TProgress Progress_ = TProgress::None;
  uint32_t StartTick_ = 0;
  int32_t WaitTimeSeconds_ = 10;
  double GrownAmount_ = 0;
  uint32_t GrowthTick_ = 0;
  bool GrowthStarted_ = false;
};

} // namespace mirel
