#pragma once

#include <string>

namespace mirel {

// The running program's file, split where the system splits paths.
struct TOwnProgram {
  // With its trailing separator; the current folder when the path cannot be
  // read.
  std::string Folder;
  // Empty when the path cannot be read.
  std::string FileName;
};

TOwnProgram OwnProgram();

} // namespace mirel
