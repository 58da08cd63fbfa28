// The URL download service, the same on every OS: one loop over the OS's
// HTTP transport (HttpTransport.h) that applies every rule once: the
// schemes, where redirects may lead, the answer's status and range, the
// limits, progress and abort, and where the bytes go.
#include "URLDownloadToFile.h"

#include "FileAt.h"
#include "FileHandle.h"
#include "HTTPAnswer.h"
#include "HttpTransport.h"
#include "LimitWatch.h"
#include "ProgressNotifier.h"
#include "URLNormalizer.h"
#include "URLRequest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace mirel {

namespace {

constexpr size_t kReadSize = 256 * 1024;

// Where a body goes: opened before the transfer, placed or removed after it.
struct Destination {
  std::string shownName;         // for error texts
  URLByteRange *range = nullptr; // a ranged fetch into an open file
  std::function<int()> open;     // a descriptor, or -1 with errno set
  bool sync = false;             // flush to the disk before placing
  std::function<bool()> place;   // after the file is closed; false with errno set
  std::function<void()> discard; // a failed or aborted fetch
};

// The answer's headers after the redirects the rule allows; Failed with the
// code and text in code and text otherwise.
struct Answer {
  THttpStep step = THttpStep::Failed;
  THttpHeaders headers;
  int32_t code = S_OK;
  std::string text;
};

class TFetchLoop {
public:
  TFetchLoop(const std::string &url, const std::string &requestUrl, IBindStatusCallback *callback,
             const URLDownloadLimits &limits, URLConnections *connections)
      : Notifier(callback, url), Watch(limits), Limits(limits),
        Rule(requestUrl, limits.MaxRedirects), Transport(connections), Current(requestUrl) {}

  // Opens the request, follows the redirects the rule allows, and waits for
  // the final answer's headers, telling the callback meanwhile.
  Answer Request(const URLByteRange *range) {
    Answer answer;
    for (;;) {
      if (Transport.Open(Current, range, timeouts()) != THttpStep::Ready)
        return failed(Transport.ErrorCode(), Transport.ErrorText());
      // The low-speed rule counts from the request; the connect is the
      // transport's to time.
      Watch.Connected(0);
      THttpHeaders headers;
      for (;;) {
        // The callback hears of the transfer before any byte has come (and
        // while it connects), so a first count of 0 starts its display.
        if (Answer stop = checkLimits(0, 0); stop.step == THttpStep::Failed)
          return stop;
        const THttpStep step = Transport.Headers(headers, Notifier.MsUntilDue());
        if (step == THttpStep::Ready)
          break;
        if (step == THttpStep::Failed) {
          if (std::string limit = Watch.Check(0); !limit.empty())
            return failed(INET_E_DOWNLOAD_FAILURE, limit);
          return failed(Transport.ErrorCode(), Transport.ErrorText());
        }
      }
      if (headers.Status < 300 || headers.Status >= 400 || headers.Location.empty()) {
        answer.step = THttpStep::Ready;
        answer.headers = headers;
        return answer;
      }
      const std::string next = PrepareRequestURL(ResolveLocation(Current, headers.Location));
      // Once on https, a redirect may not lead back to plain http, where the
      // file could be changed on the way.
      if (Rule.SawHttps() && !next.empty() && !StartsWithHttps(next))
        return failed(INET_E_REDIRECT_FAILED, RedirectRefusedText({}));
      if (const std::string refused = Rule.Follow(next, headers.Location); !refused.empty())
        return failed(INET_E_REDIRECT_FAILED, refused);
      Current = next;
    }
  }

  // Reads the body into fd from offset writeAt, at most maxBytes (0: no
  // limit); total is what the progress shows as the whole.
  Answer Body(int fd, uint64_t writeAt, uint64_t maxBytes, uint64_t total,
              const std::string &shownName) {
    std::vector<char> buffer(kReadSize);
    for (;;) {
      size_t count = 0;
      const THttpStep step =
          Transport.Read(buffer.data(), buffer.size(), count, Notifier.MsUntilDue());
      if (step == THttpStep::End)
        break;
      if (step == THttpStep::Failed) {
        if (std::string limit = Watch.Check(Received); !limit.empty())
          return failed(INET_E_DOWNLOAD_FAILURE, limit);
        return failed(Transport.ErrorCode(), Transport.ErrorText());
      }
      if (count > 0) {
        if (BodyTooLarge(Received, count, maxBytes))
          return failed(INET_E_DOWNLOAD_FAILURE, TooLargeText(maxBytes));
        if (!WriteAt(fd, buffer.data(), count, writeAt + Received))
          return failed(INET_E_CANNOT_WRITE_FILE, CannotWriteText(shownName, std::strerror(errno)));
        Received += count;
      }
      if (Answer stop = checkLimits(Received, total); stop.step == THttpStep::Failed)
        return stop;
    }
    Answer done;
    done.step = THttpStep::End;
    return done;
  }

  // The last notification, with the final count.
  bool NotifyNow(uint64_t total) { return Notifier.Notify(Received, total); }
  std::string AbortText() const { return Notifier.AbortText(); }

  uint64_t Received = 0;

private:
  static Answer failed(int32_t code, const std::string &text) {
    Answer answer;
    answer.code = code;
    answer.text = text;
    return answer;
  }

  // A library that blocks gives up a little after the rules would have, so
  // that the rules' own texts tell what happened.
  THttpTimeouts timeouts() const {
    constexpr unsigned long margin = 1000;
    const unsigned long stall =
        Limits.LowSpeedSeconds > 0 ? static_cast<unsigned long>(Limits.LowSpeedSeconds) * 1000 : 0;
    THttpTimeouts timeouts;
    timeouts.ConnectMs = Limits.ConnectTimeoutMs;
    const unsigned long wait = Watch.RemainingMs(stall);
    timeouts.StallMs = wait == 0 ? 0 : static_cast<long>(wait + margin);
    return timeouts;
  }

  // The limits and the callback, between the transport's waits.
  Answer checkLimits(uint64_t received, uint64_t total) {
    if (std::string limit = Watch.Check(received); !limit.empty())
      return failed(INET_E_DOWNLOAD_FAILURE, limit);
    if (!Notifier.NotifyIfDue(received, total))
      return failed(E_ABORT, Notifier.AbortText());
    Answer go;
    go.step = THttpStep::Ready;
    return go;
  }

  TProgressNotifier Notifier;
  TLimitWatch Watch;
  const URLDownloadLimits &Limits;
  TRedirectRule Rule;
  THttpTransport Transport;
  std::string Current;
};

int32_t transferTo(const std::string &url, Destination &destination, IBindStatusCallback *callback,
                   const URLDownloadLimits &limits, URLConnections *connections = nullptr) {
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

  const std::string &fileName = destination.shownName;
  FileHandle file(destination.open());
  if (file.Fd < 0)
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

  TFetchLoop loop(url, requestUrl, callback, limits, connections);
  const Answer answer = loop.Request(destination.range);
  if (answer.step == THttpStep::Failed)
    return stop(answer.code, answer.text);
  const THttpHeaders &headers = answer.headers;
  // An answer that is not a success (an error page, a redirect without a
  // target) is not the resource that was asked for: none of it is written.
  if (const int32_t code = CodeForHTTPStatus(headers.Status); code != S_OK)
    return stop(code, HTTPStatusText(headers.Status));

  uint64_t writeAt = 0;
  uint64_t maxBytes = limits.MaxBytes;
  if (URLByteRange *range = destination.range) {
    const TRangeAnswer placed =
        CheckRangeAnswer(headers.Status, headers.RangeFirst, headers.Length, *range, maxBytes);
    range->WholeBody = placed.WholeBody;
    if (placed.Verdict == TRangeAnswer::TVerdict::WrongPart)
      return stop(INET_E_DOWNLOAD_FAILURE, WrongPartText());
    writeAt = placed.WriteAt;
    maxBytes = placed.MaxBytes;
  }
  // A longer body announced is refused before any of it is written.
  if (maxBytes > 0 && headers.Length && *headers.Length > maxBytes)
    return stop(INET_E_DOWNLOAD_FAILURE, TooLargeText(maxBytes));

  const uint64_t total = headers.Length.value_or(0);
  const Answer body = loop.Body(file.Fd, writeAt, maxBytes, total, fileName);
  if (body.step == THttpStep::Failed)
    return stop(body.code, body.text);
  if ((destination.sync && !FlushFile(file.Fd)) || !file.Close())
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, std::strerror(errno)));
  if (!loop.NotifyNow(total))
    return stop(E_ABORT, loop.AbortText());
  if (!destination.place())
    return stop(INET_E_CANNOT_WRITE_FILE, CannotWriteText(fileName, std::strerror(errno)));
  keepFile = true;
  return stop(S_OK, {});
}

// A single name, with no folder part.
bool isPlainName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && FileNameStart(name) == 0 &&
         name.find(':') == std::string::npos;
}

// Into name in the folder open on dirFd, through name + ".part".
int32_t transferIntoFolder(const std::string &url, int dirFd, const std::string &name,
                           IBindStatusCallback *callback, const URLDownloadLimits &limits,
                           const std::string &shownName, bool refuseLinkAtName) {
  const std::string partial = PartialFileName(name);
  Destination destination;
  destination.shownName = shownName;
  destination.open = [&] {
    if (!isPlainName(name)) {
      errno = EINVAL;
      return -1;
    }
    TFileStatus status;
    if (refuseLinkAtName && StatAt(dirFd, name, status) && status.Kind == TFileKind::Other) {
      errno = ELOOP;
      return -1;
    }
    // A partial file of a fetch that was killed is ours to replace; the
    // exclusive create makes sure that whatever we write to is the file made
    // here.
    RemoveAt(dirFd, partial);
    return OpenFileAt(dirFd, partial, OpenWrite | OpenCreate | OpenExclusive, 0644);
  };
  destination.sync = true;
  destination.place = [&] { return RenameAt(dirFd, partial, name); };
  destination.discard = [&] { RemoveAt(dirFd, partial); };
  return transferTo(url, destination, callback, limits);
}

} // namespace

int32_t URLDownloadToFile(const std::string &url, const std::string &fileName,
                          IBindStatusCallback *callback, const URLDownloadLimits &limits) {
  if (PrepareRequestURL(url).empty())
    return RefusedURLCode(url);
  const size_t nameStart = FileNameStart(fileName);
  const std::string name = fileName.substr(nameStart);
  FileHandle folder(nameStart == 0 ? -1 : OpenFolder(fileName.substr(0, nameStart)));
  if (nameStart != 0 && folder.Fd < 0) {
    const std::string reason = std::strerror(errno);
    if (callback != nullptr) {
      callback->OnStartBinding();
      callback->OnStopBinding(INET_E_CANNOT_WRITE_FILE, CannotCreateText(fileName, reason));
    }
    return INET_E_CANNOT_WRITE_FILE;
  }
  // A link planted at the name is not ours to replace: callers delete the
  // old file first.
  return transferIntoFolder(url, nameStart == 0 ? CurrentFolder : folder.Fd, name, callback, limits,
                            fileName, true);
}

int32_t URLDownloadToFileAt(const std::string &url, int dirFd, const std::string &name,
                            IBindStatusCallback *callback, const URLDownloadLimits &limits) {
  return transferIntoFolder(url, dirFd, name, callback, limits, name, false);
}

int32_t URLDownloadRangeToFd(const std::string &url, int fd, URLByteRange &range,
                             IBindStatusCallback *callback, const URLDownloadLimits &limits,
                             URLConnections *connections) {
  range.WholeBody = false;
  Destination destination;
  destination.shownName = RangeShownName(range);
  destination.range = &range;
  destination.open = [&] {
    if (!RangeIsValid(range)) {
      errno = EINVAL;
      return -1;
    }
    return DuplicateFile(fd);
  };
  // The file is the caller's: what arrived stays, whatever the outcome.
  destination.place = [] { return true; };
  destination.discard = [] {};
  return transferTo(url, destination, callback, limits, connections);
}

} // namespace mirel
