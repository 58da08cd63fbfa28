#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirel {

// The hand-off of the verified setup file: it is cut to the metainfo's
// length, placed next to the downloader (a hard link where the two folders
// share a file system, else a copy) and started. Nothing is opened or
// followed under a name that someone who may write the downloader's folder
// could have planted: the file is made under a random name of our own and
// renamed into place, and what then stands under the name is checked to be
// our file before it is made executable and started.

// Cuts the setup file name of the folder open on dirFd to length bytes (a
// longer file from an earlier release keeps a tail no hash covers). False
// when it is not a plain file of that length afterwards.
bool CutToLength(int dirFd, const std::string &name, uint64_t length);

// Before a run may write the setup file name of the work folder: a file
// there with another name too (an earlier run's file next to the downloader,
// linked to it) is replaced by a copy of its own, so that name never
// changes; when no copy can be made the name goes and the run starts afresh.
void KeepSetupFileOwn(int dirFd, const std::string &name);

// How the setup program was started.
enum class THandoffWay {
  Linked,   // the file next to the downloader, a link to the verified one
  Copied,   // the file next to the downloader, a copy
  WorkFile, // the verified file in the work folder
  None,     // nothing could be started
};

// What the window is told while the file is handed over.
class IHandoffView {
public:
  virtual ~IHandoffView() = default;
  // A copy has taken longer than a second: done of total bytes so far, told
  // again as it goes on until the copy ends.
  virtual void CopyProgress(uint64_t done, uint64_t total) = 0;
  // The file is in place, or cannot be: the window goes before the setup
  // program starts.
  virtual void Placed() = 0;
};

struct THandoffResult {
  THandoffWay Way = THandoffWay::None;
  int ShellResult = 2; // the shell's result for what was started
};

// Places the setup file name of the work folder (workFd, path workFolder)
// next to the downloader (ownFolder, with its separator) and starts it; when
// it cannot be placed or started there, the verified work-folder file is
// started instead. Traces which. now gives a tick count in milliseconds.
THandoffResult HandOver(int workFd, const std::string &workFolder, const std::string &ownFolder,
                        const std::string &name, IHandoffView &view,
                        const std::function<uint32_t()> &now);

// A copy is shown in the window once it has taken this long.
constexpr uint32_t CopyShownAfterMs = 1000;

} // namespace mirel
