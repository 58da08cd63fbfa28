#pragma once

#include <string>

namespace mirel {

// One argument of a Windows command line, quoted so that CommandLineToArgvW
// (and the C runtime) read it back unchanged: an argument without blanks or
// quotes stays as it is; otherwise it goes in double quotes, where a quote is
// escaped with a backslash and backslashes count only before a quote, where
// each doubles. Text only, so it is built and tested on every system.
std::wstring QuoteCommandLineArgument(const std::wstring &arg);

} // namespace mirel
