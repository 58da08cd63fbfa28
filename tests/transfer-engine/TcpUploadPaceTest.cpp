// The limit of TCP uploads to the internet, steered by the delay their
// connections see: fake time, a tick a second, round trips and acknowledged
// bytes as the kernel would report them.
#include "TcpUploadPace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirel {
namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t Fixed = TcpUploadPace::FixedLimit;
constexpr std::int64_t Floor = TcpUploadPace::MinLimit;
constexpr std::int64_t Uplink = 256 * KiB;

// The connections of the class at second t; limit is the one in force
// during the second before it.
using Script = std::function<std::vector<TcpPathSample>(int t, std::int64_t limit)>;
// The limits after each tick, from second 0 on.
using Check = std::function<bool(const std::vector<std::int64_t> &limits)>;

struct Case {
  const char *name;
  int seconds;
  Script script;
  Check check;
};

// One connection that delivers `rate(t, limit)` bytes a second with a round
// trip of `rtt(t)`.
Script oneConnection(std::function<double(int)> rtt,
                     std::function<std::int64_t(int, std::int64_t)> rate) {
  auto acked = std::make_shared<std::uint64_t>(0);
  return [=](int t, std::int64_t limit) {
    *acked += static_cast<std::uint64_t>(rate(t, limit));
    return std::vector<TcpPathSample>{{"a", rtt(t), *acked}};
  };
}

std::function<double(int)> rttOf(double ms) {
  return [ms](int) { return ms; };
}

// A sender that fills whatever limit it is given.
std::int64_t fillsLimit(int t, std::int64_t limit) {
  return t == 0 ? 0 : limit;
}

const std::array<Case, 16> cases{{
    {"nothing measured: the fixed limit", 10,
     [](int, std::int64_t) { return std::vector<TcpPathSample>{}; },
     [](const auto &l) {
       return std::all_of(l.begin(), l.end(), [](auto x) { return x == Fixed; });
     }},
    {"connections that carry nothing: the fixed limit", 10,
     [](int, std::int64_t) {
       return std::vector<TcpPathSample>{{"a", 30, 5000}, {"b", 80, 7}};
     },
     [](const auto &l) {
       return std::all_of(l.begin(), l.end(), [](auto x) { return x == Fixed; });
     }},
    {"no round trips from the kernel: the fixed limit", 10, oneConnection(rttOf(0), fillsLimit),
     [](const auto &l) {
       return std::all_of(l.begin(), l.end(), [](auto x) { return x == Fixed; });
     }},
    {"a quiet link raises the limit toward the uplink", 12, oneConnection(rttOf(30), fillsLimit),
     [](const auto &l) { return std::is_sorted(l.begin(), l.end()) && l.back() > 8 * Fixed; }},
    {"rising delay lowers the limit", 16,
     oneConnection([](int t) { return t < 8 ? 30.0 : 30.0 + 40 * (t - 7); }, fillsLimit),
     [](const auto &l) { return l[10] < l[8] && l[15] < l[10] && l[15] < l[8] / 2; }},
    {"a queue near the target holds the limit nearly still", 30,
     oneConnection([](int t) { return t < 2 ? 30.0 : 30.0 + TcpUploadPace::TargetMs; }, fillsLimit),
     [](const auto &l) { return l.back() >= Fixed && l.back() <= l[5] * 11 / 10; }},
    {"a standing queue of seconds: the floor, and no lower", 40,
     oneConnection([](int t) { return t < 3 ? 30.0 : 2030.0; }, fillsLimit),
     [](const auto &l) {
       return l.back() == Floor && *std::min_element(l.begin(), l.end()) == Floor;
     }},
    {"uploads that do not reach the limit do not raise it", 20,
     oneConnection(rttOf(30), [](int, std::int64_t) { return 8 * KiB; }),
     [](const auto &l) { return l.back() == Fixed; }},
    {"a longer route becomes the base within a minute", 130,
     oneConnection(
         [](int t) { return t < 20 ? 20.0 : 170.0; },
         [](int t, std::int64_t limit) { return std::min(fillsLimit(t, limit), Uplink); }),
     [](const auto &l) {
       return l[19] > 2 * Fixed && l[40] < Fixed && l[60] < Fixed && l[85] >= Uplink * 9 / 10;
     }},
    {"a shorter route is the base at once", 20,
     oneConnection([](int t) { return t < 10 ? 120.0 : 20.0; }, fillsLimit),
     [](const auto &l) { return std::is_sorted(l.begin(), l.end()) && l.back() > l[10]; }},
    {"after a minute without uploads the limit starts over from the fixed one", 100,
     [acked = std::make_shared<std::uint64_t>(0)](int t, std::int64_t limit) {
       if (t > 0 && (t < 15 || t > 80))
         *acked += static_cast<std::uint64_t>(limit);
       return std::vector<TcpPathSample>{{"a", 30, *acked}};
     },
     [](const auto &l) {
       return l[14] > 8 * Fixed && l[20] == Fixed && l[80] == Fixed && l[81] <= 2 * Fixed;
     }},
    {"a queue that already shrinks is not cut again", 10,
     oneConnection([](int t) { return t < 5 ? 30.0 : 30.0 + 300 - 60 * (t - 5); }, fillsLimit),
     [](const auto &l) { return l[5] < l[4] && l[6] == l[5] && l[7] == l[5]; }},
    {"a queue that stands is cut again", 10,
     oneConnection([](int t) { return t < 5 ? 30.0 : 330.0; }, fillsLimit),
     [](const auto &l) { return l[5] < l[4] && l[6] < l[5] && l[7] < l[6]; }},
    {"past the most the link delivered the limit only creeps", 60,
     oneConnection(
         [](int t) { return t == 5 ? 90.0 : 30.0; },
         [](int t, std::int64_t limit) { return std::min(fillsLimit(t, limit), Uplink); }),
     [](const auto &l) {
       // (halved for a step every 20 s, to see the base afresh)
       return *std::max_element(l.begin() + 6, l.end()) <= Uplink * 21 / 20 &&
              l.back() >= Uplink * 9 / 10;
     }},
    {"once a queue drained the limit is back near the link's rate at once", 16,
     oneConnection(
         [](int t) { return t == 8 || t == 9 ? 230.0 : 30.0; },
         [](int t, std::int64_t limit) { return std::min(fillsLimit(t, limit), Uplink); }),
     [](const auto &l) {
       return l[9] < Uplink * 3 / 4 && l[10] >= Uplink * 89 / 100 && l[10] <= Uplink &&
              *std::max_element(l.begin() + 10, l.end()) <= Uplink * 21 / 20;
     }},
    {"a pause of a few seconds keeps what was learned", 30,
     [acked = std::make_shared<std::uint64_t>(0)](int t, std::int64_t limit) {
       if (t > 0 && (t < 15 || t > 20))
         *acked += static_cast<std::uint64_t>(limit);
       return std::vector<TcpPathSample>{{"a", 30, *acked}};
     },
     [](const auto &l) { return l[14] > 8 * Fixed && l[17] == Fixed && l[21] > 8 * Fixed; }},
}};

class TcpUploadPaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(TcpUploadPaceTest, Limits) {
  const Case &c = GetParam();
  TcpUploadPace pace;
  std::vector<std::int64_t> limits;
  std::int64_t limit = pace.limit();
  for (int t = 0; t < c.seconds; ++t) {
    limit = pace.tick(t, c.script(t, limit));
    limits.push_back(limit);
  }
  std::string trace;
  for (std::size_t t = 0; t < limits.size(); ++t)
    trace += std::to_string(t) + ":" + std::to_string(limits[t] / KiB) + " ";
  EXPECT_TRUE(c.check(limits)) << c.name << "\nlimits in KiB/s: " << trace;
}

INSTANTIATE_TEST_SUITE_P(Table, TcpUploadPaceTest, ::testing::ValuesIn(cases));

TEST(TcpUploadPace, OnePeersCongestedLinkDoesNotHoldTheOthersBack) {
  TcpUploadPace pace;
  std::uint64_t acked = 0;
  std::int64_t limit = pace.limit();
  for (int t = 0; t < 12; ++t) {
    acked += t == 0 ? 0 : static_cast<std::uint64_t>(limit / 3);
    limit = pace.tick(t, {{"clean", 30, acked},
                          {"also clean", 60, acked},
                          {"congested", t < 2 ? 40.0 : 40.0 + 500 * t, acked}});
  }
  EXPECT_GT(limit, 4 * Fixed);
}

TEST(TcpUploadPace, ALateStepReadsTheRateOverItsRealTime) {
  TcpUploadPace pace;
  pace.tick(0, {{"a", 30, 0}});
  pace.tick(1, {{"a", 30, 64 * KiB}});
  EXPECT_EQ(pace.deliveredRate(), 64 * KiB);
  // The engine stalled for 8 s; 8 s worth of bytes at the same rate.
  pace.tick(9, {{"a", 30, 9 * 64 * KiB}});
  EXPECT_EQ(pace.deliveredRate(), 64 * KiB);
}

TEST(TcpUploadPace, TheLeastReadingOfAStepCounts) {
  // Four readings a second; the one at each step, right after a burst, 200
  // ms up.
  TcpUploadPace pace;
  std::uint64_t acked = 0;
  std::int64_t limit = pace.limit();
  for (int q = 0; q < 4 * 12; ++q) {
    if (q % 4 == 0 && q > 0)
      acked += static_cast<std::uint64_t>(limit);
    limit = pace.tick(q / 4.0, {{"a", q % 4 == 0 ? 230.0 : 30.0, acked}});
  }
  EXPECT_GT(limit, 8 * Fixed);
  EXPECT_LT(pace.queueMs(), 1);
}

TEST(TcpUploadPace, PacesAtTheLimitUntilAQueueShowsTheLinksRate) {
  TcpUploadPace pace;
  std::uint64_t acked = 0;
  std::int64_t limit = pace.limit();
  EXPECT_EQ(pace.pacing(), Fixed);
  for (int t = 0; t < 8; ++t) {
    acked += t == 0 ? 0 : static_cast<std::uint64_t>(std::min(limit, Uplink));
    limit = pace.tick(t, {{"a", t < 7 ? 30.0 : 330.0, acked}});
    if (t < 7) {
      EXPECT_EQ(pace.pacing(), limit) << t;
    }
  }
  // Under the queue the link carried 256 KiB/s: bursts leave at that rate.
  EXPECT_LT(limit, Uplink);
  EXPECT_EQ(pace.pacing(), Uplink);
}

// A home uplink: a router's queue of bufferMs in front of a link of
// capacity bytes a second, a round trip of baseMs beyond it, and a sender
// that fills whatever limit it is given. The limit steered once a second
// must keep the queue short yet the link busy.
struct Link {
  const char *name;
  std::int64_t capacity;
  double baseMs;
  double bufferMs;
};

class TcpUploadPaceLinkTest : public ::testing::TestWithParam<Link> {};

TEST_P(TcpUploadPaceLinkTest, ShortQueueBusyLink) {
  const Link &link = GetParam();
  TcpUploadPace pace;
  const double capacity = static_cast<double>(link.capacity);
  const double buffer = capacity * link.bufferMs / 1000;
  constexpr double Step = 0.01;
  constexpr int Seconds = 240;
  constexpr int Settle = 30;
  double queue = 0; // bytes
  std::uint64_t acked = 0;
  double sent = 0;
  std::vector<double> delays;
  std::int64_t limit = pace.tick(0, {{"a", link.baseMs, 0}});
  for (int t = 1; t <= Seconds; ++t) {
    for (int i = 0; i < static_cast<int>(1 / Step); ++i) {
      queue = std::min(buffer, queue + static_cast<double>(limit) * Step);
      const double out = std::min(queue, capacity * Step);
      queue -= out;
      acked += static_cast<std::uint64_t>(out);
      if (t > Settle) {
        sent += out;
        delays.push_back(queue / capacity * 1000);
      }
    }
    limit = pace.tick(t, {{"a", link.baseMs + queue / capacity * 1000, acked}});
  }
  std::sort(delays.begin(), delays.end());
  const double p95 = delays[delays.size() * 95 / 100];
  const double use = sent / (capacity * (Seconds - Settle));
  EXPECT_LE(p95, 120) << link.name;
  EXPECT_GE(use, 0.8) << link.name;
}

const std::array<Link, 5> links{{
    {"256 KiB/s behind a 400 ms queue", 256 * KiB, 20, 400},
    {"a slow uplink of 48 KiB/s", 48 * KiB, 40, 1000},
    {"2 MiB/s far away", 2048 * KiB, 150, 200},
    {"10 MiB/s nearby", 10240 * KiB, 5, 100},
    {"the fixed limit's own rate", Fixed, 30, 400},
}};

INSTANTIATE_TEST_SUITE_P(Links, TcpUploadPaceLinkTest, ::testing::ValuesIn(links));

} // namespace
} // namespace mirel
