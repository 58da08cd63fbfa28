#include "SetupFile.h"

#include <array>
#include <string_view>
#include <windows.h>

namespace mirel {

namespace {

// Characters Windows does not allow in a file name, or reads as a path,
// drive, stream or wildcard.
constexpr std::string_view ReservedCharacters = "<>:\"/\\|?*";

// Names Windows opens as a device whatever the folder, with any extension.
// The 0 and superscript forms are on the same list in Windows' naming rules.
constexpr std::array<std::string_view, 32> DeviceNames{
    "CON",  "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$", "COM0",
    "COM1", "COM2",        "COM3",        "COM4",        "COM5",        "COM6",    "COM7",
    "COM8", "COM9",        "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT0",    "LPT1",
    "LPT2", "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",    "LPT8",
    "LPT9", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (x != b[i])
      return false;
  }
  return true;
}

// "nul", "Com1.tar.gz" and "CON .txt" all name the device: Windows looks at
// the part before the first dot, without its trailing spaces.
bool IsDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (const std::string_view device : DeviceNames) {
    if (EqualsIgnoringAsciiCase(base, device))
      return true;
  }
  return false;
}

// The name becomes UTF-16 at the file API: its length there, 0 for bytes that
// are not UTF-8 (they would turn into U+FFFD, and two names into one file).
int Utf16Length(const std::string &name) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                             static_cast<int>(name.size()), nullptr, 0);
}

} // namespace

bool IsSafeSetupFileName(const std::string &name) {
  // One name holds at most 255 UTF-16 units, never more than 255 * 3 bytes.
  if (name.empty() || name.size() > 255 * 3)
    return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || ReservedCharacters.find(c) != std::string_view::npos)
      return false;
  }
  // Windows drops a trailing dot or space ("setup.exe." opens "setup.exe");
  // this also covers "." and "..".
  if (name.back() == '.' || name.back() == ' ')
    return false;
  const int units = Utf16Length(name);
  return units > 0 && units <= 255 && !IsDeviceName(name);
}

} // namespace mirel
