#include "platform/HTTPAnswer.h"
#include "platform/ProgressNotifier.h"
#include "platform/URLDownloadToFile.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>

namespace mirel {
namespace {

TEST(CodeForHTTPStatus, SuccessOnlyFor2xx) {
  struct Case {
    long status;
    int32_t code;
  };
  static const std::array<Case, 9> cases{{
      {200, S_OK},
      {206, S_OK},
      {299, S_OK},
      {101, INET_E_DOWNLOAD_FAILURE},
      {302, INET_E_DOWNLOAD_FAILURE},
      {403, INET_E_DOWNLOAD_FAILURE},
      {404, INET_E_RESOURCE_NOT_FOUND},
      {410, INET_E_RESOURCE_NOT_FOUND},
      {503, INET_E_DOWNLOAD_FAILURE},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(CodeForHTTPStatus(c.status), c.code) << "status " << c.status;
  EXPECT_EQ(HTTPStatusText(404), "HTTP status 404");
}

TEST(ContentRangeFirst, ReadsTheFirstByte) {
  struct Case {
    const char *value;
    bool ok;
    uint64_t first;
  };
  static const std::array<Case, 9> cases{{
      {"bytes 0-9/10", true, 0},
      {"  bytes 1048576-2097151/4194304\r\n", true, 1048576},
      {"bytes 9223372036854775807-9223372036854775807/*", true, 9223372036854775807ull},
      {"bytes 9223372036854775808-1/2", false, 0},
      {"bytes */10", false, 0},
      {"bytes -5/10", false, 0},
      {"items 0-9/10", false, 0},
      {"bytes", false, 0},
      {"", false, 0},
  }};
  for (const Case &c : cases) {
    uint64_t first = 77;
    EXPECT_EQ(ContentRangeFirst(c.value, first), c.ok) << c.value;
    EXPECT_EQ(first, c.ok ? c.first : 77u) << c.value;
  }
}

// A header line's value by its name, in any case, without the blanks
// around it and the line's end; another name, or a longer one, is none.
TEST(HeaderLineValue, ReadsTheValueOfTheNamedHeaderOnly) {
  struct Case {
    const char *line;
    std::optional<std::string_view> value;
  };
  static const std::array<Case, 6> cases{{
      {"Location: http://127.0.0.1/a b\r\n", "http://127.0.0.1/a b"},
      {"LOCATION:\thttp://x/ \t\r\n", "http://x/"},
      {"location:\r\n", ""},
      {"Location", std::nullopt},
      {"Locations: http://x/\r\n", std::nullopt},
      {"Content-Location: http://x/\r\n", std::nullopt},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(HeaderLineValue(c.line, "location"), c.value) << c.line;
}

TEST(ContentRangeHeaderFirst, ReadsOnlyAContentRangeLine) {
  struct Case {
    const char *line;
    bool ok;
    uint64_t first;
  };
  static const std::array<Case, 7> cases{{
      {"Content-Range: bytes 5-9/10\r\n", true, 5},
      {"content-range:bytes 7-9/10\r\n", true, 7},
      {"CONTENT-RANGE:  bytes 7-9/10\r\n", true, 7},
      {"Content-Range:", false, 0},
      {"Content-Rangex: bytes 5-9/10\r\n", false, 0},
      {"X-Content-Range: bytes 5-9/10\r\n", false, 0},
      {"Content-Length: 5\r\n", false, 0},
  }};
  for (const Case &c : cases) {
    uint64_t first = 77;
    EXPECT_EQ(ContentRangeHeaderFirst(c.line, first), c.ok) << c.line;
    EXPECT_EQ(first, c.ok ? c.first : 77u) << c.line;
  }
}

class TRecorder : public IBindStatusCallback {
public:
  void OnStartBinding() override {}
  bool OnProgress(uint64_t received, uint64_t total, const std::string &text) override {
    ++Calls;
    Received = received;
    Total = total;
    Text = text;
    if (Throw)
      throw std::runtime_error("the window is gone");
    return !Abort;
  }
  void OnStopBinding(int32_t, const std::string &) override {}
  int Calls = 0;
  uint64_t Received = 0;
  uint64_t Total = 0;
  std::string Text;
  bool Abort = false;
  bool Throw = false;
};

TEST(ProgressNotifier, NotifiesOnceAnIntervalUntilAborted) {
  const std::string url = "http://127.0.0.1/x";
  TRecorder recorder;
  TProgressNotifier notifier(&recorder, url);
  EXPECT_TRUE(notifier.NotifyIfDue(5, 10));
  EXPECT_EQ(recorder.Calls, 1);
  EXPECT_EQ(recorder.Received, 5u);
  EXPECT_EQ(recorder.Total, 10u);
  EXPECT_EQ(recorder.Text, url);
  // Not due again at once; Notify does not wait.
  EXPECT_TRUE(notifier.NotifyIfDue(6, 10));
  EXPECT_EQ(recorder.Calls, 1);
  EXPECT_GE(notifier.MsUntilDue(), 1);
  EXPECT_LE(notifier.MsUntilDue(), TProgressNotifier::IntervalMs);
  recorder.Abort = true;
  EXPECT_FALSE(notifier.Notify(7, 10));
  EXPECT_TRUE(notifier.Aborted());
  EXPECT_FALSE(notifier.Due());
  EXPECT_FALSE(notifier.Notify(8, 10));
  EXPECT_EQ(recorder.Calls, 2);
  EXPECT_EQ(notifier.AbortText(), "the transfer was aborted");
}

TEST(ProgressNotifier, AHandlerThatThrowsEndsTheTransfer) {
  const std::string url = "http://127.0.0.1/x";
  TRecorder recorder;
  recorder.Throw = true;
  TProgressNotifier notifier(&recorder, url);
  EXPECT_FALSE(notifier.Notify(1, 2));
  EXPECT_EQ(notifier.AbortText(), "the transfer was aborted: the window is gone");
}

} // namespace
} // namespace mirel
