#pragma once

#include <string>

namespace mirel {

// Opens a file the way the desktop shell would. On Linux a program (an ELF
// file or a "#!" script) gets its run bits and is started detached, in a
// session of its own; any other file goes to xdg-open. On Windows it is
// ShellExecuteW's "open". Returns a value above 32 on success, else an error
// code (2 file not found, also for a folder, 5 access denied, 31 no way to
// open).
int ShellExecuteOpen(const std::string &path);

// Copies source to destination, replacing a file that is there. The bytes go
// to a temporary name beside the destination first, so a failed copy never
// leaves a half-written file under the destination's name, nor the temporary
// file. On Windows a destination that is in use (a setup still running) may
// be locked: then false, and the destination stays as it was.
bool CopyFileReplacing(const std::string &source, const std::string &destination);

} // namespace mirel
