#include "MonitorTick.h"

namespace mirel {

std::optional<uint32_t> TMonitorTick::Run(ITickSteps &steps) {
  Running_ = true;
  SeedingArrived_ = false;
  bool goOn = true;
  if (steps.FallbackDue()) {
    goOn = steps.RunFallback();
  } else {
    goOn = steps.FollowEngines();
    // With this tick's amounts the swarm's rate is known: the server is
    // measured, and a swarm clearly slower hands over in the same tick.
    if (goOn && !steps.Closing() && steps.WantsServerRate()) {
      steps.MeasureServer();
      if (!steps.Closing() && steps.FallbackDue())
        goOn = steps.RunFallback();
    }
  }
  Running_ = false;
  // A close handled while this tick pumped messages ends the monitoring.
  if (!goOn || steps.Closing())
    return std::nullopt;
  if (SeedingArrived_)
    return 0;
  return steps.NextDelay();
}

bool TMonitorTick::SeedingArrived() {
  if (Running_)
    SeedingArrived_ = true;
  return Running_;
}

} // namespace mirel
