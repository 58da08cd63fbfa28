#include "Bundle.h"

#include "FileHandle.h"
#include "Resources.h"
#include "platform/URLDownloadToFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

namespace {

bool IsFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EqualsNoCase(const std::string &a, const char *b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// Writes all of data to fd, retrying short writes.
bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace

namespace {

bool IsAbsoluteFolderName(const char *value) {
  return value != nullptr && value[0] == '/';
}

// Makes each missing folder of path (absolute) with mode 0700, as the
// cache folder's owner would.
void MakeFolders(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos)
      break;
  }
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/')
    folder += '/';
  return folder;
}

} // namespace

std::string GetTempFolder() {
  const char *tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0' && IsFolder(tmp))
    return WithSlash(tmp);
  std::string cache;
  if (const char *xdg = std::getenv("XDG_CACHE_HOME"); IsAbsoluteFolderName(xdg)) {
    cache = xdg;
  } else {
    const char *home = std::getenv("HOME");
    if (!IsAbsoluteFolderName(home)) {
      const passwd *user = getpwuid(geteuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (IsAbsoluteFolderName(home))
      cache = std::string(home) + "/.cache";
  }
  if (!cache.empty()) {
    MakeFolders(cache);
    if (IsFolder(cache))
      return WithSlash(cache);
  }
  // No home at all: the shared folder, where the private-folder rule of the
  // work folder still keeps other users out.
  return "/tmp/";
}

TPrivateFolder MakeWorkFolder(const std::string &tempFolder, const std::string &productId) {
  return TPrivateFolder::Open(tempFolder, productId);
}

TPrivateFolder MakeEngineFolder(const TPrivateFolder &workFolder,
                                const std::string &engineFolderName) {
  TPrivateFolder engine = workFolder.OpenSub(engineFolderName);
  struct stat st {};
  const bool folderInPlace =
      workFolder.IsOpen() &&
      fstatat(workFolder.Fd(), engineFolderName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode);
  // A folder there that is not private is refused; a file in the way means
  // the work folder serves, as when the subfolder cannot be made.
  if (engine.IsOpen() || (engine.Refused() && folderInPlace))
    return engine;
  return workFolder.Duplicate();
}

std::optional<std::string> FindBundleResource(const std::string &name, const std::string &type) {
  for (const TBundleRow &row : BundleTable) {
    // Stored under the table's spelling.
    if (EqualsNoCase(name, row.Name) && EqualsNoCase(type, row.Type))
      return FindResourceBytes(row.Name, row.Type);
  }
  return std::nullopt;
}

namespace {

bool WriteBundleEntryAt(const std::string &name, const std::string &type, int dirFd,
                        const std::string &fileName, TFileIdentity *written) {
  const std::optional<std::string> bytes = FindBundleResource(name, type);
  if (!bytes) {
    std::fprintf(stderr, "bundle resource %s.%s is missing from this build\n", name.c_str(),
                 type.c_str());
    return false;
  }
  const mode_t mode = EqualsNoCase(type, "exe") ? 0755 : 0644;
  // An existing file is truncated, like a create that replaces it: a running
  // program's file cannot be opened for writing (ETXTBSY), as on Windows.
  FileHandle file(CreateFileAt(dirFd, fileName, mode));
  if (file.Fd < 0)
    return false;
  bool ok = WriteAll(file.Fd, bytes->data(), bytes->size());
  // An older file keeps its old mode through the truncation.
  ok = fchmod(file.Fd, mode) == 0 && ok;
  if (written != nullptr)
    *written = IdentityOf(file.Fd);
  return file.Close() && ok;
}

} // namespace

bool WriteBundleEntry(const std::string &name, const std::string &type,
                      const TPrivateFolder &folder, const std::string &fileName,
                      TFileIdentity *written) {
  return folder.IsOpen() && WriteBundleEntryAt(name, type, folder.Fd(), fileName, written);
}

bool WriteBundleEntry(const std::string &name, const std::string &type, const std::string &path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const FileHandle dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.Fd >= 0 && WriteBundleEntryAt(name, type, dir.Fd, path.substr(slash + 1), nullptr);
}

void CleanUpEngineFolder(const std::string &engineFolder, const std::string &metainfoFileName) {
  if (engineFolder.empty())
    return;
  for (const TBundleRow &row : BundleTable)
    unlink((engineFolder + row.FileName).c_str());
  unlink((engineFolder + metainfoFileName).c_str());
  // A fetch of the metainfo that was cut off leaves its temporary file.
  unlink((engineFolder + PartialFileName(metainfoFileName)).c_str());
  rmdir(engineFolder.c_str());
}

} // namespace mirel
