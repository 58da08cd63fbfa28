// Reads arbitrary bytes as the engine's status title, the way the monitor
// reads each title the console shows: must never crash, and what it shows
// agrees with the downloaded amount the title carries.
#include "app/Monitor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class TRecordingDisplay : public mirel::IMonitorDisplay {
public:
  explicit TRecordingDisplay(int64_t total) : Total(total) {}
  void SetStatusText(const std::string &text) override {
    Status = text;
    ++Calls;
  }
  void SetRemainText(const std::string &text) override {
    Remain = text;
    ++Calls;
  }
  void SetDownText(const std::string &text) override {
    Down = text;
    ++Calls;
  }
  void SetSpeedText(const std::string &text) override {
    Speed = text;
    ++Calls;
  }
  void SetPercentText(const std::string &text) override {
    Percent = text;
    ++Calls;
  }
  int64_t SetProgressBytes(int64_t bytes) override {
    ++Calls;
    Position = std::clamp<int64_t>(bytes, 0, Total);
    return Position;
  }
  int64_t ProgressTotal() const override { return Total; }

  int64_t Total;
  int64_t Position = 0;
  int Calls = 0;
  std::string Status, Remain, Down, Speed, Percent;
};

bool sameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The first byte chooses the slot's state; the rest is the title.
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  const std::string title(reinterpret_cast<const char *>(data) + (size > 0 ? 1 : 0),
                          size > 0 ? size - 1 : 0);
  constexpr int64_t totalLength = 700LL * 1048576 + 12345;

  mirel::TDownload slot;
  slot.TotalLength = (flags & 1) ? totalLength : 0;
  slot.SeedingSeen = (flags & 2) != 0;
  slot.DownloadBaseMB = (flags & 4) ? 100 : 0;
  const bool seedingBefore = slot.SeedingSeen;
  TRecordingDisplay display(totalLength);
  const mirel::TTitleOutcome outcome = mirel::ApplyStatusTitle(title, slot, totalLength, display);

  double mb = -1;
  const bool shows = mirel::TitleDownloadedMB(title, mb);
  if (mirel::IsFatalTitle(title) && shows)
    __builtin_trap();
  // The amount read for the bar is the one shown, in the same words.
  if (shows && (!sameNumber(slot.DownloadedMB, mb) || display.Down.size() < 3 ||
                display.Down.compare(display.Down.size() - 3, 3, " MB") != 0))
    __builtin_trap();
  if (outcome.Complete && (!seedingBefore || slot.DownloadRate > 0))
    __builtin_trap();
  // The percentage shown is the bar's, between 0 and 100.
  if (!display.Percent.empty()) {
    const double percent = std::strtod(display.Percent.c_str(), nullptr);
    if (display.Percent.back() != '%' || !(percent >= 0 && percent <= 100))
      __builtin_trap();
  }

  // The same title read again into a fresh slot shows the same.
  mirel::TDownload again;
  again.TotalLength = slot.TotalLength;
  again.SeedingSeen = seedingBefore;
  again.DownloadBaseMB = slot.DownloadBaseMB;
  TRecordingDisplay display2(totalLength);
  const mirel::TTitleOutcome outcome2 =
      mirel::ApplyStatusTitle(title, again, totalLength, display2);
  if (outcome2.Complete != outcome.Complete || outcome2.BarMoved != outcome.BarMoved ||
      display2.Calls != display.Calls || display2.Status != display.Status ||
      display2.Remain != display.Remain || display2.Percent != display.Percent ||
      display2.Position != display.Position)
    __builtin_trap();
  return 0;
}
