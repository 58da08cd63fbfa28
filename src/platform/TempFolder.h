#pragma once

#include <string>

namespace mirel {

// The folder that holds the work folder, with a trailing separator. POSIX:
// $TMPDIR when it names a folder; else the user's cache folder,
// $XDG_CACHE_HOME or ~/.cache (made, private, when missing): setup files can
// be large, so not a RAM disk, and per user; "/tmp/" when there is no home.
// Windows: the user's temp folder (GetTempPathW, %TEMP%), ending in "\\".
std::string GetTempFolder();

// What ends a folder path here: "/", or "\\" on Windows.
extern const char *const PathSeparator;

// folder with PathSeparator at its end (added when it is not there yet).
std::string WithPathSeparator(std::string folder);

} // namespace mirel
