/*
 * Reads, writes and replaces small files of a TPrivateFolder, naming each one relative to the
 * folder's descriptor. Reading grows a string by positional reads until the file ends and refuses
 * anything past maxBytes. Writing removes the old name and creates a fresh 0600 file. Replacing
 * writes and flushes name + ".new", renames it over name, and removes that file when any step
 * fails.
 */
#include "FolderFile.h"

#include "FileHandle.h"
#include "platform/FileAt.h"

#include <cerrno>
#include <cstdint>

namespace mirel {

std::optional<std::string> ReadFolderFile(const TPrivateFolder &folder, const std::string &name,
                                          std::size_t maxBytes) {
  if (!folder.IsOpen())
    return std::nullopt;
  const FileHandle file(folder.OpenFile(name));
  if (file.Fd < 0)
    return std::nullopt;
  std::string bytes;
  TFileStatus st;
  // The size only presizes the string. A file larger than maxBytes skips this and fails in the
  // loop.
  if (StatFile(file.Fd, st) && st.Size > 0 && st.Size <= maxBytes)
    bytes.reserve(static_cast<std::size_t>(st.Size));
  // Read to the end rather than trust the size: the count is what was read.
  char buffer[64 * 1024];
  for (;;) {
    const int64_t n = ReadAt(file.Fd, buffer, sizeof buffer, bytes.size());
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    // bytes never grows past maxBytes, so the subtraction cannot wrap. With maxBytes 100, 90 read
    // and 20 more, 20 > 10 fails.
    if (static_cast<std::size_t>(n) > maxBytes - bytes.size())
      return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

bool WriteFolderFile(const TPrivateFolder &folder, const std::string &name,
                     const std::string &bytes, TFileIdentity &written) {
  written = {};
  if (!folder.IsOpen())
    return false;
  // A new file, so that nothing still holding the old one writes into ours.
  if (!RemoveAt(folder.Fd(), name) && errno != ENOENT)
    return false;
  FileHandle file(folder.CreateFile(name, 0600));
  if (file.Fd < 0)
    return false;
  if (!WriteAt(file.Fd, bytes.data(), bytes.size(), 0))
    return false;
  // Taken while the file is still open. An inode of 0 counts as failure, as does a close that
  // reports lost writes.
  written = IdentityOf(file.Fd);
  return file.Close() && written.Inode != 0;
}

bool ReplaceFolderFile(const TPrivateFolder &folder, const std::string &name,
                       const std::string &bytes) {
  if (!folder.IsOpen())
    return false;
  const std::string temp = name + ".new";
  if (!RemoveAt(folder.Fd(), temp) && errno != ENOENT)
    return false;
  bool written = false;
  {
    FileHandle file(folder.CreateFile(temp, 0600));
    written = file.Fd >= 0 && WriteAt(file.Fd, bytes.data(), bytes.size(), 0) &&
              FlushFile(file.Fd) && file.Close();
  }
  if (written && RenameAt(folder.Fd(), temp, name))
    return true;
  RemoveAt(folder.Fd(), temp);
  return false;
}

} // namespace mirel
