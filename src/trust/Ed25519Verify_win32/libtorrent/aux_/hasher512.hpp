// Stands in for libtorrent's aux_/hasher512.hpp for verify.cpp from the
// libtorrent archive: the same calls, over the archive's own SHA-512
// (sha512.cpp) instead of libtorrent's span, digest and crypto back ends.
#pragma once

#include "libtorrent/aux_/sha512.hpp"

#include <cstddef>
#include <cstdint>

namespace libtorrent {
namespace aux {

// verify.cpp passes {pointer, length} with a signed length.
struct span_of_chars {
  span_of_chars(const char *p, std::ptrdiff_t n) : data(p), size(n) {}
  const char *data;
  std::ptrdiff_t size;
};

struct sha512_hash {
  char bytes[64];
  char *data() { return bytes; }
};

class hasher512 {
public:
  hasher512() { SHA512_init(&m_context); }
  hasher512 &update(span_of_chars data) {
    SHA512_update(&m_context, reinterpret_cast<const std::uint8_t *>(data.data),
                  static_cast<std::size_t>(data.size));
    return *this;
  }
  sha512_hash final() {
    sha512_hash digest;
    SHA512_final(reinterpret_cast<std::uint8_t *>(digest.bytes), &m_context);
    return digest;
  }

private:
  sha512_ctx m_context;
};

} // namespace aux
} // namespace libtorrent
