// VerifyEd25519 on Windows, where MinGW has no OpenSSL: orlp's Ed25519 code
// with its SHA-512, taken unchanged from the libtorrent archive and compiled
// inside the namespace mirel_ed25519 (src/net/CMakeLists.txt).
#include "Signature.h"

#include <array>
#include <cstddef>

namespace mirel_ed25519::libtorrent::aux {
// src/ed25519/verify.cpp in the archive: 1 when the signature holds.
int ed25519_verify(const unsigned char *signature, const unsigned char *message,
                   std::ptrdiff_t message_len, const unsigned char *public_key);
} // namespace mirel_ed25519::libtorrent::aux

namespace mirel {

namespace {

// The order of the base point, L = 2^252 + 27742317777372353535851937790883648493,
// little-endian as S is stored.
constexpr std::array<unsigned char, 32> GroupOrder{
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// orlp's verify only looks at the top three bits of S, so S + L (same point,
// other bytes) would pass; OpenSSL refuses any S >= L, and so do we.
bool IsBelowGroupOrder(const unsigned char *s) {
  for (std::size_t i = GroupOrder.size(); i-- > 0;) {
    if (s[i] != GroupOrder[i])
      return s[i] < GroupOrder[i];
  }
  return false;
}

} // namespace

bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != PublisherKeyBytes || signature.size() != SignatureBytes)
    return false;
  const auto *sig = reinterpret_cast<const unsigned char *>(signature.data());
  if (!IsBelowGroupOrder(sig + 32))
    return false;
  return mirel_ed25519::libtorrent::aux::ed25519_verify(
             sig, reinterpret_cast<const unsigned char *>(message.data()),
             static_cast<std::ptrdiff_t>(message.size()),
             reinterpret_cast<const unsigned char *>(publicKey.data())) == 1;
}

} // namespace mirel
