#pragma once

#include <string>

namespace mirel::test {

// A single-file metainfo (bencoded, piece hashes computed) for content.
std::string MakeMetainfo(const std::string &name, const std::string &content,
                         const std::string &announce, int pieceLength = 16384);

} // namespace mirel::test
