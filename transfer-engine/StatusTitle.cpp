/*
 * Formats a TransferStatus snapshot as the console title the host parses and as the readable
 * status block, from shared helpers for megabytes, kB/s rates and percentages. Percentages are
 * rounded down to tenths and held short of 100 until the phase is Seeding, so neither output
 * claims completion early. Text from outside passes through printable before it reaches the
 * terminal.
 */
#include "StatusTitle.h"

#include "engine/EngineTitle.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace mirel {

namespace {

std::string printf1(const char *fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

namespace title = engine_title;

std::string megabytes(int64_t bytes) {
  // Divides by 1048576 (2^20) and appends the unit from EngineTitle.h, so 1572864 bytes show as
  // 1.50.
  return printf1("%.2f", static_cast<double>(bytes) / 1048576.0) + std::string(title::Megabytes);
}

std::string rate(double bytesPerSecond) {
  // Negative rates show as 0.00; 2048 bytes per second shows as 2.00.
  return printf1("%.2f", bytesPerSecond < 0 ? 0.0 : bytesPerSecond / 1024.0) +
         std::string(title::KilobytesPerSecond);
}

// The activity with its percentage, to one decimal.
std::string withPercent(std::string_view activity, double percent) {
  return std::string(activity) + printf1("%.1f", percent) + std::string(title::PercentSign);
}

// Rounded down to one decimal, so 100.0 only shows when truly complete.
double tenths(double fraction) {
  // Floor of the per-mille value: 0.99999 gives floor(999.99) / 10 = 99.9, not 100.0; the result
  // is then clamped to 0..100.
  double pct = std::floor(fraction * 1000.0) / 10.0;
  return pct < 0 ? 0 : (pct > 100 ? 100 : pct);
}

std::string activity(const TransferStatus &s) {
  switch (s.phase) {
  case TransferPhase::Starting:
    return withPercent(title::Leeching, 0.0);
  case TransferPhase::Checking:
    return withPercent(title::Checking, tenths(s.progress));
  case TransferPhase::Leeching:
    // Capped at 99.9 so the activity never reads 100% before Seeding.
    return withPercent(title::Leeching, std::min(tenths(s.progress), 99.9));
  case TransferPhase::Seeding:
    break;
  }
  return std::string(title::Seeding);
}

} // namespace

std::string printable(const std::string &text) {
  std::string out;
  for (unsigned char c : text)
    out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

std::string formatStatusTitle(const TransferStatus &s) {
  const bool seeding = s.phase == TransferPhase::Seeding;
  // The whole-number title percent stops at 99 until Seeding; a progress of 0.995 gives tenths
  // 99.5, then 99.
  const int percent = seeding ? 100 : static_cast<int>(std::min(tenths(s.progress), 99.0));
  std::string text = std::to_string(percent);
  text += title::PercentSign;
  text += title::Up;
  text += megabytes(s.uploadedBytes);
  text += title::Rate;
  text += rate(s.uploadRate);
  text += title::Down;
  text += megabytes(s.downloadedBytes);
  text += title::Rate;
  text += rate(seeding ? 0.0 : s.downloadRate);
  text += title::Activity;
  return text + activity(s);
}

std::string titleSequence(const std::string &title) {
  return "\x1b]0;" + printable(title) + "\a";
}

std::string formatTimeLeft(const TransferStatus &s) {
  if (s.phase == TransferPhase::Seeding)
    return "done";
  if (s.downloadRate <= 0 || s.remainingBytes <= 0)
    return "-";
  // Rounded up so a fraction of a second left shows as 0:00:01, not 0:00:00.
  double seconds = std::ceil(static_cast<double>(s.remainingBytes) / s.downloadRate);
  // The cap keeps the hour field to two digits at most.
  if (seconds >= 100.0 * 3600)
    return "more than 99 hours";
  auto total = static_cast<long>(seconds);
  char buf[32];
  // 3725 seconds prints as 1:02:05.
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return buf;
}

std::string formatStatusLines(const TransferStatus &s) {
  std::string phase;
  switch (s.phase) {
  case TransferPhase::Starting:
    phase = "starting";
    break;
  case TransferPhase::Checking:
    phase = printf1("checking existing data, %.1f%%", tenths(s.progress));
    break;
  case TransferPhase::Leeching:
    phase = "downloading";
    break;
  case TransferPhase::Seeding:
    phase = "complete, seeding (press q to quit)";
    break;
  }
  const double done = s.phase == TransferPhase::Seeding ? 100.0 : tenths(s.progress);
  std::string out;
  out += "saving:        " + printable(s.fileName) + "\n";
  out += "status:        " + phase + "\n";
  // While Checking, progress measures the check rather than the data, so percent done shows 0.0
  // then.
  out += printf1("percent done:  %.1f\n", s.phase == TransferPhase::Checking ? 0.0 : done);
  out += "time left:     " + formatTimeLeft(s) + "\n";
  out += "download rate: " + rate(s.phase == TransferPhase::Seeding ? 0.0 : s.downloadRate) + "\n";
  out += "upload rate:   " + rate(s.uploadRate) + "\n";
  out += "downloaded:    " + megabytes(s.downloadedBytes) + " of " + megabytes(s.totalBytes) + "\n";
  out += "uploaded:      " + megabytes(s.uploadedBytes) + "\n";
  out += "peers:         " + std::to_string(s.peers) + " (" + std::to_string(s.seeds) + " seeds)\n";
  out += "last error:    " + (s.lastError.empty() ? std::string("none") : printable(s.lastError)) +
         "\n";
  return out;
}

} // namespace mirel
