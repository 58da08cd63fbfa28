#include "URLHelpers.h"

#include "platform/FileAt.h"
#include "platform/URLDownloadToFile.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace mirel {

std::string EscapeURL(const std::string &url) {
  const auto escape = [](std::string_view text) {
    return PercentEscape(text, [](unsigned char c) {
      static constexpr std::string_view table = "{}^[]'#;@=&$-_.+!()";
      return table.find(static_cast<char>(c)) != std::string_view::npos;
    });
  };
  // A "#" that ends the authority stays: escaped, it would join the fragment
  // to the authority, and an "@" in the fragment would then name the server.
  const size_t sep = url.find("://");
  const size_t end = sep == std::string::npos ? sep : url.find_first_of("/?#", sep + 3);
  if (end == std::string::npos || url[end] != '#')
    return escape(url);
  const std::string_view text = url;
  return escape(text.substr(0, end)) + '#' + escape(text.substr(end + 1));
}

bool PurgeURLCache(const std::string &url) {
  // No local cache is kept (every request carries Cache-Control: no-cache,
  // and WinHTTP keeps no copy), so there is never an entry to
  // remove, whatever the URL; no fetch calls this.
  (void)url;
  return false;
}

void ForceDeleteFile(const std::string &fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fileName.empty() || !fs::exists(fs::symlink_status(fileName, ec)))
    return;
  if (!fs::is_symlink(fs::symlink_status(fileName, ec)))
    fs::permissions(fileName, fs::perms::owner_write, fs::perm_options::add, ec);
  if (!fs::is_directory(fs::symlink_status(fileName, ec)))
    fs::remove(fileName, ec);
}

void DeleteFileAt(int dirFd, const std::string &name) {
  if (!name.empty())
    RemoveAt(dirFd, name);
}

URLDownloadLimits SmallFileLimits(uint64_t maxBytes) {
  URLDownloadLimits limits;
  limits.TotalTimeoutMs = SmallFileDeadlineMs;
  limits.MaxBytes = maxBytes;
  return limits;
}

} // namespace mirel
