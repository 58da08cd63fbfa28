#pragma once

#include "platform/URLDownloadToFile.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel {

class TTorrentFile;

// Which pieces of the setup file already hold the bytes the metainfo
// describes, and which byte ranges the HTTP fallback still has to fetch.
// Pieces are read back from the open file and hashed; the metainfo must
// outlive the map.
class TPieceMap {
public:
  explicit TPieceMap(const TTorrentFile &metainfo);
  ~TPieceMap();
  TPieceMap(const TPieceMap &) = delete;
  TPieceMap &operator=(const TPieceMap &) = delete;

  size_t Count() const { return Have_.size(); }
  bool Have(size_t piece) const { return Have_[piece]; }
  size_t HaveCount() const { return HaveCount_; }
  uint64_t HaveBytes() const { return HaveBytes_; }
  bool Complete() const { return HaveCount_ == Have_.size(); }

  uint64_t PieceOffset(size_t piece) const;
  uint64_t PieceSize(size_t piece) const;
  // The piece that holds the byte at offset (Count() past the end).
  size_t PieceAt(uint64_t offset) const;

  // Hashes the piece from the file and records the verdict; true when the
  // piece is right. A piece the file does not reach is not right.
  bool CheckPiece(int fd, size_t piece);
  // The same on a thread of the map's own, so a fetch can go on writing the
  // next pieces meanwhile; fd must stay open until Settle.
  void Queue(int fd, size_t piece);
  // Hashes the queued pieces, on this thread and the map's, and records
  // their verdicts; returns how many of them were wrong.
  size_t Settle();
  // Checks every piece not yet known to be right, on this thread and the
  // map's; keepGoing is asked between pieces, and false stops the check (the
  // rest stay missing).
  void CheckFile(int fd, const std::function<bool()> &keepGoing);

  // The missing pieces as byte ranges, neighbouring pieces joined into one.
  std::vector<URLByteRange> MissingRanges() const;

private:
  void Set(size_t piece, bool right);
  // Reads the piece from the file and compares its digest; touches nothing
  // but the buffer, so the worker may run it too.
  bool Hash(int fd, size_t piece, std::vector<char> &buffer) const;
  // True when the piece lies wholly in a hole of the file (reads as zeros).
  bool InHole(int fd, size_t piece) const;
  bool ZeroPieceMatches(size_t piece) const;
  void Work();
  // Takes the first queued piece and hashes it with the lock released; the
  // lock is held on entry and on return, and the queue is not empty.
  void HashFirstQueued(std::unique_lock<std::mutex> &lock, std::vector<char> &buffer);

  const TTorrentFile &Metainfo_;
  bool LayoutFits_ = false;
  std::vector<bool> Have_;
  size_t HaveCount_ = 0;
  uint64_t HaveBytes_ = 0;
  std::vector<char> Buffer_;
  mutable std::once_flag ZeroOnce_;
  mutable std::string ZeroDigest_; // of a whole piece of zeros, once worked out

  std::mutex Mutex_;
  std::condition_variable Wake_;                  // work queued, or stop
  std::condition_variable Settled_;               // the queue ran empty
  std::deque<std::pair<int, size_t>> Queued_;     // guarded by Mutex_
  std::vector<std::pair<size_t, bool>> Verdicts_; // guarded by Mutex_
  size_t Busy_ = 0;                               // guarded by Mutex_
  bool Stop_ = false;                             // guarded by Mutex_
  std::thread Worker_;
};

} // namespace mirel
