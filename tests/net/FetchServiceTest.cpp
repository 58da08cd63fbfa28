// The one fetch service against real servers: each kind of request, and how
// each outcome comes back as a status.
#include "net/FetchService.h"

#include "httpservers.h"
#include "net/URLHelpers.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/MessagePump.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace mirel {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary mode, so the 300000 generated bytes compare exactly without newline
// translation.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Members are built in declaration order. The server serves root_, and folder_ opens work_, so
// each must come after the sandbox it uses. The constructor body then writes the served files
// before any test fetches them.
class FetchServiceTest : public ::testing::Test {
protected:
  FetchServiceTest() {
    // The byte pattern repeats every 253 bytes, not a power of two, so bytes written at a wrong
    // offset differ. For example, byte 100000 is 3100000 % 253 = 244.
    data_.resize(300000);
    for (size_t i = 0; i < data_.size(); ++i)
      data_[i] = static_cast<char>(i * 31 % 253);
    root_.write("setup.bin", data_);
    root_.write("a.b-c_d.txt", "escaped");
  }
  // This is the descriptor of the work folder that every IntoFolder request writes into.
  int folder() const { return folder_.Fd; }

  std::string data_;
  test::Sandbox root_;
  test::NginxServer nginx_{root_.path().string()};
  test::Sandbox work_;
  FileHandle folder_{OpenFolder(work_.path().string())};
  TFetchService service_;
};

TEST_F(FetchServiceTest, AWholeFileIntoAFolder) {
  // A shorter older copy sits under the target name; the full-content comparison below shows it
  // was replaced, not appended to or kept.
  work_.write("setup.bin", "an older copy");
  std::vector<uint64_t> seen;
  TFetchRequest request = TFetchRequest::IntoFolder(nginx_.url("setup.bin"), folder(), "setup.bin");
  // The second argument, whether the whole body is coming, is ignored here; only the running byte
  // counts are recorded.
  request.OnBytes = [&](uint64_t bytes, bool) { seen.push_back(bytes); };
  const TFetchResult result = service_.Fetch(request);
  EXPECT_EQ(result.Status, TFetchStatus::Done);
  EXPECT_TRUE(result.Ok());
  EXPECT_TRUE(result.Error.empty());
  EXPECT_EQ(result.Bytes, data_.size());
  ASSERT_FALSE(seen.empty());
  // The last reported count must equal the full body size, so progress ends at 300000.
  EXPECT_EQ(seen.back(), data_.size());
  EXPECT_EQ(ReadFile(work_.file("setup.bin")), data_);
  // No partial file named with a .part suffix is left next to the result.
  EXPECT_FALSE(fs::exists(work_.file("setup.bin.part")));
}

TEST_F(FetchServiceTest, ARangeIntoAnOpenFileAtItsOffset) {
  // The target is an open, empty file created read-write with mode 0600; the request writes
  // through its descriptor, not by name.
  const FileHandle file(OpenFileAt(folder(), "part.bin", OpenRead | OpenWrite | OpenCreate, 0600));
  ASSERT_GE(file.Fd, 0);
  URLDownloadLimits limits;
  limits.MaxBytes = data_.size();
  // The range starts at offset 100000 and is 5000 bytes long. MaxBytes is the full size, so the
  // limit never cuts the body.
  TFetchRequest request =
      TFetchRequest::IntoFile(nginx_.url("setup.bin"), file.Fd, {100000, 5000, false}, limits);
  const TFetchResult result = service_.Fetch(request);
  EXPECT_EQ(result.Status, TFetchStatus::Done);
  EXPECT_FALSE(result.WholeBody);
  EXPECT_EQ(result.Bytes, 5000u);
  const std::string written = ReadFile(work_.file("part.bin"));
  // The file size is offset plus length, 100000 + 5000 = 105000. The bytes before the offset are
  // not checked.
  ASSERT_EQ(written.size(), 105000u);
  EXPECT_EQ(written.substr(100000), data_.substr(100000, 5000));
}

// A server that ignores the range sends the whole body, written from 0, and
// says so before the first count.
TEST_F(FetchServiceTest, AServerThatIgnoresTheRange) {
  // Its "ok/3000" path answers with a 3000-byte body whatever range was asked for.
  test::FaultServer faults;
  const FileHandle file(OpenFileAt(folder(), "whole.bin", OpenRead | OpenWrite | OpenCreate, 0600));
  URLDownloadLimits limits;
  // 4000 is above the 3000-byte body, so the unexpected whole body is still accepted.
  limits.MaxBytes = 4000;
  TFetchRequest request =
      TFetchRequest::IntoFile(faults.url("ok/3000"), file.Fd, {1000, 500, false}, limits);
  bool wholeSeen = false;
  request.OnBytes = [&](uint64_t bytes, bool whole) {
    // This latches true once any call reports the whole body with a nonzero count.
    wholeSeen = wholeSeen || (whole && bytes > 0);
  };
  const TFetchResult result = service_.Fetch(request);
  EXPECT_EQ(result.Status, TFetchStatus::Done);
  EXPECT_TRUE(result.WholeBody);
  EXPECT_TRUE(wholeSeen);
  EXPECT_EQ(result.Bytes, 3000u);
  // The size is 3000, not 1000 + 3000, which shows the whole body was written from offset 0 rather
  // than at the range offset.
  EXPECT_EQ(ReadFile(work_.file("whole.bin")).size(), 3000u);
}

TEST_F(FetchServiceTest, EachOutcomeHasItsStatus) {
  test::FaultServer faults;
  // Case keeps a pointer to this flag, and nullptr stands for no closing flag at all; only the
  // last case points here, so that fetch is aborted.
  const bool closing = true;
  struct Case {
    const char *name;
    std::string url;
    uint64_t maxBytes;
    bool escape;
    const bool *closing;
    TFetchStatus status;
    const char *error; // a part of the error text
  };
  // Each case gives a URL and byte limit with the status and error fragment expected. A MaxBytes
  // of 0 is used for every case except the size-limit one.
  const std::array<Case, 8> cases{{
      {"found", nginx_.url("setup.bin"), 0, false, nullptr, TFetchStatus::Done, ""},
      {"escaped the way the metainfo's fetch escapes it", nginx_.url("a.b-c_d.txt"), 0, true,
       nullptr, TFetchStatus::Done, ""},
      {"not found", nginx_.url("missing.bin"), 0, false, nullptr, TFetchStatus::NotFound,
       "HTTP status 404"},
      {"another HTTP error", faults.url("status/503"), 0, false, nullptr, TFetchStatus::Failed,
       "HTTP status 503"},
      {"too large", nginx_.url("setup.bin"), 1000, false, nullptr, TFetchStatus::Failed,
       "larger than 1000"},
      {"another scheme", "ftp://127.0.0.1/setup.bin", 0, false, nullptr, TFetchStatus::BadURL,
       "refused"},
      {"a redirect to another scheme", faults.url("tofile"), 0, false, nullptr,
       TFetchStatus::Refused, ""},
      {"the window closes", nginx_.url("setup.bin"), 0, false, &closing, TFetchStatus::Aborted, ""},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    URLDownloadLimits limits;
    limits.MaxBytes = c.maxBytes;
    TFetchRequest request = TFetchRequest::IntoFolder(c.url, folder(), "out.bin", limits);
    request.Escape = c.escape;
    request.Closing = c.closing;
    const TFetchResult result = service_.Fetch(request);
    EXPECT_EQ(result.Status, c.status) << result.Error;
    // find("") returns 0, so an empty expected fragment accepts any error text, including none.
    EXPECT_NE(result.Error.find(c.error), std::string::npos) << result.Error;
    EXPECT_EQ(result.Ok(), c.status == TFetchStatus::Done);
    // out.bin exists only after Done; every other status must leave no file under the name.
    EXPECT_EQ(fs::exists(work_.file("out.bin")), c.status == TFetchStatus::Done);
  }
}

// The one-shot fetch of the metainfo: its URL is escaped first (EscapeURL),
// and every escaped form still reaches the file.
class FetchServiceOneShotTest : public FetchServiceTest {
protected:
  FetchServiceOneShotTest() {
    // The body is a minimal bencoded dictionary; the tests compare it byte for byte after each
    // fetch.
    root_.write("mirelS.setup.exe.torrent", "d8:announce3:urle");
    root_.write("with space-(1).bin", "spaced");
    // A file name made of non-ASCII bytes, to check that escaping such a path still finds it.
    root_.write("\xC7\xD1\xB1\xDB.bin", "korean");
  }
  // The metainfo's fetch: the URL escaped, into name in the work folder.
  TFetchResult fetch(const std::string &url, const std::string &name,
                     const URLDownloadLimits &limits = {}, const bool *closing = nullptr) {
    // The request is built exactly like the fixture's progress requests; only Escape and Closing
    // differ.
    TFetchRequest request = TFetchRequest::IntoFolder(url, folder(), name, limits);
    request.Escape = true;
    request.Closing = closing;
    return service_.Fetch(request);
  }
};

TEST_F(FetchServiceOneShotTest, EscapedURLsReachTheSameFile) {
  // The port is needed to spell the hand-escaped URL below, whose host and path have every dot
  // written as %2E.
  const std::string port = std::to_string(nginx_.port());
  const std::array<std::string, 4> urls{
      nginx_.url("mirelS.setup.exe.torrent"),
      "http://127%2E0%2E0%2E1:" + port + "/mirelS%2Esetup%2Eexe%2Etorrent",
      nginx_.url("with space-(1).bin"),
      nginx_.url("\xC7\xD1\xB1\xDB.bin"),
  };
  // The expected bodies line up by index with urls; the first two URLs name the same file.
  const std::array<std::string, 4> bodies{"d8:announce3:urle", "d8:announce3:urle", "spaced",
                                          "korean"};
  for (size_t i = 0; i < urls.size(); ++i) {
    const TFetchResult result = fetch(urls[i], "fetched");
    EXPECT_TRUE(result.Ok()) << urls[i] << ": " << result.Error;
    EXPECT_EQ(test::readFile(work_.file("fetched")), bodies[i]) << urls[i];
  }
}

// No local cache is kept, so nothing is purged: instead every fetch asks the
// caches on the way to revalidate. The fault server answers with the
// request's own headers.
TEST_F(FetchServiceOneShotTest, FetchesAskCachesToRevalidate) {
  // The "headers" path answers with the request's own headers, so the saved file shows what was
  // sent.
  const test::FaultServer faults;
  for (const bool escaped : {true, false}) {
    TFetchRequest request = TFetchRequest::IntoFolder(faults.url("headers"), folder(), "headers");
    request.Escape = escaped;
    ASSERT_TRUE(service_.Fetch(request).Ok());
    const std::string headers = test::readFile(work_.file("headers"));
    EXPECT_NE(headers.find("Cache-Control: no-cache"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Pragma: no-cache"), std::string::npos) << headers;
  }
}

// Only the one-shot fetch escapes: the progress fetch sends its URL as given.
TEST_F(FetchServiceOneShotTest, OnlyTheOneShotFetchEscapesItsURL) {
  const test::FaultServer faults;
  struct Case {
    bool escape;
    const char *requestLine;
  };
  // With escaping, "=" goes out as %3D; without it, the query is sent as given. The trailing space
  // marks where the request target ends on the request line.
  for (const Case &c : {Case{false, "GET /headers?x=1 "}, Case{true, "GET /headers?x%3D1 "}}) {
    TFetchRequest request =
        TFetchRequest::IntoFolder(faults.url("headers?x=1"), folder(), "headers.txt");
    request.Escape = c.escape;
    ASSERT_TRUE(service_.Fetch(request).Ok());
    EXPECT_NE(test::readFile(work_.file("headers.txt")).find(c.requestLine), std::string::npos)
        << c.requestLine;
  }
}

TEST_F(FetchServiceOneShotTest, AReadOnlyFileIsReplaced) {
  // The old content is longer than the new body, and the file is made read-only before the fetch.
  const std::string target = work_.write("mirelS.setup.exe.torrent", "old contents, longer");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  EXPECT_TRUE(fetch(nginx_.url("mirelS.setup.exe.torrent"), "mirelS.setup.exe.torrent").Ok());
  // An exact match shows the file was fully replaced despite its read-only mode. An in-place
  // overwrite would have left the tail of the longer old text.
  EXPECT_EQ(test::readFile(target), "d8:announce3:urle");
}

TEST_F(FetchServiceOneShotTest, FailuresLeaveNoFile) {
  // Each URL must fail: a missing file, an empty URL, a path with backslashes, the file scheme, a
  // port other than the server's, and a host of non-ASCII bytes.
  const std::array<std::string, 6> urls{
      nginx_.url("missing.torrent"),
      "",
      nginx_.url("a\\b\\mirelS.setup.exe.torrent"),
      "file://" + root_.file("mirelS.setup.exe.torrent"),
      "http://127.0.0.1:" + std::to_string(nginx_.port() == 1 ? 2 : 1) + "/x",
      "http://\xC7\xD1\xB1\xDB/x",
  };
  for (const auto &url : urls) {
    // A stale file is written before each fetch, so every failure must also remove what was
    // already under the name.
    work_.write("stale.torrent", "left from an earlier run");
    const TFetchResult result = fetch(url, "stale.torrent");
    EXPECT_FALSE(result.Ok()) << url;
    EXPECT_FALSE(result.Error.empty()) << url;
    EXPECT_FALSE(fs::exists(work_.file("stale.torrent"))) << url;
    EXPECT_FALSE(fs::exists(work_.file("stale.torrent.part"))) << url;
  }
}

// The one-shot fetch escapes "[", "]" and "@" with everything else; an IPv6
// base URL still reaches the server.
TEST_F(FetchServiceOneShotTest, IPv6BaseURLReachesTheServer) {
  test::NginxOptions options;
  options.ipv6 = true;
  // A second server listening on IPv6, serving the same root.
  test::NginxServer nginx6(root_.path().string(), options);
  const std::string name = "mirelS.setup.exe.torrent";
  work_.write(name, "stale");
  EXPECT_TRUE(fetch(nginx6.url(name), name).Ok()) << nginx6.url(name);
  EXPECT_EQ(test::readFile(work_.file(name)), "d8:announce3:urle");
  // A failed fetch leaves nothing under the name, not even the old file.
  EXPECT_EQ(fetch(nginx6.url("missing.torrent"), name).Status, TFetchStatus::NotFound);
  EXPECT_FALSE(fs::exists(work_.file(name)));
  EXPECT_FALSE(fs::exists(work_.file(name + ".part")));
  // The access log shows the client address ::1, so the request really went over IPv6 loopback.
  EXPECT_NE(nginx6.accessLog().find("::1 "), std::string::npos);
}

// A fetch without a display keeps the window's messages pumped and ends
// once the window is closing, leaving no file.
TEST_F(FetchServiceOneShotTest, AFetchWithoutDisplayPumpsAndEndsOnClose) {
  test::FaultServer faults;
  bool closing = false;
  int pumps = 0;
  // Counting pump calls lets the test set the closing flag from inside the pump, on the 20th call.
  SetMessagePump([&] {
    if (++pumps == 20)
      closing = true; // as a click on the button would, inside the pump
  });
  // SmallFileLimits(1 << 20) allows 1 MiB. The trickling body never ends, so only the closing flag
  // can end this fetch.
  const TFetchResult result =
      fetch(faults.url("trickle"), "mirelS.setup.exe.torrent", SmallFileLimits(1 << 20), &closing);
  // The pump is reset so later tests do not run this lambda, which refers to locals that are about
  // to go out of scope.
  SetMessagePump({});
  EXPECT_EQ(result.Status, TFetchStatus::Aborted);
  EXPECT_EQ(pumps, 21); // closing is read before the pump, so one more round
  EXPECT_FALSE(result.Error.empty());
  EXPECT_FALSE(fs::exists(work_.file("mirelS.setup.exe.torrent")));
  EXPECT_FALSE(fs::exists(work_.file("mirelS.setup.exe.torrent.part")));
}

} // namespace
} // namespace mirel
