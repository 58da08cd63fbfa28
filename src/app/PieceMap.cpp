/*
 * Tracks which pieces of the setup file match their metainfo digests by reading each piece back
 * with ReadAt and hashing it with SHA-1; a piece lying wholly in a hole of the file is judged as
 * zeros. Verdicts reach Have_, HaveCount_ and HaveBytes_ only through Set, on the calling thread:
 * CheckPiece records at once, while Queue hands pieces to a lazily started worker whose verdicts
 * wait in Verdicts_ until Settle records them. Settle must run before the counts cover queued
 * pieces. MissingRanges joins runs of unverified pieces into byte ranges.
 */
#include "PieceMap.h"

#include "metainfo/MessageDigests.h"
#include "metainfo/TorrentFile.h"
#include "platform/FileAt.h"

#include <algorithm>
#include <cerrno>

namespace mirel {

namespace {

// Pieces longer than this 1 MiB chunk are read and hashed in several Update calls.
constexpr size_t ReadChunk = 1 << 20;

} // namespace

TPieceMap::TPieceMap(const TTorrentFile &metainfo) : Metainfo_(metainfo) {
  const int64_t total = metainfo.TotalLength;
  // For example, 10 MiB in 4 MiB pieces needs (10 + 4 - 1) / 4 = 3 digests; any other count leaves
  // LayoutFits_ false.
  const int64_t pieceLength = metainfo.PieceLength;
  // Without a piece for every stretch of the file nothing can be proved.
  LayoutFits_ =
      total > 0 && pieceLength > 0 &&
      static_cast<int64_t>(metainfo.Pieces.size()) == (total + pieceLength - 1) / pieceLength;
  // Every piece starts missing, even when the layout does not fit, and Hash then refuses every
  // piece.
  Have_.assign(metainfo.Pieces.size(), false);
}

TPieceMap::~TPieceMap() {
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    // Stop_ is set under the lock so the worker's wait predicate cannot miss it before the notify.
    Stop_ = true;
  }
  Wake_.notify_one();
  if (Worker_.joinable())
    Worker_.join();
}

uint64_t TPieceMap::PieceOffset(size_t piece) const {
  return static_cast<uint64_t>(piece) * static_cast<uint64_t>(Metainfo_.PieceLength);
}

uint64_t TPieceMap::PieceSize(size_t piece) const {
  const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(Metainfo_.TotalLength, 0));
  const uint64_t offset = PieceOffset(piece);
  // Total 10 MiB, length 4: piece 2 starts at 8 and gets min(4, 2) = 2; piece 3 starts at 12 and
  // gets 0.
  return offset >= total
             ? 0
             : std::min<uint64_t>(static_cast<uint64_t>(Metainfo_.PieceLength), total - offset);
}

size_t TPieceMap::PieceAt(uint64_t offset) const {
  // A non-positive length would divide by zero; past the end is answered instead.
  if (Metainfo_.PieceLength <= 0)
    return Count();
  return static_cast<size_t>(
      std::min<uint64_t>(offset / static_cast<uint64_t>(Metainfo_.PieceLength), Count()));
}

void TPieceMap::Set(size_t piece, bool right) {
  // An unchanged verdict returns early so the counts are not moved twice.
  if (Have_[piece] == right)
    return;
  Have_[piece] = right;
  HaveCount_ = right ? HaveCount_ + 1 : HaveCount_ - 1;
  HaveBytes_ = right ? HaveBytes_ + PieceSize(piece) : HaveBytes_ - PieceSize(piece);
}

bool TPieceMap::InHole(int fd, size_t piece) const {
  uint64_t data = 0;
  // ENXIO: no data from here to the end of the file.
  if (!NextDataAt(fd, PieceOffset(piece), data))
    return errno == ENXIO;
  // Any failure other than ENXIO counts as not in a hole, so the piece is read instead.
  return data >= PieceOffset(piece) + PieceSize(piece);
}

bool TPieceMap::ZeroPieceMatches(size_t piece) const {
  // A hole reads as zeros: only a piece of zeros can be right there.
  const auto zeroDigest = [](uint64_t size) {
    const std::vector<char> zeros(ReadChunk, 0);
    TSHA1 sha;
    for (uint64_t done = 0; done < size;) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(ReadChunk, size - done));
      sha.Update(zeros.data(), part);
      done += part;
    }
    sha.Finish();
    return sha.Digest();
  };
  const uint64_t size = PieceSize(piece);
  // Only the shorter last piece gets a fresh digest each time; full pieces share the cached one,
  // which call_once lets both threads reach while one computes it.
  if (size != static_cast<uint64_t>(Metainfo_.PieceLength))
    return zeroDigest(size) == Metainfo_.Pieces[piece].Hash;
  // The digest of a whole piece of zeros is worked out once.
  std::call_once(ZeroOnce_, [&] { ZeroDigest_ = zeroDigest(size); });
  return ZeroDigest_ == Metainfo_.Pieces[piece].Hash;
}

bool TPieceMap::Hash(int fd, size_t piece, std::vector<char> &buffer) const {
  // Out-of-range pieces and a layout that does not fit are never right.
  if (!LayoutFits_ || piece >= Count())
    return false;
  const uint64_t offset = PieceOffset(piece);
  const uint64_t size = PieceSize(piece);
  if (InHole(fd, piece)) {
    // Sparse files: the engine leaves what it has not written as holes, and
    // the file may end before them.
    TFileStatus st;
    // A hole piece counts only when the file's size reaches its end and its digest is that of
    // zeros.
    return StatFile(fd, st) && st.Size >= offset + size && ZeroPieceMatches(piece);
  }
  if (buffer.empty())
    buffer.resize(ReadChunk);
  TSHA1 sha;
  for (uint64_t done = 0; done < size;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(ReadChunk, size - done));
    const int64_t n = ReadAt(fd, buffer.data(), part, offset + done);
    // EINTR retries the same chunk; a read of 0 means the file ended before the piece did.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sha.Update(buffer.data(), static_cast<size_t>(n));
    // A short read advances by what arrived, and the next read continues from there.
    done += static_cast<uint64_t>(n);
  }
  sha.Finish();
  return sha.Digest() == Metainfo_.Pieces[piece].Hash;
}

bool TPieceMap::CheckPiece(int fd, size_t piece) {
  const bool right = Hash(fd, piece, Buffer_);
  if (piece < Count())
    Set(piece, right);
  return right;
}

void TPieceMap::Queue(int fd, size_t piece) {
  {
    std::lock_guard<std::mutex> lock(Mutex_);
    Queued_.emplace_back(fd, piece);
    // The worker starts under the lock on the first Queue, so at most one is created.
    if (!Worker_.joinable())
      Worker_ = std::thread([this] { Work(); });
  }
  Wake_.notify_one();
}

size_t TPieceMap::Settle() {
  std::vector<std::pair<size_t, bool>> verdicts;
  {
    std::unique_lock<std::mutex> lock(Mutex_);
    // What is still queued, this thread hashes too, beside the map's.
    while (!Queued_.empty())
      HashFirstQueued(lock, Buffer_);
    // Busy_ counts hashes the worker runs with the lock released; their verdicts arrive only after
    // it.
    Settled_.wait(lock, [&] { return Busy_ == 0; });
    // The verdicts are taken out under the lock; Set runs after the lock is released.
    verdicts.swap(Verdicts_);
  }
  size_t wrong = 0;
  for (const auto &[piece, right] : verdicts) {
    if (piece < Count())
      Set(piece, right);
    wrong += right ? 0 : 1;
  }
  return wrong;
}

void TPieceMap::Work() {
  std::vector<char> buffer;
  std::unique_lock<std::mutex> lock(Mutex_);
  for (;;) {
    // Stop_ wins over work still queued, so pieces left queued at destruction are dropped.
    Wake_.wait(lock, [&] { return Stop_ || !Queued_.empty(); });
    if (Stop_)
      return;
    HashFirstQueued(lock, buffer);
    if (Queued_.empty() && Busy_ == 0)
      Settled_.notify_all();
  }
}

void TPieceMap::HashFirstQueued(std::unique_lock<std::mutex> &lock, std::vector<char> &buffer) {
  const auto [fd, piece] = Queued_.front();
  Queued_.pop_front();
  // Busy_ rises before unlocking, so Settle cannot see an empty queue while a popped piece has no
  // verdict yet.
  ++Busy_;
  lock.unlock();
  const bool right = Hash(fd, piece, buffer);
  lock.lock();
  --Busy_;
  Verdicts_.emplace_back(piece, right);
}

void TPieceMap::CheckFile(int fd, const std::function<bool()> &keepGoing) {
  // Every other piece goes to the map's thread, so two cores read and hash.
  bool toWorker = false;
  for (size_t piece = 0; piece < Count(); ++piece) {
    if (Have_[piece])
      continue;
    // Missing pieces 0, 1, 3 go: 0 to the worker, 1 here, 3 to the worker.
    toWorker = !toWorker;
    if (toWorker) {
      Queue(fd, piece);
      continue;
    }
    CheckPiece(fd, piece);
    // keepGoing is asked only after pieces hashed here; pieces already queued are still settled.
    if (keepGoing && !keepGoing())
      break;
  }
  Settle();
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
    // Have = [T,F,F,T,F], length 4, total 18 gives ranges starting at 4 (8 bytes) and 16 (2
    // bytes).
    while (piece < Count() && !Have_[piece]) {
      range.Length += PieceSize(piece);
      ++piece;
    }
    ranges.push_back(range);
  }
  return ranges;
}

} // namespace mirel
