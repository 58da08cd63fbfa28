// Reads arbitrary bytes as Download.ini: must never crash, a value found is
// one line's, cut to the limit, and names match whatever their letter case.
#include "net/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

std::optional<std::string> find(const std::string &text, const std::string &section,
                                const std::string &key) {
  // fmemopen refuses a zero-length buffer; an empty file has no values.
  if (text.empty())
    return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> stream(
      fmemopen(const_cast<char *>(text.data()), text.size(), "r"));
  if (!stream)
    __builtin_trap();
  return mirel::TIniFile::FindValue(stream.get(), section, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  // What the downloader reads, and the same names in other letter cases.
  static const struct {
    const char *section, *key, *otherCase;
  } lookups[] = {{"Connection", "WaitTime", "cONNECTION"}, {"Download", "MirelS", "DOWNLOAD"}};
  for (const auto &l : lookups) {
    const std::optional<std::string> value = find(text, l.section, l.key);
    if (find(text, l.otherCase, l.key) != value)
      __builtin_trap();
    if (value &&
        (value->size() > mirel::TIniFile::MaxValueLength || value->find('\n') != std::string::npos))
      __builtin_trap();
    int32_t number = 0;
    if (value && mirel::ParseIniInteger(*value, number)) {
      // A number read writes back to the same number.
      int32_t again = 0;
      if (!mirel::ParseIniInteger(std::to_string(number), again) || again != number)
        __builtin_trap();
    }
  }
  int32_t number = 0;
  if (mirel::ParseIniInteger(text, number)) {
    int32_t again = 0;
    if (!mirel::ParseIniInteger(std::to_string(number), again) || again != number)
      __builtin_trap();
  }
  return 0;
}
