#include "URLRequest.h"

#include "HTTPAnswer.h"
#include "URLDownloadToFile.h"

namespace mirel {

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Decodes the escapes of the characters `wanted` accepts, once, left to
// right. A "%" that starts no escape stays as it is, and so does an escape
// whose character would make a new escape with such a "%" before it: "%%33"
// stays, rather than becoming "%3" + "3", which a later reading decodes again.
std::string decodeEscapes(std::string_view s, bool (*wanted)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  size_t lonePercent = std::string::npos; // in out, the last "%" that starts no escape
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      const auto c = static_cast<unsigned char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      const bool joins =
          isHex(static_cast<char>(c)) && lonePercent != std::string::npos &&
          (lonePercent + 1 == out.size() || (lonePercent + 2 == out.size() && isHex(out.back())));
      if (wanted(c) && !joins)
        out += static_cast<char>(c);
      else
        out.append(s.substr(i, 3));
      i += 2;
      continue;
    }
    if (s[i] == '%')
      lonePercent = out.size();
    out += s[i];
  }
  return out;
}

// Escapes of unreserved characters mean the same escaped or not, and a host
// name only resolves in its plain form.
std::string decodeUnreserved(std::string_view s) {
  return decodeEscapes(s, isUnreserved);
}

// Characters that stand for themselves in user info, host and port: an
// IPv6 literal's brackets and colons, the "@" before the host, sub-delims.
bool isAuthorityChar(unsigned char c) {
  return isUnreserved(c) ||
         std::string_view("[]:@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// The authority with escapes of its own characters decoded, so that an
// escaped "[::1]" or "user@host" names the same server as the plain text.
// Only the last "@" ends the user info; one before it stays escaped.
std::string decodeAuthority(std::string_view s) {
  const std::string out = decodeEscapes(s, isAuthorityChar);
  const size_t at = out.rfind('@');
  if (at == std::string::npos)
    return out;
  std::string userInfo =
      PercentEscape(std::string_view(out).substr(0, at), [](unsigned char c) { return c == '@'; });
  return userInfo + out.substr(at);
}

// The host of a decoded authority: after the user info, before the port.
std::string_view hostOf(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// Spaces and bytes of other code pages cannot go on the request line as
// they are.
std::string escapeUnsafe(std::string_view s) {
  return PercentEscape(s, [](unsigned char c) { return c == ' ' || c >= 0x80; });
}

} // namespace

// Anything but a plain host name (bytes of another code page, say) names no
// host that could be reached, so it is refused before any name is looked up.
// An IP literal's inside is checked by the OS's URL parser.
bool IsPlainHost(std::string_view host) {
  if (host.empty())
    return false;
  if (host.front() == '[')
    return host.back() == ']';
  for (char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.'))
      return false;
  }
  return true;
}

bool IsHttpScheme(std::string_view scheme) {
  auto lower = [](std::string_view s) {
    std::string r(s);
    for (char &c : r)
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return r;
  };
  std::string s = lower(scheme);
  return s == "http" || s == "https";
}

bool StartsWithHttps(std::string_view url) {
  return url.size() >= 8 && IsHttpScheme(url.substr(0, 5)) && url.substr(5, 3) == "://";
}

int32_t RefusedURLCode(const std::string &url) {
  size_t sep = url.find("://");
  bool otherScheme = sep != std::string::npos && sep > 0 && !IsHttpScheme(url.substr(0, sep));
  return otherScheme ? INET_E_UNKNOWN_PROTOCOL : INET_E_INVALID_URL;
}

std::string PercentEscape(std::string_view text, bool (*needsEscape)(unsigned char)) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string PrepareRequestCandidate(const std::string &url) {
  for (char ch : url) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F)
      return {};
  }
  size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0 || !IsHttpScheme(std::string_view(url).substr(0, sep)))
    return {};
  std::string_view rest = std::string_view(url).substr(sep + 3);
  rest = rest.substr(0, rest.find('#')); // the fragment never goes to the server
  size_t pathEnd = rest.find('?');
  std::string_view hostAndPath = rest.substr(0, pathEnd);
  std::string_view query =
      pathEnd == std::string_view::npos ? std::string_view{} : rest.substr(pathEnd);
  const size_t authorityEnd = hostAndPath.find('/');
  std::string_view authority = hostAndPath.substr(0, authorityEnd);
  std::string_view path = authorityEnd == std::string_view::npos ? std::string_view{}
                                                                 : hostAndPath.substr(authorityEnd);
  // An empty host is refused: libcurl would take the path's first segment
  // as the host ("http:///host/x").
  const std::string server = decodeAuthority(authority);
  if (hostOf(server).empty())
    return {};
  return escapeUnsafe(url.substr(0, sep + 3) + server + decodeUnreserved(path) +
                      std::string(query));
}

std::string PrepareRequestURL(const std::string &url) {
  const std::string candidate = PrepareRequestCandidate(url);
  return candidate.empty() ? std::string() : ParseRequestURL(candidate);
}

std::string PartialFileName(const std::string &name) {
  return name + ".part";
}

bool TRedirectRule::AnswerFrom(std::string_view url) {
  const bool https = StartsWithHttps(url);
  if (!https && SawHttps_)
    return false;
  SawHttps_ = SawHttps_ || https;
  return true;
}

std::string TRedirectRule::Follow(std::string_view target, const std::string &shown) {
  const size_t sep = target.find("://");
  const std::string_view scheme =
      sep == std::string_view::npos ? std::string_view() : target.substr(0, sep);
  if (!IsHttpScheme(scheme) || (SawHttps_ && !StartsWithHttps(target)))
    return RedirectRefusedText(shown);
  SawHttps_ = SawHttps_ || StartsWithHttps(target);
  if (++Redirects_ > MaxRedirects_)
    return TooManyRedirectsText(MaxRedirects_);
  return {};
}

} // namespace mirel
