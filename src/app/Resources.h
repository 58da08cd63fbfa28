#pragma once

#include <optional>
#include <string>

namespace mirel {

// The resources carried inside the downloader itself: the artwork and the
// engine bundle. Qt's resource system on Linux, the module's resources
// (.rc) on Windows.

// Registers the embedded resources (idempotent).
void InitAppResources();

// The bytes of the bundle resource stored under name and type (as spelled in
// the bundle table), in its Korean language section; nullopt when the build
// does not carry it.
std::optional<std::string> FindResourceBytes(const std::string &name, const std::string &type);

} // namespace mirel
