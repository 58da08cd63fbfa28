// Reads arbitrary bytes as the publisher's statement, as a list of accepted
// keys and as a UTC time: never crashes, and whatever parses writes back to
// a text that parses to the same thing.
#include "trust/Statement.h"
#include "trust/Signature.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

bool sameStatement(const mirel::TStatement &a, const mirel::TStatement &b) {
  return a.Product == b.Product && a.Serial == b.Serial && a.Expires == b.Expires &&
         a.MetainfoSha512 == b.MetainfoSha512 && a.KeyId == b.KeyId && a.Signature == b.Signature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  const mirel::TStatementParse parsed = mirel::ParseStatement(text);
  if (parsed.Statement.has_value() == !parsed.Error.empty())
    __builtin_trap();
  if (parsed.Statement) {
    const mirel::TStatement &statement = *parsed.Statement;
    // What the signature covers is the file's own beginning.
    if (text.compare(0, statement.Signed.size(), statement.Signed) != 0)
      __builtin_trap();
    if (statement.MetainfoSha512.size() != 64 || statement.Signature.size() != 64 ||
        statement.Product.empty() || statement.Product.size() > mirel::MaxStatementIdBytes ||
        statement.KeyId.empty() || statement.KeyId.size() > mirel::MaxStatementIdBytes)
      __builtin_trap();
    // Written the publisher's way, it reads back the same, signed over the
    // same body.
    const std::string body = mirel::StatementBody(statement);
    const mirel::TStatementParse again = mirel::ParseStatement(
        body + "signature " + mirel::EncodeBase64(statement.Signature) + "\n");
    if (!again.Statement || !sameStatement(*again.Statement, statement) ||
        again.Statement->Signed != body)
      __builtin_trap();
  }

  if (const auto keys = mirel::ParseAcceptedKeys(text)) {
    for (const mirel::TAcceptedKey &key : *keys)
      if (key.Id.empty() || key.Key.size() != mirel::PublisherKeyBytes)
        __builtin_trap();
  }

  if (const auto seconds = mirel::ParseUtcTime(text)) {
    if (mirel::ParseUtcTime(mirel::FormatUtcTime(*seconds)) != seconds)
      __builtin_trap();
  }
  return 0;
}
