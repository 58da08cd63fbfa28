// Sha512 through OpenSSL (Linux).
#include "Signature.h"

#include <openssl/evp.h>

namespace mirel {

// A one-shot EVP_Digest. It returns an empty string when OpenSSL fails or writes other than 64
// bytes.
std::string Sha512(std::string_view bytes) {
  unsigned char digest[64];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha512(), nullptr) != 1 ||
      size != sizeof digest)
    return {};
  return std::string(reinterpret_cast<const char *>(digest), size);
}

} // namespace mirel
