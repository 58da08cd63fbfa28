#include "uMain.h"

#include "app/Layout.h"
#include "app/Resources.h"
#include "platform/ConsoleWindow.h"
#include "platform/MessagePump.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace mirel {

void TBackgroundImage::mousePressEvent(QMouseEvent *event) {
  if (OnMouseDown)
    OnMouseDown(event);
}

void TBackgroundImage::mouseMoveEvent(QMouseEvent *event) {
  if (OnMouseMove)
    OnMouseMove(event);
}

void SetLabelText(QLabel *label, const QString &text) {
  label->setText(text);
  label->adjustSize();
}

namespace {

// Puts a control where the layout says, under the layout's name.
template <class W> W *Place(W *widget, TControl control) {
  const TControlPlace &place = PlaceOf(control);
  widget->setObjectName(QLatin1String(place.Name));
  if (place.Kind == TControlKind::Label)
    widget->move(place.Left, place.Top);
  else
    widget->setGeometry(place.Left, place.Top, place.Width, place.Height);
  return widget;
}

// A transparent label with its first text, sized to it.
QLabel *MakeLabel(QWidget *parent, TControl control) {
  auto *label = Place(new QLabel(parent), control);
  label->setAttribute(Qt::WA_TranslucentBackground);
  SetLabelText(label, QString::fromUtf8(PlaceOf(control).Text));
  return label;
}

} // namespace

TfMain::TfMain(Options options) : Core(*this, std::move(options)) {
  InitAppResources();
  // Blocking work (fetches, stopping engines) keeps the window alive.
  SetMessagePump([] { QCoreApplication::processEvents(); });
  BuildLayout();
  Core.FormCreate();
}

TfMain::~TfMain() {
  // Engines are stopped by the close handling; one still held (the window
  // went away without a close) is stopped here, before the widgets go.
  Core.Engines().StopAllEngines();
  SetMessagePump({});
}

void TfMain::BuildLayout() {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setObjectName(QStringLiteral("fMain"));
  resize(381, 252);

  QFont font;
  font.setFamilies({QStringLiteral("Gulim"), QStringLiteral("NanumGothic")});
  font.setPixelSize(FontPixels);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));
  setPalette(pal);
  setAutoFillBackground(true);
  setWindowIcon(QIcon(QStringLiteral(":/art/appicon.png")));

  imgBK = Place(new TBackgroundImage(this), TControl::imgBK);
  const QPixmap background(QStringLiteral(":/art/background.jpg"));
  imgBK->setPixmap(background);
  imgBK->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  imgBK->OnMouseDown = [this](QMouseEvent *event) { imgBKMouseDown(event); };
  imgBK->OnMouseMove = [this](QMouseEvent *event) {
    if (Dragging_ && (event->buttons() != Qt::NoButton))
      move(event->globalPosition().toPoint() - DragOffset_);
  };

  imgAppIcon = Place(new QLabel(this), TControl::imgAppIcon);
  const QPixmap icon(QStringLiteral(":/art/appicon.png"));
  imgAppIcon->setPixmap(icon);

  lblCaption = MakeLabel(this, TControl::lblCaption);
  QPalette white = lblCaption->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  lblCaption->setPalette(white);
  lbTranDes = MakeLabel(this, TControl::lbTranDes);

  Gauge1 = Place(new QProgressBar(this), TControl::Gauge1);
  Gauge1->setOrientation(Qt::Horizontal);
  Gauge1->setRange(0, 100);
  Gauge1->setValue(0);
  Gauge1->setTextVisible(false);

  lblPercentage = MakeLabel(this, TControl::lblPercentage);
  Label9 = MakeLabel(this, TControl::Label9);
  lbSpeed = MakeLabel(this, TControl::lbSpeed);
  Label6 = MakeLabel(this, TControl::Label6);
  lbRemain = MakeLabel(this, TControl::lbRemain);

  btnCancel = Place(new TdxButton(QString::fromUtf8(PlaceOf(TControl::btnCancel).Text), this),
                    TControl::btnCancel);
  connect(btnCancel, &QPushButton::clicked, this, [this] { Core.btnCancelClick(); });
  setTabOrder(btnCancel, Gauge1);

  Label7 = MakeLabel(this, TControl::Label7);
  lbDown = MakeLabel(this, TControl::lbDown);

  // Keys reach the window's key handler before the focused control.
  for (QWidget *widget :
       std::initializer_list<QWidget *>{lblCaption, lbTranDes, Gauge1, lblPercentage, Label9,
                                        lbSpeed, Label6, lbRemain, btnCancel, Label7, lbDown})
    widget->installEventFilter(this);

  timerUpdateMonitor = new QTimer(this);
  timerUpdateMonitor->setInterval(TMainCore::MonitorPeriodMs);
  // A coarse timer may fire up to 5% early; the first tick would then come
  // just before the waiting time is over and the fallback a whole period late.
  timerUpdateMonitor->setTimerType(Qt::PreciseTimer);
  connect(timerUpdateMonitor, &QTimer::timeout, this, [this] { Core.timerUpdateMonitorTimer(); });
  timerAutoExit = new QTimer(this);
  timerAutoExit->setInterval(100);
  connect(timerAutoExit, &QTimer::timeout, this, [this] { Core.timerAutoExitTimer(); });

  // Height from the background picture, width one pixel less than it.
  const int height = background.isNull() ? ClientHeight : background.height();
  const int width = background.isNull() ? ClientWidth : background.width() - 1;
  setFixedSize(width, height);
  imgBK->setGeometry(0, 0, width, height);

  // Centred on the screen.
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfMain::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // A window manager that never focuses the window must not stop the run:
  // the first show counts as the first activation.
  QueueActivation();
}

void TfMain::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow())
    QueueActivation();
}

void TfMain::QueueActivation() {
  // Run the handler from the event loop, not from inside the show or
  // activation event, so modal message boxes of the preparation are safe.
  if (ActivationQueued_)
    return;
  ActivationQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    ActivationQueued_ = false;
    Core.FormActivate();
  });
}

void TfMain::imgBKMouseDown(QMouseEvent *event) {
  // Let the window system move the borderless window; where it cannot (no
  // window manager), follow the mouse ourselves.
  DragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  Dragging_ = true;
  if (QWindow *window = windowHandle(); window != nullptr && window->startSystemMove())
    Dragging_ = false;
}

bool TfMain::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress && watched != this) {
    auto *key = static_cast<QKeyEvent *>(event);
    // A key the control ignores travels on to the window: remember it so
    // the handler runs once.
    PreviewedKey_ = key;
    FormKeyDown(key->key(), key->modifiers());
  }
  return QWidget::eventFilter(watched, event);
}

void TfMain::keyPressEvent(QKeyEvent *event) {
  if (event != PreviewedKey_)
    FormKeyDown(event->key(), event->modifiers());
  PreviewedKey_ = nullptr;
  QWidget::keyPressEvent(event);
}

void TfMain::closeEvent(QCloseEvent *event) {
  Core.WindowClosed();
  event->accept();
}

void TfMain::FormKeyDown(int key, Qt::KeyboardModifiers shift) {
  TShiftState state = 0;
  if (shift & Qt::ShiftModifier)
    state |= ssShift;
  if (shift & Qt::AltModifier)
    state |= ssAlt;
  if (shift & Qt::ControlModifier)
    state |= ssCtrl;
  // Qt names letter keys by their upper-case code, as virtual-key codes do.
  if (key >= 0 && key <= 0xFFFF)
    Core.FormKeyDown(static_cast<uint16_t>(key), state);
}

// --- the view -------------------------------------------------------------------

namespace {

QString Q(const std::string &text) {
  return QString::fromStdString(text);
}

} // namespace

void TfMain::SetLabel(TLabel label, const std::string &text) {
  QLabel *const labels[] = {lblCaption, lbTranDes, lblPercentage, lbSpeed, lbRemain, lbDown};
  SetLabelText(labels[static_cast<int>(label)], Q(text));
}

void TfMain::SetGaugeRange(int maximum) {
  Gauge1->setRange(0, std::max(1, maximum));
}

void TfMain::SetGaugeValue(int value) {
  Gauge1->setValue(value);
}

int TfMain::GaugeValue() const {
  return Gauge1->value();
}

int TfMain::GaugeMaximum() const {
  return Gauge1->maximum();
}

void TfMain::SetButtonText(const std::string &text) {
  btnCancel->setText(Q(text));
}

void TfMain::SetButtonEnabled(bool enabled) {
  btnCancel->setEnabled(enabled);
}

bool TfMain::ButtonEnabled() const {
  return btnCancel->isEnabled();
}

void TfMain::MessageBox(const std::string &text, const std::string &caption, TIcon icon) {
  const QMessageBox::Icon icons[] = {QMessageBox::Critical, QMessageBox::Warning,
                                     QMessageBox::Information};
  QMessageBox box(icons[static_cast<int>(icon)], Q(caption), Q(text), QMessageBox::Ok, this);
  box.exec();
}

void TfMain::CloseWindow() {
  close();
}

void TfMain::HideWindow() {
  hide();
}

void TfMain::Repaint() {
  // The preparation runs without the message loop; paint now so the bar moves.
  repaint();
}

void TfMain::ProcessMessages() {
  QCoreApplication::processEvents();
}

void TfMain::StartMonitorTimer(int intervalMs) {
  timerUpdateMonitor->start(intervalMs);
}

void TfMain::StopMonitorTimer() {
  timerUpdateMonitor->stop();
}

void TfMain::StartAutoExitTimer() {
  timerAutoExit->start();
}

void TfMain::StopAutoExitTimer() {
  timerAutoExit->stop();
}

ConsoleViewFactory TfMain::ConsoleViews() const {
  return consoleWindowFactory();
}

} // namespace mirel
