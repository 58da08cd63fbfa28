#pragma once

#include <string>

namespace mirel {

// URLs parsed and written in their normal form by plain string code, for a
// system whose own URL parser does not write it (Windows); libcurl's parser
// writes the same form on the others.

// An http or https URL that is already decoded and escaped
// (PrepareRequestURL's candidate) in its normal form: the scheme in lower
// case, the port without leading zeros, "/" for an empty path, "." and ".."
// segments resolved. Empty when it does not parse or names no plain host.
std::string NormalizeHttpURL(const std::string &candidate);

// The path with its "." and ".." segments resolved (RFC 3986, 5.2.4).
std::string RemoveDotSegments(const std::string &path);

// The URL a Location header leads to from the URL (prepared) it came from.
std::string ResolveLocation(const std::string &base, const std::string &location);

} // namespace mirel
