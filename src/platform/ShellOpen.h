#pragma once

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

} // namespace mirel
