#pragma once

#include <array>
#include <cstddef>

namespace mirel {

// The downloader window's controls, in the order the views make them: the
// picture first, so it lies under the rest, and the button before the last
// two labels, as the tab order has it.
enum class TControl {
  imgBK,
  imgAppIcon,
  lblCaption,
  lbTranDes,
  Gauge1,
  lblPercentage,
  Label9,
  lbSpeed,
  Label6,
  lbRemain,
  btnCancel,
  Label7,
  lbDown
};
inline constexpr size_t ControlCount = static_cast<size_t>(TControl::lbDown) + 1;

enum class TControlKind { Picture, Label, Gauge, Button };

// Where a control sits in the window, in pixels, and what it first shows.
struct TControlPlace {
  TControl Control;
  const char *Name; // as in the layout
  TControlKind Kind;
  int Left, Top;
  int Width, Height; // 0 for a label: it takes the size of its text
  const char *Text;  // UTF-8; empty for the pictures and the bar
};

// The window's client area when the background picture cannot be read: the
// picture's height, and its width less one pixel.
inline constexpr int ClientWidth = 379;
inline constexpr int ClientHeight = 170;
// The labels' and the button's font height.
inline constexpr int FontPixels = 12;

// Every control, in TControl order.
const std::array<TControlPlace, ControlCount> &ControlLayout();
const TControlPlace &PlaceOf(TControl control);

} // namespace mirel
