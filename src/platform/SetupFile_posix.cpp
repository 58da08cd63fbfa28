/*
 * Accepts only one plain name: refuses empty, "." and "..", slashes of either kind, control bytes
 * and DEL.
 */
#include "SetupFile.h"

namespace mirel {

bool IsSafeSetupFileName(const std::string &name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '/' || c == '\\')
      return false;
  }
  return true;
}

} // namespace mirel
