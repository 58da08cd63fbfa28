/*
 * Sends each trace line to standard error, flushed at once.
 */
#include "DebugTrace.h"

#include <cstdio>

namespace mirel {

void DebugTrace(const std::string &text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

} // namespace mirel
