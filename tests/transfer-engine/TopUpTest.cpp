// When the server tops the swarm up, and how fast: fake time, a tick a
// second, the swarm and the server at given rates.
#include "TopUp.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace mirel {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t Piece = 256 * KiB;
constexpr std::int64_t Total = 64 * MiB;

// The swarm's and the server's bytes a second at second t.
using Rate = std::function<std::int64_t(int)>;

struct Case {
  const char *name;
  std::int64_t target;
  double delay;
  Rate swarm;
  Rate server;
  int seconds;
  // The step expected at the last tick.
  TopUpStep last;
  // The first second at which the server is used (-1: never).
  int firstUse;
};

Rate constant(std::int64_t rate) {
  return [rate](int) { return rate; };
}

const std::array<Case, 8> cases{{
    {"before the delay the server waits", 1 * MiB, 10, constant(0), constant(0), 8, {}, -1},
    {"after the delay a dead swarm gets the whole target",
     1 * MiB,
     3,
     constant(0),
     constant(0),
     8,
     {true, 1 * MiB},
     3},
    {"full speed: no limit once the delay is over",
     0,
     2,
     constant(64 * KiB),
     constant(0),
     5,
     {true, 0},
     2},
    {"a slow swarm is topped up by what it lacks",
     1 * MiB,
     0,
     constant(256 * KiB),
     constant(0),
     6,
     {true, 768 * KiB},
     1},
    {"a swarm that keeps the target never meets the server",
     1 * MiB,
     0,
     constant(2 * MiB),
     constant(0),
     10,
     {},
     -1},
    {"the server's own bytes are not the swarm's",
     1 * MiB,
     0,
     constant(100 * KiB),
     [](int t) { return t >= 2 ? 900 * KiB : 0; },
     8,
     {true, 924 * KiB},
     1},
    {"a swarm that recovers leaves the server",
     1 * MiB,
     0,
     [](int t) { return t < 10 ? 128 * KiB : 3 * MiB; },
     constant(0),
     20,
     {},
     1},
    {"a nearly dead swarm still leaves the server its floor",
     16 * KiB,
     0,
     constant(15 * KiB),
     constant(0),
     6,
     {true, TopUpControl::MinServerRate},
     1},
}};

TEST(TopUpControl, ServerUseAndLimitFollowTheSwarm) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TopUpControl control(c.target, c.delay, Total, Piece);
    std::int64_t swarm = 0;
    std::int64_t server = 0;
    int firstUse = -1;
    TopUpStep step;
    for (int t = 0; t <= c.seconds; ++t) {
      step = control.tick(t, swarm + server, server);
      if (step.useServer && firstUse < 0)
        firstUse = t;
      swarm += c.swarm(t);
      server += step.useServer ? c.server(t) : 0;
    }
    EXPECT_EQ(firstUse, c.firstUse);
    EXPECT_EQ(step.useServer, c.last.useServer);
    // The limit follows a rate measured over whole seconds: within a KiB.
    EXPECT_NEAR(static_cast<double>(step.serverLimit), static_cast<double>(c.last.serverLimit),
                1024.0);
  }
}

// The end game: a server already in use sends the last pieces at full
// speed; a swarm that keeps the target finishes alone.
TEST(TopUpControl, TheLastPiecesComeAtFullSpeedOnlyFromAServerInUse) {
  const std::int64_t nearlyAll = Total - 2 * Piece;
  TopUpControl helped(1 * MiB, 0, Total, Piece);
  helped.tick(0, 0, 0);
  ASSERT_TRUE(helped.tick(1, 100 * KiB, 0).useServer);
  EXPECT_EQ(helped.tick(2, nearlyAll, nearlyAll - 200 * KiB), (TopUpStep{true, 0}));

  TopUpControl alone(1 * MiB, 0, Total, Piece);
  alone.tick(0, 0, 0);
  alone.tick(1, Total / 2, 0);
  EXPECT_FALSE(alone.tick(2, nearlyAll, 0).useServer);
  EXPECT_FALSE(alone.tick(3, Total, 0).useServer) << "a whole file needs no server";
}

} // namespace
} // namespace mirel
