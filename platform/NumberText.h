// The one home of number texts. Every writer and reader of the suite formats and reads numbers here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

// General format: `precision` significant digits, trailing zeros and a trailing separator dropped.
// Fixed notation while the digits before the separator do not exceed `precision` and the rounded
// magnitude is at least 10^min_fixed_exponent (or the value is zero); otherwise scientific notation
// as "1.5E-6" / "1E15" (an "E", a minus sign only for negative exponents, no leading zeros). NaN
// gives "NAN", infinities "INF" and "-INF". The choice is made on the rounded digits, so a text
// written and read back writes the same again.
std::string FormatGeneral(double value, int precision, char decimal_separator, int min_fixed_exponent);

// The file form of the model and the configuration text: 8 significant digits, ".", fixed down to
// 0.00001, "Undefined" for NaN. 0.0625 -> "0.0625", 123456789 -> "1.2345679E8".
std::string FloatToFileString(double value);
// The locale form shown on pages: the same with the user's decimal separator.
std::string FloatToLocaleText(double value);
// The same with a given precision, for texts that ask for fewer digits (e.g. 5 for time quanta).
std::string FloatToLocaleText(double value, int precision);

// "%g" of the exports (CANdb and symbol files): 15 significant digits, fixed from 0.0001 up to
// below 1E15, the given separator.
std::string FormatG15(double value, char decimal_separator = '.');

// The number reader. Empty text: no number. One character: the digit's value, or the character's
// code. "#" decimal integer; "$" hexadecimal integer; 'c' (one character in single quotes) its
// code; "0x" (lower-case x) with more after it: hexadecimal integer. Otherwise the last character
// decides: a digit means a decimal number with `decimal_separator` (exponent allowed), "b" a
// base-2 integer of the characters before it, "h" a hexadecimal integer of the characters before
// it; any other text is a number only when it contains the separator and converts as a decimal.
std::optional<double> ReadNumber(std::string_view text, char decimal_separator = '.');
// The locale variant: the user's decimal separator.
std::optional<double> ReadNumberLocale(std::string_view text);

// The user's decimal separator (LC_ALL, LC_NUMERIC, LANG), "." when the locale has a multi-byte one.
char LocaleDecimalSeparator();
// Tests fix the separator; '\0' returns to the user's locale.
void SetLocaleDecimalSeparator(char separator);

}  // namespace kelo::platform
