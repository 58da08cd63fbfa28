// What is the same for the console on every system; Terminal_posix.cpp and
// Terminal_win32.cpp do the rest.
#include "Terminal.h"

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
  return code == 'q' || code == 'Q' || code == 3;
}

} // namespace mirel
