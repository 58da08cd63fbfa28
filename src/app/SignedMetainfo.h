#pragma once

#include "platform/PrivateFolder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mirel {

// What the preparation makes of a fetched metainfo.
enum class TMetainfoTrust {
  Signed,    // a statement by an accepted publisher key names exactly these bytes
  Unchecked, // no publisher key is set: taken as it came
  Refused,   // a key is set and the statement does not vouch for these bytes
  Unread,    // the fetched file could not be read at all
};

// Why a metainfo was refused; each has a message of its own.
enum class TMetainfoRefusal {
  None,
  NotPublisher,   // no statement, a malformed one, a wrong signature, or no usable keys
  KeyNotAccepted, // signed with a key the downloader does not accept
  OtherProduct,
  Expired,
  HashMismatch,      // the statement names other metainfo bytes
  OlderSerial,       // an older release than one accepted before
  SerialNotRecorded, // accepted, but the serial could not be written down
};

struct TFetchedMetainfo {
  TMetainfoTrust Trust = TMetainfoTrust::Unread;
  TMetainfoRefusal Refusal = TMetainfoRefusal::None;
  // The metainfo as read once from the folder: the bytes that were checked,
  // and the only ones loaded and handed on afterwards.
  std::string Bytes;
  // One line for standard error saying what was found.
  std::string Trace;
};

// The file in the work folder that holds the highest serial accepted for
// productId.
std::string HighestSerialFileName(const std::string &productId);

// The highest serial accepted before for productId (0 when none is recorded
// or the record cannot be read).
std::uint64_t ReadHighestSerial(const TPrivateFolder &workFolder, const std::string &productId);

// Records serial as the highest accepted for productId, atomically.
bool RecordHighestSerial(const TPrivateFolder &workFolder, const std::string &productId,
                         std::uint64_t serial);

// Reads the fetched metainfo once and, when publisherKeys (trust/Statement.h,
// ParseAcceptedKeys) is set, checks it against the fetched statement (at
// most MaxSignatureFileBytes) for productId at now (seconds since 1970). An
// accepted serial higher than the recorded one is recorded in workFolder.
TFetchedMetainfo CheckFetchedMetainfo(const TPrivateFolder &folder, const std::string &metainfoName,
                                      const std::string &signatureName,
                                      const std::string &publisherKeys,
                                      const TPrivateFolder &workFolder,
                                      const std::string &productId, std::int64_t now);

} // namespace mirel
