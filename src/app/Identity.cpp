#include "Identity.h"

#include "platform/TestOverrides.h"

#include <cstring>

#ifndef MIREL_SERVER_URL
#define MIREL_SERVER_URL "http://127.0.0.1:8080/"
#endif
#ifndef MIREL_PUBLISHER_KEYS
#define MIREL_PUBLISHER_KEYS ""
#endif

namespace mirel {

std::string ApplicationTitle(const std::string &displayName, const std::string &productId) {
  return (displayName.empty() ? productId : displayName) + " 다운로드";
}

std::string InstanceMutexName(const std::string &productId) {
  return InstanceMutexPrefix + productId;
}

bool ParseShowEngineConsole(int argc, const char *const *argv) {
  return argc > 1 && argv[1] != nullptr && std::strcmp(argv[1], "-console") == 0;
}

std::string ResolveServerBaseUrl(const char *overrideValue, const std::string &builtIn) {
  std::string url = (overrideValue != nullptr && *overrideValue != '\0') ? overrideValue : builtIn;
  // Every URL is formed as base + file name, so a missing slash would glue the
  // file name onto the last path segment.
  if (url.empty() || url.back() != '/')
    url += '/';
  return url;
}

std::string ResolveServerBaseUrl() {
  return ResolveServerBaseUrl(TestOverride("MIREL_SERVER_URL"), MIREL_SERVER_URL);
}

std::string ResolvePublisherKeys(const char *overrideValue, const std::string &builtIn) {
  // An empty variable never switches the built-in keys off.
  return (overrideValue != nullptr && *overrideValue != '\0') ? overrideValue : builtIn;
}

std::string ResolvePublisherKeys() {
  return ResolvePublisherKeys(TestOverride("MIREL_PUBLISHER_KEYS"), MIREL_PUBLISHER_KEYS);
}

} // namespace mirel
