// VerifyEd25519 through OpenSSL (Linux).
#include "Signature.h"

#include <openssl/evp.h>

#include <memory>

namespace mirel {

namespace {

// Deleters let unique_ptr free the key and the context on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  // Wrong lengths are refused before OpenSSL is called, so the raw key is always exactly 32 bytes.
  if (publicKey.size() != PublisherKeyBytes || signature.size() != SignatureBytes)
    return false;
  // The key is built from the raw bytes; it is null when OpenSSL refuses them.
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.data()),
      publicKey.size()));
  if (!key)
    return false;
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Digest and engine are null, because Ed25519 takes no separate digest. The one-shot
  // EVP_DigestVerify needs this initialisation first.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Ed25519 signs the message itself (no separate digest): one call.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char *>(message.data()),
                          message.size()) == 1;
}

} // namespace mirel
