#include "DiskIo.h"

#include <libtorrent/posix_disk_io.hpp>

namespace mirel {

// Plain reads and writes rather than memory maps: the mapped pages of a
// large file would count against the engine's memory.
lt::disk_io_constructor_type engineDiskIo() {
  return lt::posix_disk_io_constructor;
}

} // namespace mirel
