#pragma once

#include "platform/PrivateFolder.h"

#include <cstddef>
#include <optional>
#include <string>

namespace mirel {

// What the preparation makes of a fetched metainfo.
enum class TMetainfoTrust {
  Signed,    // the publisher's signature over exactly these bytes was checked
  Unchecked, // no publisher key is set: taken as it came
  Refused,   // a key is set and the signature is missing, malformed or wrong
  Unread,    // the fetched file could not be read at all
};

struct TFetchedMetainfo {
  TMetainfoTrust Trust = TMetainfoTrust::Unread;
  // The metainfo as read once from the folder: the bytes that were checked,
  // and the only ones loaded and handed on afterwards.
  std::string Bytes;
  // One line for standard error saying what was found.
  std::string Trace;
};

// Reads the fetched metainfo once and, when publisherKey (base64) is set,
// checks it against the fetched signature file (at most
// MaxSignatureFileBytes).
TFetchedMetainfo CheckFetchedMetainfo(const TPrivateFolder &folder, const std::string &metainfoName,
                                      const std::string &signatureName,
                                      const std::string &publisherKey);

} // namespace mirel
