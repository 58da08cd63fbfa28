#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirel {

// Opens a file the way the desktop shell would. On Linux a program (an ELF
// file or a "#!" script) gets its run bits and is started detached, in a
// session of its own; any other file goes to xdg-open. On Windows it is
// ShellExecuteW's "open". Returns a value above 32 on success, else an error
// code (2 file not found, also for a folder, 5 access denied, 31 no way to
// open).
int ShellExecuteOpen(const std::string &path);

// The same for the plain file open on fd (opened for reading), which is what
// runs whatever its name now holds: on Linux a program is started from the
// descriptor itself and path is only the name it is given; on Windows the
// shell opens path once the file under it is checked to be fd's, and held so
// that no one may replace it meanwhile. A folder that allows no programs (a
// noexec mount) gives 5.
int ShellExecuteOpenFile(int fd, const std::string &path);

// Gives the file open on fd a further name in the folder open on dirFd (a
// hard link). Fails with EEXIST when the name is taken, which is then left
// alone and never followed; with EXDEV (or another error) when the folder is
// on another file system, or the system links no files there.
bool LinkFileAt(int fd, int dirFd, const std::string &name);

// Copies all of the file open on in to the empty file open on out, the
// fastest way the system has; progress is told the bytes copied so far after
// each part.
bool CopyFileData(int in, int out, const std::function<void(uint64_t)> &progress);

} // namespace mirel
