/*
 * Shared helpers for the Windows fetches: the no-cache request headers, and SystemText, which
 * turns a Win32 or HRESULT code into UTF-8 text through Utf8Of.
 */
#include "URLFetch_win32.h"

#include "platform/Utf16_win32.h"

namespace mirel {

const wchar_t *const NoCacheHeaders = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";

std::string Utf8Of(const wchar_t *w) {
  return w == nullptr ? std::string() : toUtf8(w);
}

std::string SystemText(DWORD code) {
  wchar_t *buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // FormatMessageW allocates the buffer itself and stores its address through the
  // pointer-to-pointer cast; LocalFree releases it. When no text exists, only the number is given.
  if (FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr) ==
      0)
    return "error " + std::to_string(code);
  std::string text = Utf8Of(buffer);
  LocalFree(buffer);
  // Drops the trailing line break and full stop so the code can follow in parentheses: "text.\r\n"
  // with code 5 becomes "text (5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  return text + " (" + std::to_string(code) + ")";
}

} // namespace mirel
