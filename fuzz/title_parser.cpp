// Feeds arbitrary bytes to the title parser: whether the stream comes in one
// piece, split at any point, or byte by byte, the title read is the same. A
// stream made of title-sequence pieces is also read the way libvterm reads it.
#include "platform/TitleParser.h"

#include <vterm.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The title libvterm's terminal state sets from the stream, or the start text.
std::string vtermTitle(const std::string &stream) {
  struct Seen {
    std::string title = "start";
  } seen;
  VTermStateCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue *val, void *user) {
    if (prop == VTERM_PROP_TITLE)
      static_cast<Seen *>(user)->title = val->string;
    return 1;
  };
  VTerm *vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermState *state = vterm_obtain_state(vt);
  vterm_state_set_callbacks(state, &callbacks, &seen);
  vterm_state_reset(state, 1);
  vterm_input_write(vt, stream.data(), stream.size());
  vterm_free(vt);
  return seen.title;
}

// Pieces whose meaning both parsers agree on: libvterm takes only "0;" and
// "2;" as title parameters (not ";" nor "02;"), keeps strings of up to 64 bytes and leaves
// control bytes out of them, so these streams hold no other parameters, no
// long strings and no control bytes but the sequences' own.
constexpr const char *kPieces[] = {"\x1b]0;", "\x1b]2;", "\x1b]1;", "\x1b", "\a",   "\\",
                                   "a",       "b",       "]",       "y",    "\x18", "x"};
constexpr std::size_t kMaxPieces = 40;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  mirel::TitleParser whole("start");
  whole.feed(bytes);
  // Every split of a short stream; about 256 of a long one.
  const std::size_t step = bytes.size() / 256 + 1;
  for (std::size_t split = 0; split <= bytes.size(); split += step) {
    mirel::TitleParser parts("start");
    parts.feed(std::string_view(bytes).substr(0, split));
    parts.feed(std::string_view(bytes).substr(split));
    if (parts.title() != whole.title())
      __builtin_trap();
  }
  mirel::TitleParser single("start");
  for (char c : bytes)
    single.feed(std::string_view(&c, 1));
  if (single.title() != whole.title() || whole.title().size() > mirel::TitleParser::MaxTitle)
    __builtin_trap();

  if (size <= kMaxPieces) {
    std::string stream;
    for (std::size_t i = 0; i < size; ++i)
      stream += kPieces[data[i] % std::size(kPieces)];
    // libvterm reads an ESC BEL inside a string a way of its own (neither
    // as xterm does nor as an aborted string); such streams are not compared.
    mirel::TitleParser ours("start");
    ours.feed(stream);
    if (stream.find("\x1b\a") == std::string::npos && ours.title() != vtermTitle(stream))
      __builtin_trap();
  }
  return 0;
}
