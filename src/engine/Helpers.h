#pragma once

#include "metainfo/Object.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace mirel {

// A text that is not a number where one is required.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// The decimal separator of the user's locale (LC_NUMERIC from the environment).
char LocaleDecimalSeparator();

// A number in the user's notation: the empty text is 0; a "," is read as "."
// (and a "." as ",") when the locale uses the other one. Raises EConvertError
// for anything else that is not wholly a number.
double ParseLocaleFloat(std::string_view text, char decimalSeparator = LocaleDecimalSeparator());

// A number with "." as decimal mark, whatever the locale. Never raises: the
// empty text, " ", "?" and anything that is not wholly a number give 0.
double ParseLenientFloat(std::string_view text);

} // namespace mirel
