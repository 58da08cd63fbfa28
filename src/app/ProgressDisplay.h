#pragma once

#include "MainView.h"
#include "Monitor.h"
#include "net/URLDownload.h"

#include <cstdint>
#include <string>

namespace mirel {

// The window's labels and bar as the HTTP fetches and the monitor write them:
// texts go to their labels, byte counts to the bar, scaled down for totals
// past its 32-bit range.
class TProgressDisplay : public IFetchDisplay, public IMonitorDisplay {
public:
  explicit TProgressDisplay(IMainView &view) : View_(view) {}

  void SetSpeedText(const std::string &text) override;
  void SetDownText(const std::string &text) override;
  void SetGaugePosition(uint64_t bytes) override;
  void SetPercentText(const std::string &text) override;
  void SetRemainText(const std::string &text) override;
  void SetStatusText(const std::string &text) override;
  int64_t SetProgressBytes(int64_t bytes) override;
  int64_t ProgressTotal() const override { return GaugeTotal_; }
  // The bar's range for a total in bytes; a total of 0 still gives a usable
  // range.
  void SetGaugeTotal(int64_t totalBytes);

private:
  IMainView &View_;
  int64_t GaugeTotal_ = 0;
  int GaugeShift_ = 0;
};

} // namespace mirel
