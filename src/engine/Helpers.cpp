/*
 * Reads a double with a chosen decimal mark: readNumber checks the whole text against a strict
 * decimal pattern, rewrites it with "." and converts it with std::from_chars. ParseLocaleFloat
 * first swaps in the locale's mark and throws EConvertError when reading fails, while
 * ParseLenientFloat reads "." only and gives 0 instead.
 */
#include "Helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace mirel {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads [blanks] [sign] digits [mark digits] [(E|e) [sign] digits] [blanks],
// the whole text, with the given decimal mark. nullopt-like: false when the
// text is not such a number or does not fit a double.
bool readNumber(std::string_view text, char mark, double &out) {
  std::size_t i = 0, n = text.size();
  while (i < n && isBlank(text[i]))
    ++i;
  while (n > i && isBlank(text[n - 1]))
    --n;
  // from_chars accepts no leading '+' and no blanks, so plain keeps only a '-' sign and uses '.'
  // for the mark.
  std::string plain;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-')
      plain += '-';
    ++i;
  }
  std::size_t digits = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    plain += text[i];
  if (i < n && text[i] == mark) {
    plain += '.';
    for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      plain += text[i];
  }
  // Digits on either side of the mark are enough: with ',' as the mark ",5" and "5," parse, but a
  // lone "," does not.
  if (digits == 0)
    return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
      plain += text[i++];
    std::size_t expDigits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++expDigits)
      plain += text[i];
    if (expDigits == 0)
      return false;
  }
  if (i != n)
    return false;
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // An out-of-range value such as 1e999 makes from_chars fail, so false is returned.
  if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
    return false;
  out = value;
  return true;
}

} // namespace

double ParseLocaleFloat(std::string_view text, char decimalSeparator) {
  if (text.empty())
    return 0;
  std::string s(text);
  // Only the first foreign mark is swapped: with ',' as the separator "1.5" becomes "1,5", while
  // "1.000.5" becomes "1,000.5" and throws.
  if (decimalSeparator == '.') {
    if (auto p = s.find(','); p != std::string::npos)
      s[p] = '.';
  } else if (decimalSeparator == ',') {
    if (auto p = s.find('.'); p != std::string::npos)
      s[p] = ',';
  }
  double value = 0;
  if (!readNumber(s, decimalSeparator, value))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return value;
}

double ParseLenientFloat(std::string_view text) {
  if (text.empty() || text == " " || text == "?")
    return 0;
  double value = 0;
  return readNumber(text, '.', value) ? value : 0;
}

} // namespace mirel
