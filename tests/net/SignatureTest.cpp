#include "net/Signature.h"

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
// signature for the same bytes, refused as on Windows
// (tests/windows/completion_check.cpp).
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

TEST(CheckSignature, ReadsOneLineOfBase64) {
  const Vector &v = Rfc8032[4];
  const std::string key = EncodeBase64(FromHex(v.publicKey));
  const std::string message = FromHex(v.message);
  const std::string signature = EncodeBase64(FromHex(v.signature));
  const std::string other = EncodeBase64(FromHex(Rfc8032[3].signature));
  struct Case {
    const char *name;
    std::string key;
    std::string file;
    TSignatureCheck result;
  };
  const std::array<Case, 16> cases{{
      {"bare line", key, signature, TSignatureCheck::Valid},
      {"line end", key, signature + "\n", TSignatureCheck::Valid},
      {"CR LF", key, signature + "\r\n", TSignatureCheck::Valid},
      {"another file's signature", key, other + "\n", TSignatureCheck::Mismatch},
      {"two line ends", key, signature + "\n\n", TSignatureCheck::BadSignatureFile},
      {"two lines", key, signature + "\n" + signature + "\n", TSignatureCheck::BadSignatureFile},
      {"leading blank", key, " " + signature, TSignatureCheck::BadSignatureFile},
      {"empty", key, "", TSignatureCheck::BadSignatureFile},
      {"only a line end", key, "\n", TSignatureCheck::BadSignatureFile},
      {"not base64", key, "this is no signature at all, just text\n",
       TSignatureCheck::BadSignatureFile},
      {"63 bytes", key, EncodeBase64(FromHex(v.signature).substr(1)),
       TSignatureCheck::BadSignatureFile},
      {"65 bytes", key, EncodeBase64(FromHex(v.signature) + 'x'),
       TSignatureCheck::BadSignatureFile},
      {"too long", key, signature + std::string(2000, 'A'), TSignatureCheck::BadSignatureFile},
      {"key of 31 bytes", EncodeBase64(FromHex(v.publicKey).substr(1)), signature,
       TSignatureCheck::BadKey},
      {"key not base64", "not a key", signature, TSignatureCheck::BadKey},
      {"no key", "", signature, TSignatureCheck::BadKey},
  }};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSignature(c.key, message, c.file), c.result);
  }
  EXPECT_EQ(CheckSignature(key, FlipBit(message, 9), signature), TSignatureCheck::Mismatch);
}

} // namespace
} // namespace mirel
