#pragma once
// What the engine asks of the operating system beyond the console.

#include <string>
#include <vector>

namespace mirel {

// The program's arguments in UTF-8, without the program's name.
std::vector<std::string> commandLineArguments(int argc, char **argv);

// Why the file (isFile) or folder at path, given in UTF-8, cannot be written,
// or "" when it can. A file that is not there yet is made and removed again;
// one that is there is opened for writing and left as it is.
std::string writeProblem(const std::string &path, bool isFile);

// This process's id, to tell the traces of several engines apart.
long processId();

} // namespace mirel
