// The HTTP transport on libcurl: a pull model over a multi handle. curl's
// write callback fills a bounded buffer (and pauses the transfer when it is
// full); Read drains it and drives curl_multi_perform and curl_multi_poll
// until there are bytes, the end or an error.
#include "HttpTransport.h"

#include "HTTPAnswer.h"
#include "TestOverrides.h"
#include "URLDownloadToFile.h"
#include "URLRequest.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string_view>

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

constexpr long kBufferSize = 512 * 1024;
// What the write callback keeps before it pauses the transfer.
constexpr size_t kPendingLimit = 2 * kBufferSize;

void globalInit() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

int32_t codeFor(CURLcode rc) {
  switch (rc) {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_CONNECT:
    return INET_E_CANNOT_CONNECT;
  case CURLE_UNSUPPORTED_PROTOCOL:
    return INET_E_UNKNOWN_PROTOCOL;
  case CURLE_URL_MALFORMAT:
    return INET_E_INVALID_URL;
  default:
    return INET_E_DOWNLOAD_FAILURE;
  }
}

} // namespace

struct THttpTransport::TState {
  MultiHandle multi;
  EasyHandle easy;
  HeaderList headerList;
  bool added = false;
  std::string rangeText;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  THttpHeaders headers;
  bool headersDone = false;
  std::string pending; // body bytes not yet read
  size_t pendingAt = 0;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  ~TState() {
    // The easy handle leaves the multi handle before either is cleaned up.
    if (added)
      curl_multi_remove_handle(multi.get(), easy.get());
  }

  // Sees every header line of the answer; a new status line starts a new
  // answer (after a 100 Continue, say).
  static size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto *s = static_cast<TState *>(user);
    const size_t total = size * count;
    const std::string_view line(data, total);
    if (line.substr(0, 5) == "HTTP/") {
      s->headers = THttpHeaders{};
      s->headersDone = false;
      curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &s->headers.Status);
      return total;
    }
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      s->headers.Status = status;
      if (status >= 200) // an interim answer is followed by the real one
        s->headersDone = true;
      return total;
    }
    uint64_t first = 0;
    if (ContentRangeHeaderFirst(line, first))
      s->headers.RangeFirst = first;
    if (const auto location = HeaderLineValue(line, "location"))
      s->headers.Location = *location;
    return total;
  }

  static size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *s = static_cast<TState *>(user);
    const size_t total = size * count;
    const size_t held = s->pending.size() - s->pendingAt;
    if (held > 0 && held + total > kPendingLimit) {
      s->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (s->pendingAt > 0) {
      s->pending.erase(0, s->pendingAt);
      s->pendingAt = 0;
    }
    s->pending.append(data, total);
    return total;
  }

  // One round of curl's work: false once the transfer has ended.
  bool perform() {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      finished = true;
      result = CURLE_RECV_ERROR;
      return false;
    }
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
        finished = true;
        result = msg->data.result;
      }
    }
    if (running == 0 && !finished) {
      finished = true;
      result = CURLE_RECV_ERROR;
    }
    return !finished;
  }

  void wait(long waitMs) {
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max(1L, waitMs)), nullptr);
  }

  std::string failureText() const {
    return errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
  }
};

THttpTransport::THttpTransport(URLConnections *connections) : Connections_(connections) {}

THttpTransport::~THttpTransport() = default;

// curl never blocks beyond the wait a step is given: only the connect has a
// time-out of its own.
THttpStep THttpTransport::Open(const std::string &url, const URLByteRange *range,
                               const THttpTimeouts &timeouts) {
  globalInit();
  State_.reset();
  auto state = std::make_unique<TState>();
  state->multi.reset(curl_multi_init());
  state->easy.reset(curl_easy_init());
  state->headerList.reset(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (state->headerList)
    curl_slist_append(state->headerList.get(), "Pragma: no-cache");
  if (!state->multi || !state->easy || !state->headerList)
    return fail(INET_E_DOWNLOAD_FAILURE, "out of memory");

  CURL *h = state->easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.ConnectMs);
  if (range != nullptr) {
    state->rangeText =
        std::to_string(range->First) + "-" + std::to_string(range->First + range->Length - 1);
    curl_easy_setopt(h, CURLOPT_RANGE, state->rangeText.c_str());
  }
  if (Connections_ != nullptr && Connections_->Share() != nullptr)
    curl_easy_setopt(h, CURLOPT_SHARE, Connections_->Share());
  // The system's authorities, or in a test build the one the test names.
  if (const char *caFile = TestOverride(CAFileVariable))
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, state->headerList.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &TState::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TState::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, state.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, state->errorBuffer);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mirel-Downloader/1.0");
  state->added = curl_multi_add_handle(state->multi.get(), h) == CURLM_OK;
  if (!state->added)
    return fail(INET_E_DOWNLOAD_FAILURE, "cannot start the transfer");
  State_ = std::move(state);
  return THttpStep::Ready;
}

THttpStep THttpTransport::Headers(THttpHeaders &headers, long waitMs) {
  TState &s = *State_;
  for (int round = 0; round < 2; ++round) {
    if (!s.finished)
      s.perform();
    if (s.headersDone) {
      headers = s.headers;
      curl_off_t length = -1;
      if (curl_easy_getinfo(s.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length >= 0)
        headers.Length = static_cast<uint64_t>(length);
      return THttpStep::Ready;
    }
    if (s.finished)
      return fail(codeFor(s.result == CURLE_OK ? CURLE_RECV_ERROR : s.result),
                  s.result == CURLE_OK ? "the server sent no answer" : s.failureText());
    if (round == 0)
      s.wait(waitMs);
  }
  return THttpStep::Waiting;
}

THttpStep THttpTransport::Read(char *buffer, size_t size, size_t &count, long waitMs) {
  TState &s = *State_;
  count = 0;
  for (int round = 0; round < 2; ++round) {
    if (s.pendingAt == s.pending.size() && !s.finished) {
      if (s.paused) {
        s.paused = false;
        curl_easy_pause(s.easy.get(), CURLPAUSE_CONT);
      }
      s.perform();
    }
    if (s.pendingAt < s.pending.size()) {
      count = std::min(size, s.pending.size() - s.pendingAt);
      std::memcpy(buffer, s.pending.data() + s.pendingAt, count);
      s.pendingAt += count;
      return THttpStep::Ready;
    }
    if (s.finished)
      return s.result == CURLE_OK ? THttpStep::End : fail(codeFor(s.result), s.failureText());
    if (round == 0)
      s.wait(waitMs);
  }
  return THttpStep::Waiting;
}

// curl's parser checks the rest (ports, IP literals) and writes the normal
// form.
std::string ParseRequestURL(const std::string &candidate) {
  globalInit();
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, candidate.c_str(), 0) != CURLUE_OK)
    return {};
  // One part of the parsed URL; nullopt when curl has none.
  const auto part = [&parsed](CURLUPart which) -> std::optional<std::string> {
    char *text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK)
      return std::nullopt;
    const CurlString owned(text);
    return std::string(owned.get());
  };
  const std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  if (!scheme || !IsHttpScheme(*scheme))
    return {};
  const std::optional<std::string> host = part(CURLUPART_HOST);
  if (!host || !IsPlainHost(*host))
    return {};
  return part(CURLUPART_URL).value_or(std::string());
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

} // namespace mirel
