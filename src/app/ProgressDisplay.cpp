/*
 * Forwards texts to the view's labels and scales byte counts onto a bar whose range must fit an
 * int.
 */
#include "ProgressDisplay.h"

#include <algorithm>
#include <climits>

namespace mirel {

void TProgressDisplay::SetSpeedText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Speed, text);
}
void TProgressDisplay::SetDownText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Down, text);
}
void TProgressDisplay::SetPercentText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Percentage, text);
}
void TProgressDisplay::SetRemainText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::Remain, text);
}
void TProgressDisplay::SetStatusText(const std::string &text) {
  View_.SetLabel(IMainView::TLabel::TranDes, text);
}
void TProgressDisplay::SetGaugePosition(uint64_t bytes) {
  // Counts past INT64_MAX are capped before the signed conversion.
  SetProgressBytes(static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)));
}

void TProgressDisplay::SetGaugeTotal(int64_t totalBytes) {
  GaugeTotal_ = std::max<int64_t>(totalBytes, 0);
  GaugeShift_ = 0;
  // A total of 5,000,000,000 needs shift 2: 2,500,000,000 still exceeds INT32_MAX, 1,250,000,000
  // fits.
  while ((GaugeTotal_ >> GaugeShift_) > INT32_MAX)
    ++GaugeShift_;
  // A bar of 0..0 would show as busy; 0..1 stays empty until completion.
  View_.SetGaugeRange(std::max<int>(1, static_cast<int>(GaugeTotal_ >> GaugeShift_)));
  View_.SetGaugeValue(0);
}

int64_t TProgressDisplay::SetProgressBytes(int64_t bytes) {
  // The returned value is the clamped count, shifted by the same amount as the range.
  const int64_t shown = std::clamp<int64_t>(bytes, 0, GaugeTotal_);
  View_.SetGaugeValue(static_cast<int>(shown >> GaugeShift_));
  return shown;
}

} // namespace mirel
