/*
 * Brings a prepared http or https URL to its normal form with plain string code. NormalizeHttpURL
 * splits the URL into scheme, user info, host, port, and path with query. It lower-cases the
 * scheme, checks the host and port, and runs the path through RemoveDotSegments. ResolveLocation
 * joins a Location header value to the URL it answered.
 */
#include "URLNormalizer.h"

#include "URLRequest.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace mirel {

namespace {

// A decimal number at the start of the text; false when there is none.
bool leadingNumber(const std::string &text, uint64_t &value) {
  // from_chars reports an error on overflow past uint64, so a huge port fails here instead of
  // wrapping.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data();
}

} // namespace

// Expects the path to start with "/", which start = 1 skips. A "." or ".." as the last segment
// leaves an empty segment, so the result ends in "/": "/a/b/../c/." gives a, c, "" and so "/a/c/".
std::string RemoveDotSegments(const std::string &path) {
  std::vector<std::string> segments;
  size_t start = 1; // after the leading "/"
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? end : end - start);
    const bool last = end == std::string::npos;
    if (segment == "..") {
      // A ".." above the root removes nothing, so "/../x" becomes "/x".
      if (!segments.empty())
        segments.pop_back();
      if (last)
        segments.emplace_back();
    } else if (segment == ".") {
      if (last)
        segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last)
      break;
    start = end + 1;
  }
  std::string out;
  for (const std::string &segment : segments)
    out += "/" + segment;
  return out.empty() ? "/" : out;
}

std::string NormalizeHttpURL(const std::string &candidate) {
  // scheme "://" [user-info "@"] host [":" port] [path] ["?" query]
  const size_t sep = candidate.find("://");
  // Anything without "://" or with a scheme other than http or https is refused.
  if (sep == std::string::npos || !IsHttpScheme(candidate.substr(0, sep)))
    return {};
  std::string scheme = candidate.substr(0, sep);
  // ORing with 0x20 lower-cases ASCII letters; the scheme was just checked to be http or https, so
  // it holds only letters.
  for (char &c : scheme)
    c = static_cast<char>(c | 0x20);
  const size_t authorityStart = sep + 3;
  // The authority ends at the first "/" or "?"; when there is neither, npos makes it the whole
  // rest.
  const size_t authorityEnd =
      std::min(candidate.find('/', authorityStart), candidate.find('?', authorityStart));
  const std::string authority = candidate.substr(
      authorityStart,
      authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
  std::string rest = authorityEnd == std::string::npos ? "/" : candidate.substr(authorityEnd);
  if (rest.front() == '?')
    rest.insert(rest.begin(), '/');
  const size_t queryStart = std::min(rest.find('?'), rest.size());
  // Only the part before "?" loses its dot segments; the query is kept byte for byte.
  rest = RemoveDotSegments(rest.substr(0, queryStart)) + rest.substr(queryStart);

  // The last "@" ends the user info, which is kept with its "@" and not checked further.
  const size_t at = authority.rfind('@');
  const std::string userInfo =
      at == std::string::npos ? std::string() : authority.substr(0, at + 1);
  const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  std::string host;
  std::string port;
  // For a bracketed literal, the inside must be hex digits, ":" and ".", with at least one ":".
  // Anything after "]" must be a port.
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos)
      return {};
    host = hostPort.substr(0, close + 1);
    const std::string inside = host.substr(1, host.size() - 2);
    if (inside.empty() ||
        inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
        inside.find(':') == std::string::npos)
      return {};
    const std::string after = hostPort.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return {};
    port = after.empty() ? std::string() : after.substr(1);
  } else {
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    port = colon == std::string::npos ? std::string() : hostPort.substr(colon + 1);
  }
  if (!IsPlainHost(host))
    return {};
  if (!port.empty()) {
    uint64_t number = 0;
    // The port must be all digits in 1 to 65535. to_string drops leading zeros, so ":0080" becomes
    // ":80". A bare ":" leaves the port empty, so the colon is dropped.
    if (port.find_first_not_of("0123456789") != std::string::npos || !leadingNumber(port, number) ||
        number == 0 || number > 65535)
      return {};
    port = ":" + std::to_string(number);
  }
  return scheme + "://" + userInfo + host + port + rest;
}

std::string ResolveLocation(const std::string &base, const std::string &location) {
  const size_t sep = location.find("://");
  if (sep != std::string::npos && location.find_first_of("/?#") > sep)
    return location;
  const size_t authority = base.find("://") + 3;
  // "//host/x" keeps only the base's scheme and colon.
  if (location.compare(0, 2, "//") == 0)
    return base.substr(0, authority - 2) + location;
  const size_t pathStart = std::min(base.find('/', authority), base.size());
  // A leading "/" replaces the base's whole path and query.
  if (!location.empty() && location.front() == '/')
    return base.substr(0, pathStart) + location;
  const size_t pathEnd = std::min(base.find('?', pathStart), base.size());
  const size_t lastSlash = base.rfind('/', pathEnd);
  if (lastSlash == std::string::npos || lastSlash < pathStart)
    return base.substr(0, pathStart) + "/" + location;
  return base.substr(0, lastSlash + 1) + location;
}

} // namespace mirel
