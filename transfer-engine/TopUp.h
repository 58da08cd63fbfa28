#pragma once

#include <cstdint>
#include <deque>

namespace mirel {

// What the engine does with the server (its web seed) until the next tick.
struct TopUpStep {
  bool useServer = false;
  // The server's rate limit in bytes a second while it is used, 0 for none.
  std::int64_t serverLimit = 0;

  bool operator==(const TopUpStep &) const = default;
};

// Tops a slow swarm up from the server to a target rate. The server is
// used only after a delay, and never while the swarm alone keeps the
// target: while the swarm's own verified rate (all verified bytes less the
// server's) over the last few seconds stays at the target, the server is
// left; below it, the server joins, held to what the swarm lacks (the target
// less the swarm's rate). A target of 0 uses the server at full speed. Once
// the server helps, the last pieces come from it at full speed.
class TopUpControl {
public:
  // target in bytes a second (0: full speed); delay in seconds from the
  // engine's start; the file's size and piece length.
  TopUpControl(std::int64_t target, double delaySeconds, std::int64_t totalBytes,
               std::int64_t pieceLength);

  // now: seconds since the engine started; verified: bytes of the pieces
  // that passed their check; fromServer: payload bytes the server sent.
  TopUpStep tick(double now, std::int64_t verified, std::int64_t fromServer);

  // The swarm's own rate over the window, as the last tick measured it.
  double swarmRate() const { return swarmRate_; }

  // Seconds of history the swarm's rate is taken over.
  static constexpr double Window = 4.0;
  // Pieces left that a server already in use sends at full speed.
  static constexpr int EndGamePieces = 4;
  // The least the server is held to while used: a limit near 0 would
  // starve its connection, which then times out.
  static constexpr std::int64_t MinServerRate = 16 * 1024;

private:
  struct Sample {
    double time;
    std::int64_t swarmBytes;
  };
  std::int64_t target_;
  double delay_;
  std::int64_t total_;
  std::int64_t pieceLength_;
  std::deque<Sample> samples_;
  double swarmRate_ = 0;
  bool using_ = false;
};

} // namespace mirel
