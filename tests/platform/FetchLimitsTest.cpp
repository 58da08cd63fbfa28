// Fetches against hostile and broken servers on loopback: deadlines, body
// limits, fetches into a folder under a temporary name, https downgrades,
// IPv6 literal hosts.
#include "platform/URLDownloadToFile.h"

#include "StopRecorder.h"
#include "httpservers.h"
#include "sandbox.h"
#include "scopedenv.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace mirel {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The folder's descriptor, closed at the end of the test.
struct FolderFd {
  explicit FolderFd(const std::string &path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd;
};

using test::ScopedEnv;

class FetchLimitsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { faults_ = new test::FaultServer(); }
  static void TearDownTestSuite() {
    delete faults_;
    faults_ = nullptr;
  }
  static test::FaultServer *faults_;
  test::Sandbox sandbox_;
};
test::FaultServer *FetchLimitsTest::faults_ = nullptr;

// Each case once into a path and once into a folder by descriptor: the
// failure comes in time, and no file is left under either name.
TEST_F(FetchLimitsTest, DeadlinesAndBodyLimitsEndHostileFetches) {
  struct Case {
    const char *what;
    const char *path;
    long totalTimeoutMs;
    uint64_t maxBytes;
    bool succeeds;
    const char *errorHas;
  };
  static const std::array<Case, 7> cases{{
      {"a body that trickles, past its deadline", "trickle", 1500, 0, false, "timed out"},
      {"a server that never answers, past its deadline", "hang", 1500, 0, false, "timed out"},
      {"an endless body without length", "endless", 0, 64 * 1024, false, "larger than 65536"},
      {"an endless body with a huge announced length", "endlesslength", 0, 32 << 20, false,
       "larger than 33554432"},
      {"a body one byte over the limit", "nolength/65537", 0, 65536, false, "larger than 65536"},
      {"a body of exactly the limit", "ok/65536", 0, 65536, true, ""},
      {"a body under its deadline", "ok/1000", 5000, 0, true, ""},
  }};
  const FolderFd folder(sandbox_.path().string());
  ASSERT_GE(folder.fd, 0);
  for (const Case &c : cases) {
    for (const bool intoFolder : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (intoFolder ? ", into a folder" : ", into a path"));
      URLDownloadLimits limits;
      limits.TotalTimeoutMs = c.totalTimeoutMs;
      limits.MaxBytes = c.maxBytes;
      StopRecorder rec;
      const std::string file = sandbox_.file("out.bin");
      const auto start = Clock::now();
      const int32_t rc =
          intoFolder ? URLDownloadToFileAt(faults_->url(c.path), folder.fd, "out.bin", &rec, limits)
                     : URLDownloadToFile(faults_->url(c.path), file, &rec, limits);
      const auto took = Clock::now() - start;
      EXPECT_LT(took, 20s);
      if (c.succeeds) {
        EXPECT_EQ(rc, S_OK) << rec.error;
        EXPECT_TRUE(fs::exists(file));
        fs::remove(file);
      } else {
        EXPECT_NE(rc, S_OK);
        EXPECT_EQ(rec.code, rc);
        EXPECT_NE(rec.error.find(c.errorHas), std::string::npos) << rec.error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
      }
      if (c.maxBytes > 0) {
        EXPECT_LE(rec.lastReceived, c.maxBytes);
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox_.file("out.bin.part"))));
    }
  }
}

// Into a folder: the old file stays until the new one has arrived whole; a
// partial file of an earlier fetch is replaced, and a link planted under the
// temporary name is never followed.
TEST_F(FetchLimitsTest, FolderFetchRenamesOnlyAWholeBody) {
  const FolderFd folder(sandbox_.path().string());
  ASSERT_GE(folder.fd, 0);
  const std::string target = sandbox_.file("Download.ini");
  const std::string partial = sandbox_.file("Download.ini.part");
  const std::string outside = sandbox_.file("outside.txt");
  std::ofstream(target) << "old";
  std::ofstream(outside) << "outside";

  // A failed fetch: the old file is untouched, nothing partial stays.
  StopRecorder failed;
  EXPECT_NE(URLDownloadToFileAt(faults_->url("drop"), folder.fd, "Download.ini", &failed), S_OK);
  EXPECT_EQ(test::readFile(target), "old");
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));

  // A link under the temporary name, as a killed run or someone else left it.
  fs::create_symlink(outside, partial);
  StopRecorder ok;
  ASSERT_EQ(URLDownloadToFileAt(faults_->url("ok/5000"), folder.fd, "Download.ini", &ok), S_OK)
      << ok.error;
  EXPECT_EQ(fs::file_size(target), 5000u);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
  EXPECT_EQ(test::readFile(outside), "outside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));

  // A name with a folder in it is refused before anything is written.
  StopRecorder refused;
  EXPECT_EQ(URLDownloadToFileAt(faults_->url("ok/10"), folder.fd, "sub/x", &refused),
            INET_E_CANNOT_WRITE_FILE);
}

// nginx on [::1]: the literal host reaches the server, also when the URL
// was escaped the way the one-shot fetch escapes it.
TEST_F(FetchLimitsTest, IPv6LiteralHostsReachTheServer) {
  const std::string root = sandbox_.file("root");
  fs::create_directories(root);
  std::ofstream(root + "/mirelS.setup.exe.torrent") << "d4:infode";
  test::NginxOptions options;
  options.ipv6 = true;
  test::NginxServer nginx(root, options);
  const std::string plain = nginx.url("mirelS.setup.exe.torrent");
  ASSERT_EQ(plain.rfind("http://[::1]:", 0), 0u) << plain;
  const std::string port = std::to_string(nginx.port());
  for (const std::string &url :
       {plain, "http://%5B::1%5D:" + port + "/mirelS%2Esetup%2Eexe%2Etorrent",
        "http://user%40x@%5B::1%5D:" + port + "/mirelS.setup.exe.torrent"}) {
    SCOPED_TRACE(url);
    StopRecorder rec;
    const std::string file = sandbox_.file("t.torrent");
    ASSERT_EQ(URLDownloadToFile(url, file, &rec), S_OK) << rec.error;
    EXPECT_EQ(test::readFile(file), "d4:infode");
  }
  EXPECT_NE(nginx.accessLog().find("::1 "), std::string::npos) << nginx.accessLog();
}

// https with a certificate the test made, trusted through the CA file
// variable: a redirect from https to http fails and leaves no file; http to
// https is followed.
TEST_F(FetchLimitsTest, HttpsNeverRedirectsDownToHttp) {
  const std::string root = sandbox_.file("root");
  fs::create_directories(root);
  std::ofstream(root + "/Download.ini") << "[Connection]\nWaitTime=25\n";
  test::TestCertificate certificate(sandbox_.path().string());
  test::NginxServer plain(root);
  test::NginxOptions tlsOptions;
  tlsOptions.tlsCertificate = certificate.certificate();
  tlsOptions.tlsKey = certificate.key();
  tlsOptions.serverLines = "    location = /down { return 302 " + plain.url("Download.ini") +
                           "; }\n"
                           "    location = /twice { return 302 /down; }\n";
  test::NginxServer tls(root, tlsOptions);
  ASSERT_EQ(tls.url().rfind("https://127.0.0.1:", 0), 0u);
  test::NginxOptions upOptions;
  upOptions.serverLines = "    location = /up { return 302 " + tls.url("Download.ini") + "; }\n";
  test::NginxServer up(root, upOptions);

  const std::string file = sandbox_.file("Download.ini");
  {
    // Without the test's CA the certificate is not trusted.
    StopRecorder rec;
    EXPECT_NE(URLDownloadToFile(tls.url("Download.ini"), file, &rec), S_OK);
    EXPECT_FALSE(fs::exists(file));
  }
  ScopedEnv ca(CAFileVariable, certificate.certificate().c_str());
  struct Case {
    std::string url;
    int32_t code;
  };
  const std::array<Case, 4> cases{{
      {tls.url("Download.ini"), S_OK},
      {up.url("up"), S_OK},
      {tls.url("down"), INET_E_REDIRECT_FAILED},
      {tls.url("twice"), INET_E_REDIRECT_FAILED},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    StopRecorder rec;
    EXPECT_EQ(URLDownloadToFile(c.url, file, &rec), c.code) << rec.error;
    if (c.code == S_OK) {
      EXPECT_EQ(test::readFile(file), "[Connection]\nWaitTime=25\n");
    } else {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_NE(rec.error.find("redirect from https"), std::string::npos) << rec.error;
    }
    fs::remove(file);
  }
  // The plain server never handed out the file to a fetch that began on https.
  EXPECT_EQ(plain.accessLog().find("GET /Download.ini"), std::string::npos) << plain.accessLog();
}

} // namespace
} // namespace mirel
