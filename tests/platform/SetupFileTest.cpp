// The setup file's name rules, on every system: one plain file name. What
// Windows refuses on top of these is in tests/windows/completion_check.cpp.
#include "platform/SetupFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

namespace {

std::string Repeat(const std::string &s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += s;
  return out;
}

// The name as a test's name shows it: bytes below blank as hexadecimal.
std::string Shown(const std::string &name) {
  std::string shown;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      shown += hex;
    } else {
      shown += c;
    }
  }
  return shown.size() > 40 ? shown.substr(0, 40) + "..." : shown;
}

TEST(SetupFile, NamesThatAreOnePlainFileName) {
  const std::array<std::pair<std::string, bool>, 24> cases{{
      {"setup.exe", true},
      {"미렐 설치.exe", true},
      {"..setup", true},
      {"setup (1).exe", true},
      {".setup", true},
      // Like a Windows device name, but none.
      {"COM10.exe", true},
      {"LPT10", true},
      {"CONSOLE.exe", true},
      {"NULL.exe", true},
      {"con_setup.exe", true},
      {"auxiliary.exe", true},
      {"setup.con", true},
      {"my nul.exe", true},
      // As long as one Windows name may be.
      {std::string(255, 'a'), true},
      {Repeat("미", 255), true},
      // A folder part, the folder itself, or bytes no file name holds.
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\x1b", false},
      {"a\x7f", false},
  }};
  for (const auto &[name, ok] : cases)
    EXPECT_EQ(mirel::IsSafeSetupFileName(name), ok) << Shown(name);
}

} // namespace
