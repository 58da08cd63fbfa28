#include "Bundle.h"

#include "Resources.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/URLDownloadToFile.h"

#include <cstdio>
#include <strings.h>

namespace mirel {

namespace {

bool EqualsNoCase(const std::string &a, const char *b) {
  return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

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
  bool ok = WriteAt(file.Fd, bytes->data(), bytes->size(), 0);
  // An older file keeps its old mode through the truncation.
  ok = SetFileMode(file.Fd, mode) && ok;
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
  const size_t start = FileNameStart(path);
  const std::string folder = start == 0 ? "." : path.substr(0, start);
  const FileHandle dir(OpenFolder(folder));
  return dir.Fd >= 0 && WriteBundleEntryAt(name, type, dir.Fd, path.substr(start), nullptr);
}

void CleanUpEngineFolder(const std::string &engineFolder, const std::string &metainfoFileName) {
  if (engineFolder.empty())
    return;
  for (const TBundleRow &row : BundleTable)
    RemoveAt(CurrentFolder, engineFolder + row.FileName);
  RemoveAt(CurrentFolder, engineFolder + metainfoFileName);
  // A fetch of the metainfo that was cut off leaves its temporary file.
  RemoveAt(CurrentFolder, engineFolder + PartialFileName(metainfoFileName));
  RemoveFolderAt(CurrentFolder, engineFolder);
}

} // namespace mirel
