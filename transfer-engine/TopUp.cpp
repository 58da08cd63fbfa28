#include "TopUp.h"

#include <algorithm>

namespace mirel {

TopUpControl::TopUpControl(std::int64_t target, double delaySeconds, std::int64_t totalBytes,
                           std::int64_t pieceLength)
    : target_(std::max<std::int64_t>(target, 0)), delay_(std::max(delaySeconds, 0.0)),
      total_(totalBytes), pieceLength_(std::max<std::int64_t>(pieceLength, 1)) {}

TopUpStep TopUpControl::tick(double now, std::int64_t verified, std::int64_t fromServer) {
  // The server's bytes are payload as received; a piece it sent counts as
  // verified once checked, so the difference is what the swarm brought.
  const std::int64_t swarmBytes = std::max<std::int64_t>(verified - fromServer, 0);
  samples_.push_back({now, swarmBytes});
  while (samples_.size() > 2 && now - samples_[1].time >= Window)
    samples_.pop_front();
  const Sample &first = samples_.front();
  const double span = now - first.time;
  swarmRate_ = span > 0 ? static_cast<double>(swarmBytes - first.swarmBytes) / span : 0;

  if (now < delay_ || verified >= total_) {
    using_ = false;
    return {};
  }
  if (target_ == 0) {
    using_ = true;
    return {true, 0};
  }
  // The end game of a download the server already helps: its last pieces
  // at full speed, instead of waiting on the slowest peer.
  if (using_ && total_ - verified <= EndGamePieces * pieceLength_)
    return {true, 0};
  // A rate needs a second of history; until then the server waits, as it
  // would for a swarm not yet known to be slow.
  if (span < 1.0 && !using_)
    return {};
  // A little slack below the target keeps the server from coming and going
  // with every wobble of a swarm that keeps it.
  const double target = static_cast<double>(target_);
  if (swarmRate_ >= target)
    using_ = false;
  else if (swarmRate_ < 0.95 * target)
    using_ = true;
  if (!using_)
    return {};
  const auto lacking = static_cast<std::int64_t>(target - std::min(swarmRate_, target));
  return {true, std::max(lacking, MinServerRate)};
}

} // namespace mirel
