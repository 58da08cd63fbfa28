#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

// The publisher's signature over the exact bytes of a file the server sends:
// Ed25519, checked through OpenSSL on Linux and through the small Ed25519
// code inside the libtorrent archive on Windows (no OpenSSL for MinGW there).
// Keys and signatures travel as base64.

constexpr std::size_t PublisherKeyBytes = 32;
constexpr std::size_t SignatureBytes = 64;
// The signature file holds a short signed statement (trust/Statement.h);
// anything past this is not one.
constexpr std::size_t MaxSignatureFileBytes = 1024;

// Decodes standard base64 (A-Z a-z 0-9 + /, "=" padding to a multiple of four
// characters). Strict: no blanks or line ends, no missing or misplaced
// padding, no stray bits in the last character. nullopt for anything else,
// the empty text included.
std::optional<std::string> DecodeBase64(std::string_view text);

// Standard base64 with padding.
std::string EncodeBase64(std::string_view bytes);

// True exactly when signature (64 bytes) is the Ed25519 signature of message
// under publicKey (32 bytes). Wrong lengths are false, never an error; so is
// a signature whose S half is not below the group order (S + L would pass the
// curve equation too, a second signature for the same bytes).
bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

// The SHA-512 digest (64 bytes) of bytes: OpenSSL's on Linux, on Windows the
// SHA-512 that comes with the Ed25519 code above.
std::string Sha512(std::string_view bytes);

} // namespace mirel
