/*
 * Builds a fixed Ed25519 key with OpenSSL and signs byte strings with it, so tests can make
 * statements that verify against PublicKey. The OpenSSL key sits inside the Key struct, which
 * frees it on destruction. Sign and StatementFile both use that key, and StatementFile appends a
 * base64 signature line after the body.
 */
#include "ed25519signer.h"

#include "trust/Signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>

namespace mirel::test {

struct Ed25519Signer::Key {
  // Owns the OpenSSL key; EVP_PKEY_free runs when the signer is destroyed.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Value{nullptr, &EVP_PKEY_free};
};

Ed25519Signer::Ed25519Signer(unsigned char seedByte) : key_(std::make_unique<Key>()) {
  unsigned char seed[32];
  // Every seed byte is seedByte, so the same argument always gives the same key pair and public
  // key in every run.
  std::fill(std::begin(seed), std::end(seed), seedByte);
  key_->Value.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed));
}

Ed25519Signer::~Ed25519Signer() = default;

std::string Ed25519Signer::PublicKey() const {
  unsigned char raw[32];
  size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_->Value.get(), raw, &size);
  return std::string(reinterpret_cast<char *>(raw), size);
}

std::string Ed25519Signer::Sign(const std::string &bytes) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t size = sizeof sig;
  // Ed25519 signs the whole message in one pass, so no digest is given and EVP_DigestSign is
  // called once.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->Value.get());
  EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char *>(bytes.data()),
                 bytes.size());
  return std::string(reinterpret_cast<char *>(sig), size);
}

std::string Ed25519Signer::StatementFile(const std::string &body) const {
  return body + "signature " + EncodeBase64(Sign(body)) + "\n";
}

} // namespace mirel::test
