#include "URLDownloadToFile.h"

#include "HTTPAnswer.h"
#include "ProgressNotifier.h"
#include "TestOverrides.h"
#include "URLRequest.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace mirel {

namespace {

struct EasyDeleter {
  void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM *h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char *s) const { curl_free(s); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// The easy handle leaves the multi handle before either is cleaned up.
class MultiMembership {
public:
  MultiMembership(CURLM *multi, CURL *easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiMembership() {
    if (added_)
      curl_multi_remove_handle(multi_, easy_);
  }
  MultiMembership(const MultiMembership &) = delete;
  MultiMembership &operator=(const MultiMembership &) = delete;
  bool added() const { return added_; }

private:
  CURLM *multi_;
  CURL *easy_;
  bool added_ = false;
};

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the last writes reached the file.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

private:
  int fd_;
};

constexpr long kBufferSize = 512 * 1024;

void globalInit() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

uint64_t announcedLength(CURL *easy);

// State of one transfer, shared by the loop and curl's write callback.
struct Transfer {
  Transfer(IBindStatusCallback *callback, const std::string &url, const std::string &requestUrl,
           long maxRedirects)
      : notifier(callback, url), redirects(requestUrl, maxRedirects) {}

  int fd = -1;
  uint64_t received = 0;
  int writeErrno = 0;
  CURL *easy = nullptr;
  // This may run inside curl's write callback, which no exception may
  // cross: the notifier ends the transfer instead.
  TProgressNotifier notifier;
  uint64_t maxBytes = 0; // 0: no limit
  bool tooLarge = false; // the body went past maxBytes
  TRedirectRule redirects;
  bool downgraded = false; // an answer over plain http after https
  // A ranged fetch writes at file offsets instead of appending.
  URLByteRange *range = nullptr;
  bool bodyStarted = false;
  uint64_t writeAt = 0;       // the file offset of the next body byte
  int64_t answeredFirst = -1; // the first byte of the last Content-Range seen
  bool badRange = false;      // a partial answer that is not the part asked for

  // Tells the callback how far the transfer is, when it has not heard so for
  // a notification interval; false when it asked to abort.
  bool notifyIfDue() { return notifier.Due() ? notify() : !notifier.Aborted(); }

  bool notify() { return notifier.Notify(received, announcedLength(easy)); }
};

// Sees the status line of every answer, redirects included: an answer over
// plain http after one over https ends the fetch before its body is read.
size_t readHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t total = size * count;
  if (total >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    char *effective = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (!t->redirects.AnswerFrom(effective != nullptr ? effective : "")) {
      t->downgraded = true;
      return 0;
    }
    t->answeredFirst = -1; // a new answer: its own headers follow
  }
  // Only FIRST of "bytes FIRST-LAST/LENGTH" matters here.
  uint64_t first = 0;
  if (t->range != nullptr && ContentRangeHeaderFirst(std::string_view(data, total), first))
    t->answeredFirst = static_cast<int64_t>(first);
  return total;
}

// Where the body of a ranged fetch goes, decided at its first byte.
bool placeRangedBody(Transfer &t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  const uint64_t announced = announcedLength(t.easy);
  const TRangeAnswer answer = CheckRangeAnswer(
      status,
      t.answeredFirst >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(t.answeredFirst))
                           : std::nullopt,
      announced > 0 ? std::optional<uint64_t>(announced) : std::nullopt, *t.range, t.maxBytes);
  t.range->WholeBody = answer.WholeBody;
  t.writeAt = answer.WriteAt;
  t.maxBytes = answer.MaxBytes;
  t.badRange = answer.Verdict == TRangeAnswer::TVerdict::WrongPart;
  t.tooLarge = answer.Verdict == TRangeAnswer::TVerdict::TooLarge;
  return answer.Verdict == TRangeAnswer::TVerdict::Accept;
}

size_t writeBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  size_t total = size * count;
  if (!t->bodyStarted) {
    t->bodyStarted = true;
    if (t->range != nullptr && !placeRangedBody(*t))
      return 0;
  }
  if (BodyTooLarge(t->received, total, t->maxBytes)) {
    t->tooLarge = true;
    return 0;
  }
  size_t done = 0;
  while (done < total) {
    ssize_t n = t->range != nullptr ? ::pwrite(t->fd, data + done, total - done,
                                               static_cast<off_t>(t->writeAt + t->received + done))
                                    : ::write(t->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      t->writeErrno = errno;
      return 0; // makes curl end the transfer with a write error
    }
    done += static_cast<size_t>(n);
  }
  t->received += total;
  // One call of curl_multi_perform may read for a long time while data keeps
  // coming; notify from here too so the window's pump is not held off.
  return t->notifyIfDue() ? total : 0;
}

uint64_t announcedLength(CURL *easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0)
    return 0;
  return static_cast<uint64_t>(length);
}

int32_t codeFor(CURLcode rc, long status) {
  switch (rc) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
    return INET_E_CANNOT_CONNECT;
  case CURLE_UNSUPPORTED_PROTOCOL:
    return INET_E_UNKNOWN_PROTOCOL;
  case CURLE_WRITE_ERROR:
    return INET_E_CANNOT_WRITE_FILE;
  case CURLE_URL_MALFORMAT:
    return INET_E_INVALID_URL;
  case CURLE_HTTP_RETURNED_ERROR:
    return CodeForHTTPStatus(status);
  default:
    return INET_E_DOWNLOAD_FAILURE;
  }
}

} // namespace

// curl's parser checks the rest (ports, IP literals) and writes the normal
// form.
std::string ParseRequestURL(const std::string &candidate) {
  globalInit();
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, candidate.c_str(), 0) != CURLUE_OK)
    return {};
  char *schemePart = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &schemePart, 0) != CURLUE_OK)
    return {};
  CurlString scheme(schemePart);
  if (!IsHttpScheme(scheme.get()))
    return {};
  char *hostPart = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &hostPart, 0) != CURLUE_OK)
    return {};
  CurlString host(hostPart);
  if (!IsPlainHost(host.get()))
    return {};
  char *full = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
    return {};
  CurlString fullUrl(full);
  return fullUrl.get();
}

namespace {

// Where a body goes: opened before the transfer, placed or removed after it.
struct Destination {
  std::string shownName;         // for error texts
  URLByteRange *range = nullptr; // a ranged fetch into an open file
  URLConnections *connections = nullptr;
  std::function<int()> open;     // a descriptor, or -1 with errno set
  bool sync = false;             // flush to the disk before placing
  std::function<bool()> place;   // after the file is closed; false with errno set
  std::function<void()> discard; // a failed or aborted fetch
};

int32_t transferTo(const std::string &url, Destination &destination, IBindStatusCallback *callback,
                   const URLDownloadLimits &limits) {
  const std::string requestUrl = PrepareRequestURL(url);
  if (requestUrl.empty())
    return RefusedURLCode(url);

  globalInit();
  if (callback)
    callback->OnStartBinding();
  auto stop = [&](int32_t code, const std::string &text) {
    if (callback)
      callback->OnStopBinding(code, text);
    return code;
  };

  const std::string &fileName = destination.shownName;
  FileDescriptor file(destination.open());
  if (file.get() < 0)
    return stop(INET_E_CANNOT_WRITE_FILE, CannotCreateText(fileName, std::strerror(errno)));
  bool keepFile = false;
  struct DiscardUnlessKept {
    Destination &destination;
    const bool &keep;
    ~DiscardUnlessKept() {
      if (!keep)
        destination.discard();
    }
  } discardGuard{destination, keepFile};

  Transfer transfer(callback, url, requestUrl, limits.MaxRedirects);
  transfer.fd = file.get();
  transfer.maxBytes = limits.MaxBytes;
  transfer.range = destination.range;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  HeaderList headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (headers)
    curl_slist_append(headers.get(), "Pragma: no-cache");
  MultiHandle multi(curl_multi_init());
  EasyHandle easy(curl_easy_init());
  if (!multi || !easy || !headers)
    return stop(INET_E_DOWNLOAD_FAILURE, "out of memory");

  CURL *h = easy.get();
  transfer.easy = h;
  curl_easy_setopt(h, CURLOPT_URL, requestUrl.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once on https, a redirect may not lead back to plain http, where the
  // file could be changed on the way.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   transfer.redirects.SawHttps() ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.MaxRedirects);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.ConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.LowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.LowSpeedSeconds);
  if (limits.TotalTimeoutMs > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.TotalTimeoutMs);
  std::string rangeText;
  if (const URLByteRange *range = destination.range) {
    rangeText =
        std::to_string(range->First) + "-" + std::to_string(range->First + range->Length - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, rangeText.c_str());
    if (destination.connections != nullptr && destination.connections->Share() != nullptr)
      curl_easy_setopt(h, CURLOPT_SHARE, destination.connections->Share());
  }
  if (limits.MaxBytes > 0 && limits.MaxBytes <= static_cast<uint64_t>(INT64_MAX))
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.MaxBytes));
  // The system's authorities, or in a test build the one the test names.
  if (const char *caFile = TestOverride(CAFileVariable))
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mirel-Downloader/1.0");

  MultiMembership membership(multi.get(), h);
  if (!membership.added())
    return stop(INET_E_DOWNLOAD_FAILURE, "cannot start the transfer");

  int running = 1;
  while (running && !transfer.notifier.Aborted()) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK || !running ||
        transfer.notifier.Aborted())
      break;
    if (!transfer.notifyIfDue())
      break;
    // Short waits, so the callback (and with it the window's message pump)
    // runs often even while nothing arrives, e.g. during a slow connect.
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(transfer.notifier.MsUntilDue()),
                    nullptr);
  }
  if (transfer.notifier.Aborted())
    return stop(E_ABORT, transfer.notifier.AbortText());

  CURLcode rc = CURLE_RECV_ERROR;
  int pending = 0;
  while (CURLMsg *msg = curl_multi_info_read(multi.get(), &pending)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
      rc = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  if (transfer.downgraded || (rc == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirects.SawHttps()))
    return stop(INET_E_REDIRECT_FAILED, RedirectRefusedText({}));
  if (transfer.badRange)
    return stop(INET_E_DOWNLOAD_FAILURE, WrongPartText());
  if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    return stop(INET_E_DOWNLOAD_FAILURE,
                TooLargeText(transfer.maxBytes > 0 ? transfer.maxBytes : limits.MaxBytes));
  if (rc != CURLE_OK) {
    std::string text;
    if (rc == CURLE_HTTP_RETURNED_ERROR)
      text = HTTPStatusText(status);
    else if (rc == CURLE_WRITE_ERROR && transfer.writeErrno != 0)
      text = CannotWriteText(fileName, std::strerror(transfer.writeErrno));
    else
      text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
    return stop(codeFor(rc, status), text);
  }
  // An answer that is not a success (an error page the server sent anyway, a
  // redirect without a target) is not the resource that was asked for.
  if (const int32_t code = CodeForHTTPStatus(status); code != S_OK)
    return stop(code, HTTPStatusText(status));
  if ((destination.sync && ::fsync(file.get()) != 0) || !file.close())
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, std::strerror(errno)));

  if (!transfer.notify())
    return stop(E_ABORT, transfer.notifier.AbortText());
  if (!destination.place())
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, std::strerror(errno)));
  keepFile = true;
  return stop(S_OK, {});
}

} // namespace

int32_t URLDownloadToFile(const std::string &url, const std::string &fileName,
                          IBindStatusCallback *callback, const URLDownloadLimits &limits) {
  Destination destination;
  destination.shownName = fileName;
  // Never through a symbolic link planted at the name: callers delete the
  // old file first, so a link here is not ours to follow.
  destination.open = [&] {
    return ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  };
  destination.place = [] { return true; };
  destination.discard = [&] { ::unlink(fileName.c_str()); };
  return transferTo(url, destination, callback, limits);
}

int32_t URLDownloadToFileAt(const std::string &url, int dirFd, const std::string &name,
                            IBindStatusCallback *callback, const URLDownloadLimits &limits) {
  const std::string partial = PartialFileName(name);
  Destination destination;
  destination.shownName = name;
  destination.open = [&] {
    if (name.empty() || name.find('/') != std::string::npos) {
      errno = EINVAL;
      return -1;
    }
    // A partial file of a fetch that was killed is ours to replace; O_EXCL
    // makes sure that whatever we write to is the file made here.
    ::unlinkat(dirFd, partial.c_str(), 0);
    return ::openat(dirFd, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0644);
  };
  destination.sync = true;
  destination.place = [&] { return ::renameat(dirFd, partial.c_str(), dirFd, name.c_str()) == 0; };
  destination.discard = [&] { ::unlinkat(dirFd, partial.c_str(), 0); };
  return transferTo(url, destination, callback, limits);
}

URLConnections::URLConnections() {
  globalInit();
  CURLSH *share = curl_share_init();
  if (share != nullptr &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
    curl_share_cleanup(share);
    share = nullptr;
  }
  Share_ = share;
}

URLConnections::~URLConnections() {
  // Every fetch has let go of it by now: this closes the kept connections.
  if (Share_ != nullptr)
    curl_share_cleanup(static_cast<CURLSH *>(Share_));
}

int32_t URLDownloadRangeToFd(const std::string &url, int fd, URLByteRange &range,
                             IBindStatusCallback *callback, const URLDownloadLimits &limits,
                             URLConnections *connections) {
  range.WholeBody = false;
  Destination destination;
  destination.connections = connections;
  destination.shownName = RangeShownName(range);
  destination.range = &range;
  destination.open = [&] {
    if (!RangeIsValid(range)) {
      errno = EINVAL;
      return -1;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  };
  // The file is the caller's: what arrived stays, whatever the outcome.
  destination.place = [] { return true; };
  destination.discard = [] {};
  return transferTo(url, destination, callback, limits);
}

} // namespace mirel
