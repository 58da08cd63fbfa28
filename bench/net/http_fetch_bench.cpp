// Fetches one URL with TURLDownload, display and message pump on, and prints
// "<peak RSS growth KiB> <longest pump gap ms> <pump calls>".
#include "PumpClock.h"
#include "net/URLDownload.h"
#include "platform/MessagePump.h"

#include <cstdio>

namespace {

// Counts display calls and drops their text, so the download's display work still runs while
// costing almost nothing.
struct NullDisplay : mirel::IFetchDisplay {
  long writes = 0;
  void SetSpeedText(const std::string &) override { ++writes; }
  void SetDownText(const std::string &) override { ++writes; }
  void SetGaugePosition(uint64_t) override { ++writes; }
  void SetPercentText(const std::string &) override { ++writes; }
  void SetRemainText(const std::string &) override { ++writes; }
};

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
    return 2;
  }
  mirel::bench::PumpClock pumpClock;
  // Each pump the download makes ticks the clock, which records the calls and the longest gap
  // between them.
  mirel::SetMessagePump([&] { pumpClock.pump(); });
  NullDisplay display;
  bool closing = false;
  mirel::TURLDownload download;
  download.URL = argv[1];
  download.Display = &display;
  // Closing stays false, so the fetch is never asked to stop.
  download.Closing = &closing;

  // RSS before the fetch; VmHWM afterwards is the peak, and their difference is the growth
  // printed.
  const long rssBefore = mirel::bench::statusKiB("VmRSS");
  pumpClock.start();
  const bool ok = download.Fetch(argv[2]);
  // Read before the result is checked, while the peak still reflects the fetch.
  const long peak = mirel::bench::statusKiB("VmHWM");
  if (!ok) {
    std::fprintf(stderr, "fetch failed: %s\n", download.StatusText.c_str());
    return 1;
  }
  std::printf("%ld %.1f %ld\n", peak - rssBefore, pumpClock.longestMs(), pumpClock.calls());
  return 0;
}
