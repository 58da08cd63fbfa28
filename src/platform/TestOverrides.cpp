/*
 * Lets the environment supply overrides only in a test build, treating an empty variable like an
 * unset one.
 */
#include "TestOverrides.h"

#include <cstdlib>

namespace mirel {

bool TestOverridesBuilt() {
#ifdef MIREL_TEST_OVERRIDES
  return true;
#else
  return false;
#endif
}

const char *TestOverride(const char *name) {
  if (!TestOverridesBuilt())
    return nullptr;
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

const char *BuildKindText() {
  return TestOverridesBuilt()
             ? "build: a test build; MIREL_SERVER_URL, MIREL_PUBLISHER_KEYS and MIREL_CA_FILE "
               "from the environment replace what it was built with"
             : "build: trusts only the server and the keys it was built with";
}

} // namespace mirel
