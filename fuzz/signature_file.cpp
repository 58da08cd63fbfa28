// Reads arbitrary bytes as a signature file and as base64: must never crash
// or read out of bounds, and whatever decodes is canonical.
#include "net/Signature.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (const auto bytes = mirel::DecodeBase64(text)) {
    // Strict decoding accepts exactly one text per byte string.
    if (mirel::EncodeBase64(*bytes) != text)
      __builtin_trap();
  }
  // RFC 8032 TEST 1's public key; no fuzzed file can be its signature of "".
  static const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  if (mirel::CheckSignature(key, "fuzz", text) == mirel::TSignatureCheck::Valid)
    __builtin_trap();
  return 0;
}
