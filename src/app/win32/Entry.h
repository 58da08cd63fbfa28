#pragma once

namespace mirel {

// The downloader's main routine on Windows: product identity, "-console",
// the single-instance mutex, the main window and the message loop. Returns
// the process exit code.
int RunDownloader(int argc, wchar_t **argv);

} // namespace mirel
