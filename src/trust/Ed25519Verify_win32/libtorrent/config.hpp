// Stands in for libtorrent's config.hpp for the Ed25519 files taken from the
// libtorrent archive (src/net/CMakeLists.txt): they need only the export
// macro, and the real header brings in Boost and the rest of libtorrent.
#pragma once

#define TORRENT_EXTRA_EXPORT
