// Prepares arbitrary bytes as a URL, alone and after the one-shot fetch's
// escaping: must never crash, escaping never changes which server the URL
// names, and a prepared URL prepares to itself.
#include "net/URLHelpers.h"
#include "platform/URLDownloadToFile.h"
#include "platform/URLNormalizer.h"
#include "platform/URLRequest.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The host of a prepared URL (scheme "://" [user-info "@"] host [":" port] "/"...).
std::string hostOf(const std::string &prepared) {
  const size_t start = prepared.find("://") + 3;
  std::string authority = prepared.substr(start, prepared.find_first_of("/?", start) - start);
  authority.erase(0, authority.rfind('@') + 1);
  if (!authority.empty() && authority.front() == '[')
    return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string url(reinterpret_cast<const char *>(data), size);
  const std::string escaped = mirel::EscapeURL(url);
  if (mirel::EscapeURL(escaped) != escaped)
    __builtin_trap();

  const std::string alone = mirel::PrepareRequestURL(url);
  const std::string afterEscaping = mirel::PrepareRequestURL(escaped);
  if (!alone.empty() && !afterEscaping.empty() && hostOf(alone) != hostOf(afterEscaping))
    __builtin_trap();
  for (const std::string &prepared : {alone, afterEscaping}) {
    if (prepared.empty())
      continue;
    if (hostOf(prepared).empty() || mirel::PrepareRequestURL(prepared) != prepared)
      __builtin_trap();
    // Where a redirect leads from here: no crash, whatever the Location says.
    (void)mirel::ResolveLocation(prepared, url);
  }

  // Windows' normaliser: no crash, and its normal form is its own.
  const std::string candidate = mirel::PrepareRequestCandidate(url);
  if (!candidate.empty()) {
    const std::string normal = mirel::NormalizeHttpURL(candidate);
    if (!normal.empty() && mirel::NormalizeHttpURL(normal) != normal)
      __builtin_trap();
  }
  return 0;
}
