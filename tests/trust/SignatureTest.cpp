// The publisher's signature on every system: Ed25519 against RFC 8032's
// vectors, Base64, SHA-512. Linux takes them from OpenSSL, Windows from
// libtorrent's Ed25519 and its own SHA-512; the Windows tree runs this file
// under Wine.
#include "trust/Signature.h"

#include "ed25519_vectors.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace mirel {
namespace {

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string FlipBit(std::string bytes, std::size_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
  return bytes;
}

using mirel::test::Rfc8032;
using Vector = mirel::test::Ed25519Vector;

TEST(VerifyEd25519, AcceptsTheRfc8032VectorsAndRefusesOneFlippedBit) {
  for (const Vector &v : Rfc8032) {
    SCOPED_TRACE(v.name);
    const std::string key = FromHex(v.publicKey);
    const std::string message = FromHex(v.message);
    const std::string signature = FromHex(v.signature);
    ASSERT_EQ(key.size(), PublisherKeyBytes);
    ASSERT_EQ(signature.size(), SignatureBytes);
    EXPECT_TRUE(VerifyEd25519(key, message, signature));

    // One bit anywhere: the first, one in the middle, the last.
    for (std::size_t bit : {std::size_t{0}, message.size() * 4 + 3, message.size() * 8 - 1}) {
      if (message.empty())
        break;
      EXPECT_FALSE(VerifyEd25519(key, FlipBit(message, bit), signature)) << "message bit " << bit;
    }
    EXPECT_FALSE(VerifyEd25519(key, message + '\0', signature)) << "one byte more";
    if (!message.empty()) {
      EXPECT_FALSE(VerifyEd25519(key, message.substr(1), signature)) << "one byte less";
    }
    // R is the first half of the signature, S the second.
    for (std::size_t bit : {0, 100, 255, 256, 300, 511})
      EXPECT_FALSE(VerifyEd25519(key, message, FlipBit(signature, bit))) << "signature bit " << bit;
    for (std::size_t bit : {0, 77, 128, 254})
      EXPECT_FALSE(VerifyEd25519(FlipBit(key, bit), message, signature)) << "key bit " << bit;
  }
}

// S + L (L the group order) passes the curve equation as S does: a second
// signature for the same bytes, refused.
TEST(VerifyEd25519, RefusesSPlusTheGroupOrder) {
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                      0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                      0,    0,    0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0x10};
  for (const Vector &v : Rfc8032) {
    SCOPED_TRACE(v.name);
    std::string signature = FromHex(v.signature);
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + L[i] + carry;
      signature[32 + i] = static_cast<char>(sum & 0xff);
      carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_FALSE(VerifyEd25519(FromHex(v.publicKey), FromHex(v.message), signature));
  }
}

TEST(VerifyEd25519, WrongLengthsAreRefused) {
  const Vector &v = Rfc8032[2];
  const std::string key = FromHex(v.publicKey);
  const std::string message = FromHex(v.message);
  const std::string signature = FromHex(v.signature);
  EXPECT_FALSE(VerifyEd25519(key.substr(1), message, signature));
  EXPECT_FALSE(VerifyEd25519(key + '\0', message, signature));
  EXPECT_FALSE(VerifyEd25519({}, message, signature));
  EXPECT_FALSE(VerifyEd25519(key, message, signature.substr(0, 63)));
  EXPECT_FALSE(VerifyEd25519(key, message, signature + '\0'));
  EXPECT_FALSE(VerifyEd25519(key, message, {}));
}

TEST(DecodeBase64, IsStrict) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes;
  };
  const std::array<Case, 22> cases{{
      {"TWFu", true, "Man"},
      {"TWE=", true, "Ma"},
      {"TQ==", true, "M"},
      {"+/+/", true, "\xFB\xFF\xBF"},
      {"AAAA", true, std::string(3, '\0')},
      {"", false, {}},
      {"TWF", false, {}},   // not a multiple of four
      {"TQ", false, {}},    // padding missing
      {"TQ=", false, {}},   // padding short
      {"TQ===", false, {}}, // padding too long
      {"T===", false, {}},  // one symbol cannot make a byte
      {"====", false, {}},
      {"TR==", false, {}},     // stray bits in the last symbol
      {"TWF=", false, {}},     // stray bits in the last symbol
      {"T=Fu", false, {}},     // padding inside
      {"TQ==TWFu", false, {}}, // padding inside
      {"TW u", false, {}},     // a blank
      {"TWFu\n", false, {}},   // a line end
      {"-_-_", false, {}},     // the URL-safe alphabet
      {"TWF\x80", false, {}},
      {std::string("TW\0u", 4), false, {}},
      {"TWFu TWFu", false, {}},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string> bytes = DecodeBase64(c.text);
    ASSERT_EQ(bytes.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*bytes, c.bytes);
      EXPECT_EQ(EncodeBase64(*bytes), c.text);
    }
  }
}

TEST(EncodeBase64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    if (!bytes.empty()) {
      EXPECT_EQ(DecodeBase64(text), bytes) << n;
    }
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

// FIPS 180-2's examples, and a message longer than one block.
TEST(Sha512, GivesTheKnownDigests) {
  struct Case {
    std::string message;
    const char *digest;
  };
  const std::array<Case, 3> cases{{
      {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
           "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {std::string(1000000, 'a'),
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
       "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  }};
  for (const Case &c : cases)
    EXPECT_EQ(Sha512(c.message), FromHex(c.digest)) << c.message.size();
}

} // namespace
} // namespace mirel
