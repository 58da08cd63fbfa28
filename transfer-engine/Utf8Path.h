#pragma once

#include <filesystem>
#include <string>

namespace mirel {

// Paths are UTF-8 inside the engine; std::filesystem takes a plain string in
// the system's code page, which on Windows is not UTF-8.
std::filesystem::path pathFromUtf8(const std::string &s);
std::string utf8FromPath(const std::filesystem::path &p);

} // namespace mirel
