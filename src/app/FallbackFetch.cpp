#include "FallbackFetch.h"

#include "metainfo/TorrentFile.h"
#include "net/FetchService.h"
#include "platform/DebugTrace.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/SetupFile.h"

#include <algorithm>

namespace mirel {

THttpRangeSource::THttpRangeSource(IFetchService &service, std::string url, uint64_t fileLength,
                                   IFetchDisplay *display, const bool *closing)
    : Service_(service), URL_(std::move(url)), FileLength_(fileLength), Display_(display),
      Closing_(closing) {}

bool THttpRangeSource::FetchRange(int fd, URLByteRange &range, uint64_t shownBase,
                                  const std::function<void(uint64_t received)> &onBytes,
                                  std::string &error) {
  URLDownloadLimits limits;
  limits.MaxBytes = FileLength_; // a server that ignores the range
  limits.LowSpeedBytes = LowSpeedBytes;
  limits.LowSpeedSeconds = LowSpeedSeconds;
  TFetchRequest request = TFetchRequest::IntoFile(URL_, fd, range, limits);
  request.Connections = &Connections_;
  request.Display = Display_;
  request.Closing = Closing_;
  request.ShownBase = shownBase;
  request.ShownTotal = FileLength_;
  request.OnBytes = [&](uint64_t received, bool wholeBody) {
    range.WholeBody = wholeBody;
    onBytes(received);
  };
  const TFetchResult result = Service_.Fetch(request);
  range.WholeBody = result.WholeBody;
  error = result.Error;
  return result.Ok();
}

TFallbackFetch::TFallbackFetch(const TTorrentFile &metainfo, const bool &closing,
                               std::function<void()> pump)
    : Metainfo_(metainfo), Closing_(closing), Pump_(std::move(pump)) {}

TFallbackFetch::TOutcome
TFallbackFetch::Attempt(int dirFd, const std::string &name, IRangeSource &source,
                        const std::function<void(uint64_t haveBytes)> &onChecked,
                        const std::function<void(int fd)> &beforeCheck) {
  // A captive portal's page or a cut transfer must never be run as the
  // setup program: every piece has to be the one the metainfo describes.
  if (dirFd < 0 || !IsSafeSetupFileName(name))
    return TOutcome::Failed;
  // What the engine wrote stays: the file is opened, never replaced, and
  // the name holds no link (cleared before the engine started).
  FileHandle file(
      OpenFileAt(dirFd, name, OpenRead | OpenWrite | OpenCreate | OpenNonBlocking, 0644));
  TFileStatus st;
  if (file.Fd < 0 || !StatFile(file.Fd, st) || st.Kind != TFileKind::File)
    return TOutcome::Failed;
  if (!Pieces_) {
    if (beforeCheck)
      beforeCheck(file.Fd);
    Pieces_ = std::make_unique<TPieceMap>(Metainfo_);
    Pieces_->CheckFile(file.Fd, [this] {
      if (Pump_)
        Pump_();
      return !Closing_;
    });
    DebugTrace("fallback: " + std::to_string(Pieces_->HaveCount()) + " of " +
               std::to_string(Pieces_->Count()) + " pieces already right\\n");
  }
  if (Closing_)
    return TOutcome::Aborted;
  if (onChecked)
    onChecked(Pieces_->HaveBytes());

  const size_t haveBefore = Pieces_->HaveCount();
  const TOutcome fetched = FetchRanges(file.Fd, source);
  if (fetched == TOutcome::Aborted)
    return fetched;
  const bool wrongPiece = Pieces_->Settle() > 0;
  return Finish(dirFd, name, file, haveBefore, wrongPiece);
}

TFallbackFetch::TOutcome TFallbackFetch::FetchRanges(int fd, IRangeSource &source) {
  // The pieces of the ranges fetched so far are hashed while the next ones
  // come; their verdicts are settled at the end. Until then the display
  // counts them as arrived.
  uint64_t arrivedBefore = 0;
  for (URLByteRange range : Pieces_->MissingRanges()) {
    // Each piece is hashed from the file as soon as all its bytes are in,
    // on the map's thread while the fetch goes on.
    size_t next = Pieces_->PieceAt(range.First);
    size_t last = Pieces_->PieceAt(range.First + range.Length - 1) + 1;
    uint64_t reached = range.First;
    bool whole = false;
    const auto checkArrived = [&] {
      while (next < last && Pieces_->PieceOffset(next) + Pieces_->PieceSize(next) <= reached)
        Pieces_->Queue(fd, next++);
    };
    const auto onBytes = [&](uint64_t received) {
      if (range.WholeBody && !whole) {
        // The whole file comes from its start, over every piece. Earlier
        // verdicts are taken first, so each piece's last one is the body's.
        Pieces_->Settle();
        whole = true;
        next = 0;
        last = Pieces_->Count();
      }
      reached = (whole ? 0 : range.First) + received;
      checkArrived();
    };
    std::string error;
    uint64_t written = 0;
    const bool fetched = source.FetchRange(
        fd, range, Pieces_->HaveBytes() + arrivedBefore,
        [&](uint64_t received) {
          written = received;
          onBytes(received);
        },
        error);
    BytesFetched_ += written;
    if (range.WholeBody && !whole) {
      // The whole body came and went between two notifications: every
      // piece is checked below.
      Pieces_->Settle();
      whole = true;
      next = 0;
    } else {
      checkArrived();
    }
    arrivedBefore += range.Length;
    if (Closing_) {
      Pieces_->Settle(); // nothing may read the file once it is closed
      return TOutcome::Aborted;
    }
    if (whole) {
      // Whatever the body did not reach is checked as it now is: a body cut
      // short may have changed part of a piece that was right before.
      for (size_t piece = next; piece < Pieces_->Count(); ++piece)
        Pieces_->CheckPiece(fd, piece);
    }
    if (!fetched) {
      DebugTrace("fallback: the fetch of bytes " + std::to_string(range.First) + " to " +
                 std::to_string(range.First + range.Length - 1) + " failed: " + error + "\\n");
      break;
    }
    if (whole)
      break;
  }
  return TOutcome::Progress;
}

TFallbackFetch::TOutcome TFallbackFetch::Finish(int dirFd, const std::string &name,
                                                FileHandle &file, size_t haveBefore,
                                                bool wrongPiece) {
  if (!Pieces_->Complete()) {
    DebugTrace("fallback: " + std::to_string(Pieces_->Count() - Pieces_->HaveCount()) +
               " pieces still missing or wrong\\n");
    return Pieces_->HaveCount() > haveBefore && !wrongPiece ? TOutcome::Progress : TOutcome::Failed;
  }
  // Every piece has been read back from this file and is right; anything
  // past the end is not part of it, and the name must still be this file.
  // No fsync: the copy reads what was verified, and a file left half on the
  // disk by a crash is checked piece by piece by the next run anyway.
  const auto total = static_cast<uint64_t>(std::max<int64_t>(Metainfo_.TotalLength, 0));
  TFileStatus st;
  TFileStatus named;
  if (!TruncateFile(file.Fd, total) || !StatFile(file.Fd, st) || st.Size != total ||
      !StatAt(dirFd, name, named) || named.Identity != st.Identity || !file.Close()) {
    Pieces_.reset();
    return TOutcome::Failed;
  }
  return TOutcome::Complete;
}

} // namespace mirel
