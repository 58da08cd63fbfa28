#pragma once

#include <memory>
#include <string>

namespace mirel::test {

// An Ed25519 key made from a fixed seed (32 times seedByte), signing in memory
// as the publisher does (OpenSSL).
class Ed25519Signer {
public:
  explicit Ed25519Signer(unsigned char seedByte);
  ~Ed25519Signer();
  Ed25519Signer(const Ed25519Signer &) = delete;
  Ed25519Signer &operator=(const Ed25519Signer &) = delete;

  // The raw 32-byte public key.
  std::string PublicKey() const;
  // The 64-byte signature of bytes.
  std::string Sign(const std::string &bytes) const;
  // A whole statement file: the body, then its "signature BASE64" line.
  std::string StatementFile(const std::string &body) const;

private:
  struct Key;
  std::unique_ptr<Key> key_;
};

} // namespace mirel::test
