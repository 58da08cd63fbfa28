#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mirel {

// How a finished file is put in a second place: a further name for it, or a
// copy of its bytes.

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
