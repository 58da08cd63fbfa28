#pragma once
// How the engine reads and writes the torrent's data on this system.

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/session_params.hpp>

namespace mirel {

// libtorrent's disk back-end for the engine's session.
lt::disk_io_constructor_type engineDiskIo();

} // namespace mirel
