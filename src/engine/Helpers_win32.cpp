/*
 * Reads the user's default-locale decimal separator once and caches it.
 */
#include "Helpers.h"

#include <windows.h>

namespace mirel {

char LocaleDecimalSeparator() {
  static const char separator = [] {
    char sep = '.';
    wchar_t decimal[8] = {};
    // A return of 2 means one character plus the terminator; a non-ASCII separator keeps '.'.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8) == 2 &&
        decimal[0] > 0 && decimal[0] < 0x80)
      sep = static_cast<char>(decimal[0]);
    return sep;
  }();
  return separator;
}

} // namespace mirel
