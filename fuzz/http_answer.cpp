// Reads arbitrary bytes as a header line, a Content-Range value and a status:
// must never crash, and a first byte is read only from the form it names.
#include "platform/HTTPAnswer.h"
#include "platform/URLDownloadToFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);

  uint64_t first = 0;
  if (mirel::ContentRangeFirst(text, first)) {
    // Spaces, "bytes ", then FIRST's digits (leading zeros allowed).
    std::string_view rest = text.substr(text.find_first_not_of(' '));
    if (rest.substr(0, 6) != "bytes " || first > static_cast<uint64_t>(INT64_MAX))
      __builtin_trap();
    rest.remove_prefix(6);
    rest = rest.substr(0, rest.find_first_not_of("0123456789"));
    rest.remove_prefix(std::min(rest.find_first_not_of('0'), rest.size()));
    if (rest != (first == 0 ? std::string() : std::to_string(first)))
      __builtin_trap();
  }

  uint64_t fromLine = 0;
  if (mirel::ContentRangeHeaderFirst(text, fromLine)) {
    uint64_t fromValue = 0;
    if (text.size() <= 14 || !mirel::ContentRangeFirst(text.substr(14), fromValue) ||
        fromValue != fromLine)
      __builtin_trap();
  }

  if (size >= sizeof(long)) {
    long status = 0;
    std::memcpy(&status, data, sizeof status);
    const bool success = status >= 200 && status < 300;
    if ((mirel::CodeForHTTPStatus(status) == mirel::S_OK) != success ||
        mirel::HTTPStatusText(status) != "HTTP status " + std::to_string(status))
      __builtin_trap();
  }
  return 0;
}
