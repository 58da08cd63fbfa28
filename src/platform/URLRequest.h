#pragma once
// The parts of the URL download service that are the same on every OS: how a
// URL is checked and written before it goes to the network. The public
// functions (PrepareRequestURL, PercentEscape, PartialFileName) are declared
// in URLDownloadToFile.h; these are shared by the per-OS implementations.

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel {

// "http" or "https", in any case.
bool IsHttpScheme(std::string_view scheme);

// A host name of ASCII letters, digits, "-", "_" and ".", or an IP literal in
// brackets.
bool IsPlainHost(std::string_view host);

// Whether the URL starts with "https://", in any case.
bool StartsWithHttps(std::string_view url);

// The result code for a URL that PrepareRequestURL refused: another scheme,
// or a malformed URL.
int32_t RefusedURLCode(const std::string &url);

// PrepareRequestURL's first step, the same on every OS: the URL with the
// escapes of unreserved characters in host and path decoded, spaces and
// bytes above 0x7F escaped and the fragment dropped, for ParseRequestURL;
// empty when it is not an http or https URL at all, or names no host.
std::string PrepareRequestCandidate(const std::string &url);

// The OS's URL parser on an http or https URL that is already decoded and
// escaped: its normal form, or empty when it does not parse or names no plain
// host. One implementation per OS.
std::string ParseRequestURL(const std::string &candidate);

// The redirect rule of every fetch: redirects only to http or https, never
// from https back to http, and no more of them than the limit. Fed the URL of
// each answer in turn, by the one loop that follows the redirects
// (URLDownloadToFile.cpp).
class TRedirectRule {
public:
  TRedirectRule(std::string_view requestUrl, long maxRedirects)
      : SawHttps_(StartsWithHttps(requestUrl)), MaxRedirects_(maxRedirects) {}

  // An answer came from url: false when it came over plain http after an
  // answer (or the request) over https; its body must not be read.
  bool AnswerFrom(std::string_view url);
  // The fetch is redirected to target (shown is how the error text names
  // it): empty when it may follow, else why not.
  std::string Follow(std::string_view target, const std::string &shown);
  // Some answer or the request so far was over https.
  bool SawHttps() const { return SawHttps_; }

private:
  bool SawHttps_;
  long MaxRedirects_;
  long Redirects_ = 0;
};

} // namespace mirel
