/*
 * Formats transfer progress figures as fixed texts: fixed-point numbers, percentages, zero-padded
 * counts and remaining times in hours, minutes and seconds. The time texts are built from parts
 * padded to two digits through ZeroPad.
 */
#include "ProgressText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace mirel {

namespace {

// Two digits at least: "05".
std::string TwoDigits(int64_t value) {
  return ZeroPad(std::to_string(value), 2);
}

// " 05 분": a blank, at least two digits, a blank, the unit.
void AppendPart(std::string &out, int64_t value, const char *unit) {
  out += ' ';
  out += TwoDigits(value);
  out += ' ';
  out += unit;
}

} // namespace

std::string FixedText(double value, int decimals) {
  char buf[64];
  // std::to_chars ignores the locale, so the decimal mark is always ".". A value whose fixed text
  // exceeds 64 characters, such as 1e300, fails and gives "0".
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc())
    return "0";
  return std::string(buf, res.ptr);
}

std::string PercentText(double percent) {
  std::string text = FixedText(percent, 1);
  if (text.size() < 3)
    text.insert(0, 3 - text.size(), ' ');
  return text + "%";
}

std::string ZeroPad(std::string text, int minLength) {
  if (minLength > 0 && text.size() < static_cast<std::size_t>(minLength))
    text.insert(0, static_cast<std::size_t>(minLength) - text.size(), '0');
  return text;
}

std::string RemainTimeText(int64_t seconds) {
  std::string result;
  int64_t s = seconds;
  // Example: 3725 gives " 01 시간 02 분 05 초". A negative count skips every branch and gives " 00 분
  // 00 초".
  if (s >= 3600) {
    AppendPart(result, s / 3600, "시간");
    s %= 3600;
  }
  if (s >= 60) {
    AppendPart(result, s / 60, "분");
    s %= 60;
  } else {
    AppendPart(result, 0, "분");
  }
  AppendPart(result, s >= 1 ? s : 0, "초");
  return result;
}

std::string SecondsToText(bool compact, double seconds) {
  // A stalled rate can give an absurd or non-finite time; keep the integer
  // conversions defined.
  constexpr double Limit = 9.0e15;
  // NaN becomes 0, and the clamp keeps each quotient within int64_t, so the casts stay defined.
  double t = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -Limit, Limit);
  const auto h = static_cast<std::int64_t>(std::trunc(t / 3600));
  const auto m = static_cast<std::int64_t>(std::trunc((t - static_cast<double>(h) * 3600) / 60));
  const auto s = static_cast<std::int64_t>(
      std::trunc(t - static_cast<double>(h) * 3600 - static_cast<double>(m) * 60));
  // Example: 4000 s compact gives "1 시간 06 분", and not compact "01 시간 06 분". 90 s compact gives
  // "01 분".
  if (h > 0 || !compact) {
    std::string hours = compact ? std::to_string(h) : TwoDigits(h);
    return hours + " 시간 " + TwoDigits(m) + " 분";
  }
  if (m > 0)
    return TwoDigits(m) + " 분";
  return TwoDigits(s) + " 초";
}

} // namespace mirel
