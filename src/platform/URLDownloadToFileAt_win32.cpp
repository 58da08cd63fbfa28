// URLDownloadToFileAt on Windows: the folder's path from its handle and the
// path-based fetch, which writes name + ".part" beside the file and renames
// it to name only once the whole body has arrived.
#include "FileAt.h"
#include "HTTPAnswer.h"
#include "URLDownloadToFile.h"
#include "URLRequest.h"

namespace mirel {

int32_t URLDownloadToFileAt(const std::string &url, int dirFd, const std::string &name,
                            IBindStatusCallback *callback, const URLDownloadLimits &limits) {
  if (PrepareRequestURL(url).empty())
    return RefusedURLCode(url);
  const std::string folder = FolderPathOf(dirFd);
  // A name with a folder part would leave the folder.
  const bool plainName = !name.empty() && name != "." && name != ".." &&
                         name.find_first_of("\\/:") == std::string::npos;
  if (!plainName || folder.empty()) {
    if (callback != nullptr) {
      callback->OnStartBinding();
      callback->OnStopBinding(
          INET_E_CANNOT_WRITE_FILE,
          CannotCreateText(name, plainName ? "the folder has no path" : "Invalid argument"));
    }
    return INET_E_CANNOT_WRITE_FILE;
  }
  // The partial file of an earlier, killed fetch may be a link planted
  // there: removed as itself before the fetch writes that name.
  RemoveAt(dirFd, PartialFileName(name));
  return URLDownloadToFile(url, folder + name, callback, limits);
}

} // namespace mirel
