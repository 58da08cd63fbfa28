#include "ServerProbe.h"

#include "FallbackFetch.h"
#include "metainfo/TorrentFile.h"
#include "net/FetchService.h"
#include "platform/FileAt.h"
#include "platform/FileHandle.h"
#include "platform/TickCount.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace mirel {

namespace {

bool ReadWhole(int fd, char *buffer, uint64_t size, uint64_t offset) {
  uint64_t done = 0;
  while (done < size) {
    const int64_t n = ReadAt(fd, buffer + done, static_cast<size_t>(size - done), offset + done);
    if (n <= 0)
      return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

} // namespace

double TServerProbe::Measure(const std::string &url, int dirFd, const std::string &sideName,
                             int setupFd, const bool *closing,
                             const std::function<uint32_t()> &now) {
  const auto total = static_cast<uint64_t>(std::max<int64_t>(Metainfo_.TotalLength, 0));
  const auto piece = static_cast<uint64_t>(std::max<int32_t>(Metainfo_.PieceLength, 1));
  if (total == 0 || dirFd < 0)
    return 0;
  // Whole pieces, so what comes can be used, and pieces the engine has
  // written nothing of (holes of its sparse file), so little of it is
  // fetched twice; without such pieces, the ones before the last range.
  const uint64_t count = (total + piece - 1) / piece;
  const uint64_t want = std::max<uint64_t>(1, (RangeBytes + piece - 1) / piece);
  const uint64_t endPiece = NextEnd_ == 0 ? count : NextEnd_ / piece;
  const auto missing = [&](uint64_t p) {
    const uint64_t at = p * piece;
    const uint64_t size = std::min(piece, total - at);
    uint64_t data = 0;
    if (setupFd < 0)
      return false;
    if (!NextDataAt(setupFd, at, data))
      return errno == ENXIO;
    return data >= at + size;
  };
  // One range of whole pieces, ending at the last piece the engine has not
  // begun: long enough to get past the burst a server lets out before it
  // holds a connection to its rate, so a few of its pieces may be the
  // engine's too.
  uint64_t last = endPiece;
  while (last > 0 && !missing(last - 1))
    --last;
  if (last == 0)
    last = endPiece;
  const uint64_t firstPiece = last > want ? last - want : 0;
  const uint64_t first = firstPiece * piece;
  URLByteRange range{first, std::min(total, last * piece) - first, false};
  NextEnd_ = first == 0 ? total : first;

  const FileHandle file(
      OpenFileAt(dirFd, sideName, OpenRead | OpenWrite | OpenCreate | OpenNonBlocking, 0600));
  TFileStatus st;
  if (file.Fd < 0 || !StatFile(file.Fd, st) || st.Kind != TFileKind::File)
    return 0;
  const auto tick = [&] { return now ? now() : GetTickCount(); };
  URLDownloadLimits limits;
  limits.TotalTimeoutMs = TimeoutMs;
  limits.MaxBytes = range.Length; // a server that ignores the range
  limits.LowSpeedBytes = THttpRangeSource::LowSpeedBytes;
  limits.LowSpeedSeconds = THttpRangeSource::LowSpeedSeconds;
  TFetchRequest request = TFetchRequest::IntoFile(url, file.Fd, range, limits);
  request.Closing = closing;
  std::vector<std::pair<uint32_t, uint64_t>> seen; // (tick, bytes so far)
  const uint32_t start = tick();
  seen.emplace_back(start, 0);
  request.OnBytes = [&](uint64_t bytes, bool) { seen.emplace_back(tick(), bytes); };
  range.WholeBody = Service_.Fetch(request).WholeBody;
  const uint32_t stop = tick();
  const uint64_t received = seen.back().second;
  if (received > 0)
    Ranges_.push_back({range.WholeBody ? 0 : range.First, received, false});
  // The later half of the time: from the last notification before it.
  const uint32_t elapsed = std::max<uint32_t>(stop - start, 1);
  const uint32_t half = start + elapsed / 2;
  // The last notification but one at most, so what came in one go counts.
  auto from = seen.front();
  for (size_t i = 0; i + 1 < seen.size(); ++i)
    if (seen[i].first - start <= half - start)
      from = seen[i];
  const uint32_t span = std::max<uint32_t>(stop - from.first, 1);
  return static_cast<double>(received - from.second) * 1000.0 / span;
}

uint64_t TServerProbe::CopyInto(int dirFd, const std::string &sideName, int fd) const {
  const FileHandle side(Ranges_.empty() ? -1 : OpenFileAt(dirFd, sideName, OpenRead, 0));
  TFileStatus st;
  if (side.Fd < 0 || !StatFile(side.Fd, st) || st.Kind != TFileKind::File)
    return 0;
  const auto total = static_cast<uint64_t>(std::max<int64_t>(Metainfo_.TotalLength, 0));
  const auto piece = static_cast<uint64_t>(std::max<int32_t>(Metainfo_.PieceLength, 1));
  uint64_t copied = 0;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (const URLByteRange &range : Ranges_) {
    // The whole pieces inside what came; a piece the file's end cuts short
    // counts when the range reaches that end.
    uint64_t at = (range.First + piece - 1) / piece * piece;
    const uint64_t end = range.First + range.Length;
    for (; at < end; at += piece) {
      const uint64_t size = std::min(piece, total - std::min(total, at));
      if (size == 0 || at + size > end)
        break;
      // What the engine wrote stays; the fallback's check decides on it.
      uint64_t data = 0;
      if (NextDataAt(fd, at, data) && data < at + size)
        continue;
      if (!ReadWhole(side.Fd, buffer.data(), size, at) ||
          !WriteAt(fd, buffer.data(), static_cast<size_t>(size), at))
        break;
      copied += size;
    }
  }
  return copied;
}

uint64_t TServerProbe::Fetched() const {
  uint64_t sum = 0;
  for (const URLByteRange &range : Ranges_)
    sum += range.Length;
  return sum;
}

} // namespace mirel
