#pragma once

#include "platform/ConsoleProcess.h"
#include "platform/KeyMap.h"

#include <cstdint>
#include <string>

namespace mirel {

// What a view forwards: the user's actions and the view's own events. The
// core (TMainCore) implements it; a view never decides anything itself.
class IMainController {
public:
  virtual ~IMainController() = default;
  // The window was first shown or activated, whichever came first (a view
  // asks once, from its message loop, not from inside the show event).
  virtual void FormActivate() = 0;
  virtual void btnCancelClick() = 0;
  // A key pressed anywhere in the window: a virtual-key code (letters by
  // their upper-case code) and the shift state (ssShift, ssAlt, ssCtrl).
  virtual void FormKeyDown(uint16_t key, TShiftState shift) = 0;
  // The window is closing; a view calls this once, whatever closed it.
  virtual void WindowClosed() = 0;
  virtual void timerUpdateMonitorTimer() = 0;
  virtual void timerAutoExitTimer() = 0;
};

// What the downloader's window shows and does, whatever toolkit draws it. The
// core (TMainCore) decides; a view only shows and forwards: it calls the
// core's handlers for the button, the keys, the activation, the close and the
// two timers. Texts are UTF-8.
class IMainView {
public:
  // The labels the core writes, named as in the layout.
  enum class TLabel { Caption, TranDes, Percentage, Speed, Remain, Down };
  enum class TIcon { Critical, Warning, Information };

  virtual ~IMainView() = default;

  // Sets a label's text; the label takes the size of its text.
  virtual void SetLabel(TLabel label, const std::string &text) = 0;
  // The bar runs from 0 to maximum (at least 1).
  virtual void SetGaugeRange(int maximum) = 0;
  virtual void SetGaugeValue(int value) = 0;
  virtual int GaugeValue() const = 0;
  virtual int GaugeMaximum() const = 0;
  virtual void SetButtonText(const std::string &text) = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;
  virtual bool ButtonEnabled() const = 0;
  // A modal message box with one OK button, over the window.
  virtual void MessageBox(const std::string &text, const std::string &caption, TIcon icon) = 0;
  // Closes the window: the view calls TMainCore::WindowClosed as it goes.
  virtual void CloseWindow() = 0;
  virtual void HideWindow() = 0;
  // Paints now: the preparation runs without the message loop.
  virtual void Repaint() = 0;
  // Handles the messages that are waiting, then returns.
  virtual void ProcessMessages() = 0;
  // The monitor timer fires TMainCore::timerUpdateMonitorTimer every
  // intervalMs until stopped.
  virtual void StartMonitorTimer(int intervalMs) = 0;
  virtual void StopMonitorTimer() = 0;
  // The auto-exit timer fires TMainCore::timerAutoExitTimer every 100 ms
  // until stopped.
  virtual void StartAutoExitTimer() = 0;
  virtual void StopAutoExitTimer() = 0;
  // The windows that show the engines' consoles.
  virtual ConsoleViewFactory ConsoleViews() const = 0;
};

} // namespace mirel
