#include "HTTPAnswer.h"

#include "URLDownloadToFile.h"

#include <charconv>

namespace mirel {

int32_t CodeForHTTPStatus(long status) {
  if (status >= 200 && status < 300)
    return S_OK;
  return status == 404 || status == 410 ? INET_E_RESOURCE_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
}

std::string HTTPStatusText(long status) {
  return "HTTP status " + std::to_string(status);
}

bool ContentRangeFirst(std::string_view value, uint64_t &first) {
  while (!value.empty() && value.front() == ' ')
    value.remove_prefix(1);
  if (value.substr(0, 6) != "bytes ")
    return false;
  value.remove_prefix(6);
  uint64_t number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end == value.data() || number > static_cast<uint64_t>(INT64_MAX))
    return false;
  first = number;
  return true;
}

bool ContentRangeHeaderFirst(std::string_view line, uint64_t &first) {
  constexpr std::string_view name = "content-range:";
  if (line.size() <= name.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i])
      return false;
  }
  return ContentRangeFirst(line.substr(name.size()), first);
}

} // namespace mirel
