#include "net/URLHelpers.h"

#include "httpservers.h"
#include "platform/MessagePump.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {
namespace {

namespace fs = std::filesystem;

class FetchURLToFileTest : public ::testing::Test {
protected:
  FetchURLToFileTest() {
    root_.write("mirelS.setup.exe.torrent", "d8:announce3:urle");
    root_.write("with space-(1).bin", "spaced");
    root_.write("\xC7\xD1\xB1\xDB.bin", "korean");
  }
  test::Sandbox root_;
  test::NginxServer nginx_{root_.path().string()};
  test::Sandbox work_;
};

TEST_F(FetchURLToFileTest, EscapedURLsReachTheSameFile) {
  const std::string port = std::to_string(nginx_.port());
  const std::array<std::string, 4> urls{
      nginx_.url("mirelS.setup.exe.torrent"),
      "http://127%2E0%2E0%2E1:" + port + "/mirelS%2Esetup%2Eexe%2Etorrent",
      nginx_.url("with space-(1).bin"),
      nginx_.url("\xC7\xD1\xB1\xDB.bin"),
  };
  const std::array<std::string, 4> bodies{"d8:announce3:urle", "d8:announce3:urle", "spaced",
                                          "korean"};
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string target = work_.file("fetched");
    EXPECT_EQ(FetchURLToFile(urls[i], target), 0) << urls[i];
    EXPECT_EQ(test::readFile(target), bodies[i]) << urls[i];
  }
}

// No local cache is kept, so nothing is purged: instead every fetch of the
// run's files, by path or into a held folder, asks the caches on the way to
// revalidate. The fault server answers with the request's own headers.
TEST_F(FetchURLToFileTest, FetchesAskCachesToRevalidate) {
  const test::FaultServer faults;
  const std::string byPath = work_.file("by path");
  ASSERT_EQ(FetchURLToFile(faults.url("headers"), byPath), 0);
  const int dir = open(work_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const int32_t code = FetchURLToFileAt(faults.url("headers"), dir, "in folder", nullptr);
  close(dir);
  ASSERT_EQ(code, 0);
  for (const std::string &request :
       {test::readFile(byPath), test::readFile(work_.file("in folder"))}) {
    EXPECT_NE(request.find("Cache-Control: no-cache"), std::string::npos) << request;
    EXPECT_NE(request.find("Pragma: no-cache"), std::string::npos) << request;
  }
}

TEST_F(FetchURLToFileTest, AReadOnlyFileIsReplaced) {
  const std::string target = work_.write("mirelS.setup.exe.torrent", "old contents, longer");
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  EXPECT_EQ(FetchURLToFile(nginx_.url("mirelS.setup.exe.torrent"), target), 0);
  EXPECT_EQ(test::readFile(target), "d8:announce3:urle");
}

TEST_F(FetchURLToFileTest, FailuresAreNonzeroAndLeaveNoFile) {
  const std::array<std::string, 6> urls{
      nginx_.url("missing.torrent"),
      "",
      nginx_.url("a\\b\\mirelS.setup.exe.torrent"),
      "file://" + root_.file("mirelS.setup.exe.torrent"),
      "http://127.0.0.1:" + std::to_string(nginx_.port() == 1 ? 2 : 1) + "/x",
      "http://\xC7\xD1\xB1\xDB/x",
  };
  for (const auto &url : urls) {
    const std::string target = work_.write("stale.torrent", "left from an earlier run");
    EXPECT_NE(FetchURLToFile(url, target), 0) << url;
    EXPECT_FALSE(fs::exists(target)) << url;
  }
}

// The one-shot fetch escapes "[", "]" and "@" with everything else; an IPv6
// base URL still reaches the server, into a folder by its descriptor.
TEST_F(FetchURLToFileTest, IPv6BaseURLReachesTheServer) {
  test::NginxOptions options;
  options.ipv6 = true;
  test::NginxServer nginx6(root_.path().string(), options);
  const int folder = ::open(work_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string name = "mirelS.setup.exe.torrent";
  work_.write(name, "stale");
  EXPECT_EQ(FetchURLToFileAt(nginx6.url(name), folder, name), 0) << nginx6.url(name);
  EXPECT_EQ(test::readFile(work_.file(name)), "d8:announce3:urle");
  // A failed fetch leaves nothing under the name, not even the old file.
  EXPECT_NE(FetchURLToFileAt(nginx6.url("missing.torrent"), folder, name), 0);
  EXPECT_FALSE(fs::exists(work_.file(name)));
  EXPECT_FALSE(fs::exists(work_.file(name + ".part")));
  ::close(folder);
  EXPECT_NE(nginx6.accessLog().find("::1 "), std::string::npos);
}

// A fetch without a display keeps the window's messages pumped and ends
// once the window is closing, leaving no file.
TEST_F(FetchURLToFileTest, PumpingCallbackPumpsAndEndsOnClose) {
  test::FaultServer faults;
  bool closing = false;
  int pumps = 0;
  SetMessagePump([&] {
    if (++pumps == 20)
      closing = true; // as a click on the button would, inside the pump
  });
  TPumpingCallback pump(&closing);
  const std::string target = work_.file("mirelS.setup.exe.torrent");
  const int folder = ::open(work_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(FetchURLToFileAt(faults.url("trickle"), folder, "mirelS.setup.exe.torrent", &pump,
                             SmallFileLimits(1 << 20)),
            E_ABORT);
  ::close(folder);
  SetMessagePump({});
  EXPECT_EQ(pumps, 21); // closing is read before the pump, so one more round
  EXPECT_FALSE(pump.StatusText.empty());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".part"));
}

} // namespace
} // namespace mirel
