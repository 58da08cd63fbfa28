#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel {

// How a server's answer is read the same way whichever library fetched it.

// The result code for an answer's HTTP status: S_OK for a success (2xx),
// INET_E_RESOURCE_NOT_FOUND for 404 and 410, INET_E_DOWNLOAD_FAILURE for
// anything else (an error page, a redirect without a target).
int32_t CodeForHTTPStatus(long status);

// "HTTP status N", the text a failed status is reported with.
std::string HTTPStatusText(long status);

// The first byte of a Content-Range value ("bytes FIRST-LAST/LENGTH", spaces
// before it allowed); false when the value is of another form or FIRST does
// not fit a signed 64-bit offset.
bool ContentRangeFirst(std::string_view value, uint64_t &first);

// The same from a whole header line as it arrived ("Content-Range:" in any
// case, then the value and the line's end); false for any other header.
bool ContentRangeHeaderFirst(std::string_view line, uint64_t &first);

} // namespace mirel
