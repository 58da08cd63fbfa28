#include "PieceMap.h"

#include "metainfo/MessageDigests.h"
#include "metainfo/TorrentFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace mirel {

namespace {

constexpr size_t ReadChunk = 1 << 20;

} // namespace

TPieceMap::TPieceMap(const TTorrentFile &metainfo) : Metainfo_(metainfo) {
  const int64_t total = metainfo.TotalLength;
  const int64_t pieceLength = metainfo.PieceLength;
  // Without a piece for every stretch of the file nothing can be proved.
  LayoutFits_ =
      total > 0 && pieceLength > 0 &&
      static_cast<int64_t>(metainfo.Pieces.size()) == (total + pieceLength - 1) / pieceLength;
  Have_.assign(metainfo.Pieces.size(), false);
}

uint64_t TPieceMap::PieceOffset(size_t piece) const {
  return static_cast<uint64_t>(piece) * static_cast<uint64_t>(Metainfo_.PieceLength);
}

uint64_t TPieceMap::PieceSize(size_t piece) const {
  const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(Metainfo_.TotalLength, 0));
  const uint64_t offset = PieceOffset(piece);
  return offset >= total
             ? 0
             : std::min<uint64_t>(static_cast<uint64_t>(Metainfo_.PieceLength), total - offset);
}

size_t TPieceMap::PieceAt(uint64_t offset) const {
  if (Metainfo_.PieceLength <= 0)
    return Count();
  return static_cast<size_t>(
      std::min<uint64_t>(offset / static_cast<uint64_t>(Metainfo_.PieceLength), Count()));
}

void TPieceMap::Set(size_t piece, bool right) {
  if (Have_[piece] == right)
    return;
  Have_[piece] = right;
  HaveCount_ = right ? HaveCount_ + 1 : HaveCount_ - 1;
  HaveBytes_ = right ? HaveBytes_ + PieceSize(piece) : HaveBytes_ - PieceSize(piece);
}

bool TPieceMap::InHole(int fd, size_t piece) const {
  const auto offset = static_cast<off_t>(PieceOffset(piece));
  const off_t data = lseek(fd, offset, SEEK_DATA);
  // ENXIO: no data from here to the end of the file.
  if (data < 0)
    return errno == ENXIO;
  return static_cast<uint64_t>(data) >= PieceOffset(piece) + PieceSize(piece);
}

bool TPieceMap::ZeroPieceMatches(size_t piece) {
  // A hole reads as zeros: only a piece of zeros can be right there. The
  // digest of a whole piece of zeros is worked out once.
  const uint64_t size = PieceSize(piece);
  const bool whole = size == static_cast<uint64_t>(Metainfo_.PieceLength);
  if (!whole || ZeroDigest_.empty()) {
    const std::vector<char> zeros(ReadChunk, 0);
    TSHA1 sha;
    for (uint64_t done = 0; done < size;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(ReadChunk, size - done));
      sha.Update(zeros.data(), part);
      done += part;
    }
    sha.Finish();
    if (!whole)
      return sha.Digest() == Metainfo_.Pieces[piece].Hash;
    ZeroDigest_ = sha.Digest();
  }
  return ZeroDigest_ == Metainfo_.Pieces[piece].Hash;
}

bool TPieceMap::CheckPiece(int fd, size_t piece) {
  if (!LayoutFits_ || piece >= Count())
    return false;
  const uint64_t offset = PieceOffset(piece);
  const uint64_t size = PieceSize(piece);
  bool right = false;
  if (InHole(fd, piece)) {
    // Sparse files: the engine leaves what it has not written as holes, and
    // the file may end before them.
    const off_t end = lseek(fd, 0, SEEK_END);
    right = end >= 0 && static_cast<uint64_t>(end) >= offset + size && ZeroPieceMatches(piece);
  } else {
    if (Buffer_.empty())
      Buffer_.resize(ReadChunk);
    TSHA1 sha;
    right = true;
    for (uint64_t done = 0; done < size;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(ReadChunk, size - done));
      const ssize_t n = pread(fd, Buffer_.data(), part, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        right = false;
        break;
      }
      sha.Update(Buffer_.data(), static_cast<size_t>(n));
      done += static_cast<uint64_t>(n);
    }
    if (right) {
      sha.Finish();
      right = sha.Digest() == Metainfo_.Pieces[piece].Hash;
    }
  }
  Set(piece, right);
  return right;
}

void TPieceMap::CheckFile(int fd, const std::function<bool()> &keepGoing) {
  for (size_t piece = 0; piece < Count(); ++piece) {
    if (Have_[piece])
      continue;
    CheckPiece(fd, piece);
    if (keepGoing && !keepGoing())
      return;
  }
}

std::vector<URLByteRange> TPieceMap::MissingRanges() const {
  std::vector<URLByteRange> ranges;
  for (size_t piece = 0; piece < Count();) {
    if (Have_[piece]) {
      ++piece;
      continue;
    }
    URLByteRange range;
    range.First = PieceOffset(piece);
    while (piece < Count() && !Have_[piece]) {
      range.Length += PieceSize(piece);
      ++piece;
    }
    ranges.push_back(range);
  }
  return ranges;
}

} // namespace mirel
