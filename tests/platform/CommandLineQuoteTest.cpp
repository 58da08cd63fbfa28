// The quoting of one argument of a Windows command line, on every system (it
// is text only). Windows' own reading of the quoted arguments is checked in
// tests/windows/console_process_check.cpp.
#include "platform/CommandLineQuote.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

struct QuoteCase {
  const char *Name;
  std::wstring Argument;
  std::optional<std::wstring> Quoted; // none: the argument stays as it is
};

TEST(CommandLineQuote, OneArgumentReadBackUnchanged) {
  const std::array<QuoteCase, 14> cases{{
      // Blanks, and emptiness, are quoted.
      {"empty", L"", L"\"\""},
      {"a blank", L"C:\\Program Files\\x.exe", L"\"C:\\Program Files\\x.exe\""},
      {"a tab", L"a\tb", L"\"a\tb\""},
      {"a line feed", L"a\nb", L"\"a\nb\""},
      {"a vertical tab", L"a\vb", L"\"a\vb\""},
      {"plain", L"mirel-engine.exe", std::nullopt},
      // A quote is escaped, and the backslashes before it (and before the
      // closing quote) double; elsewhere they count as they are.
      {"a quote", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {"a quote alone", L"a\"b", L"\"a\\\"b\""},
      {"backslashes before a quote", L"a\\\"b", L"\"a\\\\\\\"b\""},
      {"a trailing backslash", L"C:\\dir \\", L"\"C:\\dir \\\\\""},
      {"backslashes inside", L"C:\\a b\\c", L"\"C:\\a b\\c\""},
      {"backslashes without blanks", L"C:\\dir\\", std::nullopt},
      {"Korean", L"\uBBF8\uB810.exe", std::nullopt},
      {"Korean with a blank", L"\uBBF8\uB810 \uC124\uCE58.exe",
       L"\"\uBBF8\uB810 \uC124\uCE58.exe\""},
  }};
  for (const QuoteCase &c : cases)
    EXPECT_EQ(mirel::QuoteCommandLineArgument(c.Argument), c.Quoted.value_or(c.Argument)) << c.Name;
}

} // namespace
