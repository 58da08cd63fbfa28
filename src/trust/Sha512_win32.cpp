// Sha512 on Windows: the SHA-512 of orlp's Ed25519 code, as the libtorrent
// archive carries it, compiled inside the namespace mirel_ed25519
// (src/net/CMakeLists.txt). The statement's hash is the one the signature
// check needs anyway, so Windows needs no second hash.
#include "Signature.h"

#include <cstddef>
#include <cstdint>

// In the namespace its code was compiled in; the standard headers it names
// come first, outside it.
namespace mirel_ed25519 {
#include "libtorrent/aux_/sha512.hpp"
} // namespace mirel_ed25519

namespace mirel {

std::string Sha512(std::string_view bytes) {
  using namespace mirel_ed25519::libtorrent::aux;
  sha512_ctx context;
  std::uint8_t digest[64];
  SHA512_init(&context);
  SHA512_update(&context, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
  SHA512_final(digest, &context);
  return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

} // namespace mirel
