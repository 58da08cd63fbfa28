// The URL download service on Windows, ranges: WinHTTP, with a session kept
// from one range to the next. Whole files are in URLDownloadToFile_win32.cpp.
#include "URLDownloadToFile.h"

#include "HTTPAnswer.h"
#include "LimitWatch.h"
#include "ProgressNotifier.h"
#include "URLFetch_win32.h"
#include "URLNormalizer.h"
#include "URLRequest.h"

// After our header: the Windows headers define S_OK, E_ABORT and the INET_E_
// codes as macros of the same values.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <io.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace mirel {

namespace {

// Upper bound for one WinHttpReadData call; each read asks for the smaller of this and what
// WinHTTP reports as already available.
constexpr DWORD kBufferSize = 256 * 1024;
// Sent as the user agent by every session that sendRequest opens.
const char *const kUserAgent = "Mirel-Downloader/1.0";

// Lets unique_ptr close WinHTTP handles, so that reset() or destruction closes the old handle;
// unique_ptr never calls it for a null pointer.
struct InternetCloser {
  void operator()(void *handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// A WinHTTP session and its connection to the last server; WinHTTP keeps the
// sockets of one session alive from one request to the next.
struct HttpSession {
  // Opened by sendRequest on first use and then kept for every later request on this HttpSession.
  InternetHandle session;
  // Declared after session, so it is destroyed and closed first. sendRequest replaces it whenever
  // the host or port changes.
  InternetHandle connection;
  // Stored without IPv6 brackets, exactly as passed to WinHttpConnect, so that the comparison in
  // sendRequest matches.
  std::wstring host;
  INTERNET_PORT port = 0;
};

// Name-resolution failures report the same code as connect failures; timeouts, resets, certificate
// failures and any other error all become INET_E_DOWNLOAD_FAILURE.
int32_t codeForWinHttp(DWORD error) {
  switch (error) {
  case ERROR_WINHTTP_CANNOT_CONNECT:
  case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    return INET_E_CANNOT_CONNECT;
  case ERROR_WINHTTP_REDIRECT_FAILED:
    return INET_E_REDIRECT_FAILED;
  case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    return INET_E_UNKNOWN_PROTOCOL;
  case ERROR_WINHTTP_INVALID_URL:
    return INET_E_INVALID_URL;
  default:
    return INET_E_DOWNLOAD_FAILURE;
  }
}

// Unlisted errors keep their numeric value in the text, so the message still identifies them.
std::string textForWinHttp(DWORD error) {
  switch (error) {
  case ERROR_WINHTTP_CANNOT_CONNECT:
    return "cannot connect to the server";
  case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    return "the server name was not resolved";
  case ERROR_WINHTTP_TIMEOUT:
    return "the transfer timed out";
  case ERROR_WINHTTP_CONNECTION_ERROR:
    return "the connection was reset";
  case ERROR_WINHTTP_REDIRECT_FAILED:
    return "a redirect was refused";
  case ERROR_WINHTTP_SECURE_FAILURE:
    return "the server's certificate was not accepted";
  default:
    return "WinHTTP error " + std::to_string(error);
  }
}

// A response header as text; empty when the answer has none.
std::wstring queryHeader(HINTERNET request, DWORD info) {
  // The first call passes no buffer only to learn the size: when the header exists, it fails with
  // ERROR_INSUFFICIENT_BUFFER and sets bytes. Any other error, such as a missing header, yields an
  // empty string.
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
    return {};
  // bytes is a byte count. The extra wide character leaves room for the terminator that WinHTTP
  // writes.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  // After success, bytes excludes the terminator, so this trims the string to the header text
  // alone.
  value.resize(bytes / sizeof(wchar_t));
  return value;
}

// Writes at an explicit position through OVERLAPPED and loops over short writes. A write that
// reports 0 bytes counts as a failure, so the loop cannot spin.
bool writeAt(HANDLE file, const char *data, DWORD size, uint64_t offset) {
  DWORD done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    const uint64_t position = offset + done;
    // Splits the 64-bit position into the two 32-bit halves: 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD written = 0;
    if (!WriteFile(file, data + done, size - done, &written, &at) || written == 0)
      return false;
    done += written;
  }
  return true;
}

// One answer of the server, or why there is none.
struct Answer {
  InternetHandle request;
  DWORD status = 0;
  // S_OK means that request and status are valid; otherwise request is null and text says why.
  int32_t code = S_OK;
  std::string text;
};

// Sends the request for the URL (one already prepared) on the session, with
// WinHTTP's own redirects off, and waits for the answer's headers.
Answer sendRequest(HttpSession &session, const std::string &url, const std::wstring &headers,
                   const URLDownloadLimits &limits, const TLimitWatch &watch, DWORD stallMs) {
  Answer answer;
  // Every failure goes through here, so a request opened before the failure is closed and never
  // returned.
  auto failed = [&](int32_t code, const std::string &text) {
    answer.request.reset();
    answer.code = code;
    answer.text = text;
    return std::move(answer);
  };
  const std::wstring wideUrl = toUtf16(url);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 with null pointers make WinHttpCrackUrl point into wideUrl instead of copying,
  // so parts is valid only while wideUrl lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) || parts.lpszHostName == nullptr)
    return failed(INET_E_INVALID_URL, "cannot parse " + url);
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  // An IPv6 literal loses its brackets for WinHttpConnect: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']')
    host = host.substr(1, host.size() - 2);
  // The request target is the path plus the query; when both are empty, it becomes "/".
  std::wstring path(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty())
    path = L"/";

  if (!session.session)
    session.session.reset(WinHttpOpen(toUtf16(kUserAgent).c_str(),
                                      WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.session)
    return failed(INET_E_DOWNLOAD_FAILURE, textForWinHttp(GetLastError()));
  // Keeps the connection, and so its kept-alive socket, only for the same host and port; otherwise
  // reset closes the old connection.
  if (!session.connection || session.host != host || session.port != parts.nPort) {
    session.connection.reset(WinHttpConnect(session.session.get(), host.c_str(), parts.nPort, 0));
    session.host = host;
    session.port = parts.nPort;
  }
  if (!session.connection)
    return failed(codeForWinHttp(GetLastError()), textForWinHttp(GetLastError()));
  // The secure flag follows the URL's scheme, so https requests go over TLS on the same session.
  answer.request.reset(WinHttpOpenRequest(session.connection.get(), L"GET", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          https ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET request = answer.request.get();
  if (request == nullptr)
    return failed(codeForWinHttp(GetLastError()), textForWinHttp(GetLastError()));

  // WinHTTP's own time-outs: resolving and connecting, and the longest wait
  // for the next bytes (the low-speed rule's stall). The rest of the rule and
  // the whole deadline are checked between reads.
  const DWORD connectMs =
      watch.RemainingMs(static_cast<DWORD>(std::max(0L, limits.ConnectTimeoutMs)));
  const DWORD receiveMs = watch.RemainingMs(stallMs);
  // The arguments are resolve, connect, send and receive in that order: connectMs covers the first
  // two and receiveMs the last two.
  WinHttpSetTimeouts(request, static_cast<int>(connectMs), static_cast<int>(connectMs),
                     static_cast<int>(receiveMs), static_cast<int>(receiveMs));
  // Redirects stay with the caller's loop, so that TRedirectRule sees every hop.
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);

  // A length of -1 tells WinHTTP that headers is null-terminated.
  if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    const DWORD error = GetLastError();
    return failed(codeForWinHttp(error), textForWinHttp(error));
  }
  DWORD statusSize = sizeof answer.status;
  // FLAG_NUMBER writes the status as a DWORD; a 3xx or 4xx status still returns S_OK, and the
  // caller judges it.
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX))
    return failed(INET_E_DOWNLOAD_FAILURE, "the server gave no status");
  return answer;
}

} // namespace

URLConnections::URLConnections() {
  // With nothrow, Share_ stays null when allocation fails, and URLDownloadRangeToFd then uses a
  // local session.
  Share_ = new (std::nothrow) HttpSession;
}

URLConnections::~URLConnections() {
  // Share_ is void*, so it is cast back before delete; deleting null does nothing.
  delete static_cast<HttpSession *>(Share_);
}

int32_t URLDownloadRangeToFd(const std::string &url, int fd, URLByteRange &range,
                             IBindStatusCallback *callback, const URLDownloadLimits &limits,
                             URLConnections *connections) {
  // Cleared first, so that any failure before the answer is judged leaves it false.
  range.WholeBody = false;
  const std::string requestUrl = PrepareRequestURL(url);
  // A refused URL returns before OnStartBinding, so the callback hears nothing at all.
  if (requestUrl.empty())
    return RefusedURLCode(url);
  if (callback != nullptr)
    callback->OnStartBinding();
  // Every return after OnStartBinding goes through here, so OnStopBinding is called exactly once.
  auto stop = [&](int32_t code, const std::string &text) {
    if (callback != nullptr)
      callback->OnStopBinding(code, text);
    return code;
  };
  if (!RangeIsValid(range))
    return stop(INET_E_CANNOT_WRITE_FILE,
                CannotCreateText(RangeShownName(range), "Invalid argument"));
  const std::string fileName = RangeShownName(range);
  // Maps the CRT descriptor to its Windows handle; a bad descriptor yields INVALID_HANDLE_VALUE.
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE)
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, "Bad file descriptor"));

  // The caller's session keeps the connection for the next range.
  HttpSession local;
  // Without a usable shared session, local is used, and its connection closes when this function
  // returns.
  HttpSession &session = connections != nullptr && connections->Share() != nullptr
                             ? *static_cast<HttpSession *>(connections->Share())
                             : local;
  TLimitWatch watch(limits);
  // With LowSpeedSeconds of 60, stallMs is 60000; zero or negative gives 0.
  const DWORD stallMs =
      limits.LowSpeedSeconds > 0 ? static_cast<DWORD>(limits.LowSpeedSeconds) * 1000u : 0;
  // The end of a Range is inclusive: First 1000 and Length 500 give "bytes=1000-1499".
  const std::wstring headers = L"Range: bytes=" + std::to_wstring(range.First) + L"-" +
                               std::to_wstring(range.First + range.Length - 1) + L"\r\n" +
                               NoCacheHeaders;

  // Redirects are followed here rather than by WinHTTP, so that the rule
  // holds whatever WinHTTP does.
  std::string current = requestUrl;
  TRedirectRule redirects(requestUrl, limits.MaxRedirects);
  Answer answer;
  for (;;) {
    // Every hop sends the same headers, so the Range also reaches each redirect target.
    answer = sendRequest(session, current, headers, limits, watch, stallMs);
    if (answer.code != S_OK)
      return stop(answer.code, answer.text);
    const std::string location =
        Utf8Of(queryHeader(answer.request.get(), WINHTTP_QUERY_LOCATION).c_str());
    // A 3xx answer without a Location header ends the loop, and CodeForHTTPStatus then judges it.
    if (answer.status < 300 || answer.status >= 400 || location.empty())
      break;
    // A relative Location is resolved against the URL that produced it before it is prepared and
    // checked.
    const std::string next = PrepareRequestURL(ResolveLocation(current, location));
    if (const std::string refused = redirects.Follow(next, location); !refused.empty())
      return stop(INET_E_REDIRECT_FAILED, refused);
    current = next;
  }
  HINTERNET request = answer.request.get();
  const DWORD status = answer.status;
  // Nothing of an answer that is not a success reaches the file.
  if (const int32_t code = CodeForHTTPStatus(static_cast<long>(status)); code != S_OK)
    return stop(code, HTTPStatusText(static_cast<long>(status)));

  uint64_t announced = 0;
  const std::string length = Utf8Of(queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH).c_str());
  const auto [lengthEnd, lengthError] =
      std::from_chars(length.data(), length.data() + length.size(), announced);
  // Needs at least one digit: an absent header is an empty string, which from_chars rejects, so
  // the total is unknown.
  const bool hasLength = lengthError == std::errc() && lengthEnd != length.data();
  std::optional<uint64_t> first;
  // Content-Range is read only for 206; any other status leaves first empty.
  if (uint64_t value = 0;
      status == 206 &&
      ContentRangeFirst(Utf8Of(queryHeader(request, WINHTTP_QUERY_CONTENT_RANGE).c_str()), value))
    first = value;
  const TRangeAnswer placed = CheckRangeAnswer(
      static_cast<long>(status), first,
      hasLength ? std::optional<uint64_t>(announced) : std::nullopt, range, limits.MaxBytes);
  range.WholeBody = placed.WholeBody;
  // Both refusals happen before any byte is written to the file.
  if (placed.Verdict == TRangeAnswer::TVerdict::WrongPart)
    return stop(INET_E_DOWNLOAD_FAILURE, WrongPartText());
  if (placed.Verdict == TRangeAnswer::TVerdict::TooLarge)
    return stop(INET_E_DOWNLOAD_FAILURE, TooLargeText(placed.MaxBytes));
  // Each chunk lands at offset + received.
  const uint64_t offset = placed.WriteAt;
  const uint64_t maxBytes = placed.MaxBytes;

  TProgressNotifier notifier(callback, url);
  watch.Connected(0);
  std::vector<char> buffer(kBufferSize);
  uint64_t received = 0;
  // 0 tells the callback that the server gave no length.
  const uint64_t total = hasLength ? announced : 0;
  for (;;) {
    // Set before every wait, because the time left under the watch shrinks as the transfer goes
    // on.
    DWORD receiveMs = watch.RemainingMs(stallMs);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs);
    // Only what has arrived: a read of a full buffer would wait for all of
    // it, with no progress shown meanwhile.
    DWORD available = 0;
    DWORD count = 0;
    // When nothing is available, no read is made and count stays 0, which ends the loop as the end
    // of the body.
    if (!WinHttpQueryDataAvailable(request, &available) ||
        (available > 0 &&
         !WinHttpReadData(request, buffer.data(), std::min(available, kBufferSize), &count))) {
      const DWORD error = GetLastError();
      // A limit the watch reports takes precedence over WinHTTP's error, which the timeout set
      // from the watch may have caused.
      if (std::string limit = watch.Check(received); !limit.empty())
        return stop(INET_E_DOWNLOAD_FAILURE, limit);
      return stop(codeForWinHttp(error), textForWinHttp(error));
    }
    if (count == 0)
      break;
    // Checked before writing, so bytes beyond maxBytes never reach the file.
    if (BodyTooLarge(received, count, maxBytes))
      return stop(INET_E_DOWNLOAD_FAILURE, TooLargeText(maxBytes));
    if (!writeAt(file, buffer.data(), count, offset + received))
      return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, SystemText(GetLastError())));
    received += count;
    if (std::string limit = watch.Check(received); !limit.empty())
      return stop(INET_E_DOWNLOAD_FAILURE, limit);
    // A false return from the callback aborts between reads; the bytes already written stay in the
    // caller's file.
    if (!notifier.NotifyIfDue(received, total))
      return stop(E_ABORT, notifier.AbortText());
  }
  // Always sends the final count, even if a notification has just gone out; an abort here still
  // returns E_ABORT.
  if (!notifier.Notify(received, total))
    return stop(E_ABORT, notifier.AbortText());
  // Success is reported with an empty error text.
  return stop(S_OK, {});
}

} // namespace mirel
