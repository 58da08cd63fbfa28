#include "net/ServerConfig.h"

#include "httpservers.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {
namespace {

namespace fs = std::filesystem;

class ServerConfigTest : public ::testing::Test {
protected:
  // The work folder is made by the downloader before the first fetch.
  ServerConfigTest() { fs::create_directory(workFolder()); }
  std::string base() const { return nginx_.url(); }
  std::string workFolder() const { return work_.file("mirelS") + "/"; }
  void publish(const std::string &ini) { root_.write("Download.ini", ini); }

  test::Sandbox root_;
  test::NginxServer nginx_{root_.path().string()};
  test::Sandbox work_;
};

TEST_F(ServerConfigTest, WaitTimeForms) {
  struct Case {
    const char *ini;
    int32_t seconds;
  };
  static const std::array<Case, 9> cases{{
      {"[Connection]\nWaitTime=25\n", 25},
      {"[Connection]\nWaitTime=0x1E\n", 30},
      {"[Connection]\nWaitTime=$1E\n", 30},
      {"[Connection]\nWaitTime=-5\n", -5},
      {"[Connection]\nWaitTime=abc\n", 10},
      {"[Connection]\nWaitTime=\n", 10},
      {"[Download]\nWaitTime=25\n", 10},
      {"[connection]\r\nwaittime=40\r\n", 40},
      {"\x01\x02\xff\xfe[Connection\x00]", 10},
  }};
  for (const auto &c : cases) {
    publish(c.ini);
    EXPECT_EQ(ReadWaitTime(workFolder(), base()), c.seconds) << c.ini;
    EXPECT_TRUE(fs::exists(workFolder() + "Download.ini"));
  }
}

// [TopUp]: none without its keys (today's behaviour); a key that is no
// number or out of range counts as missing.
TEST_F(ServerConfigTest, TopUpKeys) {
  struct Case {
    const char *ini;
    int32_t rate; // -1: no top-up
    int32_t delay;
  };
  static const std::array<Case, 8> cases{{
      {"[Connection]\nWaitTime=5\n", -1, 0},
      {"[TopUp]\nRate=4096\nDelay=20\n", 4096, 20},
      {"[TopUp]\nRate=0\n", 0, 0},
      {"[TopUp]\nDelay=15\n", 0, 15},
      {"[TopUp]\nRate=fast\nDelay=-3\n", -1, 0},
      {"[TopUp]\nRate=2000000\nDelay=30\n", 0, 30},
      {"[topup]\r\nrate=$400\r\n", 1024, 0},
      {"[Network]\nRate=100\n", -1, 0},
  }};
  for (const auto &c : cases) {
    publish(c.ini);
    const TServerConfig config = ReadServerConfig(workFolder(), base(), "mirelS");
    ASSERT_TRUE(config.Fetched) << c.ini;
    ASSERT_EQ(config.TopUp.has_value(), c.rate >= 0) << c.ini;
    if (config.TopUp) {
      EXPECT_EQ(config.TopUp->RateKiB, c.rate) << c.ini;
      EXPECT_EQ(config.TopUp->DelaySeconds, c.delay) << c.ini;
    }
  }
  // A file that could not be fetched asks for no top-up either.
  EXPECT_FALSE(ReadServerConfig(workFolder(), "http://127.0.0.1:1/", "mirelS").TopUp);
}

TEST_F(ServerConfigTest, NetworkKeysTurnFeaturesOff) {
  struct Case {
    const char *ini;
    bool utp, portMapping, holePunch;
  };
  static const std::array<Case, 10> cases{{
      {"[Connection]\nWaitTime=25\n", true, true, true},
      {"[Network]\nuTP=0\n", false, true, true},
      {"[Network]\nPortMapping=0\n", true, false, true},
      {"[Network]\nHolePunch=0\n", true, true, false},
      {"[network]\r\nutp=0\r\nportmapping=0\r\nholepunch=0\r\n", false, false, false},
      {"[Network]\nuTP=1\nPortMapping=1\nHolePunch=1\n", true, true, true},
      // Missing, empty or no number: the feature stays on.
      {"[Network]\nuTP=\nPortMapping=off\nHolePunch=no\n", true, true, true},
      {"[Network]\nuTP=0x0\nPortMapping=$0\nHolePunch=2\n", false, false, true},
      // Only the [Network] section counts.
      {"[Connection]\nuTP=0\nPortMapping=0\n[Download]\nHolePunch=0\n", true, true, true},
      {"\x01\x02\xff\xfe[Network\x00]uTP=0", true, true, true},
  }};
  for (const auto &c : cases) {
    publish(c.ini);
    ASSERT_EQ(ReadWaitTime(workFolder(), base()),
              std::string(c.ini).find("WaitTime=25") != std::string::npos ? 25 : 10);
    const int fd = ::open(workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const TNetworkSettings n = ReadNetworkSettings(fd);
    ::close(fd);
    EXPECT_EQ(n.Utp, c.utp) << c.ini;
    EXPECT_EQ(n.PortMapping, c.portMapping) << c.ini;
    EXPECT_EQ(n.HolePunch, c.holePunch) << c.ini;
  }
}

TEST_F(ServerConfigTest, NetworkKeysWithoutAFetchedFileLeaveEveryFeatureOn) {
  // The fetch failed: the old copy that said otherwise is gone with it.
  work_.write("mirelS/Download.ini", "[Network]\nuTP=0\nPortMapping=0\nHolePunch=0\n");
  EXPECT_EQ(ReadWaitTime(workFolder(), base()), 10);
  const int fd = ::open(workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const TNetworkSettings fetched = ReadNetworkSettings(fd);
  ::close(fd);
  const TNetworkSettings none = ReadNetworkSettings(-1);
  for (const TNetworkSettings &n : {fetched, none}) {
    EXPECT_TRUE(n.Utp);
    EXPECT_TRUE(n.PortMapping);
    EXPECT_TRUE(n.HolePunch);
  }
}

TEST_F(ServerConfigTest, WaitTimeWhenTheFileCannotBeFetched) {
  // Missing on the server: 10, and the old copy is gone.
  work_.write("mirelS/Download.ini", "[Connection]\nWaitTime=99\n");
  EXPECT_EQ(ReadWaitTime(workFolder(), base()), 10);
  EXPECT_FALSE(fs::exists(workFolder() + "Download.ini"));

  // A server that never answers: 10 after the connect time-out.
  test::BlackholeListener blackhole;
  TFetchContext context;
  context.Limits.ConnectTimeoutMs = 300;
  EXPECT_EQ(ReadWaitTime(workFolder(), blackhole.url(), context), 10);

  // A window that is closing aborts the fetch.
  publish("[Connection]\nWaitTime=25\n");
  bool closing = true;
  context = {};
  context.Closing = &closing;
  EXPECT_EQ(ReadWaitTime(workFolder(), base(), context), 10);
}

TEST_F(ServerConfigTest, AMissingWorkFolderIsAFailedFetchNotMade) {
  // The work folder is the caller's to make (private); here nothing is made.
  publish("[Connection]\nWaitTime=25\n");
  const std::string missing = work_.file("missing") + "/";
  EXPECT_EQ(ReadWaitTime(missing, base()), 10);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadWaitTime(workFolder(), base()), 25);
}

TEST_F(ServerConfigTest, DownloadURL) {
  struct Case {
    const char *ini;
    const char *url;
  };
  static const std::array<Case, 6> cases{{
      {"[Download]\nmirelS=http://mirror/setup.exe\n", "http://mirror/setup.exe"},
      {"[Download]\nMirels=http://a/b c.exe\n", "http://a/b c.exe"},
      {"[DOWNLOAD]\nMIRELS=x\n", "x"},
      {"[Download]\nother=http://other\n", ""},
      {"[Connection]\nWaitTime=5\n", ""},
      {"no sections at all\nmirelS=y\n", ""},
  }};
  fs::create_directory(workFolder());
  for (const auto &c : cases) {
    publish(c.ini);
    EXPECT_EQ(ReadDownloadURL(workFolder(), base(), "mirelS", "Setup.exe"), c.url) << c.ini;
  }
}

TEST_F(ServerConfigTest, DownloadURLFallsBackWhenTheFileCannotBeFetched) {
  fs::create_directory(workFolder());
  EXPECT_EQ(ReadDownloadURL(workFolder(), base(), "mirelS", "Setup.exe"), base() + "Setup.exe");
  const std::string closed = "http://127.0.0.1:1/";
  EXPECT_EQ(ReadDownloadURL(workFolder(), closed, "mirelS", "Setup.exe"), closed + "Setup.exe");
  // The name is one path segment: "#", "?", "%" and spaces neither end the
  // path nor start an escape.
  EXPECT_EQ(ReadDownloadURL(workFolder(), closed, "mirelS", "a #?%b.exe"),
            closed + "a%20%23%3F%25b.exe");
}

TEST(SetupFilePathSegment, OnlyUnreservedCharactersStay) {
  const std::array<std::pair<std::string, std::string>, 6> cases{{
      {"Setup-1.2_b~c.exe", "Setup-1.2_b~c.exe"},
      {"a b", "a%20b"},
      {"#?%&=+/;@:", "%23%3F%25%26%3D%2B%2F%3B%40%3A"},
      {"\xEB\xAF\xB8\xEB\xA0\x90.exe", "%EB%AF%B8%EB%A0%90.exe"},
      {"%41", "%2541"},
      {"", ""},
  }};
  for (const auto &[name, segment] : cases)
    EXPECT_EQ(SetupFilePathSegment(name), segment) << name;
}

TEST_F(ServerConfigTest, AReadOnlyCopyLeftBehindIsReplaced) {
  const std::string old = work_.write("mirelS/Download.ini", "[Connection]\nWaitTime=99\n");
  ASSERT_EQ(chmod(old.c_str(), 0444), 0);
  publish("[Connection]\nWaitTime=25\n[Download]\nmirelS=http://new/s.exe\n");
  EXPECT_EQ(ReadWaitTime(workFolder(), base()), 25);
  ASSERT_EQ(chmod(old.c_str(), 0444), 0);
  EXPECT_EQ(ReadDownloadURL(workFolder(), base(), "mirelS", "S.exe"), "http://new/s.exe");
}

// Download.ini from servers that never end it: an endless body stops at
// 64 KiB, a file over 64 KiB is no configuration, and in both cases the
// defaults hold and no file is left.
TEST_F(ServerConfigTest, OversizedFilesGiveTheDefaultsAndLeaveNoFile) {
  test::FaultServer faults;
  const std::string endless = faults.url("endless/Download.ini/");
  root_.write("big/Download.ini", "[Connection]\nWaitTime=25\n" + std::string(64 * 1024, ';'));
  root_.write("limit/Download.ini",
              "[Connection]\nWaitTime=25\n" + std::string(64 * 1024 - 25, ';'));
  struct Case {
    std::string base;
    int32_t wait;
  };
  const std::array<Case, 3> cases{{{endless, 10}, {base() + "big/", 10}, {base() + "limit/", 25}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(ReadWaitTime(workFolder(), c.base), c.wait);
    EXPECT_EQ(fs::exists(workFolder() + "Download.ini"), c.wait == 25);
    EXPECT_FALSE(fs::exists(workFolder() + "Download.ini.part"));
  }
  EXPECT_EQ(ReadDownloadURL(workFolder(), endless, "mirelS", "S.exe"), endless + "S.exe");
  EXPECT_FALSE(fs::exists(workFolder() + "Download.ini"));
}

// The file is fetched into the folder the descriptor names, whatever the
// path says.
TEST_F(ServerConfigTest, TheFolderDescriptorDecidesWhereTheFileGoes) {
  publish("[Connection]\nWaitTime=25\n");
  const int folder = ::open(workFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  TFetchContext context;
  context.FolderFd = folder;
  EXPECT_EQ(ReadWaitTime(work_.file("elsewhere") + "/", base(), context), 25);
  ::close(folder);
  EXPECT_TRUE(fs::exists(workFolder() + "Download.ini"));
  EXPECT_FALSE(fs::exists(work_.file("elsewhere")));
}

// A server that trickles two bytes a second never ends the body: the fetch
// ends at its 60 s deadline, and the default holds.
TEST_F(ServerConfigTest, ATricklingServerEndsAtTheDeadline) {
  test::FaultServer faults;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadWaitTime(workFolder(), faults.url("trickle/Download.ini/")), 10);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(59));
  EXPECT_LT(took, std::chrono::seconds(75));
  EXPECT_FALSE(fs::exists(workFolder() + "Download.ini"));
  EXPECT_FALSE(fs::exists(workFolder() + "Download.ini.part"));
}

} // namespace
} // namespace mirel
