/*
 * Sends each trace line to the debugger, then to standard error, flushed at once.
 */
#include "DebugTrace.h"

#include "platform/Utf16_win32.h"

#include <cstdio>
#include <windows.h>

namespace mirel {

void DebugTrace(const std::string &text) {
  OutputDebugStringW(toUtf16(text + "\n").c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

} // namespace mirel
