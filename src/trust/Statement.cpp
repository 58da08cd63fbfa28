/*
 * Reads, writes and checks the publisher's signed statement and the list of accepted keys.
 * ParseStatement walks the file one LF-ended line at a time. It checks the fixed first line,
 * splits each later line with SplitLine and gives each value to its own parser (ParseSerial,
 * ParseUtcTime, ParseHex, IsId), keeping every byte before the signature line as the signed text.
 * StatementBody and FormatUtcTime write the fields back in a fixed order. CheckStatement takes a
 * parsed statement and the keys from ParseAcceptedKeys, and verifies the signature before it
 * compares product, hash, expiry and serial.
 */
#include "Statement.h"

#include "Signature.h"

#include <array>
#include <cstdio>
#include <limits>

namespace mirel {

namespace {

constexpr std::string_view FirstLine = "mirel-statement 1";
constexpr std::string_view SignatureField = "signature";
// ParseStatement's switch uses the index into this array: case 0 is product, 1 serial, 2 expires,
// 3 metainfo-sha512, and the default is key. Reordering the array changes which parser each field
// gets.
constexpr std::array<std::string_view, 5> Fields{"product", "serial", "expires", "metainfo-sha512",
                                                 "key"};
// The digits are lower case only, so ParseHex refuses upper-case digits and ToHex always writes
// lower case.
constexpr std::string_view HexDigits = "0123456789abcdef";

bool IsIdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool IsId(std::string_view text) {
  if (text.empty() || text.size() > MaxStatementIdBytes)
    return false;
  for (char c : text)
    if (!IsIdChar(c))
      return false;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number of at most 64 bits without a sign or leading zeros.
std::optional<std::uint64_t> ParseSerial(std::string_view text) {
  // A lone "0" passes but "007" fails, so each serial has exactly one spelling.
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c))
      return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is checked before the multiply. With max 18446744073709551615 and value
    // 1844674407370955161, a next digit 5 gives (max-5)/10 = 1844674407370955161, which is not
    // exceeded, so the digit is kept. A digit 6 gives 1844674407370955160, which is exceeded, so
    // "18446744073709551616" is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> ParseHex(std::string_view text, std::size_t bytes) {
  // Exactly two digits per byte are needed. ParseStatement asks for 64 bytes, that is a 128-digit
  // value.
  if (text.size() != bytes * 2)
    return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::size_t high = HexDigits.find(text[i]);
    const std::size_t low = HexDigits.find(text[i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos)
      return std::nullopt;
    // For "a7", high is 10 and low is 7, giving the byte 167.
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // The high nibble comes first, the order in which ParseHex reads the digits back.
    out.push_back(HexDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(HexDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return out;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the previous year and the
  // leap day falls at a year's end. Trace for 1970-01-01: y becomes 1969, era 4, yoe 369, doy
  // (153*10+2)/5 = 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = y / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // m must be 1 to 12; ParseUtcTime checks this before calling.
  return m == 2 && leap ? 29 : days[m - 1];
}

// One line split at its only space: name and value, both non-empty, the
// value visible ASCII.
bool SplitLine(std::string_view line, std::string_view &name, std::string_view &value) {
  // This finds the first space. The value may not hold 0x20, so a second space makes the value
  // check below fail.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0)
    return false;
  name = line.substr(0, space);
  value = line.substr(space + 1);
  if (value.empty())
    return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '-'))
      return false;
  for (char c : value)
    if (c < 0x21 || c > 0x7E)
      return false;
  return true;
}

TStatementParse Fail(std::string error) {
  TStatementParse result;
  result.Error = std::move(error);
  return result;
}

} // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  static constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:ddZ";
  // Only the exact 20-byte form is read: no fractions of a second and no offset other than Z.
  if (text.size() != Shape.size())
    return std::nullopt;
  for (std::size_t i = 0; i < Shape.size(); ++i) {
    if (Shape[i] == 'd' ? !IsDigit(text[i]) : text[i] != Shape[i])
      return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i)
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  const std::int64_t year = number(0, 4);
  const unsigned month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // Four digits cap the year at 9999. The day is checked against its month, so 2023-02-29 fails
  // and 2024-02-29 passes; a second of 60 is refused.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  // For 1970-01-02T00:00:01Z this gives 1 * 86400 + 1 = 86401.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string FormatUtcTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  // Division truncates toward zero, so a negative remainder is moved into the previous day: -1
  // gives days -1 and rest 86399, which formats as 1969-12-31T23:59:59Z.
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The inverse of DaysFromCivil.
  const std::int64_t z = days + 719468;
  // This is floor division by a 400-year era, so a negative day count lands in the era before.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return text;
}

TStatementParse ParseStatement(std::string_view file) {
  // Both size checks run before the loop, so empty or overlong input never reaches it.
  if (file.size() > MaxSignatureFileBytes)
    return Fail("the statement is longer than " + std::to_string(MaxSignatureFileBytes) + " bytes");
  if (file.empty())
    return Fail("the statement is empty");
  // Because the last byte is an LF, the find at the top of the loop always succeeds and end is
  // never npos.
  if (file.back() != '\n')
    return Fail("the statement's last line has no line end");
  TStatement statement;
  // seen is indexed like Fields; it refuses a field that comes twice and reports a missing one
  // after the loop.
  std::array<bool, Fields.size()> seen{};
  bool signatureSeen = false;
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find('\n', at);
    const std::string_view line = file.substr(at, end - at);
    const std::string where = "line " + std::to_string(++lineNumber);
    // The length counts the LF, so at most MaxStatementLineBytes - 1 bytes of text fit before it.
    if (end - at + 1 > MaxStatementLineBytes)
      return Fail(where + " is longer than " + std::to_string(MaxStatementLineBytes) + " bytes");
    // Any line after the signature line fails, which keeps the signature last.
    if (signatureSeen)
      return Fail(where + " comes after the signature");
    if (lineNumber == 1) {
      // The first line is compared whole, so a CR or a trailing blank on it fails.
      if (line != FirstLine)
        return Fail("the statement does not start with \"" + std::string(FirstLine) + "\"");
      at = end + 1;
      continue;
    }
    std::string_view name, value;
    if (!SplitLine(line, name, value))
      return Fail(where + " is not a name, one space and a value");
    if (name == SignatureField) {
      const std::optional<std::string> signature = DecodeBase64(value);
      if (!signature || signature->size() != SignatureBytes)
        return Fail("the signature is not the base64 of " + std::to_string(SignatureBytes) +
                    " bytes");
      statement.Signature = *signature;
      // Every byte before the signature line, the first line and its LF included, becomes the text
      // VerifyEd25519 checks in CheckStatement.
      statement.Signed = std::string(file.substr(0, at));
      signatureSeen = true;
      at = end + 1;
      continue;
    }
    std::size_t field = 0;
    while (field < Fields.size() && Fields[field] != name)
      ++field;
    if (field == Fields.size())
      return Fail(where + ": unknown field \"" + std::string(name) + "\"");
    if (seen[field])
      return Fail(where + ": \"" + std::string(name) + "\" comes twice");
    seen[field] = true;
    const std::string bad = where + ": bad " + std::string(name);
    switch (field) {
    case 0:
      if (!IsId(value))
        return Fail(bad);
      statement.Product = std::string(value);
      break;
    case 1: {
      const std::optional<std::uint64_t> serial = ParseSerial(value);
      if (!serial)
        return Fail(bad);
      statement.Serial = *serial;
      break;
    }
    case 2: {
      const std::optional<std::int64_t> expires = ParseUtcTime(value);
      if (!expires)
        return Fail(bad);
      statement.Expires = *expires;
      break;
    }
    case 3: {
      const std::optional<std::string> hash = ParseHex(value, 64);
      if (!hash)
        return Fail(bad);
      statement.MetainfoSha512 = *hash;
      break;
    }
    default:
      if (!IsId(value))
        return Fail(bad);
      statement.KeyId = std::string(value);
      break;
    }
    at = end + 1;
  }
  // These checks run only after the last line. A file whose signature decodes still fails here
  // when any of the five fields is absent.
  if (!signatureSeen)
    return Fail("the statement has no signature line");
  for (std::size_t field = 0; field < Fields.size(); ++field) {
    if (!seen[field])
      return Fail("the statement has no \"" + std::string(Fields[field]) + "\"");
  }
  TStatementParse result;
  result.Statement = std::move(statement);
  return result;
}

std::string StatementBody(const TStatement &statement) {
  // The fields come out in a fixed order, one LF each. Parsing accepts any order, so this text
  // equals Signed only for a file that lists its fields in this same order.
  return std::string(FirstLine) + "\nproduct " + statement.Product + "\nserial " +
         std::to_string(statement.Serial) + "\nexpires " + FormatUtcTime(statement.Expires) +
         "\nmetainfo-sha512 " + ToHex(statement.MetainfoSha512) + "\nkey " + statement.KeyId + "\n";
}

std::optional<std::vector<TAcceptedKey>> ParseAcceptedKeys(std::string_view text) {
  std::vector<TAcceptedKey> keys;
  const auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
      s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
      s.remove_suffix(1);
    return s;
  };
  // Blank text gives an empty list rather than one malformed empty entry.
  if (trim(text).empty())
    return keys;
  // The loop runs while at <= size so the text after the last separator is read too. A trailing
  // "," therefore leaves an empty entry, which has no '=' and fails the whole list.
  for (std::size_t at = 0; at <= text.size();) {
    // "," or ";" (a CMake list), the one rule for the build option and the
    // environment alike.
    std::size_t end = text.find_first_of(",;", at);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view entry = trim(text.substr(at, end - at));
    const std::size_t equals = entry.find('=');
    // Blanks are trimmed around the whole entry, not around '=', so in "k = AAAA" the id "k "
    // fails IsId.
    if (equals == std::string_view::npos || !IsId(entry.substr(0, equals)))
      return std::nullopt;
    const std::optional<std::string> key = DecodeBase64(entry.substr(equals + 1));
    if (!key || key->size() != PublisherKeyBytes)
      return std::nullopt;
    TAcceptedKey accepted{std::string(entry.substr(0, equals)), *key};
    // A repeated id fails the whole list; neither key is kept.
    for (const TAcceptedKey &other : keys)
      if (other.Id == accepted.Id)
        return std::nullopt;
    keys.push_back(std::move(accepted));
    at = end + 1;
  }
  return keys;
}

TStatementVerdict CheckStatement(const TStatement &statement, const std::vector<TAcceptedKey> &keys,
                                 std::string_view productId, std::string_view metainfo,
                                 std::int64_t now, std::uint64_t highestSerial) {
  const TAcceptedKey *key = nullptr;
  // Ids are unique when the list comes from ParseAcceptedKeys; the loop keeps the last match.
  for (const TAcceptedKey &accepted : keys)
    if (accepted.Id == statement.KeyId)
      key = &accepted;
  if (key == nullptr)
    return TStatementVerdict::KeyNotAccepted;
  // The signature is checked before any field is compared, so product, hash, expiry and serial are
  // judged only once they are known to be signed by that key.
  if (!VerifyEd25519(key->Key, statement.Signed, statement.Signature))
    return TStatementVerdict::BadSignature;
  if (statement.Product != productId)
    return TStatementVerdict::OtherProduct;
  if (Sha512(metainfo) != statement.MetainfoSha512)
    return TStatementVerdict::HashMismatch;
  // Expiry is exclusive: when now equals Expires, the statement has already expired.
  if (now >= statement.Expires)
    return TStatementVerdict::Expired;
  // With highestSerial 42, serials 42 and 43 pass and 41 is refused.
  if (statement.Serial < highestSerial)
    return TStatementVerdict::OlderSerial;
  return TStatementVerdict::Accepted;
}

} // namespace mirel
