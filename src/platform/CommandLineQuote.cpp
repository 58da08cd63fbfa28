/*
 * Quotes one Windows command-line argument so that it parses back unchanged.
 */
#include "CommandLineQuote.h"

namespace mirel {

std::wstring QuoteCommandLineArgument(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote double, plus one that escapes the quote.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes double, so the closing quote still ends the argument.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

} // namespace mirel
