// The HTTP transport on WinHTTP: WinHttpSendRequest, WinHttpReceiveResponse,
// WinHttpQueryHeaders and WinHttpReadData, which block, run on a thread of
// the request's own; the steps wait for what it hands over, each no longer
// than it is told, so the caller keeps control while a server is slow.
// WinHTTP's own redirects are off (the shared loop follows them), and it
// keeps no copy in the browser's cache.
#include "HttpTransport.h"

#include "URLDownloadToFile.h"

// After our header: the Windows headers define S_OK, E_ABORT and the INET_E_
// codes as macros of the same values.
#include <windows.h>

#include "HTTPAnswer.h"
#include "URLNormalizer.h"
#include "platform/Utf16_win32.h"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirel {

namespace {

constexpr DWORD kReadSize = 256 * 1024;
// What the request's thread keeps before it waits for the reader.
constexpr size_t kPendingLimit = 4 * kReadSize;
const wchar_t *const kUserAgent = L"Mirel-Downloader/1.0";
const wchar_t *const kNoCacheHeaders = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

struct InternetCloser {
  void operator()(void *handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

int32_t codeForWinHttp(DWORD error) {
  switch (error) {
  case ERROR_WINHTTP_CANNOT_CONNECT:
  case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    return INET_E_CANNOT_CONNECT;
  case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    return INET_E_UNKNOWN_PROTOCOL;
  case ERROR_WINHTTP_INVALID_URL:
    return INET_E_INVALID_URL;
  default:
    return INET_E_DOWNLOAD_FAILURE;
  }
}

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
  case ERROR_WINHTTP_SECURE_FAILURE:
    return "the server's certificate was not accepted";
  default:
    return "WinHTTP error " + std::to_string(error);
  }
}

// A response header as text; empty when the answer has none.
std::string queryHeader(HINTERNET request, DWORD info) {
  DWORD bytes = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
    return {};
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(bytes / sizeof(wchar_t));
  return toUtf8(value);
}

std::optional<uint64_t> numberOf(const std::string &text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data())
    return std::nullopt;
  return value;
}

} // namespace

// A WinHTTP session and its connection to the last server; WinHTTP keeps the
// sockets of one session alive from one request to the next.
struct HttpSession {
  std::mutex lock; // a request thread that outlived its transport may still use it
  InternetHandle session;
  InternetHandle connection;
  std::wstring host;
  INTERNET_PORT port = 0;
};

// Shared by the transport and the request's thread, which may outlive it
// (a blocked WinHTTP call ends only at its own time-out).
struct TExchange {
  std::mutex lock;
  std::condition_variable changed;
  bool stop = false;
  bool headersReady = false;
  THttpHeaders headers;
  std::string pending;
  bool ended = false;
  bool failed = false;
  int32_t code = S_OK;
  std::string text;

  void fail(int32_t failure, const std::string &why) {
    std::lock_guard<std::mutex> hold(lock);
    failed = true;
    code = failure;
    text = why;
    changed.notify_all();
  }
};

struct THttpTransport::TState {
  std::shared_ptr<HttpSession> ownSession;
  std::shared_ptr<TExchange> exchange;
  std::thread worker;

  // The request's thread ends at its next step, or when a blocked call
  // reaches its time-out; it is not waited for, and closes the request
  // itself.
  ~TState() {
    {
      std::lock_guard<std::mutex> hold(exchange->lock);
      exchange->stop = true;
    }
    exchange->changed.notify_all();
    if (worker.joinable())
      worker.detach();
  }
};

namespace {

// The request's thread: sends, waits for the headers, then reads the body
// into the exchange until it ends, fails or the transport lets go.
void runRequest(std::shared_ptr<HttpSession> session, std::shared_ptr<TExchange> exchange,
                std::string url, std::wstring headers, THttpTimeouts timeouts) {
  const std::wstring wideUrl = toUtf16(url);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) || parts.lpszHostName == nullptr)
    return exchange->fail(INET_E_INVALID_URL, "cannot parse " + url);
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']')
    host = host.substr(1, host.size() - 2);
  std::wstring path(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty())
    path = L"/";

  InternetHandle owned;
  {
    std::lock_guard<std::mutex> hold(session->lock);
    if (!session->session)
      session->session.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session->session)
      return exchange->fail(INET_E_DOWNLOAD_FAILURE, textForWinHttp(GetLastError()));
    if (!session->connection || session->host != host || session->port != parts.nPort) {
      session->connection.reset(
          WinHttpConnect(session->session.get(), host.c_str(), parts.nPort, 0));
      session->host = host;
      session->port = parts.nPort;
    }
    if (!session->connection) {
      const DWORD error = GetLastError();
      return exchange->fail(codeForWinHttp(error), textForWinHttp(error));
    }
    owned.reset(WinHttpOpenRequest(session->connection.get(), L"GET", path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   https ? WINHTTP_FLAG_SECURE : 0));
  }
  if (!owned) {
    const DWORD error = GetLastError();
    return exchange->fail(codeForWinHttp(error), textForWinHttp(error));
  }
  HINTERNET request = owned.get();
  const int connectMs = static_cast<int>(std::max(0L, timeouts.ConnectMs));
  const int stallMs = static_cast<int>(std::max(0L, timeouts.StallMs));
  WinHttpSetTimeouts(request, connectMs, connectMs, stallMs, stallMs);
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
  {
    std::lock_guard<std::mutex> hold(exchange->lock);
    if (exchange->stop)
      return;
  }

  if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    const DWORD error = GetLastError();
    return exchange->fail(codeForWinHttp(error), textForWinHttp(error));
  }
  THttpHeaders answer;
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX))
    return exchange->fail(INET_E_DOWNLOAD_FAILURE, "the server gave no status");
  answer.Status = static_cast<long>(status);
  answer.Length = numberOf(queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH));
  if (uint64_t first = 0;
      ContentRangeFirst(queryHeader(request, WINHTTP_QUERY_CONTENT_RANGE), first))
    answer.RangeFirst = first;
  answer.Location = queryHeader(request, WINHTTP_QUERY_LOCATION);
  {
    std::lock_guard<std::mutex> hold(exchange->lock);
    exchange->headers = answer;
    exchange->headersReady = true;
  }
  exchange->changed.notify_all();

  std::vector<char> buffer(kReadSize);
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(exchange->lock);
      exchange->changed.wait(
          hold, [&] { return exchange->stop || exchange->pending.size() < kPendingLimit; });
      if (exchange->stop)
        return;
    }
    // Only what has arrived: a read of a full buffer would wait for all of it.
    DWORD available = 0;
    DWORD count = 0;
    if (!WinHttpQueryDataAvailable(request, &available) ||
        (available > 0 &&
         !WinHttpReadData(request, buffer.data(), std::min(available, kReadSize), &count))) {
      const DWORD error = GetLastError();
      return exchange->fail(codeForWinHttp(error), textForWinHttp(error));
    }
    std::lock_guard<std::mutex> hold(exchange->lock);
    if (count == 0)
      exchange->ended = true;
    else
      exchange->pending.append(buffer.data(), count);
    exchange->changed.notify_all();
    if (count == 0)
      return;
  }
}

} // namespace

THttpTransport::THttpTransport(URLConnections *connections) : Connections_(connections) {}

THttpTransport::~THttpTransport() = default;

THttpStep THttpTransport::Open(const std::string &url, const URLByteRange *range,
                               const THttpTimeouts &timeouts) {
  State_.reset();
  auto state = std::make_unique<TState>();
  std::shared_ptr<HttpSession> session;
  if (Connections_ != nullptr && Connections_->Share() != nullptr)
    session = *static_cast<std::shared_ptr<HttpSession> *>(Connections_->Share());
  else
    session = std::make_shared<HttpSession>();
  state->exchange = std::make_shared<TExchange>();
  std::wstring headers = kNoCacheHeaders;
  if (range != nullptr)
    headers = L"Range: bytes=" + std::to_wstring(range->First) + L"-" +
              std::to_wstring(range->First + range->Length - 1) + L"\r\n" + headers;
  try {
    state->worker = std::thread(runRequest, session, state->exchange, url, headers, timeouts);
  } catch (const std::exception &) {
    return fail(INET_E_DOWNLOAD_FAILURE, "cannot start the transfer");
  }
  State_ = std::move(state);
  return THttpStep::Ready;
}

THttpStep THttpTransport::Headers(THttpHeaders &headers, long waitMs) {
  TExchange &x = *State_->exchange;
  std::unique_lock<std::mutex> hold(x.lock);
  x.changed.wait_for(hold, std::chrono::milliseconds(std::max(1L, waitMs)),
                     [&] { return x.headersReady || x.failed; });
  if (x.headersReady) {
    headers = x.headers;
    return THttpStep::Ready;
  }
  if (x.failed)
    return fail(x.code, x.text);
  return THttpStep::Waiting;
}

THttpStep THttpTransport::Read(char *buffer, size_t size, size_t &count, long waitMs) {
  TExchange &x = *State_->exchange;
  count = 0;
  std::unique_lock<std::mutex> hold(x.lock);
  x.changed.wait_for(hold, std::chrono::milliseconds(std::max(1L, waitMs)),
                     [&] { return !x.pending.empty() || x.ended || x.failed; });
  if (!x.pending.empty()) {
    count = std::min(size, x.pending.size());
    std::memcpy(buffer, x.pending.data(), count);
    x.pending.erase(0, count);
    x.changed.notify_all();
    return THttpStep::Ready;
  }
  if (x.ended)
    return THttpStep::End;
  if (x.failed)
    return fail(x.code, x.text);
  return THttpStep::Waiting;
}

// Windows has no parser that writes the normal form libcurl writes.
std::string ParseRequestURL(const std::string &candidate) {
  return NormalizeHttpURL(candidate);
}

URLConnections::URLConnections() {
  Share_ = new (std::nothrow) std::shared_ptr<HttpSession>(std::make_shared<HttpSession>());
}

URLConnections::~URLConnections() {
  delete static_cast<std::shared_ptr<HttpSession> *>(Share_);
}

} // namespace mirel
