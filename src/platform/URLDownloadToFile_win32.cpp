// The URL download service on Windows, whole files: urlmon
// (URLDownloadToFileW). Ranges are in URLDownloadRange_win32.cpp.
#include "HTTPAnswer.h"
#include "LimitWatch.h"
#include "ProgressNotifier.h"
#include "URLDownloadToFile.h"
#include "URLFetch_win32.h"
#include "URLNormalizer.h"
#include "URLRequest.h"

// After our header: the Windows headers define S_OK, E_ABORT and the INET_E_
// codes as macros of the same values.
#include <windows.h>

#include "platform/Utf16_win32.h"

#include <urlmon.h>

// urlmon.h names URLDownloadToFileW so; ours keeps its own name.
#undef URLDownloadToFile

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The one function of wininet.h needed here (the header does not go beside
// winhttp.h, which the fetch layer's other half includes).
extern "C" __declspec(dllimport) BOOL WINAPI DeleteUrlCacheEntryW(LPCWSTR urlName);

namespace mirel {

namespace {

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

// urlmon's view of our callback: forwards the notifications, adds the
// no-cache headers, sees the HTTP status and every redirect, and aborts the
// binding when our callback or a limit says so.
// COM interfaces have no virtual destructor: the object deletes itself in
// Release, through its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class BindCallback final : public ::IBindStatusCallback, public IHttpNegotiate {
public:
  BindCallback(mirel::IBindStatusCallback *ours, const std::string &url,
               const std::string &requestUrl, const URLDownloadLimits &limits)
      : ours_(ours), notifier_(ours, url), limits_(limits), watch_(limits),
        rule_(requestUrl, limits.MaxRedirects) {}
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
      checkRedirect(Utf8Of(statusText));
      break;
    case BINDSTATUS_SENDINGREQUEST:
      // Every request after the first follows a redirect, also where urlmon
      // does not report the redirect itself (Wine).
      if (++requests_ - 1 > limits_.MaxRedirects)
        fail(INET_E_REDIRECT_FAILED, TooManyRedirectsText(limits_.MaxRedirects));
      break;
    case BINDSTATUS_BEGINDOWNLOADDATA:
    case BINDSTATUS_DOWNLOADINGDATA:
    case BINDSTATUS_ENDDOWNLOADDATA:
      watch_.Connected(progress);
      received_ = progress;
      total_ = progressMax;
      break;
    default:
      break;
    }
    if (!failed()) {
      if (std::string limit = watch_.Check(received_); !limit.empty())
        fail(INET_E_DOWNLOAD_FAILURE, limit);
      else if (BodyTooLarge(0, std::max<uint64_t>(received_, total_), limits_.MaxBytes))
        fail(INET_E_DOWNLOAD_FAILURE, TooLargeText(limits_.MaxBytes));
      else if (!notifier_.NotifyIfDue(received_, total_))
        fail(E_ABORT, notifier_.AbortText());
    }
    return failed() ? E_ABORT : S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override {
    stopResult_ = result;
    stopText_ = Utf8Of(error);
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
    const size_t bytes = (wcslen(NoCacheHeaders) + 1) * sizeof(wchar_t);
    auto *headers = static_cast<wchar_t *>(CoTaskMemAlloc(bytes));
    if (headers != nullptr)
      memcpy(headers, NoCacheHeaders, bytes);
    *additionalHeaders = headers;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD status, LPCWSTR headers, LPCWSTR,
                                       LPWSTR *additionalHeaders) override {
    if (additionalHeaders != nullptr)
      *additionalHeaders = nullptr;
    status_ = status;
    watch_.Connected(0);
    // An error page is not the file: stop before its body is read. A
    // redirect that reaches us is one urlmon would not follow (to another
    // scheme, say).
    if (status >= 400)
      fail(CodeForHTTPStatus(status), HTTPStatusText(status));
    else if (status >= 300 && status < 400)
      fail(INET_E_REDIRECT_FAILED, "a redirect was not followed (HTTP status " +
                                       std::to_string(status) + locationIn(Utf8Of(headers)) + ")");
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
  TProgressNotifier &notifier() { return notifier_; }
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

  void checkRedirect(const std::string &target) {
    redirects_.push_back(target);
    if (const std::string refused = rule_.Follow(target, target); !refused.empty())
      fail(INET_E_REDIRECT_FAILED, refused);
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
  TProgressNotifier notifier_;
  const URLDownloadLimits &limits_;
  TLimitWatch watch_;
  TRedirectRule rule_;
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
    return "the download failed: " + SystemText(static_cast<DWORD>(result));
  }
}

} // namespace

// Windows has no parser that writes the normal form libcurl writes.
std::string ParseRequestURL(const std::string &candidate) {
  return NormalizeHttpURL(candidate);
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
  ComRef<BindCallback> binder(new (std::nothrow) BindCallback(callback, url, requestUrl, limits));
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
  if (status != 0 && CodeForHTTPStatus(status) != S_OK)
    return stop(CodeForHTTPStatus(status), HTTPStatusText(status));
  uint64_t size = 0;
  if (!fileSize(partial, size))
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, SystemText(GetLastError())));
  // urlmon counts in 32 bits; the file tells the real size.
  if (BodyTooLarge(0, size, limits.MaxBytes))
    return stop(INET_E_DOWNLOAD_FAILURE, TooLargeText(limits.MaxBytes));
  if (!binder->notifier().Notify(size, std::max(size, binder->total())))
    return stop(E_ABORT, binder->notifier().AbortText());
  if (!MoveFileExW(partial.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, SystemText(GetLastError())));
  return stop(S_OK, {});
}

} // namespace mirel
