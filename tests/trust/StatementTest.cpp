#include "trust/Statement.h"

#include "trust/Signature.h"

#include "ed25519signer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace mirel {
namespace {

using Signer = test::Ed25519Signer;

const std::string Metainfo = "d4:infod6:lengthi1e4:name1:xee";
const std::string Hash(128, 'a');
const std::string Sig = "signature " + EncodeBase64(std::string(64, 's')) + "\n";

std::string Lines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

// A well-formed body with one line replaced (index) or left out.
std::string BodyWith(int index, const std::string &line) {
  std::vector<std::string> lines{
      "mirel-statement 1",       "product mirelS", "serial 42", "expires 2027-01-12T21:40:00Z",
      "metainfo-sha512 " + Hash, "key k1"};
  if (line.empty())
    lines.erase(lines.begin() + index);
  else
    lines[static_cast<std::size_t>(index)] = line;
  return Lines(lines);
}

TEST(ParseStatement, ReadsTheFieldsAndWhatIsSigned) {
  const std::string body = BodyWith(1, "product mirelS");
  const TStatementParse parsed = ParseStatement(body + Sig);
  ASSERT_TRUE(parsed.Statement.has_value()) << parsed.Error;
  const TStatement &s = *parsed.Statement;
  EXPECT_EQ(s.Product, "mirelS");
  EXPECT_EQ(s.Serial, 42u);
  EXPECT_EQ(s.Expires, 1799790000);
  EXPECT_EQ(s.MetainfoSha512, std::string(64, '\xaa'));
  EXPECT_EQ(s.KeyId, "k1");
  EXPECT_EQ(s.Signature, std::string(64, 's'));
  EXPECT_EQ(s.Signed, body);
  EXPECT_EQ(StatementBody(s), body);
  EXPECT_TRUE(parsed.Error.empty());
}

TEST(ParseStatement, RefusesWhatIsNotOneStatement) {
  const std::string good = BodyWith(1, "product mirelS");
  struct Case {
    const char *name;
    std::string file;
  };
  const std::vector<Case> cases{
      // missing fields
      {"no product", BodyWith(1, "") + Sig},
      {"no serial", BodyWith(2, "") + Sig},
      {"no expiry", BodyWith(3, "") + Sig},
      {"no hash", BodyWith(4, "") + Sig},
      {"no key", BodyWith(5, "") + Sig},
      {"no first line", BodyWith(0, "") + Sig},
      {"no signature", good},
      {"empty", ""},
      {"only a line end", "\n"},
      // repeated fields
      {"product twice", good + "product mirelS\n" + Sig},
      {"serial twice", BodyWith(1, "serial 42") + Sig},
      {"key twice", good + "key k1\n" + Sig},
      {"signature twice", good + Sig + Sig},
      {"first line twice", good + "mirel-statement 1\n" + Sig},
      {"a line after the signature", good + Sig + "key k1\n"},
      {"an unknown field", good + "comment hello\n" + Sig},
      {"another version", BodyWith(0, "mirel-statement 2") + Sig},
      // overlong lines and files
      {"a line of 161 bytes", BodyWith(1, "product " + std::string(152, 'p')) + Sig},
      {"a product id of 65", BodyWith(1, "product " + std::string(65, 'p')) + Sig},
      {"a file of 1025 bytes",
       good + Sig + std::string(MaxSignatureFileBytes + 1 - good.size() - Sig.size(), '\n')},
      // bad numbers
      {"serial negative", BodyWith(2, "serial -1") + Sig},
      {"serial with a sign", BodyWith(2, "serial +1") + Sig},
      {"serial with a leading zero", BodyWith(2, "serial 042") + Sig},
      {"serial in hex", BodyWith(2, "serial 0x2a") + Sig},
      {"serial with a fraction", BodyWith(2, "serial 4.2") + Sig},
      {"serial 2^64", BodyWith(2, "serial 18446744073709551616") + Sig},
      {"serial far beyond 64 bits", BodyWith(2, "serial 99999999999999999999999") + Sig},
      {"expiry not UTC", BodyWith(3, "expires 2027-01-12T21:40:00+01:00") + Sig},
      {"expiry without Z", BodyWith(3, "expires 2027-01-12T21:40:00") + Sig},
      {"expiry in seconds", BodyWith(3, "expires 1799790000") + Sig},
      {"expiry on 30 February", BodyWith(3, "expires 2027-02-30T00:00:00Z") + Sig},
      {"expiry at hour 24", BodyWith(3, "expires 2027-01-12T24:00:00Z") + Sig},
      {"expiry at second 60", BodyWith(3, "expires 2027-01-12T23:59:60Z") + Sig},
      {"expiry before 1970", BodyWith(3, "expires 1969-12-31T23:59:59Z") + Sig},
      {"hash short", BodyWith(4, "metainfo-sha512 " + Hash.substr(1)) + Sig},
      {"hash upper case", BodyWith(4, "metainfo-sha512 " + std::string(128, 'A')) + Sig},
      {"hash not hex", BodyWith(4, "metainfo-sha512 " + std::string(128, 'g')) + Sig},
      {"signature of 63 bytes", good + "signature " + EncodeBase64(std::string(63, 's')) + "\n"},
      {"signature not base64", good + "signature " + std::string(88, '*') + "\n"},
      // whitespace
      {"CR LF", BodyWith(1, "product mirelS\r") + Sig},
      {"two spaces", BodyWith(1, "product  mirelS") + Sig},
      {"a tab", BodyWith(1, "product\tmirelS") + Sig},
      {"a leading space", BodyWith(1, " product mirelS") + Sig},
      {"a trailing space", BodyWith(1, "product mirelS ") + Sig},
      {"a blank line", good + "\n" + Sig},
      {"a space in a value", BodyWith(5, "key k 1") + Sig},
      {"no value", BodyWith(5, "key ") + Sig},
      {"no last line end", good + Sig.substr(0, Sig.size() - 1)},
      {"a leading blank line", "\n" + good + Sig},
      {"a NUL", BodyWith(1, std::string("product mirel\0S", 15)) + Sig},
      {"an upper-case name", BodyWith(1, "Product mirelS") + Sig},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TStatementParse parsed = ParseStatement(c.file);
    EXPECT_FALSE(parsed.Statement.has_value());
    EXPECT_FALSE(parsed.Error.empty());
  }
}

TEST(ParseStatement, TakesTheFieldsInAnyOrderAndTheLimitsExactly) {
  struct Case {
    const char *name;
    std::string file;
    std::uint64_t serial;
  };
  const std::string b = BodyWith(1, "product mirelS");
  const std::vector<Case> cases{
      {"fields reordered",
       Lines({"mirel-statement 1", "key k1", "metainfo-sha512 " + Hash,
              "expires 2027-01-12T21:40:00Z", "serial 42", "product mirelS"}) +
           Sig,
       42},
      {"serial 0", BodyWith(2, "serial 0") + Sig, 0},
      {"serial 2^64 - 1", BodyWith(2, "serial 18446744073709551615") + Sig, 18446744073709551615u},
      {"a key id of 64", BodyWith(5, "key " + std::string(64, 'k')) + Sig, 42},
      {"a product id of 64", BodyWith(1, "product " + std::string(64, 'p')) + Sig, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TStatementParse parsed = ParseStatement(c.file);
    ASSERT_TRUE(parsed.Statement.has_value()) << parsed.Error;
    EXPECT_EQ(parsed.Statement->Serial, c.serial);
  }
}

// The length limits hold before anything else is read: their errors say so.
TEST(ParseStatement, NamesTheLengthLimits) {
  const std::string good = BodyWith(1, "product mirelS");
  struct Case {
    std::string file;
    const char *error;
  };
  const std::array<Case, 2> cases{{
      {Lines({"mirel-statement 1", "product " + std::string(152, 'p')}) + Sig,
       "line 2 is longer than 160 bytes"},
      {good + Sig + std::string(MaxSignatureFileBytes + 1 - good.size() - Sig.size(), 'x'),
       "the statement is longer than 1024 bytes"},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(ParseStatement(c.file).Error, c.error);
  // Exactly at the limit, the length is not what is wrong.
  const std::string full =
      good + Sig + std::string(MaxSignatureFileBytes - good.size() - Sig.size(), 'x');
  ASSERT_EQ(full.size(), MaxSignatureFileBytes);
  EXPECT_EQ(ParseStatement(full).Error, "the statement's last line has no line end");
}

TEST(UtcTime, ReadsAndWritesTheSameInstant) {
  struct Case {
    const char *text;
    std::int64_t seconds;
  };
  const std::array<Case, 6> cases{{
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:00:00Z", 951825600},
      {"2026-12-13T21:42:40Z", 1797198160},
      {"2038-01-19T03:14:08Z", 2147483648},
      {"2100-03-01T00:00:00Z", 4107542400},
      {"9999-12-31T23:59:59Z", 253402300799},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUtcTime(c.text), c.seconds);
    EXPECT_EQ(FormatUtcTime(c.seconds), c.text);
  }
  for (const char *bad : {"2100-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-00-01T00:00:00Z",
                          "2027-01-00T00:00:00Z", "2027-1-01T00:00:00Z", "2027-01-01 00:00:00Z"})
    EXPECT_FALSE(ParseUtcTime(bad).has_value()) << bad;
}

TEST(ParseAcceptedKeys, ReadsIdAndKeyEntries) {
  const std::string k1 = "vYFegrjyk8w17FhlozlXdDFGGCOjU3mApu0R+veN5Q4=";
  const std::string k2 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  struct Case {
    std::string text;
    int count; // -1: refused
  };
  const std::vector<Case> cases{
      {"", 0},
      {"a=" + k1, 1},
      {"a=" + k1 + ",b=" + k2, 2},
      {" a=" + k1 + " , b=" + k2 + " ", 2},
      {k1, -1},
      {"=" + k1, -1},
      {"a=" + k1 + ",", -1},
      {"a=" + k1 + ",a=" + k2, -1},
      {"a b=" + k1, -1},
      {"a=" + k1.substr(4), -1},
      {"a=not-base64", -1},
      {"a=" + k1 + ";b=" + k2, 2},
      {"a=" + k1 + ";b=" + k2 + ",c=" + k1, 3},
      {"a=" + k1 + ";", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const auto keys = ParseAcceptedKeys(c.text);
    ASSERT_EQ(keys.has_value(), c.count >= 0);
    if (keys) {
      EXPECT_EQ(static_cast<int>(keys->size()), c.count);
    }
  }
  const auto keys = ParseAcceptedKeys("a=" + k1 + ",b=" + k2);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ((*keys)[1].Id, "b");
  EXPECT_EQ((*keys)[1].Key, *DecodeBase64(k2));
}

TEST(CheckStatement, TrustsOnlyAnAcceptedKeyThenChecksWhatItSays) {
  const Signer first(1), second(2), third(3);
  const std::vector<TAcceptedKey> keys{{"k1", first.PublicKey()}, {"k2", second.PublicKey()}};
  constexpr std::int64_t now = 1797198160;
  TStatement base;
  base.Product = "mirelS";
  base.Serial = 7;
  base.Expires = now + 30 * 86400;
  base.MetainfoSha512 = Sha512(Metainfo);
  base.KeyId = "k1";
  struct Case {
    const char *name;
    const Signer &signer;
    TStatement statement;
    std::uint64_t highest;
    TStatementVerdict verdict;
  };
  const auto with = [&](auto change) {
    TStatement s = base;
    change(s);
    return s;
  };
  const std::vector<Case> cases{
      {"good", first, base, 0, TStatementVerdict::Accepted},
      {"the same serial again", first, base, 7, TStatementVerdict::Accepted},
      {"a higher serial", first, base, 6, TStatementVerdict::Accepted},
      {"by the second key", second, with([](TStatement &s) { s.KeyId = "k2"; }), 0,
       TStatementVerdict::Accepted},
      {"by a third key", third, with([](TStatement &s) { s.KeyId = "k3"; }), 0,
       TStatementVerdict::KeyNotAccepted},
      {"by a third key under an accepted id", third, base, 0, TStatementVerdict::BadSignature},
      {"by the second key under the first id", second, base, 0, TStatementVerdict::BadSignature},
      {"another product", first, with([](TStatement &s) { s.Product = "otherS"; }), 0,
       TStatementVerdict::OtherProduct},
      {"another metainfo", first,
       with([](TStatement &s) { s.MetainfoSha512 = Sha512(Metainfo + " "); }), 0,
       TStatementVerdict::HashMismatch},
      {"expired a second ago", first, with([&](TStatement &s) { s.Expires = now - 1; }), 0,
       TStatementVerdict::Expired},
      {"expiring now", first, with([&](TStatement &s) { s.Expires = now; }), 0,
       TStatementVerdict::Expired},
      {"a lower serial", first, base, 8, TStatementVerdict::OlderSerial},
      {"serial 0 after 2^64 - 1", first, with([](TStatement &s) { s.Serial = 0; }),
       18446744073709551615u, TStatementVerdict::OlderSerial},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const TStatementParse parsed =
        ParseStatement(c.signer.StatementFile(StatementBody(c.statement)));
    ASSERT_TRUE(parsed.Statement.has_value()) << parsed.Error;
    EXPECT_EQ(CheckStatement(*parsed.Statement, keys, "mirelS", Metainfo, now, c.highest),
              c.verdict);
  }
  // A signed statement with one byte changed no longer checks out.
  std::string file = first.StatementFile(StatementBody(base));
  file[file.find("serial 7") + 7] = '9';
  const TStatementParse changed = ParseStatement(file);
  ASSERT_TRUE(changed.Statement.has_value());
  EXPECT_EQ(CheckStatement(*changed.Statement, keys, "mirelS", Metainfo, now, 0),
            TStatementVerdict::BadSignature);
}

} // namespace
} // namespace mirel
