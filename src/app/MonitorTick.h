#pragma once

#include <cstdint>
#include <optional>

namespace mirel {

// What one tick of the monitor does, step by step; the run implements it.
class ITickSteps {
public:
  virtual ~ITickSteps() = default;
  // The HTTP fallback is due now (the run's clock decides, and may choose it).
  virtual bool FallbackDue() = 0;
  // One fallback attempt; true when the monitor goes on.
  virtual bool RunFallback() = 0;
  // Reads every engine's title; true when the monitor goes on.
  virtual bool FollowEngines() = 0;
  // The server's rate is wanted now, to weigh the swarm against it.
  virtual bool WantsServerRate() = 0;
  // Measures the server's rate with a range of the setup file.
  virtual void MeasureServer() = 0;
  // The window is closing: nothing more starts, and the monitor stays off.
  virtual bool Closing() const = 0;
  // The delay before the next tick, as the clock sees it now.
  virtual uint32_t NextDelay() = 0;
};

// The order of one tick of the monitor, and what a title that arrives during
// it changes:
//
// 1. When the fallback is due, one fallback attempt.
// 2. Otherwise the engines' titles; then, when the monitor goes on and the
//    swarm's rate is known, a measurement of the server, and a swarm clearly
//    slower than the server hands over to the fallback in the same tick.
// 3. The next tick after the clock's delay, at once when a seeding title
//    arrived meanwhile; none once the monitor ends or the window closes.
class TMonitorTick {
public:
  // Runs one tick: the delay before the next one, or none.
  std::optional<uint32_t> Run(ITickSteps &steps);
  // A title that shows the file complete arrived: true when a tick is
  // running (the next one then comes at once); false when the caller is to
  // start one now.
  bool SeedingArrived();
  bool Running() const { return Running_; }

private:
  bool Running_ = false;
  bool SeedingArrived_ = false;
};

} // namespace mirel
