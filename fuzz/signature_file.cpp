// Reads arbitrary bytes as a signature file (the publisher's statement) and
// as base64: must never crash or read out of bounds, whatever decodes is
// canonical, and no fuzzed statement checks out.
#include "trust/Signature.h"
#include "trust/Statement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (const auto bytes = mirel::DecodeBase64(text)) {
    // Strict decoding accepts exactly one text per byte string.
    if (mirel::EncodeBase64(*bytes) != text)
      __builtin_trap();
  }
  const mirel::TStatementParse parsed = mirel::ParseStatement(text);
  if (parsed.Statement.has_value() == !parsed.Error.empty())
    __builtin_trap();
  if (!parsed.Statement)
    return 0;
  // RFC 8032 TEST 1's public key; no fuzzed file is its signature.
  const std::vector<mirel::TAcceptedKey> keys{
      {parsed.Statement->KeyId,
       *mirel::DecodeBase64("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")}};
  if (mirel::CheckStatement(*parsed.Statement, keys, parsed.Statement->Product, "fuzz", 0, 0) ==
      mirel::TStatementVerdict::Accepted)
    __builtin_trap();
  return 0;
}
