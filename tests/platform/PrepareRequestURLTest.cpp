#include "platform/URLDownloadToFile.h"
#include "platform/URLNormalizer.h"
#include "platform/URLRequest.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace mirel {
namespace {

struct Case {
  const char *url;
  const char *request; // "" when refused
};

// The URL as it goes to the network. One table for both parsers: libcurl's
// (PrepareRequestURL here) and the string normaliser that Windows uses
// (NormalizeHttpURL), which must write the same.
const std::array<Case, 58> Cases{{
    {"http://127.0.0.1:8080/a.bin", "http://127.0.0.1:8080/a.bin"},
    {"http://127%2E0%2E0%2E1:8080/a.bin", "http://127.0.0.1:8080/a.bin"},
    {"http://www%2Eexample%2ecom/mirelS%2Esetup%2Eexe%2Etorrent",
     "http://www.example.com/mirelS.setup.exe.torrent"},
    {"http://h/a%2Db%5Fc%7E%41", "http://h/a-b_c~A"},
    // Reserved characters keep their escapes: decoding would change meaning.
    {"http://h/a%2Fb%28c%29%3F", "http://h/a%2Fb%28c%29%3F"},
    {"http://h/p?x%3D1%2E", "http://h/p?x%3D1%2E"},
    {"HTTPS://h/x", "https://h/x"},
    {"http://h/with space", "http://h/with%20space"},
    {"http://h/\xC7\xD1\xB1\xDB.exe", "http://h/%C7%D1%B1%DB.exe"},
    {"http://h/x#fragment", "http://h/x"},
    // Backslashes go to the server as they are.
    {"http://h/a\\b\\c.exe", "http://h/a\\b\\c.exe"},
    {"http://h/%2", "http://h/%2"},
    // The normal form: a path of at least "/", a port without its zeros,
    // dot segments resolved (in the path only, not the query).
    {"http://h", "http://h/"},
    {"http://h?q", "http://h/?q"},
    {"http://h:/x", "http://h/x"},
    {"http://h:080/x", "http://h:80/x"},
    {"http://h/a/../b", "http://h/b"},
    {"http://h/a/./b/", "http://h/a/b/"},
    {"http://h/a/b/..", "http://h/a/"},
    {"http://h/a/b/.", "http://h/a/b/"},
    {"http://h/../../x", "http://h/x"},
    {"http://h/a//b/../c", "http://h/a//c"},
    {"http://h/a/..?q=/../x", "http://h/?q=/../x"},
    {"http://h/..", "http://h/"},
    {"http://h/a%2E%2E/b", "http://h/a../b"},
    {"http://h/%2E%2E/b", "http://h/b"},
    {"", ""},
    {"http://", ""},
    {"file:///etc/passwd", ""},
    {"ftp://h/x", ""},
    {"javascript:alert(1)", ""},
    {"h/x", ""},
    {"http://h/a\nb", ""},
    {"://h/x", ""},
    {"http://h:99999/x", ""},
    {"http://h:8x/x", ""},
    // What the one-shot fetch's escaping does to user info, host and port is
    // undone, so the URL names the same server: IPv6 literals, "@", ports.
    {"http://%5B::1%5D:8080/a%2Eb", "http://[::1]:8080/a.b"},
    {"http://%5b::1%5d/x", "http://[::1]/x"},
    {"http://user%40%5B::1%5D:81/x", "http://user@[::1]:81/x"},
    // An "@" escaped in the original password stays part of the password.
    {"http://us%2Der:p%40ss%40h%2Ecom/x", "http://us-er:p%40ss@h.com/x"},
    {"http://h%2Ecom:8080/p%40q", "http://h.com:8080/p%40q"},
    // Characters that never stand in a host keep their escapes: no such host.
    {"http://h%7Bx%7D/", ""},
    {"http://%5B::1%5D%23x/", ""},
    {"http://[::1/x", ""},
    {"http://[zz]/", ""},
    // Bytes of another code page in the host: refused before any look-up.
    {"http://\xC7\xD1\xB1\xDB/x", ""},
    {"http://h/a?b#c", "http://h/a?b"},
    {"http://[::1]/", "http://[::1]/"},
    {"http://h:65535/", "http://h:65535/"},
    // No host: libcurl would take the path's first segment for one.
    {"http:///good.com/x", ""},
    {"http://user@/good.com/x", ""},
    {"http://:80/x", ""},
    {"http://%40/x", ""},
    // Decoded once: a "%" that starts no escape never joins what is decoded
    // after it into a new escape that a later reading would decode again.
    {"http://%%333", ""},
    {"http://h/%%333", "http://h/%%333"},
    {"http://h/%3%33", "http://h/%3%33"},
    {"http://h/%%41%42", "http://h/%%41B"},
    {"http://h/%%2E", "http://h/%."},
}};

TEST(PrepareRequestURL, WritesTheNormalForm) {
  for (const Case &c : Cases)
    EXPECT_EQ(PrepareRequestURL(c.url), c.request) << "URL: " << c.url;
}

TEST(NormalizeHttpURL, WritesWhatLibcurlWrites) {
  for (const Case &c : Cases) {
    const std::string candidate = PrepareRequestCandidate(c.url);
    EXPECT_EQ(candidate.empty() ? std::string() : NormalizeHttpURL(candidate), c.request)
        << "URL: " << c.url;
  }
}

TEST(ResolveLocation, FollowsTheLocationFromTheURLItCameFrom) {
  struct LocationCase {
    const char *base;
    const char *location;
    const char *target;
  };
  static const std::array<LocationCase, 8> cases{{
      {"http://h/a/b", "http://o/x", "http://o/x"},
      {"http://h/a/b", "https://o", "https://o"},
      {"https://h/a/b", "//o/x", "https://o/x"},
      {"http://h:81/a/b?q", "/x", "http://h:81/x"},
      {"http://h/a/b?q=/y/z", "c", "http://h/a/c"},
      {"http://h", "c", "http://h/c"},
      {"http://h/", "c?d", "http://h/c?d"},
      // "://" after a path character is part of a relative path.
      {"http://h/a/b", "x?u=http://o/", "http://h/a/x?u=http://o/"},
  }};
  for (const LocationCase &c : cases)
    EXPECT_EQ(ResolveLocation(c.base, c.location), c.target)
        << "base " << c.base << ", location " << c.location;
}

} // namespace
} // namespace mirel
