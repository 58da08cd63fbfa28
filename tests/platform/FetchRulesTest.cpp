// The rules every transport applies, written once: the range an answer
// brings, the size of a body, and where redirects may lead.
#include "platform/HTTPAnswer.h"
#include "platform/URLDownloadToFile.h"
#include "platform/URLRequest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirel {
namespace {

using TVerdict = TRangeAnswer::TVerdict;

// CheckRangeAnswer judges a reply to a request for 500 bytes at offset 1000. A 206 must start
// exactly at 1000 and announce no more than 500. A 200 is the whole body, written from 0 and
// capped only by maxBytes, where 0 leaves it uncapped.
TEST(FetchRules, TheAnswerToARange) {
  struct Case {
    const char *name;
    long status;
    std::optional<uint64_t> first; // of Content-Range
    std::optional<uint64_t> announced;
    uint64_t maxBytes;
    TVerdict verdict;
    uint64_t writeAt;
    uint64_t limit;
    bool wholeBody;
  };
  const URLByteRange range{1000, 500, false};
  // Announcing 501 bytes when 500 were asked gives TooLarge, yet WriteAt and MaxBytes still read
  // 1000 and 500. A 200 announcing 5001 against a limit of 5000 is TooLarge the same way.
  const std::array<Case, 9> cases{{
      {"the part asked for", 206, 1000, 500, 0, TVerdict::Accept, 1000, 500, false},
      {"the part, no length announced", 206, 1000, std::nullopt, 0, TVerdict::Accept, 1000, 500,
       false},
      {"a part that starts elsewhere", 206, 999, 500, 0, TVerdict::WrongPart, 0, 0, false},
      {"a partial answer without Content-Range", 206, std::nullopt, 500, 0, TVerdict::WrongPart, 0,
       0, false},
      {"a longer part announced", 206, 1000, 501, 0, TVerdict::TooLarge, 1000, 500, false},
      {"the whole body: written from 0", 200, std::nullopt, 4000, 5000, TVerdict::Accept, 0, 5000,
       true},
      {"the whole body, no limit", 200, std::nullopt, 4000, 0, TVerdict::Accept, 0, 0, true},
      {"the whole body announced past the limit", 200, std::nullopt, 5001, 5000, TVerdict::TooLarge,
       0, 5000, true},
      {"a Content-Range on a whole answer is not looked at", 200, 7, std::nullopt, 5000,
       TVerdict::Accept, 0, 5000, true},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TRangeAnswer answer = CheckRangeAnswer(c.status, c.first, c.announced, range, c.maxBytes);
    EXPECT_EQ(answer.Verdict, c.verdict);
    // A wrong part carries no usable offset or limit, so those fields are not compared.
    if (c.verdict == TVerdict::WrongPart)
      continue;
    EXPECT_EQ(answer.WriteAt, c.writeAt);
    EXPECT_EQ(answer.MaxBytes, c.limit);
    EXPECT_EQ(answer.WholeBody, c.wholeBody);
  }
}

// BodyTooLarge(received, count, maxBytes) is true when received + count would pass maxBytes. For
// example, 60 + 40 fits 100 but 60 + 41 does not. A maxBytes of 0 means no limit, even for
// UINT64_MAX more bytes.
TEST(FetchRules, TheSizeOfABody) {
  struct Case {
    uint64_t received, count, maxBytes;
    bool tooLarge;
  };
  const std::array<Case, 7> cases{{
      {0, 100, 0, false},
      {0, UINT64_MAX, 0, false},
      {0, 100, 100, false},
      {0, 101, 100, true},
      {60, 40, 100, false},
      {60, 41, 100, true},
      {101, 0, 100, true}, // already past it: nothing more fits
  }};
  for (const Case &c : cases)
    EXPECT_EQ(BodyTooLarge(c.received, c.count, c.maxBytes), c.tooLarge)
        << c.received << "+" << c.count << " of " << c.maxBytes;
}

// A range needs a nonzero length and must end no later than INT64_MAX. Start INT64_MAX − 10 with
// length 10 ends exactly there; length 11 is one past. Length 0 is refused.
TEST(FetchRules, ValidRanges) {
  EXPECT_TRUE(RangeIsValid({0, 1, false}));
  EXPECT_FALSE(RangeIsValid({0, 0, false}));
  EXPECT_TRUE(RangeIsValid({uint64_t(INT64_MAX) - 10, 10, false}));
  EXPECT_FALSE(RangeIsValid({uint64_t(INT64_MAX) - 10, 11, false}));
  // The shown name is inclusive: 100 bytes from 100 with length 50 reads 100-149. A zero length
  // falls back to the generic "the range".
  EXPECT_EQ(RangeShownName({100, 50, false}), "bytes 100-149 of the file");
  EXPECT_EQ(RangeShownName({100, 0, false}), "the range");
}

// Redirects: only to http or https, never from https back to http, at most
// the limit. Each case is the request, then the targets in turn; the text of
// the first refusal, or empty.
TEST(FetchRules, WhereRedirectsMayLead) {
  struct Case {
    const char *name;
    const char *request;
    std::vector<std::string> targets;
    long limit;
    std::string refusal;
  };
  // The scheme check ignores case, so HTTPS is accepted. With a limit of 2, the third target is
  // the one refused.
  const std::array<Case, 8> cases{{
      {"http to https", "http://a/x", {"https://b/y"}, 10, ""},
      {"http to http", "http://a/x", {"http://b/y"}, 10, ""},
      {"https to https", "https://a/x", {"HTTPS://b/y"}, 10, ""},
      {"https back to http",
       "https://a/x",
       {"http://b/y"},
       10,
       "a redirect to http://b/y was refused"},
      {"http, https, then http",
       "http://a/x",
       {"https://b/y", "http://c/z"},
       10,
       "a redirect to http://c/z was refused"},
      {"another scheme", "http://a/x", {"ftp://b/y"}, 10, "a redirect to ftp://b/y was refused"},
      {"no scheme at all", "http://a/x", {"/y"}, 10, "a redirect to /y was refused"},
      {"one more than the limit",
       "http://a/x",
       {"http://b/1", "http://b/2", "http://b/3"},
       2,
       "more than 2 redirects"},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TRedirectRule rule(c.request, c.limit);
    std::string refusal;
    for (const std::string &target : c.targets) {
      // Each Follow call checks one more hop against every hop before it. The first non-empty
      // refusal stops the chain.
      refusal = rule.Follow(target, target);
      if (!refusal.empty())
        break;
    }
    EXPECT_EQ(refusal, c.refusal);
  }
}

// The answers as they arrive, by their URL: one over plain http after one
// over https is not read.
TEST(FetchRules, AnswersAfterHttps) {
  // AnswerFrom remembers once an https answer has been seen; after that, a plain http answer
  // returns false. A rule whose request is https counts as having seen it from the start.
  TRedirectRule fromHttp("http://a/x", 10);
  EXPECT_TRUE(fromHttp.AnswerFrom("http://a/x"));
  EXPECT_FALSE(fromHttp.SawHttps());
  EXPECT_TRUE(fromHttp.AnswerFrom("https://b/y"));
  EXPECT_TRUE(fromHttp.SawHttps());
  EXPECT_FALSE(fromHttp.AnswerFrom("http://c/z"));

  TRedirectRule fromHttps("https://a/x", 10);
  EXPECT_TRUE(fromHttps.SawHttps());
  EXPECT_FALSE(fromHttps.AnswerFrom("http://a/x"));
  EXPECT_TRUE(fromHttps.AnswerFrom("https://a/x"));
}

TEST(FetchRules, TheTextsOfTheFailures) {
  EXPECT_EQ(WrongPartText(), "the server answered with another part of the file");
  EXPECT_EQ(TooLargeText(65536), "the body is larger than 65536 bytes");
  EXPECT_EQ(RedirectRefusedText({}), "a redirect from https to another protocol was refused");
  EXPECT_EQ(TooManyRedirectsText(10), "more than 10 redirects");
  EXPECT_EQ(CannotWriteText("x.bin", "No space left on device"),
            "cannot write x.bin: No space left on device");
  EXPECT_EQ(CannotCreateText("x.bin", "Invalid argument"), "cannot create x.bin: Invalid argument");
}

} // namespace
} // namespace mirel
