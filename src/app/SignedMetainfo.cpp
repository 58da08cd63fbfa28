#include "SignedMetainfo.h"

#include "net/Signature.h"
#include "platform/FolderFile.h"

#include <limits>

namespace mirel {

TFetchedMetainfo CheckFetchedMetainfo(const TPrivateFolder &folder, const std::string &metainfoName,
                                      const std::string &signatureName,
                                      const std::string &publisherKey) {
  TFetchedMetainfo result;
  std::optional<std::string> bytes =
      ReadFolderFile(folder, metainfoName, std::numeric_limits<std::size_t>::max());
  if (!bytes) {
    result.Trace = "metainfo could not be read: " + metainfoName;
    return result;
  }
  result.Bytes = std::move(*bytes);
  if (publisherKey.empty()) {
    result.Trust = TMetainfoTrust::Unchecked;
    result.Trace = "metainfo not checked: no publisher key is set (MIREL_PUBLISHER_KEY)";
    return result;
  }
  result.Trust = TMetainfoTrust::Refused;
  // One byte past the limit is read, so a longer file is told from a full one.
  const std::optional<std::string> signature =
      ReadFolderFile(folder, signatureName, MaxSignatureFileBytes + 1);
  if (!signature) {
    result.Trace = "metainfo refused: " + signatureName + " is missing or longer than " +
                   std::to_string(MaxSignatureFileBytes) + " bytes";
    return result;
  }
  const TSignatureCheck check = CheckSignature(publisherKey, result.Bytes, *signature);
  if (check == TSignatureCheck::Valid) {
    result.Trust = TMetainfoTrust::Signed;
    result.Trace = "metainfo checked: signed by the publisher";
  } else {
    result.Trace = std::string("metainfo refused: ") + SignatureCheckText(check);
  }
  return result;
}

} // namespace mirel
