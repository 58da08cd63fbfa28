#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirel::test {

// size bytes that look random and are the same for the same seed (xorshift32,
// each byte the low byte of the next state): content for files, pieces and
// digests in tests and benchmarks. The seed must not be 0.
inline std::string Pattern(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (char &c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

} // namespace mirel::test
