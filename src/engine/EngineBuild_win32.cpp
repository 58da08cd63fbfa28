#include "EngineBuild.h"

namespace mirel {

// scripts/build-windows builds libtorrent without OpenSSL.
bool EngineFetchesHttps() {
  return false;
}

} // namespace mirel
