#include "TcpUploadPace.h"

#include <algorithm>

namespace mirel {

TcpUploadPace::TcpUploadPace(std::int64_t fixedLimit)
    : fixed_(std::clamp(fixedLimit, MinLimit, MaxLimit)), rate_(static_cast<double>(fixed_)),
      limit_(fixed_) {}

double TcpUploadPace::observe(Path &path, double now, double rttMs) {
  auto &buckets = path.buckets;
  if (buckets.empty() || now - buckets.back().first >= BaseBucket)
    buckets.emplace_back(now, rttMs);
  else
    buckets.back().second = std::min(buckets.back().second, rttMs);
  while (buckets.size() > 1 && now - buckets.front().first >= BaseWindow)
    buckets.pop_front();
  double base = rttMs;
  for (const auto &bucket : buckets)
    base = std::min(base, bucket.second);
  return rttMs - base;
}

std::int64_t TcpUploadPace::pacing() const {
  if (capacity_ > 0)
    return std::max(limit_, static_cast<std::int64_t>(capacity_));
  return limit_;
}

void TcpUploadPace::leaveStart(double now) {
  if (starting_)
    lastSlowdown_ = now;
  starting_ = false;
}

std::int64_t TcpUploadPace::tick(double now, const std::vector<TcpPathSample> &samples) {
  // Readings between two steps only join each connection's recent ones.
  const bool step = !ticked_ || now - lastTick_ >= StepSeconds * 0.9;
  const double elapsed = ticked_ ? now - lastTick_ : 0.0;
  const double dt = std::clamp(elapsed, 0.0, MaxStep);

  std::vector<double> delays;
  std::uint64_t delivered = 0;
  for (const TcpPathSample &s : samples) {
    auto [it, fresh] = paths_.try_emplace(s.connection);
    Path &path = it->second;
    path.lastSeen = now;
    if (fresh)
      path.acked = s.ackedBytes;
    if (s.rttMs > 0) {
      path.recent.emplace_back(now, s.rttMs);
      while (now - path.recent.front().first >= StepSeconds * 0.9)
        path.recent.pop_front();
    }
    if (!step || path.recent.empty())
      continue;
    const std::uint64_t acked = s.ackedBytes < path.acked ? 0 : s.ackedBytes - path.acked;
    path.acked = s.ackedBytes;
    // The least reading of the last step, as LEDBAT filters its delays: a
    // reading of the smoothed round trip right after a burst is no queue.
    double current = path.recent.front().second;
    for (const auto &reading : path.recent)
      current = std::min(current, reading.second);
    const double added = observe(path, now, current);
    delivered += acked;
    // An idle connection's round trip is as old as its last data.
    if (acked > 0)
      delays.push_back(added);
  }
  std::erase_if(paths_, [now](const auto &p) { return now - p.second.lastSeen > BaseWindow; });
  if (!step)
    return limit_;
  ticked_ = true;
  lastTick_ = now;
  // Over the real time: a stalled engine's late step must not read as a
  // faster link.
  delivered_ = elapsed > 0 ? static_cast<double>(delivered) / elapsed : 0;

  if (delays.empty() || dt <= 0) {
    queueMs_ = -1;
    if (resumeRate_ > 0) {
      rate_ = resumeRate_;
      resumeRate_ = 0;
    }
    if (!measured_ || now - lastMeasured_ > IdleRestart) {
      rate_ = static_cast<double>(fixed_);
      capacity_ = 0;
      linkRate_ = 0;
      starting_ = true;
    }
    limit_ = fixed_;
    return limit_;
  }
  measured_ = true;
  lastMeasured_ = now;
  std::sort(delays.begin(), delays.end());
  lastQueueMs_ = queueMs_;
  queueMs_ = delays[delays.size() / 2];

  if (resumeRate_ > 0) {
    // The tick after a slowdown: on from where it was.
    rate_ = resumeRate_;
    resumeRate_ = 0;
  } else if (!starting_ && now - lastSlowdown_ >= SlowdownEvery) {
    lastSlowdown_ = now;
    resumeRate_ = rate_;
    rate_ /= 2;
  } else if (queueMs_ > TargetMs) {
    leaveStart(now);
    // A queue stood through the step, so the link was busy all of it: what
    // it delivered is the rate the link takes now. The best step of the
    // queue counts: once the limit is cut, a round trip that stays up (a
    // longer route) shows the limit, not the link.
    if (lastQueueMs_ <= TargetMs)
      linkRate_ = delivered_;
    else
      linkRate_ = std::max(linkRate_, delivered_);
    // A queue that already shrinks drains at the rate now in force; else
    // the limit drops to what the link carried, less what drains the
    // excess.
    if (lastQueueMs_ < 0 || queueMs_ >= Shrinking * lastQueueMs_) {
      const double carried = delivered_ > 0 ? std::min(rate_, delivered_) : rate_;
      const double cut = std::min(0.5, (queueMs_ - TargetMs) / 1000.0 / DrainSeconds);
      rate_ = carried * (1 - cut);
    }
  } else if (delivered_ >= UseToGrow * rate_) {
    if (starting_ && queueMs_ < TargetMs / 2) {
      // Past what the link delivered the queue grows before it shows.
      rate_ = std::max(rate_, std::min(rate_, delivered_) * (1 + StartGain * dt));
    } else {
      leaveStart(now);
      const double off = (TargetMs - queueMs_) / TargetMs;
      rate_ += off * dt * std::max(Gain * rate_, MinStep);
      // Once the queue has drained, back at once to just below the rate the
      // link took the last time a queue stood: the cut that drained it must
      // not cost the many seconds of growth it takes to climb back.
      if (queueMs_ < TargetMs / 2)
        rate_ = std::max(rate_, Recover * linkRate_);
    }
  }
  // The queue shows only once it stands: past the most the link ever
  // delivered the limit creeps, as the link proves it carries more.
  capacity_ = std::max(capacity_, delivered_);
  if (!starting_ && resumeRate_ == 0)
    rate_ = std::min(rate_, capacity_ * (1 + Headroom));
  rate_ = std::clamp(rate_, static_cast<double>(MinLimit), static_cast<double>(MaxLimit));
  limit_ = static_cast<std::int64_t>(rate_);
  return limit_;
}

} // namespace mirel
