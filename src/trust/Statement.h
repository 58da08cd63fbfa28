#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel {

// The publisher's signed statement about one metainfo, the text of
// "<metainfo>.sig". Short lines an operator can read, for example:
//
//   mirel-statement 1
//   product mirelS
//   serial 42
//   expires 2027-01-12T21:40:00Z
//   metainfo-sha512 <128 lower-case hex digits>
//   key k2026
//   signature <base64 of the 64-byte Ed25519 signature>
//
// The signature is over every byte before its own line. The first line is
// fixed, the signature line is the last; the five fields between come once
// each, in any order. Each line is a name, one space and a value of visible
// ASCII, ended by one LF: no other blanks, no CR.

// The longest line, its LF included; the whole file is at most
// MaxSignatureFileBytes (trust/Signature.h).
constexpr std::size_t MaxStatementLineBytes = 160;
// Key ids and product ids: 1 to this many of A-Z a-z 0-9 . _ -
constexpr std::size_t MaxStatementIdBytes = 64;

struct TStatement {
  std::string Product;
  std::uint64_t Serial = 0;
  std::int64_t Expires = 0;   // seconds since 1970-01-01T00:00:00Z
  std::string MetainfoSha512; // 64 bytes
  std::string KeyId;
  std::string Signature; // 64 bytes
  std::string Signed;    // the bytes the signature is over
};

struct TStatementParse {
  std::optional<TStatement> Statement;
  std::string Error; // what is wrong, for a trace line; empty when parsed
};

// Reads a statement file; never throws, whatever the bytes.
TStatementParse ParseStatement(std::string_view file);

// The text of the fields that the signature covers, as the publisher writes
// them (the signature line is added after it).
std::string StatementBody(const TStatement &statement);

// "YYYY-MM-DDTHH:MM:SSZ" (years 1970 to 9999) and back.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);
std::string FormatUtcTime(std::int64_t seconds);

// One accepted public key of the publisher.
struct TAcceptedKey {
  std::string Id;
  std::string Key; // 32 bytes
};

// The accepted keys as the build option and MIREL_PUBLISHER_KEYS give them:
// "ID=BASE64" entries separated by "," or ";" (blanks around them allowed,
// as the build option's check allows them). nullopt
// when any entry is malformed or an id comes twice; an empty text is an
// empty list.
std::optional<std::vector<TAcceptedKey>> ParseAcceptedKeys(std::string_view text);

enum class TStatementVerdict {
  Accepted,
  KeyNotAccepted, // its key id is none of the accepted keys
  BadSignature,   // not the signature of that key over the statement
  OtherProduct,
  HashMismatch, // the metainfo is not the one the statement names
  Expired,
  OlderSerial, // lower than the highest serial accepted before
};

// Checks a parsed statement for metainfo, in this order: the key, the
// signature, then (now trusted) product, hash, expiry and serial. now in
// seconds since 1970; highestSerial is the highest accepted before (0 when
// none): the same serial passes again.
TStatementVerdict CheckStatement(const TStatement &statement, const std::vector<TAcceptedKey> &keys,
                                 std::string_view productId, std::string_view metainfo,
                                 std::int64_t now, std::uint64_t highestSerial);

} // namespace mirel
