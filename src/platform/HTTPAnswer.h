#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

struct URLByteRange;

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

// The value of a whole header line as it arrived ("Name:" in any case, then
// the value and the line's end) when its name is name (given in lower case),
// without the blanks around it and the line's end; nullopt for any other
// header.
std::optional<std::string_view> HeaderLineValue(std::string_view line, std::string_view name);

// The same from a whole header line as it arrived ("Content-Range:" in any
// case, then the value and the line's end); false for any other header.
bool ContentRangeHeaderFirst(std::string_view line, uint64_t &first);

// --- the rules every transport applies to a body, written once ---------------

// A range a fetch can ask for: not empty, and its end within a signed 64-bit
// offset.
bool RangeIsValid(const URLByteRange &range);

// What a ranged fetch does with the answer it got, decided before any byte
// of the body is written.
struct TRangeAnswer {
  enum class TVerdict {
    Accept,
    WrongPart, // a partial answer that does not start at the first byte asked for
    TooLarge,  // an announced body longer than may be written
  };
  TVerdict Verdict = TVerdict::Accept;
  uint64_t WriteAt = 0;   // the file offset of the body's first byte
  uint64_t MaxBytes = 0;  // the body's limit from here on (0: none)
  bool WholeBody = false; // the server ignored the range: the whole file from 0
};

// A partial answer (206) must start at range.First and is held to the
// range's length; any other success is the whole body, written from offset
// 0 and held to maxBytes. contentRangeFirst is the FIRST of the answer's
// Content-Range, announced its Content-Length, when it has them.
TRangeAnswer CheckRangeAnswer(long status, std::optional<uint64_t> contentRangeFirst,
                              std::optional<uint64_t> announced, const URLByteRange &range,
                              uint64_t maxBytes);

// True when count more bytes after received would pass maxBytes (0: no
// limit); without an announced length only the count tells an endless body.
bool BodyTooLarge(uint64_t received, uint64_t count, uint64_t maxBytes);

// The texts of the failures the rules find, the same from every transport.
std::string WrongPartText();
std::string TooLargeText(uint64_t maxBytes);
// A redirect refused: to target, or (empty target) to a protocol the
// transport did not name.
std::string RedirectRefusedText(const std::string &target);
std::string TooManyRedirectsText(long limit);
// "cannot create NAME: REASON", "cannot write NAME: REASON".
std::string CannotCreateText(const std::string &name, const std::string &reason);
std::string CannotWriteText(const std::string &name, const std::string &reason);
// How a ranged fetch names the part it writes in its error texts.
std::string RangeShownName(const URLByteRange &range);

} // namespace mirel
