#pragma once

#include "FetchService.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mirel {

// What the fetches of the server configuration file work with: the fetch
// service (none: the process's own), the main window's display and closing
// flag, the work folder's descriptor (when FolderFd is -1 the folder is
// opened by its path), and the download service's time-outs. A fetch of the
// file ends after 60 s and at 64 KiB unless Limits sets a deadline or size of
// its own.
struct TFetchContext {
  IFetchService *Service = nullptr;
  IFetchDisplay *Display = nullptr;
  const bool *Closing = nullptr;
  int FolderFd = -1;
  URLDownloadLimits Limits;
};

// The waiting time when the server gives none.
constexpr int32_t DefaultWaitTime = 10;
constexpr const char *ConfigFileName = "Download.ini";
// A configuration file is a few lines; more than this is no such file.
constexpr uint64_t ConfigFileMaxBytes = 64 * 1024;

// The publisher's [Network] keys: each feature of the engine that reaches
// players behind home routers, on unless its key says 0.
//   uTP=0          peers are dialled over TCP only
//   PortMapping=0  the engine asks no router for a port mapping (UPnP, NAT-PMP)
//   HolePunch=0    no uTP hole punching through a peer both sides know
struct TNetworkSettings {
  bool Utp = true;
  bool PortMapping = true;
  bool HolePunch = true;
};

// The publisher's [TopUp] keys: the server tops a slow swarm up, as a web
// seed of the engine, to a target rate per player.
//   Rate=<KiB/s>   the target (0: the player's full speed)
//   Delay=<s>      seconds before the server is used at all (default 0)
// Without either key, no top-up: the swarm alone, and a slow swarm hands
// over to the fallback as before.
struct TTopUpSettings {
  int32_t RateKiB = 0;
  int32_t DelaySeconds = 0;
};

// What the server configuration file says to one run, read in one go. A key
// the run reads is one more field here and one more line in its reader.
struct TServerConfig {
  // The file was fetched; when not, every field holds its default.
  bool Fetched = false;
  // [Connection] WaitTime, in seconds; 10 when missing or no number.
  int32_t WaitTime = DefaultWaitTime;
  // [Download] under the product id, when the file has that key.
  std::optional<std::string> DownloadEntry;
  // [Network]: the engine's features that reach players behind routers.
  TNetworkSettings Network;
  // [TopUp], when the file has either key.
  std::optional<TTopUpSettings> TopUp;

  // The fallback URL: the entry (empty when the fetched file has no such
  // key), or baseUrl + the setup file's name as a path segment when the file
  // could not be fetched.
  std::string DownloadURL(const std::string &baseUrl, const std::string &setupFileName) const;
};

// Fetches baseUrl + "Download.ini" into the work folder, which the caller has
// made, and reads every key the run uses.
TServerConfig ReadServerConfig(const std::string &workFolder, const std::string &baseUrl,
                               const std::string &productId, const TFetchContext &context = {});

// [Connection] WaitTime of a fresh read (ReadServerConfig).
int32_t ReadWaitTime(const std::string &workFolder, const std::string &baseUrl,
                     const TFetchContext &context = {});

// The setup file's name as one path segment of a URL: every byte but the
// unreserved characters (RFC 3986) percent-escaped.
std::string SetupFilePathSegment(const std::string &name);

// The fallback URL of a fresh read (ReadServerConfig, DownloadURL).
std::string ReadDownloadURL(const std::string &workFolder, const std::string &baseUrl,
                            const std::string &productId, const std::string &setupFileName,
                            const TFetchContext &context = {});

// Reads the [Network] keys from the copy of "Download.ini" that the last
// fetch left in the work folder (folderFd); a key that is missing, empty or
// no number keeps its feature on, as does a folder or file that is not
// there (folderFd -1, or the fetch failed).
TNetworkSettings ReadNetworkSettings(int folderFd);

} // namespace mirel
