// The run's clock: when the HTTP fallback falls due, played with fake tick
// counts (unsigned 32-bit milliseconds that may wrap during a run).
#include "app/MonitorTick.h"
#include "app/RunClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

using mirel::TProgress;
using mirel::TRunClock;

namespace {

// A clock started at start; with progress, the bar moved and the amount last
// grew at growth; with Http, the fallback was chosen.
TRunClock ClockAt(TProgress progress, uint32_t start, uint32_t growth, int32_t wait) {
  TRunClock clock;
  clock.Start(start, wait);
  if (progress != TProgress::None) {
    clock.NoteBarMoved();
    clock.NoteAmount(1.0, growth);
  }
  if (progress == TProgress::Http)
    clock.ChooseHttp();
  return clock;
}

} // namespace

TEST(RunClock, FallbackDue) {
  struct Case {
    const char *name;
    TProgress progress;
    uint32_t start, growth, now;
    int32_t wait;
    bool due;
  };
  const std::array<Case, 12> cases{{
      {"exactly the waiting time: not yet", TProgress::None, 1000, 0, 11000, 10, false},
      {"1 ms past it", TProgress::None, 1000, 0, 11001, 10, true},
      {"across the tick wrap", TProgress::None, 0xFFFFF000u, 0, 10000 - 0x1000 + 1, 10, true},
      {"across the wrap, early", TProgress::None, 0xFFFFF000u, 0, 100, 10, false},
      {"progress: the start no longer counts", TProgress::Engine, 0, 4000000000u, 4000005000u, 10,
       false},
      {"progress: waiting time since the growth", TProgress::Engine, 0, 4000000000u, 4000010000u,
       10, false},
      {"progress: 1 ms past it", TProgress::Engine, 0, 4000000000u, 4000010001u, 10, true},
      {"chosen already", TProgress::Http, 0, 0, 0, 10, true},
      {"a negative waiting time is 1 s", TProgress::None, 0, 0, 1000, -5, false},
      {"and is due 1 ms later", TProgress::None, 0, 0, 1001, -5, true},
      {"a huge one is 600 s", TProgress::None, 0, 0, 600000, 4294968, false},
      {"and is due 1 ms later", TProgress::None, 0, 0, 600001, 4294968, true},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TRunClock clock = ClockAt(c.progress, c.start, c.growth, c.wait);
    EXPECT_EQ(clock.FallbackDue(c.now), c.due);
    // The choice is made by the rule and is final.
    EXPECT_EQ(clock.HttpChosen(), c.due);
    EXPECT_EQ(clock.Progress(), c.due ? TProgress::Http : c.progress);
  }
}

// The stall rule, played as the monitor's ticks: each step is one tick at a
// time (ms since the run started) that reads the engine's downloaded amount,
// or sees the engine exit or its fatal-error title; then the fallback is
// asked for. The waiting time is 10 s throughout.
TEST(RunClock, StallRule) {
  enum class Event { Amount, Exit, Fatal };
  struct Tick {
    uint32_t at;
    Event event;
    double amount; // MB, for Event::Amount; 0 leaves the bar unmoved
    bool due;
  };
  struct Case {
    const char *name;
    std::vector<Tick> ticks;
  };
  const std::array<Case, 10> cases{{
      {"no progress yet: the waiting time from the start",
       {{2000, Event::Amount, 0, false},
        {10000, Event::Amount, 0, false},
        {10001, Event::Amount, 0, true}}},
      {"a stall just under the waiting time",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Amount, 2, false},
        {14000, Event::Amount, 2, false}}},
      {"a stall just over the waiting time",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Amount, 2, false},
        {14001, Event::Amount, 2, true}}},
      {"growth restarts the clock",
       {{2000, Event::Amount, 1, false},
        {11000, Event::Amount, 1.01, false},
        {21000, Event::Amount, 1.01, false},
        {21001, Event::Amount, 1.01, true}}},
      {"recovering: slow growth just inside each waiting time",
       {{2000, Event::Amount, 1, false},
        {12000, Event::Amount, 1.01, false},
        {22000, Event::Amount, 1.02, false},
        {32000, Event::Amount, 1.03, false},
        {42001, Event::Amount, 1.03, true}}},
      {"a smaller amount is no growth",
       {{2000, Event::Amount, 3, false},
        {8000, Event::Amount, 2.5, false},
        {12001, Event::Amount, 2.9, true}}},
      {"an exit before progress waits for the waiting time",
       {{2000, Event::Exit, 0, false},
        {10000, Event::Amount, 0, false},
        {10001, Event::Amount, 0, true}}},
      {"an exit after progress: at the next tick",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Exit, 0, false},
        {6000, Event::Amount, 0, true}}},
      {"a fatal title after progress: at the next tick",
       {{2000, Event::Amount, 1, false},
        {4000, Event::Fatal, 0, false},
        {6000, Event::Amount, 0, true}}},
      {"a fatal title before progress: at the next tick",
       {{2000, Event::Fatal, 0, false}, {4000, Event::Amount, 0, true}}},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t start = 0xFFFFF000u; // the tick count wraps during the run
    TRunClock clock;
    clock.Start(start, 10);
    bool cameDue = false;
    for (const Tick &t : c.ticks) {
      const uint32_t now = start + t.at;
      const bool due = clock.FallbackDue(now);
      EXPECT_EQ(due, t.due) << t.at;
      cameDue = due;
      if (due)
        break;
      if (t.event == Event::Amount) {
        if (t.amount > 0)
          clock.NoteBarMoved();
        clock.NoteAmount(t.amount, now);
      } else {
        clock.EngineEnded(t.event == Event::Fatal);
      }
    }
    EXPECT_EQ(clock.HttpChosen(), cameDue);
  }
}

// The next tick comes after the period, or 1 ms after the waiting time is
// over when that is sooner (counted from the start before progress, from the
// last growth after it).
TEST(RunClock, NextTickComesWhenTheFallbackFallsDue) {
  struct Case {
    TProgress progress;
    uint32_t now, start, growth;
    int32_t wait;
    uint32_t delay;
  };
  const std::array<Case, 7> cases{{
      {TProgress::None, 1000, 0, 0, 10, 2000},        // 9 s to go
      {TProgress::None, 9500, 0, 0, 10, 501},         // due at 10001
      {TProgress::None, 10001, 0, 0, 10, 1},          // already due
      {TProgress::Engine, 20000, 0, 15000, 10, 2000}, // 5 s since the growth
      {TProgress::Engine, 24500, 0, 15000, 10, 500},  // progress has lasted 10 s at 25000
      {TProgress::Engine, 1000, 0xFFFFFF00u, 0xFFFFF000u, 5, 1}, // across the tick wrap
      {TProgress::Http, 5000, 0, 0, 10, 2000},                   // the fallback was chosen
  }};
  for (const Case &c : cases) {
    const TRunClock clock = ClockAt(c.progress, c.start, c.growth, c.wait);
    EXPECT_EQ(clock.NextTickDelay(c.now, 2000), c.delay) << c.now;
  }
}

// The growth clock runs only once the bar has moved, notes only larger
// amounts, and a seeding engine restarts it; HTTP, once chosen, stays.
TEST(RunClock, GrowthAndTheFinalChoice) {
  TRunClock clock;
  clock.Start(100, 10);
  clock.NoteAmount(5, 200); // the bar has not moved: nothing is timed
  EXPECT_FALSE(clock.GrowthStarted());
  EXPECT_EQ(clock.Progress(), TProgress::None);
  clock.EngineEnded(false); // an exit before progress leaves it to the waiting time
  EXPECT_EQ(clock.Progress(), TProgress::None);

  clock.NoteBarMoved();
  clock.NoteAmount(0.05, 300);
  EXPECT_TRUE(clock.GrowthStarted());
  EXPECT_EQ(clock.GrowthTick(), 300u);
  clock.NoteAmount(0.05, 900);
  EXPECT_EQ(clock.GrowthTick(), 300u);
  clock.NoteAmount(0.10, 1000);
  EXPECT_DOUBLE_EQ(clock.GrownAmount(), 0.10);
  EXPECT_EQ(clock.GrowthTick(), 1000u);
  clock.RestartGrowth(5000);
  EXPECT_EQ(clock.GrowthTick(), 5000u);
  EXPECT_DOUBLE_EQ(clock.GrownAmount(), 0.10);
  EXPECT_FALSE(clock.FallbackDue(15000));
  EXPECT_TRUE(clock.FallbackDue(15001));

  clock.NoteBarMoved(); // a late title cannot take the choice back
  clock.NoteAmount(1, 15002);
  EXPECT_EQ(clock.Progress(), TProgress::Http);
  EXPECT_DOUBLE_EQ(clock.GrownAmount(), 0.10);

  // A new run starts afresh.
  clock.Start(20000, 30);
  EXPECT_EQ(clock.Progress(), TProgress::None);
  EXPECT_FALSE(clock.GrowthStarted());
  EXPECT_EQ(clock.WaitTimeSeconds(), 30);
  EXPECT_EQ(clock.StartTick(), 20000u);
}

// A swarm that is alive but slow: once progress has lasted a whole waiting
// time, the server's rate is measured, and the run hands over when the rest
// at the swarm's rate of the last waiting time would take more than twice
// the server's time plus the waiting time. Played as the monitor plays it:
// each tick at the delay the clock asks for asks for the fallback, notes the
// engine's verified amount, then measures the server when the clock wants
// it and asks again. The waiting time is 10 s.
TEST(RunClock, SlowSwarmHandsOver) {
  struct Phase {
    uint32_t until;      // ms since the start
    double mibPerSecond; // the swarm's verified rate until then
  };
  struct Case {
    const char *name;
    double totalMiB;
    double serverMiBPerSecond; // as the measurement finds it
    std::vector<Phase> phases;
    int64_t handOverAt; // ms, or -1: on BitTorrent to the end
    int probes;
    bool tooSlow;
  };
  const std::array<Case, 6> cases{{
      {"healthy: the swarm is faster than the server", 320, 0.5, {{60000, 4}}, -1, 3, false},
      {"slow: 64 KiB/s against a fast server", 32, 100, {{60000, 0.0625}}, 12000, 1, true},
      {"stalled: no growth hands over after the waiting time",
       320,
       0.5,
       {{6000, 4}, {60000, 0}},
       16001,
       1,
       false},
      {"recovering: slow, with a server as slow, then fast",
       320,
       0.03,
       {{20000, 0.0625}, {60000, 8}},
       -1,
       3,
       false},
      {"slow only at the start: the window's rate counts",
       320,
       5,
       {{4000, 0.0625}, {60000, 8}},
       -1,
       3,
       false},
      {"a server that gives nothing is never chosen for its speed",
       32,
       0,
       {{60000, 0.0625}},
       -1,
       3,
       false},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto amountAt = [&](uint32_t at) {
      double amount = 0;
      uint32_t from = 0;
      for (const Phase &p : c.phases) {
        const uint32_t to = std::min(at, p.until);
        if (to > from)
          amount += p.mibPerSecond * (to - from) / 1000.0;
        from = std::max(from, p.until);
      }
      return std::min(c.totalMiB, amount);
    };
    // The monitor's own order of a tick (TMonitorTick) over this clock: the
    // engine's amount at each tick, the server's rate when measured.
    struct Steps : mirel::ITickSteps {
      TRunClock clock;
      const Case &c;
      const std::function<double(uint32_t)> &amountAt;
      uint32_t start = 0xFFFFC000u; // the tick count wraps during the run
      uint32_t at = 0;              // ms since the start
      int64_t handOver = -1;
      int probes = 0;
      bool done = false;
      Steps(const Case &kase, const std::function<double(uint32_t)> &amounts)
          : c(kase), amountAt(amounts) {}
      uint32_t now() const { return start + at; }
      bool FallbackDue() override { return clock.FallbackDue(now()); }
      bool RunFallback() override {
        handOver = at;
        return false;
      }
      bool FollowEngines() override {
        const double amount = amountAt(at);
        if (amount > 0)
          clock.NoteBarMoved();
        clock.NoteAmount(amount, now());
        done = amount >= c.totalMiB;
        return !done;
      }
      bool WantsServerRate() override { return clock.WantsHttpRate(now()); }
      void MeasureServer() override {
        ++probes;
        clock.NoteHttpRate(c.serverMiBPerSecond * 1048576, now());
      }
      bool Closing() const override { return false; }
      uint32_t NextDelay() override { return clock.NextTickDelay(now(), 2000); }
    };
    const std::function<double(uint32_t)> amount = amountAt;
    Steps steps(c, amount);
    steps.clock.Start(steps.start, 10);
    steps.clock.SetTotalBytes(static_cast<int64_t>(c.totalMiB * 1048576));
    mirel::TMonitorTick tick;
    // The monitor's first tick comes a period after the start.
    std::optional<uint32_t> next = 2000;
    while (next && steps.at < 60000) {
      steps.at += *next;
      next = tick.Run(steps);
    }
    const int64_t handOver = steps.handOver;
    const int probes = steps.probes;
    const TRunClock &clock = steps.clock;
    EXPECT_EQ(handOver, c.handOverAt);
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(clock.SwarmTooSlow(), c.tooSlow);
  }
}
