/*
 * Reads a fetched metainfo once and decides how far to trust it. With no publisher keys set, the
 * bytes are passed on unchecked; otherwise the signature statement is parsed and checked against
 * the accepted keys, the product id, the bytes read, the time and the highest serial accepted
 * before. Every refusal goes through Refuse, which sets the trust, the reason and the trace line
 * together. The highest serial lives in a one-line file in the work folder: it is read before the
 * check and rewritten after acceptance only when the new serial is higher, so a later run refuses
 * older releases.
 */
#include "SignedMetainfo.h"

#include "platform/FolderFile.h"
#include "trust/Signature.h"
#include "trust/Statement.h"

#include <limits>

namespace mirel {

namespace {

constexpr std::size_t MaxSerialFileBytes = 256;

// Bytes stay as already read; only the trust, the reason and the trace change.
void Refuse(TFetchedMetainfo &result, TMetainfoRefusal refusal, const std::string &why) {
  result.Trust = TMetainfoTrust::Refused;
  result.Refusal = refusal;
  result.Trace = "metainfo refused: " + why;
}

} // namespace

std::string HighestSerialFileName(const std::string &productId) {
  return productId + ".serial";
}

std::uint64_t ReadHighestSerial(const TPrivateFolder &workFolder, const std::string &productId) {
  // One line: the product id, a space, the serial.
  const std::optional<std::string> text =
      ReadFolderFile(workFolder, HighestSerialFileName(productId), MaxSerialFileBytes);
  const std::string prefix = productId + " ";
  // The shortest record is the prefix, one digit and the newline: for productId "p", "p 7\n" has
  // size 4, which is 2 + 2. Any other shape reads as 0.
  if (!text || text->size() < prefix.size() + 2 || text->rfind(prefix, 0) != 0 ||
      text->back() != '\n')
    return 0;
  std::uint64_t serial = 0;
  // Stops before the final newline. Any other byte, such as a second space or a "\r", makes the
  // whole record read as 0.
  for (std::size_t i = prefix.size(); i + 1 < text->size(); ++i) {
    const char c = (*text)[i];
    if (c < '0' || c > '9')
      return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so a number past the largest uint64_t reads as 0 instead of
    // wrapping to a smaller serial.
    if (serial > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return 0;
    serial = serial * 10 + digit;
  }
  return serial;
}

bool RecordHighestSerial(const TPrivateFolder &workFolder, const std::string &productId,
                         std::uint64_t serial) {
  // Written in exactly the form ReadHighestSerial parses: the id, one space, the decimal digits
  // and a newline.
  return ReplaceFolderFile(workFolder, HighestSerialFileName(productId),
                           productId + " " + std::to_string(serial) + "\n");
}

TFetchedMetainfo CheckFetchedMetainfo(const TPrivateFolder &folder, const std::string &metainfoName,
                                      const std::string &signatureName,
                                      const std::string &publisherKeys,
                                      const TPrivateFolder &workFolder,
                                      const std::string &productId, std::int64_t now) {
  TFetchedMetainfo result;
  // No size limit is applied here; these bytes are the ones checked against the statement and the
  // only ones handed on.
  std::optional<std::string> bytes =
      ReadFolderFile(folder, metainfoName, std::numeric_limits<std::size_t>::max());
  if (!bytes) {
    result.Trace = "metainfo could not be read: " + metainfoName;
    return result;
  }
  result.Bytes = std::move(*bytes);
  // With no keys set, Refusal stays None and the bytes are still returned.
  if (publisherKeys.empty()) {
    result.Trust = TMetainfoTrust::Unchecked;
    result.Trace = "metainfo not checked: no publisher key is set (MIREL_PUBLISHER_KEYS)";
    return result;
  }
  const std::optional<std::vector<TAcceptedKey>> keys = ParseAcceptedKeys(publisherKeys);
  // An empty key list is refused as well as one that does not parse.
  if (!keys || keys->empty()) {
    Refuse(result, TMetainfoRefusal::NotPublisher,
           "the publisher keys are not ID=BASE64 entries of 32-byte keys");
    return result;
  }
  // One byte past the limit is read, so a longer file is told from a full one.
  const std::optional<std::string> file =
      ReadFolderFile(folder, signatureName, MaxSignatureFileBytes + 1);
  if (!file) {
    Refuse(result, TMetainfoRefusal::NotPublisher,
           signatureName + " is missing or longer than " + std::to_string(MaxSignatureFileBytes) +
               " bytes");
    return result;
  }
  const TStatementParse parsed = ParseStatement(*file);
  if (!parsed.Statement) {
    Refuse(result, TMetainfoRefusal::NotPublisher, parsed.Error);
    return result;
  }
  const TStatement &statement = *parsed.Statement;
  // 0 when nothing is recorded or the record is malformed; CheckStatement is given this as the
  // serial to compare against.
  const std::uint64_t highest = ReadHighestSerial(workFolder, productId);
  switch (CheckStatement(statement, *keys, productId, result.Bytes, now, highest)) {
  case TStatementVerdict::KeyNotAccepted:
    Refuse(result, TMetainfoRefusal::KeyNotAccepted,
           "the statement's key " + statement.KeyId + " is not accepted");
    return result;
  case TStatementVerdict::BadSignature:
    Refuse(result, TMetainfoRefusal::NotPublisher,
           "the statement's signature does not match key " + statement.KeyId);
    return result;
  case TStatementVerdict::OtherProduct:
    Refuse(result, TMetainfoRefusal::OtherProduct,
           "the statement is for another product (" + statement.Product + ")");
    return result;
  case TStatementVerdict::HashMismatch:
    Refuse(result, TMetainfoRefusal::HashMismatch, "the statement's hash is not the metainfo's");
    return result;
  case TStatementVerdict::Expired:
    Refuse(result, TMetainfoRefusal::Expired,
           "the statement expired at " + FormatUtcTime(statement.Expires));
    return result;
  case TStatementVerdict::OlderSerial:
    Refuse(result, TMetainfoRefusal::OlderSerial,
           "serial " + std::to_string(statement.Serial) + " is lower than serial " +
               std::to_string(highest) + " accepted before");
    return result;
  case TStatementVerdict::Accepted:
    break;
  }
  // Recorded before anything is started, so an older release is refused
  // from the next run on whatever becomes of this one.
  if (statement.Serial > highest && !RecordHighestSerial(workFolder, productId, statement.Serial)) {
    // An equal serial is accepted without rewriting the record. A failed write refuses the
    // statement even though every check passed.
    Refuse(result, TMetainfoRefusal::SerialNotRecorded,
           "serial " + std::to_string(statement.Serial) + " could not be recorded in " +
               HighestSerialFileName(productId));
    return result;
  }
  // Reached only after every verdict check and any needed serial record have succeeded.
  result.Trust = TMetainfoTrust::Signed;
  result.Trace = "metainfo checked: signed by the publisher, key " + statement.KeyId + ", serial " +
                 std::to_string(statement.Serial) + ", expires " + FormatUtcTime(statement.Expires);
  return result;
}

} // namespace mirel
