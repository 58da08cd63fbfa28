// mirel-url-download-check: the URL download service on Windows (the shared
// rules over the WinHTTP transport) against a real HTTP server on loopback.
//
//   mirel-url-download-check [GTEST FLAGS] PORT REFUSED_PORT FOLDER
//
// nginx listens on 127.0.0.1:PORT and serves FOLDER\www (data.bin; under
// norange\ the same file with ranges turned off, under slow\ sent at 20 kB a
// second; redirects at moved.bin, toftp.bin and loop.bin), logging each
// request to FOLDER\access.log as "CONNECTION REQUESTS STATUS RANGE URI".
// Nothing listens on REFUSED_PORT. Files are made in FOLDER\out.
#include "platform/URLDownloadToFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <io.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

// After our header: the Windows headers define S_OK and the INET_E_ codes as
// macros of the same values.
#include <windows.h>

#include <wininet.h>

// urlmon.h (through windows.h) names URLDownloadToFileW so.
#undef URLDownloadToFile

namespace {

using namespace mirel;

std::string hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

bool exists(const std::string &path) {
  struct _stat64 info;
  return _stat64(path.c_str(), &info) == 0;
}

// The file's bytes; `missing` when there is no such file.
std::string readFile(const std::string &path, const std::string &missing = "<no file>") {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return missing;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool inUrlCache(const std::string &url) {
  DWORD size = 0;
  GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size);
  return GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Records every notification in order: "s" start, "p" progress, "e" stop.
class Recorder : public mirel::IBindStatusCallback {
public:
  explicit Recorder(int abortAt = -1) : abortAt_(abortAt) {}

  void OnStartBinding() override { events += 's'; }
  bool OnProgress(uint64_t received, uint64_t, const std::string &) override {
    events += 'p';
    counts.push_back(received);
    return abortAt_ < 0 || static_cast<int>(counts.size()) <= abortAt_;
  }
  void OnStopBinding(int32_t result, const std::string &errorText) override {
    events += 'e';
    stopResult = result;
    stopText = errorText;
  }

  // Start, progress..., stop; the counts never go back.
  bool inOrder() const {
    if (events.size() < 2 || events.front() != 's' || events.back() != 'e')
      return false;
    if (events.find_first_not_of('p', 1) != events.size() - 1)
      return false;
    for (size_t i = 1; i < counts.size(); ++i)
      if (counts[i] < counts[i - 1])
        return false;
    return true;
  }

  std::string events;
  std::vector<uint64_t> counts;
  int32_t stopResult = 1;
  std::string stopText;

private:
  int abortAt_;
};

struct Setup {
  std::string origin;  // http://127.0.0.1:PORT/
  std::string refused; // an origin nobody listens on
  std::string folder;
  std::string data; // the served file's bytes
  std::string out() const { return folder + "\\out\\"; }
};

// Filled from the command line before the tests run.
Setup setup;

// Where a case's URL points: "{origin}" and "{refused}" stand for the two
// servers' origins.
std::string urlOf(const std::string &pattern) {
  for (const auto &[key, value] : {std::pair<std::string, std::string>{"{origin}", setup.origin},
                                   {"{refused}", setup.refused}})
    if (pattern.rfind(key, 0) == 0)
      return value + pattern.substr(key.size());
  return pattern;
}

// Any failure: urlmon under Wine reports a refused connection as a failed
// download rather than as a failed connect.
constexpr int32_t kAnyFailure = 1;

URLDownloadLimits maxBytes(uint64_t bytes) {
  URLDownloadLimits limits;
  limits.MaxBytes = bytes;
  return limits;
}

URLDownloadLimits totalTimeout(long ms) {
  URLDownloadLimits limits;
  limits.TotalTimeoutMs = ms;
  return limits;
}

URLDownloadLimits lowSpeed(long bytes, long seconds) {
  URLDownloadLimits limits;
  limits.LowSpeedBytes = bytes;
  limits.LowSpeedSeconds = seconds;
  return limits;
}

// URLDownloadToFile: one row a case.
struct FileCase {
  const char *name;
  const char *what;
  std::string url; // see urlOf
  int32_t expected;
  bool started;  // OnStartBinding is expected
  bool existing; // a file (and a stale temporary one) is there before the fetch
  URLDownloadLimits limits = {};
  int abortAt = -1;         // the progress call that asks to abort
  const char *textHas = ""; // in the error text

  friend void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.what << " (" << c.url << ")";
  }
};

const char *const slow = "{origin}slow/data.bin"; // 20 kB a second

const FileCase fileCases[] = {
    {"WholeFile", "a whole file arrives", "{origin}data.bin", S_OK, true, false},
    {"ReplacesTheFileThere", "a whole file replaces the one there", "{origin}data.bin", S_OK, true,
     true},
    {"EscapedURL", "an escaped URL reaches the same file", "{origin}data%2Ebin", S_OK, true, false},
    {"NotFound",
     "a 404 fails",
     "{origin}missing.bin",
     INET_E_RESOURCE_NOT_FOUND,
     true,
     false,
     {},
     -1,
     "404"},
    {"NotFoundLeavesTheFileThere",
     "a 404 leaves the file there as it was",
     "{origin}missing.bin",
     INET_E_RESOURCE_NOT_FOUND,
     true,
     true,
     {},
     -1,
     "404"},
    {"AbortAtOnce", "an abort from OnProgress", "{origin}data.bin", E_ABORT, true, false, {}, 0},
    // From the slow server: a fast one may deliver the whole file in two calls.
    {"AbortAfterSomeProgress", "an abort after some progress", slow, E_ABORT, true, true, {}, 2},
    {"OverMaxBytes", "a body over MaxBytes fails", "{origin}data.bin", INET_E_DOWNLOAD_FAILURE,
     true, false, maxBytes(1000), -1, "larger than 1000"},
    {"WholeDeadline", "the whole deadline ends a slow transfer", slow, INET_E_DOWNLOAD_FAILURE,
     true, true, totalTimeout(1500), -1, "timed out"},
    {"LowSpeed", "the low-speed rule ends a slow transfer", slow, INET_E_DOWNLOAD_FAILURE, true,
     false, lowSpeed(200000, 1), -1, "slower than"},
    {"Redirect", "a redirect is followed", "{origin}moved.bin", S_OK, true, false},
    {"RedirectToFtp", "a redirect to ftp fails", "{origin}toftp.bin", INET_E_REDIRECT_FAILED, true,
     true},
    {"EndlessRedirects", "endless redirects fail", "{origin}loop.bin", INET_E_REDIRECT_FAILED, true,
     false},
    {"RefusedConnection", "a refused connection fails", "{refused}data.bin", kAnyFailure, true,
     false},
    {"Ftp", "ftp fails before the transfer", "ftp://127.0.0.1/data.bin", INET_E_UNKNOWN_PROTOCOL,
     false, false},
    {"FileScheme", "file fails before the transfer", "file:///C:/windows/win.ini",
     INET_E_UNKNOWN_PROTOCOL, false, true},
    {"MalformedURL", "a malformed URL fails before the transfer", "http://", INET_E_INVALID_URL,
     false, false},
};

class URLDownloadToFileCase : public testing::TestWithParam<FileCase> {};

TEST_P(URLDownloadToFileCase, ResultNotificationsAndFiles) {
  const FileCase &c = GetParam();
  const std::string url = urlOf(c.url);
  const std::string target = setup.out() + "whole-" + c.name + ".bin";
  const std::string partial = PartialFileName(target);
  const std::string old = "a file that was here before";
  const std::string stale = "left by a fetch that was killed";
  if (c.existing) {
    writeFile(target, old);
    writeFile(partial, stale);
  }
  Recorder recorder(c.abortAt);
  const int32_t result = URLDownloadToFile(url, target, &recorder, c.limits);
  SCOPED_TRACE(std::string(c.what) + " (" + url + "), error text \"" + recorder.stopText + "\"");
  if (c.expected == kAnyFailure)
    EXPECT_NE(hex(result), hex(S_OK));
  else
    EXPECT_EQ(hex(result), hex(c.expected));
  if (c.started) {
    EXPECT_TRUE(recorder.inOrder())
        << "start, progress..., stop; got \"" << recorder.events << "\"";
    EXPECT_EQ(hex(recorder.stopResult), hex(result)) << "OnStopBinding has the result";
    EXPECT_EQ(recorder.stopText.empty(), result == S_OK) << "error text empty exactly on success";
    EXPECT_FALSE(inUrlCache(PrepareRequestURL(url))) << "no copy stays in the URL cache";
  } else {
    EXPECT_EQ(recorder.events, "") << "no notification at all";
  }
  if (c.expected == S_OK) {
    EXPECT_TRUE(readFile(target) == setup.data) << "the file arrived byte for byte";
    EXPECT_FALSE(recorder.counts.empty()) << "progress was reported";
    if (!recorder.counts.empty()) {
      EXPECT_EQ(recorder.counts.back(), setup.data.size())
          << "the last progress has the whole count";
    }
  } else if (c.existing) {
    EXPECT_EQ(readFile(target), old) << "the file there is untouched";
  } else {
    EXPECT_EQ(readFile(target), "<no file>") << "no file is left";
  }
  if (*c.textHas != '\0') {
    EXPECT_TRUE(recorder.stopText.find(c.textHas) != std::string::npos)
        << "the error text says \"" << c.textHas << "\"";
  }
  // A URL refused before the transfer touches nothing, not even a stale
  // temporary file.
  if (c.existing && !c.started)
    EXPECT_EQ(readFile(partial), stale) << "the stale temporary file is untouched";
  else
    EXPECT_FALSE(exists(partial)) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Rows, URLDownloadToFileCase, testing::ValuesIn(fileCases),
                         [](const auto &row) { return std::string(row.param.name); });

// URLDownloadRangeToFd into a CRT descriptor: one row a case.
struct RangeCase {
  const char *name;
  const char *what;
  std::string url; // see urlOf
  int64_t first;   // below 0: counted from the end of the file
  uint64_t length;
  int32_t expected;
  bool wholeBody;
  URLDownloadLimits limits = {};
  bool cutShort = false; // ends after some of its bytes arrived

  friend void PrintTo(const RangeCase &c, std::ostream *os) {
    *os << c.what << " (" << c.url << ")";
  }
};

// The file as the caller made it, except for the first bytes of the range,
// which are the resource's: what arrived before a failure.
bool onlyAPrefixArrived(const std::string &file, const std::string &filler, const std::string &data,
                        size_t first, size_t length) {
  if (file.size() != filler.size() || file.compare(0, first, filler, 0, first) != 0)
    return false;
  size_t i = first;
  while (i < first + length && file[i] == data[i])
    ++i;
  return file.compare(i, std::string::npos, filler, i, std::string::npos) == 0;
}

const RangeCase rangeCases[] = {
    {"AtItsOffset", "a range lands at its offset", "{origin}data.bin", 1000001, 70000, S_OK, false},
    {"LastBytes", "the last bytes of the file", "{origin}data.bin", -10, 10, S_OK, false},
    {"ServerIgnoresRanges", "a server that ignores ranges gives the whole body",
     "{origin}norange/data.bin", 1000, 100, S_OK, true},
    {"WholeBodyOverMaxBytes", "a whole body over MaxBytes fails", "{origin}norange/data.bin", 1000,
     100, INET_E_DOWNLOAD_FAILURE, true, maxBytes(5000)},
    {"WholeDeadline", "the whole deadline ends a slow range", "{origin}slow/data.bin", 0, 2000000,
     INET_E_DOWNLOAD_FAILURE, false, totalTimeout(1500), true},
    {"LowSpeed", "the low-speed rule ends a slow range", "{origin}slow/data.bin", 0, 2000000,
     INET_E_DOWNLOAD_FAILURE, false, lowSpeed(200000, 1), true},
    {"Redirect", "a range through a redirect", "{origin}moved.bin", 5, 1000, S_OK, false},
    {"RedirectToFtp", "a range through a redirect to ftp fails", "{origin}toftp.bin", 0, 100,
     INET_E_REDIRECT_FAILED, false},
    {"EndlessRedirects", "a range through endless redirects fails", "{origin}loop.bin", 0, 100,
     INET_E_REDIRECT_FAILED, false},
    {"MissingFile", "a range of a missing file fails", "{origin}missing.bin", 0, 100,
     INET_E_RESOURCE_NOT_FOUND, false},
    {"RefusedConnection", "a range over a refused connection fails", "{refused}data.bin", 0, 100,
     INET_E_CANNOT_CONNECT, false},
    {"Ftp", "a range over ftp fails before the transfer", "ftp://127.0.0.1/data.bin", 0, 100,
     INET_E_UNKNOWN_PROTOCOL, false},
};

class URLDownloadRangeCase : public testing::TestWithParam<RangeCase> {};

TEST_P(URLDownloadRangeCase, ResultNotificationsAndBytes) {
  const RangeCase &c = GetParam();
  const std::string url = urlOf(c.url);
  const std::string filler(setup.data.size(), 'Z');
  const uint64_t first =
      c.first < 0 ? setup.data.size() - static_cast<uint64_t>(-c.first) : uint64_t(c.first);
  const std::string path = setup.out() + "range-" + c.name + ".bin";
  writeFile(path, filler);
  const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
  ASSERT_GE(fd, 0) << "cannot open " << path;
  URLByteRange range;
  range.First = first;
  range.Length = c.length;
  Recorder recorder;
  const int32_t result = URLDownloadRangeToFd(url, fd, range, &recorder, c.limits);
  _close(fd);
  SCOPED_TRACE(std::string(c.what) + " (" + url + "), error text \"" + recorder.stopText + "\"");
  EXPECT_EQ(hex(result), hex(c.expected));
  EXPECT_EQ(range.WholeBody, c.wholeBody) << "WholeBody";
  if (c.expected != INET_E_UNKNOWN_PROTOCOL)
    EXPECT_TRUE(recorder.inOrder()) << "notifications \"" << recorder.events << "\"";
  else
    EXPECT_EQ(recorder.events, "") << "no notification at all";
  const std::string file = readFile(path);
  if (c.cutShort) {
    EXPECT_TRUE(onlyAPrefixArrived(file, filler, setup.data, first, c.length))
        << "what arrived is in place, the rest unchanged";
    return;
  }
  std::string wanted = filler;
  if (c.expected == S_OK && c.wholeBody)
    wanted = setup.data;
  else if (c.expected == S_OK)
    wanted.replace(first, c.length, setup.data, first, c.length);
  EXPECT_TRUE(file == wanted) << (c.expected == S_OK ? "the bytes are in place, the rest unchanged"
                                                     : "the file is unchanged");
}

INSTANTIATE_TEST_SUITE_P(Rows, URLDownloadRangeCase, testing::ValuesIn(rangeCases),
                         [](const auto &row) { return std::string(row.param.name); });

// The access log's connection number of the request with this Range header.
long connectionOf(const std::string &log, const std::string &rangeHeader) {
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long connection = -1;
    long requests = 0;
    int status = 0;
    std::string range;
    fields >> connection >> requests >> status >> range;
    if (range == "\"" + rangeHeader + "\"")
      return connection;
  }
  return -1;
}

TEST(URLConnections, TwoRangesGoOverOneKeptAliveConnection) {
  const std::string path = setup.out() + "parts.bin";
  writeFile(path, std::string(setup.data.size(), 'Z'));
  const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
  ASSERT_GE(fd, 0) << "cannot open " << path;
  const uint64_t half = 1500007;
  URLByteRange first{0, half};
  URLByteRange second{half, setup.data.size() - half};
  int32_t firstResult = -1;
  int32_t secondResult = -1;
  {
    URLConnections connections;
    Recorder one;
    Recorder two;
    firstResult =
        URLDownloadRangeToFd(setup.origin + "data.bin", fd, first, &one, {}, &connections);
    secondResult =
        URLDownloadRangeToFd(setup.origin + "data.bin", fd, second, &two, {}, &connections);
  }
  _close(fd);
  EXPECT_EQ(hex(firstResult), hex(S_OK));
  EXPECT_EQ(hex(secondResult), hex(S_OK));
  EXPECT_FALSE(first.WholeBody) << "a partial answer";
  EXPECT_FALSE(second.WholeBody) << "a partial answer";
  EXPECT_TRUE(readFile(path) == setup.data) << "together they make the file byte for byte";
  const std::string log = readFile(setup.folder + "\\access.log", "");
  const long a = connectionOf(log, "bytes=0-" + std::to_string(half - 1));
  const long b = connectionOf(log, "bytes=" + std::to_string(half) + "-" +
                                       std::to_string(setup.data.size() - 1));
  EXPECT_GT(a, 0) << "the first range is in nginx's log";
  EXPECT_EQ(a, b) << "one kept-alive connection";
}

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: mirel-url-download-check [GTEST FLAGS] PORT REFUSED_PORT FOLDER\n");
    return 2;
  }
  setup.origin = std::string("http://127.0.0.1:") + argv[1] + "/";
  setup.refused = std::string("http://127.0.0.1:") + argv[2] + "/";
  setup.folder = argv[3];
  setup.data = readFile(setup.folder + "\\www\\data.bin", "");
  if (setup.data.size() < 2000000) {
    std::fprintf(stderr, "no test file in %s\\www\n", setup.folder.c_str());
    return 2;
  }
  return RUN_ALL_TESTS();
}
