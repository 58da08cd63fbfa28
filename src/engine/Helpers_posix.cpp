/*
 * Reads the decimal separator from the environment's LC_NUMERIC once and caches it in a
 * function-local static.
 */
#include "Helpers.h"

#include <langinfo.h>
#include <locale.h>

namespace mirel {

char LocaleDecimalSeparator() {
  static const char separator = [] {
    char sep = '.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0))) {
      const char *radix = nl_langinfo_l(RADIXCHAR, loc);
      // A radix character longer than one byte keeps '.'.
      if (radix && radix[0] && !radix[1])
        sep = radix[0];
      freelocale(loc);
    }
    return sep;
  }();
  return separator;
}

} // namespace mirel
