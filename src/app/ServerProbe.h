#pragma once

#include "platform/URLDownloadToFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirel {

class IFetchService;
class TTorrentFile;

// Measures the download server's rate while the engine goes on, with ranges
// of the setup file taken from its end backwards, each written at its own
// offset into a side file of the work folder. What a measurement fetched is
// not lost: once the engine has stopped, its whole pieces are copied into the
// setup file, where the fallback checks them like the engine's. The metainfo
// must outlive the probe.
class TServerProbe {
public:
  // At most this much a measurement, and at most this long.
  static constexpr uint64_t RangeBytes = 1 << 20;
  static constexpr long TimeoutMs = 3000;

  TServerProbe(IFetchService &service, const TTorrentFile &metainfo)
      : Service_(service), Metainfo_(metainfo) {}

  // Fetches the next range of url (whole pieces, about RangeBytes, ending at
  // the last piece the engine has not begun) into sideName in the folder
  // open on dirFd;
  // the server's rate in bytes a second (0 when nothing came, as from a
  // server that ignores ranges: its whole body is more than a measurement
  // takes). setupFd is the engine's file, read only to find the pieces it has
  // not begun (-1: none known). The rate is taken over the later half of the
  // measurement, so a burst that a server lets out before it holds a
  // connection to its rate does not count. now gives the tick count (the
  // system's when empty).
  double Measure(const std::string &url, int dirFd, const std::string &sideName, int setupFd,
                 const bool *closing, const std::function<uint32_t()> &now = {});
  // Copies the whole pieces the measurements fetched from sideName into the
  // open setup file fd at their offsets, where the file holds nothing yet (a
  // hole of the engine's sparse file); the bytes copied.
  uint64_t CopyInto(int dirFd, const std::string &sideName, int fd) const;
  // The bytes the measurements fetched.
  uint64_t Fetched() const;

private:
  IFetchService &Service_;
  const TTorrentFile &Metainfo_;
  std::vector<URLByteRange> Ranges_; // what came, at its offsets
  uint64_t NextEnd_ = 0;             // the next range ends here; 0: the file's end
};

} // namespace mirel
