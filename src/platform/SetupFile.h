#pragma once

#include <string>

namespace mirel {

// The setup file's name comes from the server's metainfo and becomes a path
// in the work folder and next to the downloader: it must be one plain file
// name. Refused: empty, "." and "..", and any "/", "\", NUL or control byte.
// On Windows also what Windows would read as something else: the characters
// < > : " | ? *, a trailing dot or space, a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9 and the like, in any case, with or without an extension),
// and bytes that are not UTF-8.
bool IsSafeSetupFileName(const std::string &name);

} // namespace mirel
