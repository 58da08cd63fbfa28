#pragma once

// The downloader's window on Windows: plain Win32 (user32, gdi32, comctl32).
// No <windows.h> here: its MessageBox macro would rename IMainView's method.

#include "app/Layout.h"
#include "app/MainView.h"

#include <functional>
#include <memory>
#include <string>

struct HWND__;

namespace mirel {

// The Win32 view: shows what the core sets and forwards the user's actions
// and its own events to the controller. It decides nothing itself.
class TfMain : public IMainView {
public:
  // The window's child controls, named as in the layout.
  using TControl = mirel::TControl;

  // Creates the window, hidden. The controller must outlive the view and
  // must not delete it from inside one of its handlers.
  explicit TfMain(IMainController &controller);
  // Creates the window, hidden, for a controller made after it (the core
  // takes its view when it is made): nothing is forwarded until
  // SetController.
  TfMain();
  void SetController(IMainController &controller);
  // Told once when the window closes, after the controller (not when the
  // window goes with its owner).
  void SetOnClosed(std::function<void()> onClosed);
  // Destroys the window if it is still there, without telling the
  // controller (which may already be gone).
  ~TfMain() override;
  TfMain(const TfMain &) = delete;
  TfMain &operator=(const TfMain &) = delete;

  void Show();
  void SetTitle(const std::string &title);
  // The top-level window; null once it is destroyed.
  HWND__ *Handle() const;
  HWND__ *Control(TControl control) const;
  // The font face the labels use (a Korean one when one is installed).
  std::string FontName() const;

  void SetLabel(TLabel label, const std::string &text) override;
  void SetGaugeRange(int maximum) override;
  void SetGaugeValue(int value) override;
  int GaugeValue() const override;
  int GaugeMaximum() const override;
  void SetButtonText(const std::string &text) override;
  void SetButtonEnabled(bool enabled) override;
  bool ButtonEnabled() const override;
  void MessageBox(const std::string &text, const std::string &caption, TIcon icon) override;
  void CloseWindow() override;
  void HideWindow() override;
  void Repaint() override;
  void ProcessMessages() override;
  void StartMonitorTimer(int intervalMs) override;
  void StopMonitorTimer() override;
  void StartAutoExitTimer() override;
  void StopAutoExitTimer() override;
  ConsoleViewFactory ConsoleViews() const override;

private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
};

} // namespace mirel
