#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel {

// Result codes of URLDownloadToFile: 0 is success, anything else a failure.
constexpr int32_t S_OK = 0;
constexpr int32_t E_ABORT = static_cast<int32_t>(0x80004004u);
constexpr int32_t INET_E_INVALID_URL = static_cast<int32_t>(0x800C0002u);
constexpr int32_t INET_E_CANNOT_CONNECT = static_cast<int32_t>(0x800C0004u);
constexpr int32_t INET_E_RESOURCE_NOT_FOUND = static_cast<int32_t>(0x800C0005u);
constexpr int32_t INET_E_DOWNLOAD_FAILURE = static_cast<int32_t>(0x800C0008u);
constexpr int32_t INET_E_UNKNOWN_PROTOCOL = static_cast<int32_t>(0x800C000Du);
constexpr int32_t INET_E_CANNOT_WRITE_FILE = static_cast<int32_t>(0x800C0011u);
constexpr int32_t INET_E_REDIRECT_FAILED = static_cast<int32_t>(0x800C0014u);

// Receives the notifications of one download, on the thread that called
// URLDownloadToFile.
class IBindStatusCallback {
public:
  virtual ~IBindStatusCallback() = default;
  // The transfer has begun (the URL was accepted).
  virtual void OnStartBinding() = 0;
  // Bytes received so far and the announced total (0 when the server gave no
  // length). Comes at least every 50 ms while the transfer runs, also while
  // connecting, and once more with the final count. Return false to abort.
  virtual bool OnProgress(uint64_t received, uint64_t total, const std::string &statusText) = 0;
  // The transfer has ended: errorText is empty on success and says what went
  // wrong otherwise (for an HTTP error it names the status).
  virtual void OnStopBinding(int32_t result, const std::string &errorText) = 0;
};

// Limits that keep a dead or stalled server from blocking forever.
struct URLDownloadLimits {
  long ConnectTimeoutMs = 30000;
  // A transfer slower than LowSpeedBytes per second for LowSpeedSeconds ends
  // with an error; this also covers a server that accepts and never answers.
  long LowSpeedBytes = 1;
  long LowSpeedSeconds = 60;
  long MaxRedirects = 10;
  // The whole transfer, connect included, ends with an error after this
  // long; 0 sets no deadline (a large file on a slow line may take hours).
  long TotalTimeoutMs = 0;
  // A body larger than this is a failed fetch and leaves no file; 0 sets no
  // limit.
  uint64_t MaxBytes = 0;
};

// The environment variable that names a file of CA certificates to trust
// instead of the system's (PEM); meant for tests against a server with a
// certificate of their own. Read by the fetch layer only, and only in a
// test build (TestOverrides.h).
constexpr const char *CAFileVariable = "MIREL_CA_FILE";

// Fetches an http or https URL (redirects only to http or https, and never
// from https back to http) into the file, blocking the calling thread; the
// callback, when given, is called on this thread. Unreserved characters written as percent escapes
// in the host and path (%2E, %2D, %5F, %7E, letters, digits) are decoded first, so an escaped URL
// reaches the same resource. An HTTP status of 400 or more is a failure. The body goes to
// PartialFileName(fileName) and is renamed only on success, so a failed fetch leaves no
// temporary file and a file already at fileName as it was; a link planted at fileName is
// refused. Returns S_OK or a failure code. A URL that is empty, malformed or of another scheme
// fails before the transfer begins: OnStartBinding is not called.
int32_t URLDownloadToFile(const std::string &url, const std::string &fileName,
                          IBindStatusCallback *callback, const URLDownloadLimits &limits = {});

// The same into the file name of the folder open on dirFd. The body goes to
// name + ".part" in that folder (a file left there by an earlier, killed
// fetch is replaced), which is renamed to name only once the whole body has
// arrived and reached the disk; a failed or aborted fetch removes it and
// leaves name untouched. Links under either name are never followed.
int32_t URLDownloadToFileAt(const std::string &url, int dirFd, const std::string &name,
                            IBindStatusCallback *callback, const URLDownloadLimits &limits = {});

// One part of a resource: Length bytes from First. WholeBody is set by the
// fetch when the server ignored the range and sent the whole resource.
struct URLByteRange {
  uint64_t First = 0;
  uint64_t Length = 0;
  bool WholeBody = false;
};

// Keeps the connections of ranged fetches open from one fetch to the next,
// so the many parts of one file come over one kept-alive connection (and one
// TLS handshake); closes them when it goes. Used on one thread only.
class URLConnections {
public:
  URLConnections();
  ~URLConnections();
  URLConnections(const URLConnections &) = delete;
  URLConnections &operator=(const URLConnections &) = delete;
  // What keeps the connections: libcurl's share handle, or the WinHTTP
  // session on Windows; null when it could not be made.
  void *Share() const { return Share_; }

private:
  void *Share_ = nullptr;
};

// Fetches the range of the resource and writes it into the open file fd at
// the same offset. A server that ignores ranges and answers with the whole
// resource has it written from offset 0 (WholeBody tells so; limits.MaxBytes
// bounds it). A partial answer that starts elsewhere, or that is longer than
// the range, is a failure. Bytes that arrived stay in the file whatever the
// outcome; the caller checks them. With connections, the connection stays
// open there for the next range. Returns S_OK or a failure code, as
// URLDownloadToFile.
int32_t URLDownloadRangeToFd(const std::string &url, int fd, URLByteRange &range,
                             IBindStatusCallback *callback, const URLDownloadLimits &limits = {},
                             URLConnections *connections = nullptr);

// The temporary name that URLDownloadToFileAt writes before the rename.
std::string PartialFileName(const std::string &name);

// The URL as it goes to the network (escapes of unreserved characters in host
// and path decoded, spaces and bytes above 0x7F escaped), or empty when it is
// not a well-formed http or https URL.
std::string PrepareRequestURL(const std::string &url);

// Writes each byte for which needsEscape is true as %XX (upper-case hex).
std::string PercentEscape(std::string_view text, bool (*needsEscape)(unsigned char));

} // namespace mirel
