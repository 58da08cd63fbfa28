/*
 * Holds one fixed table of the downloader window's thirteen controls, each with its place, kind
 * and first text, and hands it out whole or one control at a time. Entries stand in TControl
 * order, so a control's enum value is its index; PlaceOf relies on that, so the table and the enum
 * must change together.
 */
#include "Layout.h"

namespace mirel {

namespace {

using enum TControl;
using enum TControlKind;

// Label7 and lbDown lie below the window's 170 pixels, out of sight.
const std::array<TControlPlace, ControlCount> Layout = {{
    {imgBK, "imgBK", Picture, 0, 0, ClientWidth, ClientHeight, ""},
    {imgAppIcon, "imgAppIcon", Picture, 6, 6, 17, 17, ""},
    {lblCaption, "lblCaption", Label, 27, 9, 0, 0, ""},
    {lbTranDes, "lbTranDes", Label, 29, 52, 0, 0,
     "파일 전송 작업을 준비중입니다. 잠시만 기다려 주세요."},
    {Gauge1, "Gauge1", Gauge, 29, 85, 288, 11, ""},
    {lblPercentage, "lblPercentage", Label, 322, 84, 0, 0, "0%"},
    {Label9, "Label9", Label, 30, 105, 0, 0, "전송속도:"},
    {lbSpeed, "lbSpeed", Label, 88, 105, 0, 0, "0.00"},
    {Label6, "Label6", Label, 193, 105, 0, 0, "남은시간:"},
    {lbRemain, "lbRemain", Label, 250, 105, 0, 0, "00:00:00"},
    {btnCancel, "btnCancel", Button, 293, 136, 76, 25, "취소"},
    {Label7, "Label7", Label, 200, 194, 0, 0, "받음 : "},
    {lbDown, "lbDown", Label, 239, 194, 0, 0, "0.00"},
}};

} // namespace

// Returns the one static table, so the reference stays valid for the whole run.
const std::array<TControlPlace, ControlCount> &ControlLayout() {
  return Layout;
}

const TControlPlace &PlaceOf(TControl control) {
  // The enum value is used directly as the index, so control must be one of TControl's named
  // values.
  return Layout[static_cast<size_t>(control)];
}

} // namespace mirel
