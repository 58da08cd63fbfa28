#pragma once

#include "MainCore.h"

#include <memory>
#include <string>

namespace mirel {

// One run of a toolkit's application: the window system connection, made
// once the instance lock is held, and gone before the lock is let go. It
// holds the window it makes; the window goes before the connection.
class IToolkitApplication {
public:
  virtual ~IToolkitApplication() = default;
  // A modal box with one OK button and no icon, with no window behind it.
  virtual void NoProductMessage(const std::string &text, const std::string &caption) = 0;
  // Makes the downloader's window, hidden, titled title, and the core that
  // drives it; the core's FormCreate has run.
  virtual TMainCore &MakeWindow(const TMainCore::Options &options, const std::string &title) = 0;
  virtual void ShowWindow() = 0;
  // Runs the message loop until it is asked to end (the window's close ends
  // it too).
  virtual void RunLoop() = 0;
  // Asks the loop to end: one asked before RunLoop ends as soon as it starts,
  // and one asked inside a modal box's loop ends that loop and every other.
  virtual void QuitLoop() = 0;
};

// What the start-up needs of a toolkit.
class IToolkit {
public:
  virtual ~IToolkit() = default;
  // Connects to the window system.
  virtual std::unique_ptr<IToolkitApplication> CreateApplication(const std::string &title) = 0;
};

// Who the downloader is for; a build's own by default.
struct TProductIdentity {
  std::string ProductId;
  std::string DisplayName;
};
TProductIdentity BuildIdentity();

// The downloader's start-up, whatever toolkit draws it: "-console" from the
// arguments (UTF-8), the single-instance lock, the message for a build
// without a product, the window with its core, and the message loop. Returns
// the process exit code.
int RunStartup(int argc, const char *const *argv, IToolkit &toolkit,
               const TProductIdentity &identity = BuildIdentity());

} // namespace mirel
