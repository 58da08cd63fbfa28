#pragma once

#include "engine/TransferSlots.h"

#include <cstdint>
#include <string>
#include <vector>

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

// True when the title is that of an engine that stopped on an error and only
// waits for a key: its transfer has ended.
bool IsFatalTitle(const std::string &title);

// The downloaded amount, in MB, that a status title shows; false when it
// shows none (the start-up, initializing or fatal title).
bool TitleDownloadedMB(const std::string &title, double &mb);

// True when a status title shows the engine seeding: its file may be
// complete, which the next reading of the title decides.
bool TitleShowsSeeding(const std::string &title);

// What one status title showed.
struct TTitleOutcome {
  // The bar moved past its start: the engine's transfer makes progress.
  bool BarMoved = false;
  // The transfer is complete (this title or an earlier one showed seeding,
  // and the download rate is not positive): the caller then shows the
  // completion display.
  bool Complete = false;
};

// Reads one status title into the slot's figures and the display.
TTitleOutcome ApplyStatusTitle(const std::string &title, TDownload &slot, int64_t totalLength,
                               IMonitorDisplay &display);

// Where an engine's payload came from, in MB, as its console shows it when
// the server is its web seed.
struct TSourcesMB {
  double Peers = 0;
  double Server = 0;
};

// Reads the sources line ("From peers: <x.xx> MB, from the server: <x.xx>
// MB") from an engine's screen; false when no row is exactly such a line.
bool ScreenSourcesMB(const std::vector<std::string> &screen, TSourcesMB &sources);

// The completion texts, in their order; the caller adds the button, the
// completion mark, the timers and the pump.
void ShowCompletionTexts(IMonitorDisplay &display);

} // namespace mirel
