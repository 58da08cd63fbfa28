#include "ServerConfig.h"

#include "IniFile.h"
#include "URLHelpers.h"
#include "platform/FileAt.h"

#include <cstdio>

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
  TFetchRequest request =
      TFetchRequest::IntoFolder(remote, folder.fd(), ConfigFileName, context.Limits);
  request.Display = context.Display;
  request.Closing = context.Closing;
  if (request.Limits.TotalTimeoutMs <= 0)
    request.Limits.TotalTimeoutMs = SmallFileDeadlineMs;
  if (request.Limits.MaxBytes == 0)
    request.Limits.MaxBytes = ConfigFileMaxBytes;
  IFetchService &service = context.Service != nullptr ? *context.Service : DefaultFetchService();
  return service.Fetch(request).Ok();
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

// The [Network] keys: a key that is missing, empty or no number keeps its
// feature on.
TNetworkSettings readNetwork(const Folder &folder) {
  TNetworkSettings settings;
  const auto on = [&folder](const char *key) {
    int32_t value = 1;
    return !ParseIniInteger(readValue(folder, "Network", key).value_or(""), value) || value != 0;
  };
  settings.Utp = on("uTP");
  settings.PortMapping = on("PortMapping");
  settings.HolePunch = on("HolePunch");
  return settings;
}

// The [TopUp] keys; a value that is no number, or out of range, counts as
// missing (a rate from 0 to 1000000 KiB/s, a delay from 0 to 3600 s).
std::optional<TTopUpSettings> readTopUp(const Folder &folder) {
  const auto number = [&folder](const char *key, int32_t most) -> std::optional<int32_t> {
    int32_t value = 0;
    if (!ParseIniInteger(readValue(folder, "TopUp", key).value_or(""), value) || value < 0 ||
        value > most)
      return std::nullopt;
    return value;
  };
  const std::optional<int32_t> rate = number("Rate", 1000000);
  const std::optional<int32_t> delay = number("Delay", 3600);
  if (!rate && !delay)
    return std::nullopt;
  return TTopUpSettings{rate.value_or(0), delay.value_or(0)};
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

std::string TServerConfig::DownloadURL(const std::string &baseUrl,
                                       const std::string &setupFileName) const {
  if (Fetched)
    return DownloadEntry.value_or("");
  return baseUrl + SetupFilePathSegment(setupFileName);
}

TServerConfig ReadServerConfig(const std::string &workFolder, const std::string &baseUrl,
                               const std::string &productId, const TFetchContext &context) {
  // The caller makes the work folder (a private one); a missing folder
  // shows up as a failed fetch.
  const Folder folder(workFolder, context.FolderFd);
  TServerConfig config;
  if (!fetchConfig(baseUrl + ConfigFileName, folder, context))
    return config;
  config.Fetched = true;
  int32_t value = 0;
  if (ParseIniInteger(readValue(folder, "Connection", "WaitTime").value_or(""), value))
    config.WaitTime = value;
  if (!productId.empty())
    config.DownloadEntry = readValue(folder, "Download", productId);
  config.Network = readNetwork(folder);
  config.TopUp = readTopUp(folder);
  return config;
}

int32_t ReadWaitTime(const std::string &workFolder, const std::string &baseUrl,
                     const TFetchContext &context) {
  return ReadServerConfig(workFolder, baseUrl, {}, context).WaitTime;
}

TNetworkSettings ReadNetworkSettings(int folderFd) {
  if (folderFd < 0)
    return {};
  return readNetwork(Folder(std::string(), folderFd));
}

std::string ReadDownloadURL(const std::string &workFolder, const std::string &baseUrl,
                            const std::string &productId, const std::string &setupFileName,
                            const TFetchContext &context) {
  return ReadServerConfig(workFolder, baseUrl, productId, context)
      .DownloadURL(baseUrl, setupFileName);
}

} // namespace mirel
