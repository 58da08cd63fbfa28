#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace mirel {

// One TCP connection of the paced class as the kernel saw it at a tick.
struct TcpPathSample {
  // Names the connection (its endpoints) for as long as it lives.
  std::string connection;
  // The kernel's smoothed round-trip time, in milliseconds; 0 when unknown.
  double rttMs = 0;
  // Bytes the peer acknowledged since the connection opened.
  std::uint64_t ackedBytes = 0;
};

// The upload limit of the engine's TCP connections to the internet, steered
// by the delay they see, as uTP's LEDBAT steers its window: the queue a home
// router builds in front of a slow uplink adds to every round trip across it,
// so the round trip over its least (the base) is that queue. Each connection
// keeps its base as the least round trip of the last minute (so a new route
// replaces it within a minute); the class's queue is the upper median of the
// added delays of the connections that carried data since the last tick, so
// one peer's own congested link neither holds the others back nor hides the
// queue. Below the target the limit grows (fast until a queue was first
// seen, then slowly and the less the nearer the queue is to the target);
// above it the limit drops to what the link carried less the share that
// drains the excess within a second. A queue held at the target would creep
// into the base as the old buckets pass, so every half window the limit is
// halved for one tick: the queue drains and the base is seen afresh (as
// LEDBAT++'s periodic slowdown does). The limit never falls below a floor,
// so a slow peer still gets bytes, and is not raised while the uploads do
// not reach it. With nothing measured (no connection carried data, or the
// kernel gives no round trips) the limit is the fixed one.
class TcpUploadPace {
public:
  explicit TcpUploadPace(std::int64_t fixedLimit = FixedLimit);

  // now: seconds on a steady clock; samples: the class's connections now.
  // Returns the limit in bytes a second until the next tick.
  std::int64_t tick(double now, const std::vector<TcpPathSample> &samples);

  std::int64_t limit() const { return limit_; }
  // The queue the last tick measured in milliseconds, -1 when none.
  double queueMs() const { return queueMs_; }
  // Bytes a second the class's connections delivered since the previous tick.
  double deliveredRate() const { return delivered_; }

  // Today's limit for TCP uploads without a measurement: well below a slow
  // home uplink (2 Mbit/s).
  static constexpr std::int64_t FixedLimit = 64 * 1024;
  // The floor: a slow peer still gets bytes.
  static constexpr std::int64_t MinLimit = 16 * 1024;
  static constexpr std::int64_t MaxLimit = 1LL << 30;
  // The queue aimed at: half of LEDBAT's 100 ms, as the class is measured
  // only once a second.
  static constexpr double TargetMs = 50;
  // A base is the least round trip over this window, kept in buckets.
  static constexpr double BaseWindow = 60;
  static constexpr double BaseBucket = 10;
  // Growth a second: by half while no queue has been seen yet, then by up
  // to this share of the limit (at least MinStep bytes a second).
  static constexpr double StartGain = 0.5;
  static constexpr double Gain = 0.05;
  static constexpr double MinStep = 4 * 1024;
  // The excess over the target is drained within this many seconds; one
  // tick cuts the limit by at most half.
  static constexpr double DrainSeconds = 1.0;
  // A limit the uploads reach less than this share of is not raised.
  static constexpr double UseToGrow = 0.5;
  // Without a measurement this long the limit starts over from the fixed one.
  static constexpr double IdleRestart = 60;
  // Seconds between two slowdowns: at least two in each base window.
  static constexpr double SlowdownEvery = BaseWindow / 2 - BaseBucket;
  // Longer gaps between ticks count as this long.
  static constexpr double MaxStep = 2;

private:
  struct Path {
    // (start, least round trip in ms) of each bucket, oldest first.
    std::deque<std::pair<double, double>> buckets;
    std::uint64_t acked = 0;
    double lastSeen = 0;
  };

  // The added delay of a path's round trip now, its base updated.
  double observe(Path &path, double now, double rttMs);
  void leaveStart(double now);

  std::int64_t fixed_;
  std::map<std::string, Path> paths_;
  double rate_;
  std::int64_t limit_;
  bool starting_ = true;
  bool ticked_ = false;
  double lastTick_ = 0;
  bool measured_ = false;
  double lastMeasured_ = 0;
  double queueMs_ = -1;
  // The start of the last slowdown, and the rate it interrupts while on.
  double lastSlowdown_ = 0;
  double resumeRate_ = 0;
  double delivered_ = 0;
};

} // namespace mirel
