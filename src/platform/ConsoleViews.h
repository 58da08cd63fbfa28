#pragma once

#include <functional>
#include <memory>

namespace mirel {

class ConsoleProcess;

// The window that shows one console with its title; implemented by the
// window layer, so the console library needs no widgets.
class ConsoleView {
public:
  virtual ~ConsoleView() = default;
  virtual void showConsole() = 0;
  virtual void hideConsole() = 0;
  virtual void raiseConsole() = 0;
};

using ConsoleViewFactory = std::function<std::unique_ptr<ConsoleView>(ConsoleProcess &)>;

// The window layer's views, one per console: a window that draws the
// terminal's screen (ConsoleWindow.cpp, Qt) or, on Windows, the console's own
// window (ConsoleWindow_win32.cpp).
ConsoleViewFactory consoleWindowFactory();

} // namespace mirel
