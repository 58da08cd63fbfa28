#include "EngineBuild.h"

namespace mirel {

// Debian's libtorrent speaks TLS.
bool EngineFetchesHttps() {
  return true;
}

} // namespace mirel
