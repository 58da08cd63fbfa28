#include "ServerConfig.h"

#include "IniFile.h"
#include "URLHelpers.h"
#include "platform/FileAt.h"
#include "platform/URLDownloadToFile.h"

#include <cstdio>
#include <optional>

namespace mirel {

namespace {

// The work folder, by the descriptor the caller holds or opened here.
class Folder {
public:
  Folder(const std::string &path, int fd) : fd_(fd) {
    if (fd_ < 0) {
      fd_ = OpenFolder(path.empty() ? "." : path);
      owned_ = fd_ >= 0;
    }
  }
  ~Folder() {
    if (owned_)
      CloseFile(fd_);
  }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
  bool owned_ = false;
};

bool fetchConfig(const std::string &remote, const Folder &folder, const TFetchContext &context) {
  if (folder.fd() < 0)
    return false;
  TURLDownload download;
  download.URL = remote;
  download.Display = context.Display;
  download.Closing = context.Closing;
  download.Limits = context.Limits;
  if (download.Limits.TotalTimeoutMs <= 0)
    download.Limits.TotalTimeoutMs = SmallFileDeadlineMs;
  if (download.Limits.MaxBytes == 0)
    download.Limits.MaxBytes = ConfigFileMaxBytes;
  return download.FetchAt(folder.fd(), ConfigFileName);
}

// The value under [section] key of the fetched file, read through the
// folder's descriptor and never through a link.
std::optional<std::string> readValue(const Folder &folder, const std::string &section,
                                     const std::string &key) {
  const int fd = OpenFileAt(folder.fd(), ConfigFileName, OpenRead);
  if (fd < 0)
    return std::nullopt;
  std::FILE *file = OpenStream(fd);
  if (file == nullptr) {
    CloseFile(fd);
    return std::nullopt;
  }
  std::optional<std::string> value = TIniFile::FindValue(file, section, key);
  std::fclose(file);
  return value;
}

} // namespace

std::string SetupFilePathSegment(const std::string &name) {
  // Only unreserved characters (RFC 3986) stay: "#", "?" or "%" in a name
  // would otherwise end the path or start an escape, and fetch another
  // resource.
  return PercentEscape(name, [](unsigned char c) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    return !unreserved;
  });
}

int32_t ReadWaitTime(const std::string &workFolder, const std::string &baseUrl,
                     const TFetchContext &context) {
  const std::string remote = baseUrl + ConfigFileName;
  // The caller makes the work folder (a private one); a missing folder
  // shows up as a failed fetch below.
  const Folder folder(workFolder, context.FolderFd);
  int32_t result = DefaultWaitTime;
  if (fetchConfig(remote, folder, context)) {
    int32_t value = 0;
    if (ParseIniInteger(readValue(folder, "Connection", "WaitTime").value_or(""), value))
      result = value;
  }
  return result;
}

TNetworkSettings ReadNetworkSettings(int folderFd) {
  TNetworkSettings settings;
  if (folderFd < 0)
    return settings;
  const Folder folder(std::string(), folderFd);
  const auto on = [&folder](const char *key) {
    int32_t value = 1;
    return !ParseIniInteger(readValue(folder, "Network", key).value_or(""), value) || value != 0;
  };
  settings.Utp = on("uTP");
  settings.PortMapping = on("PortMapping");
  settings.HolePunch = on("HolePunch");
  return settings;
}

std::string ReadDownloadURL(const std::string &workFolder, const std::string &baseUrl,
                            const std::string &productId, const std::string &setupFileName,
                            const TFetchContext &context) {
  const std::string remote = baseUrl + ConfigFileName;
  const Folder folder(workFolder, context.FolderFd);
  std::string url = baseUrl + SetupFilePathSegment(setupFileName);
  if (fetchConfig(remote, folder, context))
    url = readValue(folder, "Download", productId).value_or("");
  return url;
}

} // namespace mirel
