// What is the same for the console on every system; Terminal_posix.cpp and
// Terminal_win32.cpp do the rest.
#include "Terminal.h"

#include "engine/EngineTitle.h"

namespace mirel {

bool Terminal::inputIsTty() const {
  return inputIsTty_;
}
bool Terminal::inputOpen() const {
  return inputOpen_;
}
bool Terminal::outputIsTty() const {
  return outputIsTty_;
}

bool Terminal::isQuitKey(unsigned code) {
  // The host's key, either case, or Ctrl+C.
  const unsigned quit = static_cast<unsigned char>(engine_title::QuitKey[0]);
  return code == quit || code == quit - 'a' + 'A' || code == 3;
}

} // namespace mirel
