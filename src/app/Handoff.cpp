#include "Handoff.h"

#include "platform/DebugTrace.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/FilePlacing.h"
#include "platform/ShellOpen.h"

#include <cerrno>
#include <random>

namespace mirel {

namespace {

// A name of our own beside name, random so that no one can have planted it.
std::string TemporaryName(const std::string &name) {
  static const char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof Letters - 2);
  std::string suffix;
  for (int i = 0; i < 16; ++i)
    suffix += Letters[pick(random)];
  return name + "." + suffix + ".part";
}

// The plain file name of dirFd open for reading, or -1.
int OpenPlainFile(int dirFd, const std::string &name) {
  FileHandle file(OpenFileAt(dirFd, name, OpenRead | OpenNonBlocking));
  TFileStatus st;
  if (file.Fd < 0 || !StatFile(file.Fd, st) || st.Kind != TFileKind::File || !SetBlocking(file.Fd))
    return -1;
  const int fd = file.Fd;
  file.Fd = -1;
  return fd;
}

// A new file under a temporary name of dirFd, never one that was there;
// its name goes to temp.
int CreateTemporary(int dirFd, const std::string &name, std::string &temp) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    temp = TemporaryName(name);
    const int fd = OpenFileAt(dirFd, temp, OpenWrite | OpenCreate | OpenExclusive, 0600);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// Copies the file open on in under a temporary name of dirFd; the name on
// success, else empty (and nothing left behind).
std::string CopyToTemporary(int in, int dirFd, const std::string &name,
                            const std::function<void(uint64_t)> &progress,
                            TFileIdentity &identity) {
  std::string temp;
  FileHandle out(CreateTemporary(dirFd, name, temp));
  if (out.Fd < 0)
    return {};
  identity = IdentityOf(out.Fd);
  const bool copied = CopyFileData(in, out.Fd, progress);
  if (out.Close() && copied)
    return temp;
  RemoveAt(dirFd, temp);
  return {};
}

// Puts the verified file open on source under name in ownFd: a link to it,
// else a copy. placed gets what now stands under the name, checked to be
// that file; the way, or None.
THandoffWay Place(int source, uint64_t size, int ownFd, const std::string &name, IHandoffView &view,
                  const std::function<uint32_t()> &now, FileHandle &placed) {
  THandoffWay way = THandoffWay::None;
  TFileIdentity made;
  std::string temp;
  for (int attempt = 0; attempt < 4 && way == THandoffWay::None; ++attempt) {
    temp = TemporaryName(name);
    if (LinkFileAt(source, ownFd, temp)) {
      // The link's identity as this folder reports it: Wine tells drives
      // apart by their serial even where they share the file system.
      const FileHandle linked(OpenPlainFile(ownFd, temp));
      made = IdentityOf(linked.Fd);
      if (linked.Fd < 0 || made.Inode != IdentityOf(source).Inode) {
        RemoveAt(ownFd, temp);
        return THandoffWay::None;
      }
      way = THandoffWay::Linked;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (way == THandoffWay::None) {
    // Another file system: a copy, shown in the window once it lasts.
    const uint32_t start = now();
    bool shown = false;
    temp = CopyToTemporary(
        source, ownFd, name,
        [&](uint64_t done) {
          if (!shown && now() - start < CopyShownAfterMs)
            return;
          if (!shown)
            DebugTrace("CompleteDownloadCallback::copy shown in the window\\n");
          shown = true;
          view.CopyProgress(done, size);
        },
        made);
    if (temp.empty())
      return THandoffWay::None;
    way = THandoffWay::Copied;
  }
  // The rename replaces whatever stands under the name (a link there is
  // replaced, not followed); what stands there afterwards must be ours.
  if (!RenameAt(ownFd, temp, name)) {
    RemoveAt(ownFd, temp);
    return THandoffWay::None;
  }
  placed.Fd = OpenPlainFile(ownFd, name);
  if (placed.Fd < 0 || IdentityOf(placed.Fd) != made) {
    placed.Close();
    return THandoffWay::None;
  }
  return way;
}

} // namespace

bool CutToLength(int dirFd, const std::string &name, uint64_t length) {
  const FileHandle file(OpenFileAt(dirFd, name, OpenRead | OpenWrite | OpenNonBlocking));
  TFileStatus st;
  if (file.Fd < 0 || !StatFile(file.Fd, st) || st.Kind != TFileKind::File)
    return false;
  if (st.Size > length) {
    // Another name on it would change too: not this file's to cut.
    if (st.Links > 1 || !TruncateFile(file.Fd, length) || !StatFile(file.Fd, st))
      return false;
    DebugTrace("completion: the setup file was cut to its length of " + std::to_string(length) +
               " bytes\\n");
  }
  return st.Size == length;
}

void KeepSetupFileOwn(int dirFd, const std::string &name) {
  TFileStatus st;
  if (!StatAt(dirFd, name, st) || st.Kind != TFileKind::File || st.Links <= 1)
    return;
  const FileHandle in(OpenPlainFile(dirFd, name));
  TFileIdentity identity;
  const std::string temp = in.Fd >= 0 ? CopyToTemporary(
                                            in.Fd, dirFd, name, [](uint64_t) {}, identity)
                                      : std::string();
  if (!temp.empty() && RenameAt(dirFd, temp, name)) {
    DebugTrace("work folder: the setup file has another name too; this run writes a copy\\n");
    return;
  }
  if (!temp.empty())
    RemoveAt(dirFd, temp);
  RemoveAt(dirFd, name);
  DebugTrace("work folder: the setup file has another name too; this run starts afresh\\n");
}

THandoffResult HandOver(int workFd, const std::string &workFolder, const std::string &ownFolder,
                        const std::string &name, IHandoffView &view,
                        const std::function<uint32_t()> &now) {
  THandoffResult result;
  const std::string source = workFolder + name;
  const std::string destination = ownFolder + name;
  const FileHandle verified(OpenPlainFile(workFd, name));
  TFileStatus st;
  if (verified.Fd < 0 || !StatFile(verified.Fd, st)) {
    view.Placed();
    return result;
  }
  FileHandle placed;
  const FileHandle own(OpenFolder(ownFolder));
  const THandoffWay way = own.Fd >= 0 ? Place(verified.Fd, st.Size, own.Fd, name, view, now, placed)
                                      : THandoffWay::None;
  view.Placed();
  if (way != THandoffWay::None) {
    DebugTrace("CompleteDownloadCallback::placed " + destination +
               (way == THandoffWay::Linked ? " (a link to the verified file)\\n" : " (a copy)\\n"));
    result.ShellResult = ShellExecuteOpenFile(placed.Fd, destination);
    if (result.ShellResult > 32) {
      result.Way = way;
      return result;
    }
    DebugTrace("CompleteDownloadCallback::ShellExecute of " + destination + " failed (ret=" +
               std::to_string(result.ShellResult) + "), opening " + source + "\\n");
  } else {
    // A file of that name next to us may be a stale one: when no file can
    // be placed (a full disk, a folder we may not write such as /usr/bin),
    // the verified file in the work folder is opened instead.
    DebugTrace("CompleteDownloadCallback::CopyFile failed, opening " + source + "\\n");
  }
  result.ShellResult = ShellExecuteOpenFile(verified.Fd, source);
  if (result.ShellResult > 32)
    result.Way = THandoffWay::WorkFile;
  return result;
}

} // namespace mirel
