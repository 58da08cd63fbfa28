#include "Wakeup.h"

#include <system_error>
#include <windows.h>

namespace mirel {

Wakeup::Wakeup() {
  // Manual reset: it stays set until drain(), however many notify() came.
  handle_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!handle_)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot make an event");
}

Wakeup::~Wakeup() {
  CloseHandle(handle_);
}

void Wakeup::notify() const {
  SetEvent(handle_);
}

void Wakeup::drain() const {
  ResetEvent(handle_);
}

} // namespace mirel
