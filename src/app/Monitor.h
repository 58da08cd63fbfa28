#pragma once

#include "engine/TransferSlots.h"

#include <cstdint>
#include <string>

namespace mirel {

// Where the progress monitor writes; the main window implements it with its
// labels and progress bar. Texts are UTF-8.
class IMonitorDisplay {
public:
  virtual ~IMonitorDisplay() = default;
  virtual void SetStatusText(const std::string &text) = 0;  // lbTranDes
  virtual void SetRemainText(const std::string &text) = 0;  // lbRemain
  virtual void SetDownText(const std::string &text) = 0;    // lbDown
  virtual void SetSpeedText(const std::string &text) = 0;   // lbSpeed
  virtual void SetPercentText(const std::string &text) = 0; // lblPercentage
  // Moves the bar to a byte position; returns the position it now shows, in
  // bytes (kept within 0 and the total length).
  virtual int64_t SetProgressBytes(int64_t bytes) = 0;
  // The bar's total in bytes.
  virtual int64_t ProgressTotal() const = 0;
};

// True when the HTTP fallback is due: already chosen (state 2); no progress
// yet (state 0) and more than the waiting time passed since startTick; or
// progress seen (state 1) and the downloaded amount has not grown for more
// than the waiting time since lastGrowthTick. All in unsigned 32-bit
// milliseconds (a negative waiting time is huge). Sets the state to 2 when it
// chooses the fallback.
bool FallbackDue(int &progressState, uint32_t now, uint32_t startTick, uint32_t lastGrowthTick,
                 int32_t waitTimeSeconds);

// How long the monitor waits for its next tick: its period, or less when
// the fallback falls due before then (1 ms after the waiting time is over),
// so the fallback starts at once instead of up to a period late.
uint32_t NextTickDelay(int progressState, uint32_t now, uint32_t startTick, uint32_t lastGrowthTick,
                       int32_t waitTimeSeconds, uint32_t period);

// When the engine's downloaded amount last grew. The clock starts with the
// first progress and restarts whenever the amount grows.
struct TGrowthClock {
  double Amount = 0; // the largest amount seen, in MB
  uint32_t Tick = 0; // when it was seen
  bool Started = false;

  // Notes the amount of this tick; progressSeen tells whether the bar has
  // moved yet (until then nothing is timed).
  void Note(double amount, bool progressSeen, uint32_t now);
  // Starts the clock again without a new amount.
  void Restart(uint32_t now) {
    Started = true;
    Tick = now;
  }
};

// An engine's transfer has ended: it exited (fatal false) or its title shows
// the fatal error (fatal true). After progress, or after a fatal error, no
// more will come from it and the fallback is chosen (state 2); an engine
// that exits before any progress leaves the choice to the waiting time.
void EngineEnded(int &progressState, bool fatal);

// True when the title is that of an engine that stopped on an error and only
// waits for a key: its transfer has ended.
bool IsFatalTitle(const std::string &title);

// The downloaded amount, in MB, that a status title shows; false when it
// shows none (the start-up, initializing or fatal title).
bool TitleDownloadedMB(const std::string &title, double &mb);

// Reads one status title into the slot's figures and the display; sets the
// progress state to 1 once the bar moved. Returns true when the transfer is
// complete (the slot had reported seeding and the download rate is not
// positive): the caller then shows the completion display.
bool ApplyStatusTitle(const std::string &title, TDownload &slot, int64_t totalLength,
                      int &progressState, IMonitorDisplay &display);

// The completion texts, in their order; the caller adds the button, the
// completion mark, the timers and the pump.
void ShowCompletionTexts(IMonitorDisplay &display);

} // namespace mirel
