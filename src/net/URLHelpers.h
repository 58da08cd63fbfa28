#pragma once

#include "platform/URLDownloadToFile.h"

#include <cstdint>
#include <string>

namespace mirel {

// Replaces each of the characters { } ^ [ ] ' # ; @ = & $ - _ . + ! ( ) by its
// percent escape (%7B ... %29, upper-case hex). Everything else, "%" and bytes
// from 0x80 up included, stays as it is, so escaping twice changes nothing.
// The one exception is a "#" right after the host (before any "/" or "?"):
// it stays, so that the escaped URL names the same server.
std::string EscapeURL(const std::string &url);

// There is no local URL cache (requests ask proxies to revalidate instead, and
// urlmon keeps no copy), so nothing is ever removed: false. An empty URL is
// not looked at. The fetches do not call it: a call that can do nothing is
// not made before each of them.
bool PurgeURLCache(const std::string &url);

// One blocking fetch of the escaped URL into the file, replacing a file of
// that name (read-only or not). Returns 0 when the file was fetched, else the
// download service's failure code.
int32_t FetchURLToFile(const std::string &url, const std::string &fileName,
                       IBindStatusCallback *callback = nullptr,
                       const URLDownloadLimits &limits = {});

// The same into the file name of the folder open on dirFd: whatever was
// under name (a link is removed, not followed) is deleted first, and the body
// is renamed to name only once it has fully arrived (see
// URLDownloadToFileAt), so a cut or killed fetch never leaves a partial file
// under name.
int32_t FetchURLToFileAt(const std::string &url, int dirFd, const std::string &name,
                         IBindStatusCallback *callback = nullptr,
                         const URLDownloadLimits &limits = {});

// Deletes name in the folder open on dirFd, a link itself rather than its
// target; a folder under the name stays.
void DeleteFileAt(int dirFd, const std::string &name);

// The limits of a fetch of a small file (Download.ini, the metainfo): the
// whole fetch within 60 s, and no more than maxBytes.
constexpr long SmallFileDeadlineMs = 60000;
URLDownloadLimits SmallFileLimits(uint64_t maxBytes);

// A callback for a fetch that shows nothing: it keeps the window's messages
// pumped and aborts once the closing flag (when given) is set.
class TPumpingCallback : public IBindStatusCallback {
public:
  explicit TPumpingCallback(const bool *closing = nullptr) : Closing(closing) {}
  void OnStartBinding() override {}
  bool OnProgress(uint64_t received, uint64_t total, const std::string &statusText) override;
  void OnStopBinding(int32_t result, const std::string &errorText) override;
  // The error text of the stop notification; empty after a success.
  std::string StatusText;

private:
  const bool *Closing;
};

// Clears a file's read-only state and deletes it; failures are ignored.
void ForceDeleteFile(const std::string &fileName);

} // namespace mirel
