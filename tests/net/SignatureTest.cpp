#include "net/Signature.h"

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

struct Vector {
  const char *name;
  const char *publicKey;
  const char *message;
  const char *signature;
};

// RFC 8032, section 7.1.
const std::array<Vector, 5> Rfc8032{{
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98"
     "fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb1433ddf73be84d8"
     "79de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
     "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc"
     "1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4fe"
     "ba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbef"
     "efd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7"
     "aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
     "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2"
     "d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
     "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc"
     "2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b07"
     "07e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
     "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51a"
     "ddd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429e"
     "c96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c"
     "42f58c30c04aafdb038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8"
     "ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
     "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
     "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649"
     "de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a3"
     "2ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e"
     "6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
     "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b5"
     "0d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1"
     "369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c"
     "0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350"
     "aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
     "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
}};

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
