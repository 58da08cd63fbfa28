/*
 * Converts between the engine's UTF-8 strings and filesystem paths by passing the bytes as
 * char8_t, so no system code page applies.
 */
#include "Utf8Path.h"

namespace mirel {

std::filesystem::path pathFromUtf8(const std::string &s) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t *>(s.data()), s.size()));
}

std::string utf8FromPath(const std::filesystem::path &p) {
  const std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char *>(u.data()), u.size());
}

} // namespace mirel
