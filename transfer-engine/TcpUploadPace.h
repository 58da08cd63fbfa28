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
// so the round trip over its least (the base) is that queue.
//
// A connection's round trip for a step (a second) is the least of its
// readings during it, as LEDBAT filters its delays: a reading right after a
// burst, or while the peer delays its acknowledgements, is no standing
// queue. Each connection keeps its base as the least round trip of the last
// minute (so a new route replaces it within a minute). The class's queue is
// the upper median of the added delays of the connections that carried data
// during the step, so one peer's own congested link neither holds the others
// back nor hides the queue.
//
// Below the target the limit grows: by StartGain a step until a queue of half
// the target is first seen (never past what the link delivered by more than
// that), then by up to Gain, the less the nearer the queue is to the target,
// and never by more than Headroom past the most the link delivered in a step.
// Above it the limit drops to what the link carried less the share that
// drains the excess within DrainSeconds, unless the queue already shrinks;
// once the queue has drained, the limit returns at once to Recover of what
// the link carried while the queue stood. A queue held at the target would
// creep into the base as the old buckets pass, so every SlowdownEvery seconds
// the limit is halved for one step: the queue drains and the base is seen
// afresh (LEDBAT++'s periodic slowdown). The limit never falls below a floor,
// so a slow peer still gets bytes, and is not raised while the uploads do not
// reach it. With nothing measured (no connection carried data, or the system
// gives no round trips) the limit is the fixed one.
class TcpUploadPace {
public:
  explicit TcpUploadPace(std::int64_t fixedLimit = FixedLimit);

  // now: seconds on a steady clock; samples: the class's connections now.
  // Returns the limit in bytes a second until the next tick. Ticks come
  // once a StepSeconds or more often: the limit moves once a step, on the
  // least round trip each connection showed during it.
  std::int64_t tick(double now, const std::vector<TcpPathSample> &samples);

  std::int64_t limit() const { return limit_; }
  // The queue the last tick measured in milliseconds, -1 when none.
  double queueMs() const { return queueMs_; }
  // Bytes a second the class's connections delivered since the previous tick.
  double deliveredRate() const { return delivered_; }
  // The rate to pace each connection's sending at: the most the link
  // delivered in a step (bursts then leave no faster than the link
  // takes them, yet segments stay close enough for the peer to acknowledge
  // them at once), or the limit before that.
  std::int64_t pacing() const;

  // Today's limit for TCP uploads without a measurement: well below a slow
  // home uplink (2 Mbit/s).
  static constexpr std::int64_t FixedLimit = 64 * 1024;
  // The floor: a slow peer still gets bytes.
  static constexpr std::int64_t MinLimit = 16 * 1024;
  static constexpr std::int64_t MaxLimit = 1LL << 30;
  // The queue aimed at, below LEDBAT's 100 ms. A round trip includes the
  // peer's delay of its acknowledgements (40 ms at times with Linux), which
  // the target leaves room for.
  static constexpr double TargetMs = 50;
  // The limit moves once a step.
  static constexpr double StepSeconds = 1;
  // A base is the least round trip over this window, kept in buckets.
  static constexpr double BaseWindow = 60;
  static constexpr double BaseBucket = 10;
  // Growth a second: by StartGain while no queue has been seen yet, then by
  // up to Gain of the limit (at least MinStep bytes a second).
  static constexpr double StartGain = 0.3;
  static constexpr double Gain = 0.05;
  static constexpr double MinStep = 4 * 1024;
  // Once a queue was seen, the limit stays within this share above the most
  // the connections ever delivered in a step. That most is itself a little
  // high (a step's acknowledgements bunch), and a queue shows a step late:
  // at 5 % the queue grew by some 60 ms a second before it was cut.
  static constexpr double Headroom = 0.02;
  // A queue this much shorter than a step before is draining already.
  static constexpr double Shrinking = 0.9;
  // The excess over the target is drained within this many seconds; one
  // step cuts the limit by at most half.
  static constexpr double DrainSeconds = 0.5;
  // Once a queue drained, the limit returns at once to this share of what
  // the link delivered the last time a queue stood.
  static constexpr double Recover = 0.9;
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
    // The readings of the last step: (time, round trip in ms).
    std::deque<std::pair<double, double>> recent;
    // Acknowledged bytes at the last step.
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
  double lastQueueMs_ = -1;
  // The most the connections delivered in a step (0: nothing yet).
  double capacity_ = 0;
  // What the link delivered in the last step a queue stood through (0: none).
  double linkRate_ = 0;
  // The start of the last slowdown, and the rate it interrupts while on.
  double lastSlowdown_ = 0;
  double resumeRate_ = 0;
  double delivered_ = 0;
};

} // namespace mirel
