/*
 * Builds fetch requests, maps the URL download service's result codes to fetch statuses, and runs
 * a fetch through TCodedDownload, a TURLDownload that also keeps the code from its stop
 * notification. Fetch copies the request's settings onto the download and follows the byte count
 * through its progress callback. It then chooses the status from the abort flags, from whether the
 * transfer started, and from that code.
 */
#include "FetchService.h"

#include "URLHelpers.h"

namespace mirel {

TFetchRequest TFetchRequest::IntoFolder(std::string url, int folderFd, std::string name,
                                        const URLDownloadLimits &limits) {
  TFetchRequest request;
  request.URL = std::move(url);
  request.FolderFd = folderFd;
  request.Name = std::move(name);
  request.Limits = limits;
  return request;
}

TFetchRequest TFetchRequest::IntoFile(std::string url, int fileFd, const URLByteRange &range,
                                      const URLDownloadLimits &limits) {
  TFetchRequest request;
  request.URL = std::move(url);
  request.Ranged = true;
  request.FileFd = fileFd;
  request.Range = range;
  request.Limits = limits;
  return request;
}

TFetchStatus FetchStatusForCode(int32_t code) {
  switch (code) {
  case S_OK:
    return TFetchStatus::Done;
  case E_ABORT:
    return TFetchStatus::Aborted;
  case INET_E_INVALID_URL:
  case INET_E_UNKNOWN_PROTOCOL:
    return TFetchStatus::BadURL;
  case INET_E_CANNOT_CONNECT:
    return TFetchStatus::CannotConnect;
  case INET_E_RESOURCE_NOT_FOUND:
    return TFetchStatus::NotFound;
  case INET_E_REDIRECT_FAILED:
    return TFetchStatus::Refused;
  case INET_E_CANNOT_WRITE_FILE:
    return TFetchStatus::CannotWrite;
  default:
    return TFetchStatus::Failed;
  }
}

namespace {

// The stop notification's code, kept beside the progress fetch's own record.
class TCodedDownload : public TURLDownload {
public:
  // Stays S_OK when no stop notification comes; once the transfer has started, Fetch reads that as
  // Failed.
  int32_t Code = S_OK;
  void OnStopBinding(int32_t result, const std::string &errorText) override {
    Code = result;
    TURLDownload::OnStopBinding(result, errorText);
  }
};

} // namespace

TFetchResult TFetchService::Fetch(const TFetchRequest &request) {
  TCodedDownload download;
  download.URL = request.Escape ? EscapeURL(request.URL) : request.URL;
  download.Display = request.Display;
  download.Closing = request.Closing;
  download.Limits = request.Limits;
  download.ShownBase = request.ShownBase;
  download.ShownTotal = request.ShownTotal;
  TFetchResult result;
  URLByteRange range = request.Range;
  // Captures result and range by reference, so the count and the range's WholeBody are read as
  // they stand at each notification.
  download.OnBytesReceived = [&](uint64_t received) {
    result.Bytes = received;
    // A whole body counts from the file's start.
    if (range.WholeBody)
      download.ShownBase = 0;
    if (request.OnBytes)
      request.OnBytes(received, range.WholeBody);
  };
  const bool fetched = request.Ranged
                           ? download.FetchRange(request.FileFd, range, request.Connections)
                           : download.FetchAt(request.FolderFd, request.Name);
  result.WholeBody = range.WholeBody;
  if (fetched) {
    result.Status = TFetchStatus::Done;
    return result;
  }
  result.Error = download.StatusText;
  // Checked in this order: an abort or a closing window wins over any code, a fetch that never
  // started is BadURL, and a failed fetch whose code is still S_OK is Failed, because
  // FetchStatusForCode would give Done.
  if (download.AbortRequested || (request.Closing != nullptr && *request.Closing))
    result.Status = TFetchStatus::Aborted;
  else if (!download.Started)
    // Refused before the transfer began: no stop notification came.
    result.Status = TFetchStatus::BadURL;
  else if (download.Code == INET_E_UNKNOWN_PROTOCOL)
    // The URL passed before the transfer began: a redirect led elsewhere.
    result.Status = TFetchStatus::Refused;
  else
    result.Status =
        download.Code == S_OK ? TFetchStatus::Failed : FetchStatusForCode(download.Code);
  // Only a fetch refused before it started gets a made-up error text, and only when the download
  // gave none.
  if (result.Error.empty() && !download.Started)
    result.Error = "the URL was refused: " + request.URL;
  return result;
}

IFetchService &DefaultFetchService() {
  // Built on the first call and shared by every caller until the process ends.
  static TFetchService service;
  return service;
}

} // namespace mirel
