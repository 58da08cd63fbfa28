#include "Entry.h"

#include "app/MainCore.h"
#include "app/Startup.h"
#include "platform/MessagePump.h"
#include "uMain.h"

// After the core's headers: <windows.h> defines MessageBox as a macro.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <string>
#include <vector>

namespace mirel {

namespace {

// The view and the core it shows, the core its controller; the window's
// close ends the message loop.
class TMainWindow {
public:
  TMainWindow(const TMainCore::Options &options, const std::string &title) : Core(View, options) {
    View.SetController(Core);
    View.SetOnClosed([] { PostQuitMessage(0); });
    // Blocking work (fetches, stopping engines) keeps the window alive.
    SetMessagePump([this] { View.ProcessMessages(); });
    View.SetTitle(title);
    Core.FormCreate();
  }
  ~TMainWindow() {
    // Engines still held (the loop ended without a close) stop before the
    // window goes.
    Core.Engines().StopAllEngines();
    SetMessagePump({});
  }
  TMainWindow(const TMainWindow &) = delete;
  TMainWindow &operator=(const TMainWindow &) = delete;

  TfMain View;
  TMainCore Core;
};

class TWin32Application : public IToolkitApplication {
public:
  void NoProductMessage(const std::string &text, const std::string &caption) override {
    MessageBoxW(nullptr, toUtf16(text).c_str(), toUtf16(caption).c_str(), MB_OK);
  }
  TMainCore &MakeWindow(const TMainCore::Options &options, const std::string &title) override {
    Window_ = std::make_unique<TMainWindow>(options, title);
    return Window_->Core;
  }
  void ShowWindow() override { Window_->View.Show(); }
  void RunLoop() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // A quit message ends every loop, the modal boxes' too.
  void QuitLoop() override { PostQuitMessage(0); }

private:
  std::unique_ptr<TMainWindow> Window_;
};

// Windows needs no connection of its own before the first window.
class TWin32Toolkit : public IToolkit {
public:
  std::unique_ptr<IToolkitApplication> CreateApplication(const std::string &) override {
    return std::make_unique<TWin32Application>();
  }
};

} // namespace

int RunDownloader(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(toUtf8(argv[i]));
  std::vector<const char *> argv8;
  for (const std::string &arg : args)
    argv8.push_back(arg.c_str());
  TWin32Toolkit toolkit;
  return RunStartup(argc, argv8.data(), toolkit);
}

} // namespace mirel
