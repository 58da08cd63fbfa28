#include "Entry.h"

#include "app/Startup.h"
#include "uMain.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <memory>

namespace mirel {

namespace {

QString Q(const std::string &text) {
  return QString::fromStdString(text);
}

// The application object with Qt's Korean translation, and the window once
// made; the window goes first.
class TQtApplication : public IToolkitApplication {
public:
  TQtApplication(int &argc, char **argv, const std::string &title,
                 const std::function<void(QWidget &)> &onShown)
      : App_(argc, argv), OnShown_(onShown) {
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(Q(title));
    InstallKoreanTranslation(Translator_);
  }

  void NoProductMessage(const std::string &text, const std::string &caption) override {
    QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text), QMessageBox::Ok);
    box.exec();
  }
  TMainCore &MakeWindow(const TMainCore::Options &options, const std::string &title) override {
    Window_ = std::make_unique<TfMain>(options);
    Window_->setWindowTitle(Q(title));
    return Window_->Core;
  }
  void ShowWindow() override {
    Window_->show();
    if (OnShown_)
      OnShown_(*Window_);
  }
  // The window's close ends it: Qt quits when its last window closes.
  void RunLoop() override { QApplication::exec(); }
  // Queued, so a request made before the loop runs takes effect once it
  // starts, and one made inside a modal box leaves every loop.
  void QuitLoop() override {
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }

private:
  QApplication App_;
  QTranslator Translator_;
  std::function<void(QWidget &)> OnShown_;
  std::unique_ptr<TfMain> Window_;
};

class TQtToolkit : public IToolkit {
public:
  TQtToolkit(int &argc, char **argv, const std::function<void(QWidget &)> &onShown)
      : Argc_(argc), Argv_(argv), OnShown_(onShown) {}
  std::unique_ptr<IToolkitApplication> CreateApplication(const std::string &title) override {
    return std::make_unique<TQtApplication>(Argc_, Argv_, title, OnShown_);
  }

private:
  int &Argc_;
  char **Argv_;
  const std::function<void(QWidget &)> &OnShown_;
};

} // namespace

bool InstallKoreanTranslation(QTranslator &translator) {
  QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
  return translator.load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
         QCoreApplication::installTranslator(&translator);
}

int RunDownloader(int argc, char **argv, const std::function<void(QWidget &)> &onShown) {
  TQtToolkit toolkit(argc, argv, onShown);
  return RunStartup(argc, argv, toolkit);
}

} // namespace mirel
