/*
 * Records whether and how the variable was set, then changes it; the destructor restores the old
 * value or removes the variable again.
 */
#include "scopedenv.h"

#include <cstdlib>

namespace mirel::test {

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  if (const char *old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

} // namespace mirel::test
