#pragma once

#include "app/MainCore.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QProgressBar;
class QTimer;

namespace mirel {

// The window's one button.
class TdxButton : public QPushButton {
public:
  using QPushButton::QPushButton;
};

// The background picture: presses on it start moving the window.
class TBackgroundImage : public QLabel {
public:
  using QLabel::QLabel;
  std::function<void(QMouseEvent *)> OnMouseDown;
  std::function<void(QMouseEvent *)> OnMouseMove;

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
};

// Sets a transparent label's text and sizes the label to it.
void SetLabelText(QLabel *label, const QString &text);

// The downloader's only window, drawn with Qt Widgets: it shows what the
// core says and forwards the user's actions and its timers to the core.
class TfMain : public QWidget, public IMainView {
public:
  using Options = TMainCore::Options;

  explicit TfMain(Options options);
  ~TfMain() override;
  TfMain(const TfMain &) = delete;
  TfMain &operator=(const TfMain &) = delete;

  // Controls, named as in the layout.
  TBackgroundImage *imgBK = nullptr;
  QLabel *imgAppIcon = nullptr;
  QLabel *lblCaption = nullptr;
  QLabel *lbTranDes = nullptr;
  QProgressBar *Gauge1 = nullptr;
  QLabel *lblPercentage = nullptr;
  QLabel *Label9 = nullptr;
  QLabel *lbSpeed = nullptr;
  QLabel *Label6 = nullptr;
  QLabel *lbRemain = nullptr;
  TdxButton *btnCancel = nullptr;
  QLabel *Label7 = nullptr;
  QLabel *lbDown = nullptr;
  QTimer *timerUpdateMonitor = nullptr;
  QTimer *timerAutoExit = nullptr;

  // What the window does; it lives as long as the window.
  TMainCore Core;

  void imgBKMouseDown(QMouseEvent *event);
  // Qt's key and modifiers, forwarded as a virtual-key code and shift state.
  void FormKeyDown(int key, Qt::KeyboardModifiers shift);

  // The view.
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

protected:
  void showEvent(QShowEvent *event) override;
  void changeEvent(QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  void BuildLayout();
  void QueueActivation();

  bool ActivationQueued_ = false;
  const QKeyEvent *PreviewedKey_ = nullptr;
  QPoint DragOffset_;
  bool Dragging_ = false;
};

} // namespace mirel
