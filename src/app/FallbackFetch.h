#pragma once

#include "PieceMap.h"
#include "platform/URLDownloadToFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mirel {

class FileHandle;
class IFetchDisplay;
class IFetchService;
class TTorrentFile;

// Where the missing pieces come from: one byte range of the server's file at
// a time.
class IRangeSource {
public:
  virtual ~IRangeSource() = default;
  // Fetches range into the open file at its offset; shownBase is what the
  // display counts as already in place. onBytes is told the count of bytes
  // written so far at each notification. A server that ignores the range
  // sends the whole body from offset 0: range.WholeBody is set before the
  // first onBytes. False on failure, with the reason in error.
  virtual bool FetchRange(int fd, URLByteRange &range, uint64_t shownBase,
                          const std::function<void(uint64_t received)> &onBytes,
                          std::string &error) = 0;
};

// The fallback URL over HTTP, with a progress display; one object serves one
// attempt, and the connection it keeps for the attempt's ranges is closed
// with it, so no socket outlives the attempt. A server that sends less than
// LowSpeedBytes a second for LowSpeedSeconds ends the attempt: a trickle
// must not hold a run.
class THttpRangeSource : public IRangeSource {
public:
  static constexpr long LowSpeedBytes = 1024;
  static constexpr long LowSpeedSeconds = 30;

  THttpRangeSource(IFetchService &service, std::string url, uint64_t fileLength,
                   IFetchDisplay *display, const bool *closing);
  bool FetchRange(int fd, URLByteRange &range, uint64_t shownBase,
                  const std::function<void(uint64_t received)> &onBytes,
                  std::string &error) override;

private:
  IFetchService &Service_;
  std::string URL_;
  uint64_t FileLength_;
  IFetchDisplay *Display_;
  const bool *Closing_;
  URLConnections Connections_;
};

// Fetches what the setup file in the work folder lacks: the first attempt
// checks every piece the file already has, each attempt fetches the missing
// pieces' ranges and checks each piece as its bytes arrive. A file that is
// complete holds exactly the metainfo's bytes and length. The metainfo must
// outlive this object.
class TFallbackFetch {
public:
  enum class TOutcome {
    Complete, // every piece is right
    Progress, // new right pieces and no wrong one, but not yet all
    Failed,   // nothing new, a wrong piece, or the file cannot be used
    Aborted,  // the window is closing
  };

  // closing is the window's flag; pump handles the window's messages during
  // the first check of the file.
  TFallbackFetch(const TTorrentFile &metainfo, const bool &closing, std::function<void()> pump);

  // One attempt on name in the folder open on dirFd (opened, never replaced:
  // what the engine wrote stays). beforeCheck may write into the file before
  // the first attempt checks it; onChecked is told the bytes known to be
  // right before the fetches begin.
  TOutcome Attempt(int dirFd, const std::string &name, IRangeSource &source,
                   const std::function<void(uint64_t haveBytes)> &onChecked = {},
                   const std::function<void(int fd)> &beforeCheck = {});

  // The bytes the source wrote in all attempts so far.
  uint64_t BytesFetched() const { return BytesFetched_; }
  // The pieces known so far; none before the first attempt.
  const TPieceMap *Pieces() const { return Pieces_.get(); }

private:
  TOutcome FetchRanges(int fd, IRangeSource &source);
  TOutcome Finish(int dirFd, const std::string &name, FileHandle &file, size_t haveBefore,
                  bool wrongPiece);

  const TTorrentFile &Metainfo_;
  const bool &Closing_;
  std::function<void()> Pump_;
  std::unique_ptr<TPieceMap> Pieces_;
  uint64_t BytesFetched_ = 0;
};

} // namespace mirel
