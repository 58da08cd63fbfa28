// The one fetch service against real servers: each kind of request, and how
// each outcome comes back as a status.
#include "net/FetchService.h"

#include "httpservers.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace mirel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class FetchServiceTest : public ::testing::Test {
protected:
  FetchServiceTest() {
    data_.resize(300000);
    for (size_t i = 0; i < data_.size(); ++i)
      data_[i] = static_cast<char>(i * 31 % 253);
    root_.write("setup.bin", data_);
    root_.write("a.b-c_d.txt", "escaped");
  }
  int folder() const { return folder_.Fd; }

  std::string data_;
  test::Sandbox root_;
  test::NginxServer nginx_{root_.path().string()};
  test::Sandbox work_;
  FileHandle folder_{OpenFolder(work_.path().string())};
  TFetchService service_;
};

TEST_F(FetchServiceTest, AWholeFileIntoAFolder) {
  work_.write("setup.bin", "an older copy");
  std::vector<uint64_t> seen;
  TFetchRequest request = TFetchRequest::IntoFolder(nginx_.url("setup.bin"), folder(), "setup.bin");
  request.OnBytes = [&](uint64_t bytes, bool) { seen.push_back(bytes); };
  const TFetchResult result = service_.Fetch(request);
  EXPECT_EQ(result.Status, TFetchStatus::Done);
  EXPECT_TRUE(result.Ok());
  EXPECT_TRUE(result.Error.empty());
  EXPECT_EQ(result.Bytes, data_.size());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), data_.size());
  EXPECT_EQ(ReadFile(work_.file("setup.bin")), data_);
  EXPECT_FALSE(fs::exists(work_.file("setup.bin.part")));
}

TEST_F(FetchServiceTest, ARangeIntoAnOpenFileAtItsOffset) {
  const FileHandle file(OpenFileAt(folder(), "part.bin", OpenRead | OpenWrite | OpenCreate, 0600));
  ASSERT_GE(file.Fd, 0);
  URLDownloadLimits limits;
  limits.MaxBytes = data_.size();
  TFetchRequest request =
      TFetchRequest::IntoFile(nginx_.url("setup.bin"), file.Fd, {100000, 5000, false}, limits);
  const TFetchResult result = service_.Fetch(request);
  EXPECT_EQ(result.Status, TFetchStatus::Done);
  EXPECT_FALSE(result.WholeBody);
  EXPECT_EQ(result.Bytes, 5000u);
  const std::string written = ReadFile(work_.file("part.bin"));
  ASSERT_EQ(written.size(), 105000u);
  EXPECT_EQ(written.substr(100000), data_.substr(100000, 5000));
}

// A server that ignores the range sends the whole body, written from 0, and
// says so before the first count.
TEST_F(FetchServiceTest, AServerThatIgnoresTheRange) {
  test::FaultServer faults;
  const FileHandle file(OpenFileAt(folder(), "whole.bin", OpenRead | OpenWrite | OpenCreate, 0600));
  URLDownloadLimits limits;
  limits.MaxBytes = 4000;
  TFetchRequest request =
      TFetchRequest::IntoFile(faults.url("ok/3000"), file.Fd, {1000, 500, false}, limits);
  bool wholeSeen = false;
  request.OnBytes = [&](uint64_t bytes, bool whole) {
    wholeSeen = wholeSeen || (whole && bytes > 0);
  };
  const TFetchResult result = service_.Fetch(request);
  EXPECT_EQ(result.Status, TFetchStatus::Done);
  EXPECT_TRUE(result.WholeBody);
  EXPECT_TRUE(wholeSeen);
  EXPECT_EQ(result.Bytes, 3000u);
  EXPECT_EQ(ReadFile(work_.file("whole.bin")).size(), 3000u);
}

TEST_F(FetchServiceTest, EachOutcomeHasItsStatus) {
  test::FaultServer faults;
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
    EXPECT_NE(result.Error.find(c.error), std::string::npos) << result.Error;
    EXPECT_EQ(result.Ok(), c.status == TFetchStatus::Done);
    EXPECT_EQ(fs::exists(work_.file("out.bin")), c.status == TFetchStatus::Done);
  }
}

} // namespace
} // namespace mirel
