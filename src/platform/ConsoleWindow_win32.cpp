#include "ConsoleProcess.h"
#include "ConsoleProcessAttach.h"

#include <windows.h>

namespace mirel {

namespace {

// The engine's own console window, shown, hidden and raised as it is: the
// console draws itself, so there is nothing to watch or paint here.
class ConsoleWindowView : public ConsoleView {
public:
  explicit ConsoleWindowView(ConsoleProcess &console) : console_(console) {}

  void showConsole() override {
    if (HWND w = window())
      ShowWindow(w, SW_SHOW);
  }
  void hideConsole() override {
    if (HWND w = window())
      ShowWindow(w, SW_HIDE);
  }
  void raiseConsole() override {
    HWND w = window();
    if (w && IsWindowVisible(w)) {
      BringWindowToTop(w);
      SetForegroundWindow(w);
    }
  }

private:
  // Asked anew each time: the console (and its window) ends with the program.
  HWND window() {
    if (!console_.started() || console_.hungUp())
      return nullptr;
    ConsoleProcessAttach attached(static_cast<DWORD>(console_.pid()));
    return attached.attached() ? GetConsoleWindow() : nullptr;
  }

  ConsoleProcess &console_;
};

} // namespace

ConsoleViewFactory consoleWindowFactory() {
  return [](ConsoleProcess &console) -> std::unique_ptr<ConsoleView> {
    return std::make_unique<ConsoleWindowView>(console);
  };
}

} // namespace mirel
