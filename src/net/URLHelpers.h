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
// WinHTTP keeps no copy), so nothing is ever removed: false. An empty URL is
// not looked at. The fetches do not call it: a call that can do nothing is
// not made before each of them.
bool PurgeURLCache(const std::string &url);

// Deletes name in the folder open on dirFd, a link itself rather than its
// target; a folder under the name stays.
void DeleteFileAt(int dirFd, const std::string &name);

// The limits of a fetch of a small file (Download.ini, the metainfo): the
// whole fetch within 60 s, and no more than maxBytes.
constexpr long SmallFileDeadlineMs = 60000;
URLDownloadLimits SmallFileLimits(uint64_t maxBytes);

// Clears a file's read-only state and deletes it; failures are ignored.
void ForceDeleteFile(const std::string &fileName);

} // namespace mirel
