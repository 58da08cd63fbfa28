#pragma once

#include <string>

namespace mirel {

// One debugger trace line, written to standard error (on Windows also to
// the debugger, OutputDebugStringW).
void DebugTrace(const std::string &text);

} // namespace mirel
