// Ranged fetches into an open file: the part lands at its offset and nothing
// else changes; a server that ignores ranges sends the whole file; a partial
// answer of another part, or a longer one, is refused.
#include "platform/URLDownloadToFile.h"

#include "StopRecorder.h"
#include "httpservers.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace mirel {
namespace {

// The same bytes as the fault server's bodies.
std::string bodyOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>(i % 251);
  return s;
}

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RangeFetch, PartsLandAtTheirOffsetAndNothingElseChanges) {
  constexpr size_t Size = 100000;
  const std::string content = bodyOf(Size);
  test::Sandbox served;
  { std::ofstream(served.file("setup.bin"), std::ios::binary) << content; }
  test::NginxServer honours(served.path().string());
  test::NginxOptions noRanges;
  noRanges.serverLines = "    max_ranges 0;\n";
  test::NginxServer ignores(served.path().string(), noRanges);
  test::FaultServer faults;
  const std::string before(Size, 'x');

  struct Case {
    const char *what;
    std::string url;
    uint64_t first, length;
    bool succeeds;
    bool wholeBody;
    std::string expected; // the file afterwards
    const char *errorHas;
  };
  const std::string part =
      before.substr(0, 30000) + content.substr(30000, 20000) + before.substr(50000);
  const std::array<Case, 5> cases{{
      {"a server that honours the range", honours.url("setup.bin"), 30000, 20000, true, false, part,
       ""},
      {"a server that ignores ranges sends it all", ignores.url("setup.bin"), 30000, 20000, true,
       true, content, ""},
      {"a part that starts elsewhere", faults.url("rangeshifted/100000"), 30000, 20000, false,
       false, before, "another part"},
      {"a part longer than asked", faults.url("rangelong/100000"), 30000, 20000, false, false,
       before, "larger than 20000"},
      {"a range past the end", honours.url("setup.bin"), 200000, 10, false, false, before, "416"},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const std::string path = box.file("setup.bin");
    { std::ofstream(path, std::ios::binary) << before; }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    URLByteRange range{c.first, c.length, false};
    URLDownloadLimits limits;
    limits.MaxBytes = Size;
    StopRecorder rec;
    const int32_t code = URLDownloadRangeToFd(c.url, fd, range, &rec, limits);
    ::close(fd);
    EXPECT_EQ(code == S_OK, c.succeeds) << rec.error;
    EXPECT_EQ(rec.code, code);
    EXPECT_EQ(range.WholeBody, c.wholeBody);
    EXPECT_NE(rec.error.find(c.errorHas), std::string::npos) << rec.error;
    const std::string after = readAll(path);
    ASSERT_EQ(after.size(), c.expected.size());
    EXPECT_TRUE(after == c.expected);
  }
}

} // namespace
} // namespace mirel
