#include "DiskIo.h"

#include <libtorrent/mmap_disk_io.hpp>

namespace mirel {

// Memory maps, libtorrent's own choice on 64-bit Windows: its plain back-end
// opens and closes the file for every block, each a round trip through the
// system (under Wine, several times slower), and works on one thread.
// libtorrent still writes through WriteFile (but on RAM and DAX volumes), so
// the mapped pages are those read back for hashing and seeding, and it
// closes the files every few minutes on Windows, which lets the system drop
// them.
lt::disk_io_constructor_type engineDiskIo() {
  return lt::mmap_disk_io_constructor;
}

} // namespace mirel
