#pragma once

#include <string>

namespace mirel::test {

// Sets an environment variable (or removes it, for nullptr) for one scope
// and restores it afterwards. Children started meanwhile inherit it.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_, old_;
  bool had_ = false;
};

} // namespace mirel::test
