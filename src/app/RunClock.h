#pragma once

#include "net/ServerConfig.h"

#include <cstdint>
#include <deque>
#include <utility>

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
  // A run starts: no progress yet, nothing grown. The server's waiting time
  // is held to 1..600 s: a negative or huge figure must neither start the
  // fallback at once nor keep a run waiting for days.
  void Start(uint32_t now, int32_t waitTimeSeconds);
  // The setup file's length, for the time the rest would take.
  void SetTotalBytes(int64_t totalBytes) { TotalBytes_ = totalBytes; }

  TProgress Progress() const { return Progress_; }
  bool HttpChosen() const { return Progress_ == TProgress::Http; }
  int32_t WaitTimeSeconds() const { return WaitTimeSeconds_; }
  uint32_t StartTick() const { return StartTick_; }

  // The engine's transfer moved the bar: from now on the waiting time counts
  // from the last growth of the downloaded amount. No effect once HTTP was
  // chosen.
  void NoteBarMoved();
  // The engine's verified amount (MB) seen at now; once the bar has moved,
  // a larger amount than any before restarts the growth clock, and the first
  // one starts it. The amounts of the last waiting time give the swarm's
  // rate.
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

  // The swarm's verified rate over the last waiting time of amounts noted,
  // in bytes a second; negative until progress has lasted a whole waiting
  // time.
  double SwarmRate() const;
  // True when the server's rate should be measured now: progress has lasted
  // a whole waiting time, the rest at the swarm's rate would take longer
  // than the waiting time, and no measurement was made in the last waiting
  // time (at most MaxRateProbes in a run, each costs the server a piece).
  bool WantsHttpRate(uint32_t now) const;
  // The server's rate (bytes a second, 0 when it failed) measured at now.
  void NoteHttpRate(double bytesPerSecond, uint32_t now);
  static constexpr int MaxRateProbes = 3;
  static constexpr int32_t MinWaitSeconds = 1;
  static constexpr int32_t MaxWaitSeconds = 600;

  // True when the fallback is due at now: already chosen; no progress and
  // more than the waiting time since the start; progress seen and no growth
  // for more than the waiting time; or a swarm so slow that the rest would
  // take clearly longer than over HTTP (more than twice the server's time
  // plus the waiting time, by the last measurement of the server).
  // Chooses HTTP when it says so.
  bool FallbackDue(uint32_t now);
  // The fallback was chosen because the swarm was too slow.
  bool SwarmTooSlow() const { return SwarmTooSlow_; }
  // How long the monitor waits for its next tick: its period, or less when
  // the fallback falls due before then (1 ms after the waiting time is
  // over), so the fallback starts at once instead of up to a period late,
  // or when progress will have lasted a whole waiting time (the swarm's
  // rate is known then).
  uint32_t NextTickDelay(uint32_t now, uint32_t period) const;

  // The growth clock: the largest amount seen (MB), when it was seen, and
  // whether it runs yet.
  double GrownAmount() const { return GrownAmount_; }
  uint32_t GrowthTick() const { return GrowthTick_; }
  bool GrowthStarted() const { return GrowthStarted_; }

private:
  // Milliseconds until the fallback is due (due at 0 or less).
  int64_t WaitLeft(uint32_t now) const;
  uint32_t WaitMs() const { return static_cast<uint32_t>(WaitTimeSeconds_) * 1000u; }
  // Seconds the rest takes at a rate (bytes a second); huge at 0.
  double SecondsLeft(double bytesPerSecond) const;
  bool Slower(uint32_t now) const;

  TProgress Progress_ = TProgress::None;
  uint32_t StartTick_ = 0;
  int32_t WaitTimeSeconds_ = DefaultWaitTime;
  double GrownAmount_ = 0;
  uint32_t GrowthTick_ = 0;
  bool GrowthStarted_ = false;
  int64_t TotalBytes_ = 0;
  // (tick, largest amount so far in MB) of the last waiting time and the one
  // just before it.
  std::deque<std::pair<uint32_t, double>> Samples_;
  uint32_t FirstProgressTick_ = 0;
  double HttpRate_ = -1; // bytes a second; negative: not measured
  uint32_t HttpRateTick_ = 0;
  int RateProbes_ = 0;
  bool SwarmTooSlow_ = false;
};

} // namespace mirel
