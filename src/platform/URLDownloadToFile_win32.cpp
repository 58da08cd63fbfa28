// The URL download service on Windows: whole files through urlmon
// (URLDownloadToFileW), ranges through WinHTTP.
#include "URLDownloadToFile.h"
#include "URLRequest.h"

// After our header: the Windows headers define S_OK, E_ABORT and the INET_E_
// codes as macros of the same values.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <io.h>
#include <urlmon.h>
#include <winhttp.h>

// urlmon.h names URLDownloadToFileW so; ours keeps its own name.
#undef URLDownloadToFile

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

// wininet.h cannot be included beside winhttp.h (both define the URL
// structures); this is the one function of it needed here.
extern "C" __declspec(dllimport) BOOL WINAPI DeleteUrlCacheEntryW(LPCWSTR urlName);

namespace mirel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kNotifyIntervalMs = 20;
constexpr DWORD kBufferSize = 256 * 1024;
const char *const kUserAgent = "Mirel-Downloader/1.0";
const wchar_t *const kNoCacheHeaders = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

// A text the API hands over as a pointer, which may be null.
std::string utf8Of(const wchar_t *w) {
  return w == nullptr ? std::string() : toUtf8(w);
}

// The system's text for an error code (Win32 or HRESULT), without the line
// break it ends with.
std::string systemText(DWORD code) {
  wchar_t *buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr) ==
      0)
    return "error " + std::to_string(code);
  std::string text = utf8Of(buffer);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text + " (" + std::to_string(code) + ")";
}

int32_t codeForStatus(DWORD status) {
  return status == 404 || status == 410 ? INET_E_RESOURCE_NOT_FOUND : INET_E_DOWNLOAD_FAILURE;
}

// Tells the caller's callback how far the transfer is. Exceptions from its
// handlers never cross into the OS's code: one ends the transfer instead.
class Notifier {
public:
  Notifier(IBindStatusCallback *callback, const std::string &url)
      : callback_(callback), url_(url) {}

  bool notifyIfDue(uint64_t received, uint64_t total) {
    if (aborted_ || Clock::now() - last_ < std::chrono::milliseconds(kNotifyIntervalMs))
      return !aborted_;
    return notify(received, total);
  }

  bool notify(uint64_t received, uint64_t total) {
    last_ = Clock::now();
    if (callback_ == nullptr || aborted_)
      return !aborted_;
    try {
      aborted_ = !callback_->OnProgress(received, total, url_);
    } catch (const std::exception &e) {
      aborted_ = true;
      failure_ = e.what();
    } catch (...) {
      aborted_ = true;
      failure_ = "unknown exception";
    }
    return !aborted_;
  }

  bool aborted() const { return aborted_; }

  std::string abortText() const {
    return failure_.empty() ? "the transfer was aborted" : "the transfer was aborted: " + failure_;
  }

private:
  IBindStatusCallback *callback_;
  const std::string &url_;
  Clock::time_point last_ = Clock::now() - std::chrono::milliseconds(kNotifyIntervalMs);
  bool aborted_ = false;
  std::string failure_;
};

// The limits that are checked from our side, each time the transfer is seen:
// the whole time, the connect time and the low-speed rule.
class LimitWatch {
public:
  explicit LimitWatch(const URLDownloadLimits &limits) : limits_(limits) {}

  void connected(uint64_t received) {
    if (connected_)
      return;
    connected_ = true;
    windowStart_ = Clock::now();
    windowReceived_ = received;
  }

  // Empty while the transfer may go on; what went wrong otherwise.
  std::string check(uint64_t received) {
    const auto now = Clock::now();
    const long elapsedMs = millisecondsSince(start_, now);
    if (limits_.TotalTimeoutMs > 0 && elapsedMs >= limits_.TotalTimeoutMs)
      return "the transfer timed out after " + std::to_string(limits_.TotalTimeoutMs) + " ms";
    if (!connected_)
      return limits_.ConnectTimeoutMs > 0 && elapsedMs >= limits_.ConnectTimeoutMs
                 ? "the connection timed out after " + std::to_string(limits_.ConnectTimeoutMs) +
                       " ms"
                 : std::string();
    if (limits_.LowSpeedSeconds <= 0 || limits_.LowSpeedBytes <= 0)
      return {};
    if (millisecondsSince(windowStart_, now) < limits_.LowSpeedSeconds * 1000L)
      return {};
    const uint64_t needed = static_cast<uint64_t>(limits_.LowSpeedBytes) *
                            static_cast<uint64_t>(limits_.LowSpeedSeconds);
    if (received - windowReceived_ < needed)
      return "the transfer was slower than " + std::to_string(limits_.LowSpeedBytes) +
             " bytes a second for " + std::to_string(limits_.LowSpeedSeconds) + " seconds";
    windowStart_ = now;
    windowReceived_ = received;
    return {};
  }

  // Time left before the whole transfer's deadline; `fallback` without one.
  DWORD remainingMs(DWORD fallback) const {
    if (limits_.TotalTimeoutMs <= 0)
      return fallback;
    const long left =
        std::max(1L, limits_.TotalTimeoutMs - millisecondsSince(start_, Clock::now()));
    return fallback == 0 ? static_cast<DWORD>(left) : std::min(fallback, static_cast<DWORD>(left));
  }

private:
  static long millisecondsSince(Clock::time_point then, Clock::time_point now) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count());
  }

  const URLDownloadLimits &limits_;
  Clock::time_point start_ = Clock::now();
  bool connected_ = false;
  Clock::time_point windowStart_;
  uint64_t windowReceived_ = 0;
};

// COM on this thread for the length of one fetch. A thread already in the
// multi-threaded apartment stays there; urlmon works in either.
class ComApartment {
public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_))
      CoUninitialize();
  }
  ComApartment(const ComApartment &) = delete;
  ComApartment &operator=(const ComApartment &) = delete;

private:
  HRESULT result_;
};

template <class T> class ComRef {
public:
  ComRef() = default;
  explicit ComRef(T *p) : p_(p) {} // takes over a reference
  ~ComRef() { reset(); }
  ComRef(const ComRef &) = delete;
  ComRef &operator=(const ComRef &) = delete;
  void reset(T *p = nullptr) {
    if (p_ != nullptr)
      p_->Release();
    p_ = p;
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }

private:
  T *p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Whole files through urlmon.

// urlmon's view of our callback: forwards the notifications, adds the
// no-cache headers, sees the HTTP status and every redirect, and aborts the
// binding when our callback or a limit says so.
// COM interfaces have no virtual destructor: the object deletes itself in
// Release, through its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class BindCallback final : public ::IBindStatusCallback, public IHttpNegotiate {
public:
  BindCallback(mirel::IBindStatusCallback *ours, const std::string &url, bool https,
               const URLDownloadLimits &limits)
      : ours_(ours), notifier_(ours, url), limits_(limits), watch_(limits), sawHttps_(https) {}
  virtual ~BindCallback() = default;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    if (object == nullptr)
      return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
      *object = static_cast<::IBindStatusCallback *>(this);
    } else if (IsEqualIID(riid, IID_IHttpNegotiate)) {
      *object = static_cast<IHttpNegotiate *>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0)
      delete this;
    return static_cast<ULONG>(refs);
  }

  // IBindStatusCallback
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding *binding) override {
    if (binding != nullptr) {
      binding->AddRef();
      binding_.reset(binding);
    }
    startOurs();
    return failed() ? E_ABORT : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override {
    if (failed())
      return E_ABORT;
    switch (statusCode) {
    case BINDSTATUS_REDIRECTING:
      checkRedirect(utf8Of(statusText));
      break;
    case BINDSTATUS_SENDINGREQUEST:
      // Every request after the first follows a redirect, also where urlmon
      // does not report the redirect itself (Wine).
      if (++requests_ - 1 > limits_.MaxRedirects)
        fail(INET_E_REDIRECT_FAILED,
             "more than " + std::to_string(limits_.MaxRedirects) + " redirects");
      break;
    case BINDSTATUS_BEGINDOWNLOADDATA:
    case BINDSTATUS_DOWNLOADINGDATA:
    case BINDSTATUS_ENDDOWNLOADDATA:
      watch_.connected(progress);
      received_ = progress;
      total_ = progressMax;
      break;
    default:
      break;
    }
    if (!failed()) {
      if (std::string limit = watch_.check(received_); !limit.empty())
        fail(INET_E_DOWNLOAD_FAILURE, limit);
      else if (limits_.MaxBytes > 0 && (received_ > limits_.MaxBytes || total_ > limits_.MaxBytes))
        fail(INET_E_DOWNLOAD_FAILURE,
             "the body is larger than " + std::to_string(limits_.MaxBytes) + " bytes");
      else if (!notifier_.notifyIfDue(received_, total_))
        fail(E_ABORT, notifier_.abortText());
    }
    return failed() ? E_ABORT : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override {
    stopResult_ = result;
    stopText_ = utf8Of(error);
    binding_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD *bindFlags, BINDINFO *info) override {
    // Always from the server, and no copy left in the browser's cache.
    if (bindFlags != nullptr)
      *bindFlags = BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE | BINDF_RESYNCHRONIZE;
    if (info != nullptr) {
      const ULONG size = info->cbSize;
      ZeroMemory(info, size);
      info->cbSize = size;
      info->dwBindVerb = BINDVERB_GET;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC *, STGMEDIUM *) override {
    return failed() ? E_ABORT : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown *) override { return S_OK; }

  // IHttpNegotiate
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD,
                                                 LPWSTR *additionalHeaders) override {
    if (additionalHeaders == nullptr)
      return S_OK;
    const size_t bytes = (wcslen(kNoCacheHeaders) + 1) * sizeof(wchar_t);
    auto *headers = static_cast<wchar_t *>(CoTaskMemAlloc(bytes));
    if (headers != nullptr)
      memcpy(headers, kNoCacheHeaders, bytes);
    *additionalHeaders = headers;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD status, LPCWSTR headers, LPCWSTR,
                                       LPWSTR *additionalHeaders) override {
    if (additionalHeaders != nullptr)
      *additionalHeaders = nullptr;
    status_ = status;
    watch_.connected(0);
    // An error page is not the file: stop before its body is read. A
    // redirect that reaches us is one urlmon would not follow (to another
    // scheme, say).
    if (status >= 400)
      fail(codeForStatus(status), "HTTP status " + std::to_string(status));
    else if (status >= 300 && status < 400)
      fail(INET_E_REDIRECT_FAILED, "a redirect was not followed (HTTP status " +
                                       std::to_string(status) + locationIn(utf8Of(headers)) + ")");
    return failed() ? E_ABORT : S_OK;
  }

  // Our OnStartBinding, once, also when urlmon ended before its own.
  void startOurs() {
    if (started_ || ours_ == nullptr) {
      started_ = true;
      return;
    }
    started_ = true;
    try {
      ours_->OnStartBinding();
    } catch (const std::exception &e) {
      fail(E_ABORT, std::string("the transfer was aborted: ") + e.what());
    } catch (...) {
      fail(E_ABORT, "the transfer was aborted: unknown exception");
    }
  }

  bool failed() const { return failure_ != S_OK; }
  int32_t failure() const { return failure_; }
  const std::string &failureText() const { return failureText_; }
  HRESULT stopResult() const { return stopResult_; }
  const std::string &stopText() const { return stopText_; }
  DWORD status() const { return status_; }
  uint64_t total() const { return total_; }
  Notifier &notifier() { return notifier_; }
  const std::vector<std::string> &redirects() const { return redirects_; }

private:
  void fail(int32_t code, const std::string &text) {
    if (failed())
      return;
    failure_ = code;
    failureText_ = text;
    // Returning E_ABORT from a notification is the documented way; the
    // binding is told as well, for a urlmon that ignores the return value.
    if (binding_.get() != nullptr)
      binding_->Abort();
  }

  // Redirects only to http or https, never from https back to http, and no
  // more of them than the limit.
  void checkRedirect(const std::string &target) {
    redirects_.push_back(target);
    const size_t sep = target.find("://");
    const std::string scheme = sep == std::string::npos ? std::string() : target.substr(0, sep);
    const bool https = scheme.size() == 5 && IsHttpScheme(scheme) && (scheme[4] | 0x20) == 's';
    if (!IsHttpScheme(scheme) || (sawHttps_ && !https)) {
      fail(INET_E_REDIRECT_FAILED, "a redirect to " + target + " was refused");
      return;
    }
    sawHttps_ = sawHttps_ || https;
    if (static_cast<long>(redirects_.size()) > limits_.MaxRedirects)
      fail(INET_E_REDIRECT_FAILED,
           "more than " + std::to_string(limits_.MaxRedirects) + " redirects");
  }

  // ", to TARGET" from the Location line of the response headers.
  static std::string locationIn(const std::string &headers) {
    std::string lower = headers;
    for (char &c : lower)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const size_t at = lower.find("\nlocation:");
    if (at == std::string::npos)
      return {};
    const size_t start = headers.find_first_not_of(' ', at + 10);
    const size_t end = headers.find_first_of("\r\n", start);
    return start == std::string::npos ? std::string()
                                      : ", to " + headers.substr(start, end - start);
  }

  LONG refs_ = 1;
  long requests_ = 0;
  mirel::IBindStatusCallback *ours_;
  Notifier notifier_;
  const URLDownloadLimits &limits_;
  LimitWatch watch_;
  bool sawHttps_;
  ComRef<IBinding> binding_;
  bool started_ = false;
  int32_t failure_ = S_OK;
  std::string failureText_;
  HRESULT stopResult_ = S_OK;
  std::string stopText_;
  DWORD status_ = 0;
  uint64_t received_ = 0;
  uint64_t total_ = 0;
  std::vector<std::string> redirects_;
};
#pragma GCC diagnostic pop

bool startsWithHttps(const std::string &url) {
  return url.size() >= 8 && IsHttpScheme(url.substr(0, 5)) && (url[4] | 0x20) == 's' &&
         url.compare(5, 3, "://") == 0;
}

bool fileSize(const std::wstring &name, uint64_t &size) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
    return false;
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

// urlmon's result as one of ours: its own INET_E_ codes pass, anything else
// is a failed download.
int32_t codeForResult(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_INTERNET || result == E_ABORT)
    return static_cast<int32_t>(result);
  return INET_E_DOWNLOAD_FAILURE;
}

std::string hexCode(HRESULT result) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4)
    text += hex[(static_cast<uint32_t>(result) >> shift) & 15];
  return text;
}

// What urlmon's result means; the system has no texts for its own codes.
std::string textForResult(HRESULT result) {
  switch (result) {
  case INET_E_CANNOT_CONNECT:
    return "cannot connect to the server";
  case INET_E_RESOURCE_NOT_FOUND:
    return "the server or the file was not found";
  case INET_E_CONNECTION_TIMEOUT:
    return "the connection timed out";
  case INET_E_DATA_NOT_AVAILABLE:
    return "the server sent no data";
  case INET_E_DOWNLOAD_FAILURE:
    return "the download failed";
  case INET_E_SECURITY_PROBLEM:
    return "the server's certificate was not accepted";
  case INET_E_CANNOT_WRITE_FILE:
    return "cannot write the file";
  default:
    return "the download failed: " + systemText(static_cast<DWORD>(result));
  }
}

// ---------------------------------------------------------------------------
// Ranges through WinHTTP.

struct InternetCloser {
  void operator()(void *handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

// A WinHTTP session and its connection to the last server; WinHTTP keeps the
// sockets of one session alive from one request to the next.
struct HttpSession {
  InternetHandle session;
  InternetHandle connection;
  std::wstring host;
  INTERNET_PORT port = 0;
};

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
  return value;
}

// A decimal number at the start of the text; false when there is none.
bool leadingNumber(const std::string &text, uint64_t &value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data();
}

bool writeAt(HANDLE file, const char *data, DWORD size, uint64_t offset) {
  DWORD done = 0;
  while (done < size) {
    OVERLAPPED at = {};
    const uint64_t position = offset + done;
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
  int32_t code = S_OK;
  std::string text;
};

// Sends the request for the URL (one already prepared) on the session, with
// WinHTTP's own redirects off, and waits for the answer's headers.
Answer sendRequest(HttpSession &session, const std::string &url, const std::wstring &headers,
                   const URLDownloadLimits &limits, const LimitWatch &watch, DWORD stallMs) {
  Answer answer;
  auto failed = [&](int32_t code, const std::string &text) {
    answer.request.reset();
    answer.code = code;
    answer.text = text;
    return std::move(answer);
  };
  const std::wstring wideUrl = toUtf16(url);
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) || parts.lpszHostName == nullptr)
    return failed(INET_E_INVALID_URL, "cannot parse " + url);
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']')
    host = host.substr(1, host.size() - 2);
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
  if (!session.connection || session.host != host || session.port != parts.nPort) {
    session.connection.reset(WinHttpConnect(session.session.get(), host.c_str(), parts.nPort, 0));
    session.host = host;
    session.port = parts.nPort;
  }
  if (!session.connection)
    return failed(codeForWinHttp(GetLastError()), textForWinHttp(GetLastError()));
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
      watch.remainingMs(static_cast<DWORD>(std::max(0L, limits.ConnectTimeoutMs)));
  const DWORD receiveMs = watch.remainingMs(stallMs);
  WinHttpSetTimeouts(request, static_cast<int>(connectMs), static_cast<int>(connectMs),
                     static_cast<int>(receiveMs), static_cast<int>(receiveMs));
  DWORD feature = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);

  if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(-1L),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    const DWORD error = GetLastError();
    return failed(codeForWinHttp(error), textForWinHttp(error));
  }
  DWORD statusSize = sizeof answer.status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &answer.status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX))
    return failed(INET_E_DOWNLOAD_FAILURE, "the server gave no status");
  return answer;
}

// The URL a Location header leads to from the URL (prepared) it came from.
std::string resolveLocation(const std::string &base, const std::string &location) {
  const size_t sep = location.find("://");
  if (sep != std::string::npos && location.find_first_of("/?#") > sep)
    return location;
  const size_t authority = base.find("://") + 3;
  if (location.compare(0, 2, "//") == 0)
    return base.substr(0, authority - 2) + location;
  const size_t pathStart = std::min(base.find('/', authority), base.size());
  if (!location.empty() && location.front() == '/')
    return base.substr(0, pathStart) + location;
  const size_t pathEnd = std::min(base.find('?', pathStart), base.size());
  const size_t lastSlash = base.rfind('/', pathEnd);
  if (lastSlash == std::string::npos || lastSlash < pathStart)
    return base.substr(0, pathStart) + "/" + location;
  return base.substr(0, lastSlash + 1) + location;
}

// The path with its "." and ".." segments resolved (RFC 3986, 5.2.4), as
// libcurl's parser writes it on the other systems.
std::string removeDotSegments(const std::string &path) {
  std::vector<std::string> segments;
  size_t start = 1; // after the leading "/"
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string segment = path.substr(start, end == std::string::npos ? end : end - start);
    const bool last = end == std::string::npos;
    if (segment == "..") {
      if (!segments.empty())
        segments.pop_back();
      if (last)
        segments.emplace_back();
    } else if (segment == ".") {
      if (last)
        segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last)
      break;
    start = end + 1;
  }
  std::string out;
  for (const std::string &segment : segments)
    out += "/" + segment;
  return out.empty() ? "/" : out;
}

} // namespace

std::string ParseRequestURL(const std::string &candidate) {
  // scheme "://" [user-info "@"] host [":" port] [path] ["?" query]
  const size_t sep = candidate.find("://");
  if (sep == std::string::npos || !IsHttpScheme(candidate.substr(0, sep)))
    return {};
  std::string scheme = candidate.substr(0, sep);
  for (char &c : scheme)
    c = static_cast<char>(c | 0x20);
  const size_t authorityStart = sep + 3;
  const size_t authorityEnd =
      std::min(candidate.find('/', authorityStart), candidate.find('?', authorityStart));
  const std::string authority = candidate.substr(
      authorityStart,
      authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
  std::string rest = authorityEnd == std::string::npos ? "/" : candidate.substr(authorityEnd);
  if (rest.front() == '?')
    rest.insert(rest.begin(), '/');
  const size_t queryStart = std::min(rest.find('?'), rest.size());
  rest = removeDotSegments(rest.substr(0, queryStart)) + rest.substr(queryStart);

  const size_t at = authority.rfind('@');
  const std::string userInfo =
      at == std::string::npos ? std::string() : authority.substr(0, at + 1);
  const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
  std::string host;
  std::string port;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos)
      return {};
    host = hostPort.substr(0, close + 1);
    const std::string inside = host.substr(1, host.size() - 2);
    if (inside.empty() ||
        inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
        inside.find(':') == std::string::npos)
      return {};
    const std::string after = hostPort.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return {};
    port = after.empty() ? std::string() : after.substr(1);
  } else {
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    port = colon == std::string::npos ? std::string() : hostPort.substr(colon + 1);
  }
  if (!IsPlainHost(host))
    return {};
  if (!port.empty()) {
    uint64_t number = 0;
    if (port.find_first_not_of("0123456789") != std::string::npos || !leadingNumber(port, number) ||
        number == 0 || number > 65535)
      return {};
    port = ":" + std::to_string(number);
  }
  return scheme + "://" + userInfo + host + port + rest;
}

int32_t URLDownloadToFile(const std::string &url, const std::string &fileName,
                          IBindStatusCallback *callback, const URLDownloadLimits &limits) {
  const std::string requestUrl = PrepareRequestURL(url);
  if (requestUrl.empty())
    return RefusedURLCode(url);
  const std::wstring wideUrl = toUtf16(requestUrl);
  const std::wstring target = toUtf16(fileName);
  const std::wstring partial = toUtf16(PartialFileName(fileName));

  ComApartment apartment;
  ComRef<BindCallback> binder(new (std::nothrow)
                                  BindCallback(callback, url, startsWithHttps(requestUrl), limits));
  auto stop = [&](int32_t code, const std::string &text) {
    if (code != S_OK)
      DeleteFileW(partial.c_str());
    if (callback != nullptr)
      callback->OnStopBinding(code, text);
    return code;
  };
  if (binder.get() == nullptr) {
    if (callback != nullptr)
      callback->OnStartBinding();
    return stop(INET_E_DOWNLOAD_FAILURE, "out of memory");
  }

  // A partial file of a fetch that was killed is ours to replace.
  DeleteFileW(partial.c_str());
  const HRESULT result = URLDownloadToFileW(nullptr, wideUrl.c_str(), partial.c_str(), 0,
                                            static_cast<::IBindStatusCallback *>(binder.get()));
  // Whatever the outcome, no copy stays in the cache.
  DeleteUrlCacheEntryW(wideUrl.c_str());
  for (const std::string &redirect : binder->redirects())
    DeleteUrlCacheEntryW(toUtf16(redirect).c_str());

  binder->startOurs();
  if (binder->failed())
    return stop(binder->failure(), binder->failureText());
  if (FAILED(result) || FAILED(binder->stopResult())) {
    const HRESULT failure = FAILED(result) ? result : binder->stopResult();
    const std::string text = !binder->stopText().empty()
                                 ? binder->stopText()
                                 : textForResult(failure) + " (" + hexCode(failure) + ")";
    return stop(codeForResult(failure), text);
  }
  // An answer that is not a success (an error page, a redirect without a
  // target) is not the resource that was asked for.
  const DWORD status = binder->status();
  if (status != 0 && (status < 200 || status >= 300))
    return stop(status >= 400 ? codeForStatus(status) : INET_E_DOWNLOAD_FAILURE,
                "HTTP status " + std::to_string(status));
  uint64_t size = 0;
  if (!fileSize(partial, size))
    return stop(INET_E_CANNOT_WRITE_FILE,
                "cannot write " + fileName + ": " + systemText(GetLastError()));
  // urlmon counts in 32 bits; the file tells the real size.
  if (limits.MaxBytes > 0 && size > limits.MaxBytes)
    return stop(INET_E_DOWNLOAD_FAILURE,
                "the body is larger than " + std::to_string(limits.MaxBytes) + " bytes");
  if (!binder->notifier().notify(size, std::max(size, binder->total())))
    return stop(E_ABORT, binder->notifier().abortText());
  if (!MoveFileExW(partial.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return stop(INET_E_CANNOT_WRITE_FILE,
                "cannot write " + fileName + ": " + systemText(GetLastError()));
  return stop(S_OK, {});
}

URLConnections::URLConnections() {
  Share_ = new (std::nothrow) HttpSession;
}

URLConnections::~URLConnections() {
  delete static_cast<HttpSession *>(Share_);
}

int32_t URLDownloadRangeToFd(const std::string &url, int fd, URLByteRange &range,
                             IBindStatusCallback *callback, const URLDownloadLimits &limits,
                             URLConnections *connections) {
  range.WholeBody = false;
  const std::string requestUrl = PrepareRequestURL(url);
  if (requestUrl.empty())
    return RefusedURLCode(url);
  if (callback != nullptr)
    callback->OnStartBinding();
  auto stop = [&](int32_t code, const std::string &text) {
    if (callback != nullptr)
      callback->OnStopBinding(code, text);
    return code;
  };
  const std::string fileName = "the setup file";
  if (range.Length == 0 || range.First > static_cast<uint64_t>(INT64_MAX) - range.Length)
    return stop(INET_E_CANNOT_WRITE_FILE, "cannot create " + fileName + ": Invalid argument");
  const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE)
    return stop(INET_E_CANNOT_WRITE_FILE, "cannot write " + fileName + ": Bad file descriptor");

  // The caller's session keeps the connection for the next range.
  HttpSession local;
  HttpSession &session = connections != nullptr && connections->Share() != nullptr
                             ? *static_cast<HttpSession *>(connections->Share())
                             : local;
  LimitWatch watch(limits);
  const DWORD stallMs =
      limits.LowSpeedSeconds > 0 ? static_cast<DWORD>(limits.LowSpeedSeconds) * 1000u : 0;
  const std::wstring headers = L"Range: bytes=" + std::to_wstring(range.First) + L"-" +
                               std::to_wstring(range.First + range.Length - 1) + L"\r\n" +
                               kNoCacheHeaders;

  // Redirects are followed here rather than by WinHTTP, so that the rules
  // hold whatever WinHTTP does: only to http or https, never from https back
  // to http, no more than the limit.
  std::string current = requestUrl;
  bool sawHttps = startsWithHttps(requestUrl);
  Answer answer;
  for (long redirects = 0;; ++redirects) {
    answer = sendRequest(session, current, headers, limits, watch, stallMs);
    if (answer.code != S_OK)
      return stop(answer.code, answer.text);
    const std::string location =
        utf8Of(queryHeader(answer.request.get(), WINHTTP_QUERY_LOCATION).c_str());
    if (answer.status < 300 || answer.status >= 400 || location.empty())
      break;
    const std::string next = PrepareRequestURL(resolveLocation(current, location));
    if (next.empty() || (sawHttps && !startsWithHttps(next)))
      return stop(INET_E_REDIRECT_FAILED, "a redirect to " + location + " was refused");
    if (redirects + 1 > limits.MaxRedirects)
      return stop(INET_E_REDIRECT_FAILED,
                  "more than " + std::to_string(limits.MaxRedirects) + " redirects");
    sawHttps = sawHttps || startsWithHttps(next);
    current = next;
  }
  HINTERNET request = answer.request.get();
  const DWORD status = answer.status;
  // Nothing of an answer that is not a success reaches the file.
  if (status < 200 || status >= 300)
    return stop(status >= 400 ? codeForStatus(status) : INET_E_DOWNLOAD_FAILURE,
                "HTTP status " + std::to_string(status));

  uint64_t announced = 0;
  const bool hasLength =
      leadingNumber(utf8Of(queryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH).c_str()), announced);
  uint64_t offset = 0;
  uint64_t maxBytes = limits.MaxBytes;
  if (status == 206) {
    // "Content-Range: bytes FIRST-LAST/LENGTH"; the part must start at the
    // first byte asked for and be no longer than asked.
    const std::string value = utf8Of(queryHeader(request, WINHTTP_QUERY_CONTENT_RANGE).c_str());
    uint64_t first = 0;
    if (value.compare(0, 6, "bytes ") != 0 || !leadingNumber(value.substr(6), first) ||
        first != range.First)
      return stop(INET_E_DOWNLOAD_FAILURE, "the server answered with another part of the file");
    offset = range.First;
    maxBytes = range.Length;
  } else {
    range.WholeBody = true;
  }
  if (maxBytes > 0 && hasLength && announced > maxBytes)
    return stop(INET_E_DOWNLOAD_FAILURE,
                "the body is larger than " + std::to_string(maxBytes) + " bytes");

  Notifier notifier(callback, url);
  watch.connected(0);
  std::vector<char> buffer(kBufferSize);
  uint64_t received = 0;
  const uint64_t total = hasLength ? announced : 0;
  for (;;) {
    DWORD receiveMs = watch.remainingMs(stallMs);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs);
    // Only what has arrived: a read of a full buffer would wait for all of
    // it, with no progress shown meanwhile.
    DWORD available = 0;
    DWORD count = 0;
    if (!WinHttpQueryDataAvailable(request, &available) ||
        (available > 0 &&
         !WinHttpReadData(request, buffer.data(), std::min(available, kBufferSize), &count))) {
      const DWORD error = GetLastError();
      if (std::string limit = watch.check(received); !limit.empty())
        return stop(INET_E_DOWNLOAD_FAILURE, limit);
      return stop(codeForWinHttp(error), textForWinHttp(error));
    }
    if (count == 0)
      break;
    // Without an announced length only the count tells an endless body.
    if (maxBytes > 0 && (received > maxBytes || count > maxBytes - received))
      return stop(INET_E_DOWNLOAD_FAILURE,
                  "the body is larger than " + std::to_string(maxBytes) + " bytes");
    if (!writeAt(file, buffer.data(), count, offset + received))
      return stop(INET_E_CANNOT_WRITE_FILE,
                  "cannot write " + fileName + ": " + systemText(GetLastError()));
    received += count;
    if (std::string limit = watch.check(received); !limit.empty())
      return stop(INET_E_DOWNLOAD_FAILURE, limit);
    if (!notifier.notifyIfDue(received, total))
      return stop(E_ABORT, notifier.abortText());
  }
  if (!notifier.notify(received, total))
    return stop(E_ABORT, notifier.abortText());
  return stop(S_OK, {});
}

} // namespace mirel
