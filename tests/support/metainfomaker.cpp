/*
 * Builds a single-file bencoded metainfo in memory. Content is cut into pieceLength chunks, each
 * chunk is hashed with TSHA1, and the digests are joined under "pieces". Dictionary keys are
 * written in sorted order.
 */
#include "metainfomaker.h"

#include "metainfo/MessageDigests.h"

#include <algorithm>

namespace mirel::test {

namespace {

// A bencode string is its length, a colon and the bytes, e.g. "abc" becomes "3:abc".
std::string Str(const std::string &s) {
  return std::to_string(s.size()) + ":" + s;
}

} // namespace

std::string MakeMetainfo(const std::string &name, const std::string &content,
                         const std::string &announce, int pieceLength) {
  std::string pieces;
  // The last piece may be shorter than pieceLength. Empty content gives no pieces at all.
  for (size_t off = 0; off < content.size(); off += static_cast<size_t>(pieceLength)) {
    TSHA1 sha;
    sha.Update(content.data() + off,
               std::min(content.size() - off, static_cast<size_t>(pieceLength)));
    sha.Finish();
    pieces += sha.Digest();
  }
  return "d8:announce" + Str(announce) + "4:infod6:lengthi" + std::to_string(content.size()) +
         "e4:name" + Str(name) + "12:piece lengthi" + std::to_string(pieceLength) + "e6:pieces" +
         Str(pieces) + "ee";
}

} // namespace mirel::test
