#include "metainfo/Streams.h"

#include <algorithm>
#include <cstring>

namespace mirel {

// Refills the buffer at the current position; false at the end of the file.
bool TFileStream::Fill() {
  BufferStart += static_cast<std::int64_t>(Next);
  Next = 0;
  Filled = 0;
  Filled = ReadAt(Buffer.get(), BufferSize, BufferStart);
  return Filled > 0;
}

std::size_t TFileStream::Read(void *buffer, std::size_t count) {
  auto *out = static_cast<unsigned char *>(buffer);
  std::size_t done = 0;
  while (done < count) {
    if (Next == Filled) {
      // Large reads bypass the buffer.
      if (count - done >= BufferSize) {
        BufferStart += static_cast<std::int64_t>(Next);
        Next = Filled = 0;
        const std::size_t n = ReadAt(out + done, count - done, BufferStart);
        if (n == 0)
          break;
        BufferStart += static_cast<std::int64_t>(n);
        done += n;
        continue;
      }
      if (!Fill())
        break;
    }
    const std::size_t take = std::min(count - done, Filled - Next);
    std::memcpy(out + done, Buffer.get() + Next, take);
    Next += take;
    done += take;
  }
  return done;
}

void TFileStream::Seek(std::int64_t position) {
  if (position < 0)
    throw EStreamError("Invalid stream position");
  // Stay inside the buffer when the target lies in it (the decoder steps back one byte).
  if (position >= BufferStart && position <= BufferStart + static_cast<std::int64_t>(Filled)) {
    Next = static_cast<std::size_t>(position - BufferStart);
    return;
  }
  BufferStart = position;
  Next = Filled = 0;
}

std::size_t TMemoryStream::Read(void *buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(Bytes.size());
  if (Pos >= size)
    return 0;
  const std::size_t take = std::min(count, static_cast<std::size_t>(size - Pos));
  std::memcpy(buffer, Bytes.data() + Pos, take);
  Pos += static_cast<std::int64_t>(take);
  return take;
}

void TMemoryStream::Seek(std::int64_t position) {
  if (position < 0)
    throw EStreamError("Invalid stream position");
  Pos = position;
}

} // namespace mirel
