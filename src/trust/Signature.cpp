/*
 * Strict base64 for keys and signatures. DecodeBase64 looks up each symbol in a table built at
 * compile time from the alphabet, gathers six bits per symbol and emits a byte whenever eight are
 * held. EncodeBase64 writes four symbols for every three bytes and pads the tail.
 */
#include "Signature.h"

#include <array>
#include <cstdint>

namespace mirel {

namespace {

constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which DecodeBase64 refuses. This also refuses an "="
// anywhere but the one or two at the end.
constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  for (auto &value : table)
    value = -1;
  for (std::size_t i = 0; i < Alphabet.size(); ++i)
    table[static_cast<unsigned char>(Alphabet[i])] = static_cast<signed char>(i);
  return table;
}

constexpr std::array<signed char, 256> DecodeTable = MakeDecodeTable();

} // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0)
    return std::nullopt;
  std::size_t padding = 0;
  // Only the final one or two "=" are counted as padding; a third is read as a symbol and refused.
  if (text.ends_with("=="))
    padding = 2;
  else if (text.ends_with('='))
    padding = 1;
  const std::size_t symbols = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const int value = DecodeTable[static_cast<unsigned char>(text[i])];
    if (value < 0)
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    // Each byte takes the top eight of the held bits. Two symbols give 12 bits: one byte out and 4
    // bits left over.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // The bits left over fill no byte; a canonical encoder leaves them zero.
  if ((bits & ((1u << held) - 1)) != 0)
    return std::nullopt;
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6)
      out.push_back(Alphabet[(v >> shift) & 0x3F]);
  }
  // A remainder of one byte gives two symbols plus "==", and a remainder of two bytes gives three
  // symbols plus "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(Alphabet[(v >> 18) & 0x3F]);
    out.push_back(Alphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? Alphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

} // namespace mirel
