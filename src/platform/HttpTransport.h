#pragma once
// One HTTP request over the OS's library (libcurl, WinHTTP), as four small
// steps: open, headers, read, close (the destructor). Only the mechanics:
// redirects are not followed, statuses and lengths are not judged, nothing
// is written anywhere. Every rule (the schemes, where redirects may lead, the
// range answer, the limits, progress and abort, the files) is applied by the
// one loop over these steps in URLDownloadToFile.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mirel {

class URLConnections;
struct URLByteRange;

// What an answer's headers say, as the server sent them.
struct THttpHeaders {
  long Status = 0;
  std::optional<uint64_t> Length;     // Content-Length
  std::optional<uint64_t> RangeFirst; // FIRST of "Content-Range: bytes FIRST-LAST/LENGTH"
  std::string Location;               // the Location header, as sent; empty when none
};

// How long the library itself may wait. The rules end a slow or late
// transfer on their own, between the steps; these only keep a library that
// blocks from waiting forever.
struct THttpTimeouts {
  long ConnectMs = 0; // resolving and connecting
  long StallMs = 0;   // the longest silence within the answer; 0: none
};

// How a step ended.
enum class THttpStep {
  Ready,   // the headers are there, or bytes were read
  Waiting, // nothing yet within the wait: ask again
  End,     // the body is complete
  Failed,  // ErrorCode and ErrorText say why
};

class THttpTransport {
public:
  // With connections, the connection stays open there for the next request.
  explicit THttpTransport(URLConnections *connections = nullptr);
  ~THttpTransport();
  THttpTransport(const THttpTransport &) = delete;
  THttpTransport &operator=(const THttpTransport &) = delete;

  // Sends a GET of the URL (already prepared: PrepareRequestURL), for the
  // range when given, asking caches to revalidate. A request already open is
  // closed first.
  THttpStep Open(const std::string &url, const URLByteRange *range, const THttpTimeouts &timeouts);
  // Waits at most waitMs for the answer's headers.
  THttpStep Headers(THttpHeaders &headers, long waitMs);
  // Waits at most waitMs for the next bytes of the body: Ready with count
  // above 0, or Waiting, End or Failed with count 0.
  THttpStep Read(char *buffer, size_t size, size_t &count, long waitMs);

  // After Failed: a result code of URLDownloadToFile.h and a text.
  int32_t ErrorCode() const { return ErrorCode_; }
  const std::string &ErrorText() const { return ErrorText_; }

  struct TState; // the library's handles, one implementation per OS

private:
  THttpStep fail(int32_t code, const std::string &text) {
    ErrorCode_ = code;
    ErrorText_ = text;
    return THttpStep::Failed;
  }

  URLConnections *Connections_;
  std::unique_ptr<TState> State_;
  int32_t ErrorCode_ = 0;
  std::string ErrorText_;
};

} // namespace mirel
