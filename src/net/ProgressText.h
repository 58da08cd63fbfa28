#pragma once

#include <cstdint>
#include <string>

namespace mirel {

// The texts the window shows for a transfer's progress, written once for the
// HTTP fetch (net) and the engine monitor (app). "." is the decimal mark
// whatever the process locale says: the window runs under the user's locale,
// the texts are fixed.

// Fixed-point text with the given number of decimals; "0" when it does not fit.
std::string FixedText(double value, int decimals);

// "%3.1f%%": one decimal, padded with blanks to three characters, then "%".
std::string PercentText(double percent);

// Puts "0" in front of text until it is minLength long; never cuts.
std::string ZeroPad(std::string text, int minLength);

// " 01 시간 02 분 05 초" style text; below one hour " mm 분 ss 초", and a
// negative count reads as none.
std::string RemainTimeText(int64_t seconds);

// "h 시간 mm 분" (from one hour up, or always when not compact), else
// "mm 분" from one minute up, else "ss 초". Fractions are cut off.
std::string SecondsToText(bool compact, double seconds);

} // namespace mirel
