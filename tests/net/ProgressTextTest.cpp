// The progress texts of the window, shared by the HTTP fetch and the engine
// monitor: byte for byte as they are shown.
#include "net/ProgressText.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

namespace mirel {
namespace {

// Rounding carries into higher digits: 99.96 at one decimal gives 100.0. With zero decimals no
// point is written (7.6 gives 8), and an out-of-range 1e300 gives just "0".
TEST(FixedText, FullStopAndDecimals) {
  struct Case {
    double value;
    int decimals;
    const char *expected;
  };
  const std::array<Case, 6> cases{{{1024, 2, "1024.00"},
                                   {0.126, 2, "0.13"},
                                   {99.96, 1, "100.0"},
                                   {0, 1, "0.0"},
                                   {7.6, 0, "8"},
                                   {1e300, 2, "0"}}};
  for (const auto &c : cases)
    EXPECT_EQ(FixedText(c.value, c.decimals), c.expected) << c.value << " " << c.decimals;
}

// The percent always shows one decimal: 5.26 rounds to 5.3, and 0.04 rounds down to 0.0.
TEST(PercentText, OneDecimalThenTheSign) {
  struct Case {
    double percent;
    const char *expected;
  };
  const std::array<Case, 5> cases{
      {{0, "0.0%"}, {5.26, "5.3%"}, {80, "80.0%"}, {100, "100.0%"}, {0.04, "0.0%"}}};
  for (const auto &c : cases)
    EXPECT_EQ(PercentText(c.percent), c.expected) << c.percent;
}

// Zeros are added on the left up to length. A longer text, a length of zero or a negative length
// leaves the text as it is, and an empty text becomes all zeros.
TEST(ZeroPad, PadsNeverCuts) {
  struct Case {
    const char *text;
    int length;
    const char *expected;
  };
  constexpr std::array<Case, 6> cases{{{"7", 2, "07"},
                                       {"123", 2, "123"},
                                       {"", 2, "00"},
                                       {"5", 0, "5"},
                                       {"5", -3, "5"},
                                       {"42", 5, "00042"}}};
  for (const auto &c : cases)
    EXPECT_EQ(ZeroPad(c.text, c.length), c.expected) << c.text << " to " << c.length;
}

// Compact form shows seconds below a minute, truncated (59.9 gives 59), then minutes alone below
// an hour (65 gives 01). From an hour it shows hours unpadded plus minutes: 3725 = 1 h 2 min 5 s
// gives "1 시간 02 분". Full form always pads hours and minutes to two digits, and 100 hours stays
// uncut.
TEST(SecondsToText, CompactAndFullForms) {
  struct Case {
    bool compact;
    double seconds;
    const char *expected;
  };
  const std::array<Case, 12> cases{{{true, 17, "17 초"},
                                    {true, 5, "05 초"},
                                    {true, 0, "00 초"},
                                    {true, 59.9, "59 초"},
                                    {true, 65, "01 분"},
                                    {true, 3599, "59 분"},
                                    {true, 3725, "1 시간 02 분"},
                                    {true, 36000, "10 시간 00 분"},
                                    {false, 65, "00 시간 01 분"},
                                    {false, 3725, "01 시간 02 분"},
                                    {false, 5, "00 시간 00 분"},
                                    {false, 360000, "100 시간 00 분"}}};
  for (const auto &c : cases)
    EXPECT_EQ(SecondsToText(c.compact, c.seconds), c.expected)
        << c.seconds << (c.compact ? " compact" : " full");
}

TEST(SecondsToText, AbsurdTimesStayDefined) {
  // A nearly stalled rate gives huge or non-finite times; no overflow.
  EXPECT_EQ(SecondsToText(true, std::nan("")), "00 초");
  EXPECT_NE(SecondsToText(true, INFINITY).find(" 시간 "), std::string::npos);
  EXPECT_NE(SecondsToText(true, 1e300).find(" 시간 "), std::string::npos);
}

// There is always a leading space, and minutes and seconds are always shown; hours appear only
// from 3600. 3725 splits as 1·3600 + 2·60 + 5, and every negative value, down to INT64_MIN, shows
// as zero.
TEST(RemainTimeText, Table) {
  struct Case {
    int64_t seconds;
    const char *text;
  };
  static const std::array<Case, 10> cases{{
      {0, " 00 분 00 초"},
      {1, " 00 분 01 초"},
      {45, " 00 분 45 초"},
      {60, " 01 분 00 초"},
      {3599, " 59 분 59 초"},
      {3600, " 01 시간 00 분 00 초"},
      {3725, " 01 시간 02 분 05 초"},
      {360000, " 100 시간 00 분 00 초"},
      {-1, " 00 분 00 초"},
      {INT64_MIN, " 00 분 00 초"},
  }};
  for (const auto &c : cases)
    EXPECT_EQ(RemainTimeText(c.seconds), c.text) << c.seconds;
}

} // namespace
} // namespace mirel
