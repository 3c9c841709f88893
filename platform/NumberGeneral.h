// Numbers in the general ("%g") form, written into a text that grows in place: no allocation per
// number, for the writers of large files (the symbol files' writer writes every factor, offset and
// limit through it). FormatGeneral (NumberText.h) returns the same text as a string of its own.
#pragma once

#include <string>

namespace kelo::platform {

// `precision` significant digits (1 to 17), trailing zeros and a trailing separator dropped; fixed
// notation while the digits before the separator do not exceed `precision` and the magnitude is at
// least 10^min_fixed_exponent, else "1.5E-6" / "1E20" (a minus sign only for negative exponents).
// NaN gives "NAN", infinities "INF" and "-INF", zero "0". Appended to `out`.
void AppendGeneral(std::string& out, double value, int precision, char decimal_separator, int min_fixed_exponent);

// "%g" of the exports (CANdb and symbol files): 15 significant digits, fixed from 0.0001 up to
// below 1E15; the text of FormatG15.
inline void AppendG15(std::string& out, double value, char decimal_separator) {
  AppendGeneral(out, value, 15, decimal_separator, -4);
}

}  // namespace kelo::platform
