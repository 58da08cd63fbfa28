#pragma once

#include "URLDownload.h"
#include "platform/URLDownloadToFile.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mirel {

// One fetch, as every caller describes it: what to fetch, where the bytes go,
// the limits, and how its progress shows.
struct TFetchRequest {
  std::string URL;
  // The one-shot fetch of the metainfo escapes its URL first (EscapeURL);
  // every other fetch sends it as given.
  bool Escape = false;

  // Where the bytes go: the name in the folder open on FolderFd (the old file
  // is deleted first, the body arrives under PartialFileName(Name) and is
  // renamed only once it is whole), or, with Ranged, the open file FileFd at
  // the range's offset (what arrived stays, whatever the outcome).
  int FolderFd = -1;
  std::string Name;
  bool Ranged = false;
  int FileFd = -1;
  URLByteRange Range;
  // Keeps the connection of one range for the next; none: closed after it.
  URLConnections *Connections = nullptr;

  // Size, low speed and deadline.
  URLDownloadLimits Limits;

  // The progress display (none shows nothing), the window's closing flag
  // (none never closes), and what the bar counts as already in place and as
  // the whole (0: the server's announced length). A ranged fetch of a server
  // that sends the whole body counts from 0.
  IFetchDisplay *Display = nullptr;
  const bool *Closing = nullptr;
  uint64_t ShownBase = 0;
  uint64_t ShownTotal = 0;
  // Told the bytes written so far at each notification, and whether they are
  // the whole body from offset 0 (a server that ignored the range).
  std::function<void(uint64_t received, bool wholeBody)> OnBytes;

  // A whole file into a folder.
  static TFetchRequest IntoFolder(std::string url, int folderFd, std::string name,
                                  const URLDownloadLimits &limits = {});
  // A range into an open file.
  static TFetchRequest IntoFile(std::string url, int fileFd, const URLByteRange &range,
                                const URLDownloadLimits &limits = {});
};

// How a fetch ended.
enum class TFetchStatus {
  Done,          // every byte arrived and is in place
  BadURL,        // empty, malformed or of another scheme: nothing was sent
  CannotConnect, // no answer from the server
  NotFound,      // HTTP 404 or 410
  Refused,       // a redirect that leaves https, or too many of them
  Failed,        // another HTTP error, a wrong part, a body too large, a cut transfer
  CannotWrite,   // the destination could not be written
  Aborted,       // the window is closing
};

struct TFetchResult {
  TFetchStatus Status = TFetchStatus::Failed;
  // The body's bytes written (the last count the fetch reported).
  uint64_t Bytes = 0;
  // A ranged fetch got the whole body, written from offset 0.
  bool WholeBody = false;
  // What went wrong; empty when Done.
  std::string Error;

  bool Ok() const { return Status == TFetchStatus::Done; }
};

// The status for a result code of the URL download service.
TFetchStatus FetchStatusForCode(int32_t code);

// The one way the downloader fetches over HTTP: the server configuration, the
// metainfo, the server's measurement and the fallback's ranges all come
// through it. Blocking; progress and the window's pump run on the calling
// thread.
class IFetchService {
public:
  virtual ~IFetchService() = default;
  virtual TFetchResult Fetch(const TFetchRequest &request) = 0;
};

// The service over the OS's transport (libcurl, or WinHTTP), with
// the progress display of TURLDownload.
class TFetchService : public IFetchService {
public:
  TFetchResult Fetch(const TFetchRequest &request) override;
};

// The process's service, for callers that are given none.
IFetchService &DefaultFetchService();

} // namespace mirel
