#pragma once

#include "PrivateFolder.h"

#include <cstddef>
#include <optional>
#include <string>

namespace mirel {

// Reads a plain file of the folder whole, through the folder's descriptor
// (never through a link). nullopt when there is no such file, it cannot be
// read, or it holds more than maxBytes.
std::optional<std::string> ReadFolderFile(const TPrivateFolder &folder, const std::string &name,
                                          std::size_t maxBytes);

// Writes bytes as a new file name in the folder, in place of whatever was
// there, and gives its identity. False when it could not be written whole.
bool WriteFolderFile(const TPrivateFolder &folder, const std::string &name,
                     const std::string &bytes, TFileIdentity &written);

// Replaces name with bytes at once: written under name + ".new", flushed to
// the disk and renamed over name, so a crash leaves the old file or the new
// one, never a part. False when it could not be done (name is then as it was).
bool ReplaceFolderFile(const TPrivateFolder &folder, const std::string &name,
                       const std::string &bytes);

} // namespace mirel
