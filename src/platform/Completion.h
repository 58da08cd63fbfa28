#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirel {

// Opens a file the way the desktop shell would. On Linux a program (an ELF
// file or a "#!" script) gets its run bits and is started detached, in a
// session of its own, with none of our descriptors but the standard
// streams; any other file goes to xdg-open. On Windows it is
// ShellExecuteW's "open". Returns a value above 32 on success, else an error
// code (2 file not found, also for a folder, 5 access denied, 31 no way to
// open).
int ShellExecuteOpen(const std::string &path);

// The same for the plain file open on fd (opened for reading), started by
// path once path is checked to name that very file (not a link to it), so
// the program sees its own path as argv[0] (a script as $0). On Linux the
// check is made again right before the exec; on Windows the name is held so
// that no one may replace the file while the shell opens it. The program
// inherits only the standard streams. A folder that allows no programs (a
// noexec mount) gives 5; a name that holds another file gives 2.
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
