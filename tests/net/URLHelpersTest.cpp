#include "net/URLHelpers.h"
#include "platform/URLDownloadToFile.h"

#include <gtest/gtest.h>

#include <array>

namespace mirel {
namespace {

TEST(EscapeURL, EscapesExactlyTheNineteenCharacters) {
  struct Case {
    std::string in, out;
  };
  static const std::array<Case, 11> cases{{
      {"mirelS.setup.exe.torrent", "mirelS%2Esetup%2Eexe%2Etorrent"},
      {"a-b_c(1)!~", "a%2Db%5Fc%281%29%21~"},
      {"{}^[]'#;@=&$-_.+!()", "%7B%7D%5E%5B%5D%27%23%3B%40%3D%26%24%2D%5F%2E%2B%21%28%29"},
      {"http://www.example.com:80/a/b?x=1", "http://www%2Eexample%2Ecom:80/a/b?x%3D1"},
      // Never changed: letters, digits, blanks, % : / ? ~ * , " < > \ | ` and
      // control bytes and bytes from 0x80 up (Korean text).
      {"AZaz09 %:/?~*,\"<>\\|`\t\x01\x7F", "AZaz09 %:/?~*,\"<>\\|`\t\x01\x7F"},
      {"\xC7\xD1\xB1\xDB.exe", "\xC7\xD1\xB1\xDB%2Eexe"},
      {"%2E", "%2E"},
      {"", ""},
      {std::string("a\0.b", 4), std::string("a\0%2Eb", 6)},
      // A "#" that ends the host stays, so the fragment stays out of it.
      {"http://good.com#@evil.com/x", "http://good%2Ecom#%40evil%2Ecom/x"},
      {"http://h/a#@b", "http://h/a%23%40b"},
  }};
  for (const auto &c : cases) {
    EXPECT_EQ(EscapeURL(c.in), c.out) << c.in;
    EXPECT_EQ(EscapeURL(EscapeURL(c.in)), c.out) << "escaping twice: " << c.in;
  }
}

// Escaping is for the path and query; the server a URL names is the same
// escaped or not.
TEST(EscapeURL, NeverChangesTheServer) {
  struct Case {
    const char *url;
    const char *alone;   // prepared as it is; "" when refused
    const char *escaped; // prepared after escaping
  };
  static const std::array<Case, 7> cases{{
      {"http://good.com#@evil.com/x", "http://good.com/", "http://good.com/"},
      {"http://good.com:8080#x@evil.com", "http://good.com:8080/", "http://good.com:8080/"},
      {"http://u:p@good.com#@evil.com", "http://u:p@good.com/", "http://u:p@good.com/"},
      {"http://[::1]:8080#@evil.com/x", "http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://user@[::1]:8080/a.bin", "http://user@[::1]:8080/a.bin",
       "http://user@[::1]:8080/a.bin"},
      // After the host, "#" is escaped as before: it goes to the server.
      {"http://good.com/a#@evil.com", "http://good.com/a", "http://good.com/a%23%40evil.com"},
      {"http:///good.com/x", "", ""},
  }};
  for (const Case &c : cases) {
    EXPECT_EQ(PrepareRequestURL(c.url), c.alone) << c.url;
    EXPECT_EQ(PrepareRequestURL(EscapeURL(c.url)), c.escaped) << "escaped: " << c.url;
  }
}

} // namespace
} // namespace mirel
