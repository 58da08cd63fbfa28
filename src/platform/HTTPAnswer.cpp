/*
 * Gives every transport one reading of a server's answer: the status as a result code, FIRST out
 * of a Content-Range value, a header's value out of a raw line, where a ranged answer is written
 * and up to what limit, and the failure texts. Each function depends only on its arguments. The
 * limit arithmetic never forms a sum that could overflow.
 */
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
  // The unit is matched case-sensitively and the text after FIRST is not checked: "bytes
  // 100-199/1000" gives 100.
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

std::optional<std::string_view> HeaderLineValue(std::string_view line, std::string_view name) {
  // The colon must follow the name directly, so "Location :" is refused. Only the line's letters
  // are lowered, so name must already be lower case: "Location: /x\r\n" with "location" gives
  // "/x".
  if (line.size() <= name.size() || line[name.size()] != ':')
    return std::nullopt;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i])
      return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front()))
    value.remove_prefix(1);
  while (!value.empty() && blank(value.back()))
    value.remove_suffix(1);
  return value;
}

bool ContentRangeHeaderFirst(std::string_view line, uint64_t &first) {
  const std::optional<std::string_view> value = HeaderLineValue(line, "content-range");
  return value && ContentRangeFirst(*value, first);
}

bool RangeIsValid(const URLByteRange &range) {
  // Subtracting keeps First + Length within INT64_MAX without forming the sum. With First
  // INT64_MAX - 9, a Length of 10 passes and 11 fails.
  return range.Length > 0 && range.First <= static_cast<uint64_t>(INT64_MAX) - range.Length;
}

TRangeAnswer CheckRangeAnswer(long status, std::optional<uint64_t> contentRangeFirst,
                              std::optional<uint64_t> announced, const URLByteRange &range,
                              uint64_t maxBytes) {
  TRangeAnswer answer;
  if (status == 206) {
    if (!contentRangeFirst || *contentRangeFirst != range.First) {
      answer.Verdict = TRangeAnswer::TVerdict::WrongPart;
      return answer;
    }
    answer.WriteAt = range.First;
    answer.MaxBytes = range.Length;
  } else {
    answer.WholeBody = true;
    answer.MaxBytes = maxBytes;
  }
  // A longer body announced is refused before any of it is written.
  if (answer.MaxBytes > 0 && announced && *announced > answer.MaxBytes)
    answer.Verdict = TRangeAnswer::TVerdict::TooLarge;
  return answer;
}

bool BodyTooLarge(uint64_t received, uint64_t count, uint64_t maxBytes) {
  // received is tested first, so maxBytes - received cannot wrap. With maxBytes 100, received 90
  // and count 20, 20 > 10 gives true.
  return maxBytes > 0 && (received > maxBytes || count > maxBytes - received);
}

std::string WrongPartText() {
  return "the server answered with another part of the file";
}

std::string TooLargeText(uint64_t maxBytes) {
  return "the body is larger than " + std::to_string(maxBytes) + " bytes";
}

std::string RedirectRefusedText(const std::string &target) {
  return target.empty() ? "a redirect from https to another protocol was refused"
                        : "a redirect to " + target + " was refused";
}

std::string TooManyRedirectsText(long limit) {
  return "more than " + std::to_string(limit) + " redirects";
}

std::string CannotCreateText(const std::string &name, const std::string &reason) {
  return "cannot create " + name + ": " + reason;
}

std::string CannotWriteText(const std::string &name, const std::string &reason) {
  return "cannot write " + name + ": " + reason;
}

std::string RangeShownName(const URLByteRange &range) {
  if (!RangeIsValid(range))
    return "the range";
  // Validity was checked above, so First + Length - 1 cannot wrap: First 0 and Length 1024 give
  // "bytes 0-1023 of the file".
  return "bytes " + std::to_string(range.First) + "-" +
         std::to_string(range.First + range.Length - 1) + " of the file";
}

} // namespace mirel
