#pragma once

namespace mirel {

// Whether the engine carried on this system fetches an https web seed. The
// Windows engine's libtorrent is built without TLS: it would leave such a
// server unused, so the downloader does not hand it one.
bool EngineFetchesHttps();

} // namespace mirel
