#pragma once

#include <string>

namespace mirel {

// The setup file's name comes from the server's metainfo and becomes a path
// in the work folder and next to the downloader: it must be one plain file
// name. Refused: empty, "." and "..", and any "/", "\", NUL or control byte.
bool IsSafeSetupFileName(const std::string &name);

} // namespace mirel
