// The order of one tick of the monitor, against steps that record what they
// are asked and answer from a table.
#include "app/MonitorTick.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

using mirel::ITickSteps;
using mirel::TMonitorTick;

struct Answers {
  bool due = false;          // the fallback is due at the first question
  bool dueAfterRate = false; // and at the second, after the measurement
  bool fallbackGoesOn = true;
  bool enginesGoOn = true;
  bool wantsRate = false;
  bool closingAfterEngines = false; // a close handled while the engines were read
  bool closingAfterRate = false;    // a close handled during the measurement
  bool seedingDuringTick = false;   // a seeding title arrived while the tick ran
};

class ScriptedSteps : public ITickSteps {
public:
  ScriptedSteps(const Answers &answers, TMonitorTick &tick) : A(answers), Tick(tick) {}
  std::string Calls;

  bool FallbackDue() override {
    Calls += "due ";
    return DueAsked++ == 0 ? A.due : A.dueAfterRate;
  }
  bool RunFallback() override {
    Calls += "fallback ";
    return A.fallbackGoesOn;
  }
  bool FollowEngines() override {
    Calls += "engines ";
    if (A.seedingDuringTick) {
      EXPECT_TRUE(Tick.SeedingArrived()) << "a tick is running";
    }
    Closing_ = A.closingAfterEngines;
    return A.enginesGoOn;
  }
  bool WantsServerRate() override {
    Calls += "wants ";
    return A.wantsRate;
  }
  void MeasureServer() override {
    Calls += "measure ";
    Closing_ = Closing_ || A.closingAfterRate;
  }
  bool Closing() const override { return Closing_; }
  uint32_t NextDelay() override {
    Calls += "delay ";
    return 1234;
  }

private:
  const Answers &A;
  TMonitorTick &Tick;
  int DueAsked = 0;
  bool Closing_ = false;
};

TEST(MonitorTick, TheStepsComeInTheirOrder) {
  struct Case {
    const char *name;
    Answers answers;
    const char *calls;
    std::optional<uint32_t> next;
  };
  const std::array<Case, 11> cases{{
      {"the engines are read, no measurement wanted", {}, "due engines wants delay ", 1234},
      {"the fallback is due: one attempt, nothing else",
       {.due = true},
       "due fallback delay ",
       1234},
      {"a fallback attempt that ends the monitor",
       {.due = true, .fallbackGoesOn = false},
       "due fallback ",
       std::nullopt},
      {"an engine's end stops the monitor: no measurement",
       {.enginesGoOn = false, .wantsRate = true},
       "due engines ",
       std::nullopt},
      {"the swarm's rate is known: the server is measured, and the swarm holds",
       {.wantsRate = true},
       "due engines wants measure due delay ",
       1234},
      {"a swarm slower than the server hands over in the same tick",
       {.dueAfterRate = true, .wantsRate = true},
       "due engines wants measure due fallback delay ",
       1234},
      {"the hand-over's attempt completes the file",
       {.dueAfterRate = true, .fallbackGoesOn = false, .wantsRate = true},
       "due engines wants measure due fallback ",
       std::nullopt},
      {"a close while the engines were read: no measurement, no next tick",
       {.wantsRate = true, .closingAfterEngines = true},
       "due engines ",
       std::nullopt},
      {"a close during the measurement: no hand-over, no next tick",
       {.dueAfterRate = true, .wantsRate = true, .closingAfterRate = true},
       "due engines wants measure ",
       std::nullopt},
      {"a seeding title during the tick: the next one comes at once",
       {.seedingDuringTick = true},
       "due engines wants ",
       0},
      {"a seeding title during a tick that ends the monitor changes nothing",
       {.enginesGoOn = false, .seedingDuringTick = true},
       "due engines ",
       std::nullopt},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TMonitorTick tick;
    ScriptedSteps steps(c.answers, tick);
    EXPECT_EQ(tick.Run(steps), c.next);
    EXPECT_EQ(steps.Calls, c.calls);
    EXPECT_FALSE(tick.Running());
  }
}

// A seeding title between ticks asks the caller to start one now; one during
// a tick counts for that tick only.
TEST(MonitorTick, ASeedingTitleBetweenTicksIsTheCallersToAnswer) {
  TMonitorTick tick;
  EXPECT_FALSE(tick.SeedingArrived());
  Answers seeding;
  seeding.seedingDuringTick = true;
  ScriptedSteps first(seeding, tick);
  EXPECT_EQ(tick.Run(first), 0u);
  Answers plain;
  ScriptedSteps second(plain, tick);
  EXPECT_EQ(tick.Run(second), 1234u);
}

} // namespace
