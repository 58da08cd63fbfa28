#include "Entry.h"

#include "app/Identity.h"
#include "app/MainCore.h"
#include "platform/InstanceLock.h"
#include "platform/MessagePump.h"
#include "uMain.h"

// After the core's headers: <windows.h> defines MessageBox as a macro.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <string>
#include <vector>

namespace mirel {

namespace {

// Path of the running program; empty when it cannot be read.
std::string OwnPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return {};
    if (n < buffer.size())
      return toUtf8(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

// Folder of the running program, with a trailing separator.
std::string OwnFolder() {
  const std::string path = OwnPath();
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

std::string OwnFileName() {
  const std::string path = OwnPath();
  return path.substr(path.find_last_of("\\/") + 1);
}

// Forwards the window's actions to the core, and ends the message loop once
// the window has closed (the close handling has then run).
class TRunController : public IMainController {
public:
  TMainCore *Core = nullptr;
  void FormActivate() override { Core->FormActivate(); }
  void btnCancelClick() override { Core->btnCancelClick(); }
  void FormKeyDown(uint16_t key, TShiftState shift) override { Core->FormKeyDown(key, shift); }
  void WindowClosed() override {
    Core->WindowClosed();
    PostQuitMessage(0);
  }
  void timerUpdateMonitorTimer() override { Core->timerUpdateMonitorTimer(); }
  void timerAutoExitTimer() override { Core->timerAutoExitTimer(); }
};

} // namespace

int RunDownloader(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(toUtf8(argv[i]));
  std::vector<const char *> argv8;
  for (const std::string &arg : args)
    argv8.push_back(arg.c_str());
  const bool showEngineConsole = ParseShowEngineConsole(argc, argv8.data());
  const std::string title = ApplicationTitle(DisplayName, ProductId);

  // Checked before any window is made, so a second instance ends at once and
  // shows nothing.
  InstanceLock lock;
  if (!ProductId.empty() &&
      lock.Acquire(InstanceMutexName(ProductId)) == InstanceLock::Result::AlreadyRunning)
    return 0;

  if (ProductId.empty()) {
    MessageBoxW(nullptr, L"업데이트 하려는 제품의 정보가 없습니다.\r\n\r\n프로그램을 종료합니다.",
                toUtf16(title).c_str(), MB_OK);
    return 0;
  }

  TRunController controller;
  TfMain view(controller);
  TMainCore core(view,
                 {ResolveServerBaseUrl(), OwnFolder(), showEngineConsole, ResolvePublisherKey()});
  controller.Core = &core;
  core.SetOwnFileName(OwnFileName());
  // A request to end, also one made before the loop runs or inside a modal
  // box, leaves every loop.
  core.SetEndRequestHandler([] { PostQuitMessage(0); });
  // Blocking work (fetches, stopping engines) keeps the window alive.
  SetMessagePump([&view] { view.ProcessMessages(); });
  view.SetTitle(title);
  core.FormCreate();
  view.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Engines still held (the loop ended without a close) stop before the
  // window goes.
  core.Engines().StopAllEngines();
  SetMessagePump({});
  return 0;
}

} // namespace mirel
