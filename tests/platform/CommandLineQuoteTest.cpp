// The quoting of one argument of a Windows command line, on every system (it
// is text only). Windows' own reading of the quoted arguments is checked in
// tests/windows/console_process_check.cpp.
#include "platform/CommandLineQuote.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

struct QuoteCase {
  const char *Name;
  std::wstring Argument;
  std::wstring Quoted;
};

TEST(CommandLineQuote, OneArgumentReadBackUnchanged) {
  const std::array<QuoteCase, 13> cases{{
      {"plain", L"mirel-engine.exe", L"mirel-engine.exe"},
      {"empty", L"", L"\"\""},
      {"a blank", L"C:\\Program Files\\x.exe", L"\"C:\\Program Files\\x.exe\""},
      {"a tab", L"a\tb", L"\"a\tb\""},
      {"a line feed", L"a\nb", L"\"a\nb\""},
      {"a vertical tab", L"a\vb", L"\"a\vb\""},
      {"a quote", L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {"a quote alone", L"a\"b", L"\"a\\\"b\""},
      {"backslashes before a quote", L"a\\\"b", L"\"a\\\\\\\"b\""},
      {"a trailing backslash", L"C:\\dir \\", L"\"C:\\dir \\\\\""},
      {"backslashes inside", L"C:\\a b\\c", L"\"C:\\a b\\c\""},
      {"backslashes without blanks", L"C:\\dir\\", L"C:\\dir\\"},
      {"Korean", L"미렐 설치.exe", L"\"미렐 설치.exe\""},
  }};
  for (const QuoteCase &c : cases)
    EXPECT_EQ(mirel::QuoteCommandLineArgument(c.Argument), c.Quoted) << c.Name;
}

} // namespace
