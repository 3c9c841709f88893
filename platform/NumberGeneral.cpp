#include "NumberGeneral.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace kelo::platform {

namespace {

// The significant digits of `buf` (a number std::to_chars wrote in scientific form, up to `end`)
// without trailing zeros, and its decimal exponent.
std::string_view Digits(const char* buf, const char* end, char* digits, int& exponent) {
  const char* p = buf;
  if (*p == '-') ++p;
  size_t n = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  while (n > 1 && digits[n - 1] == '0') --n;
  return std::string_view(digits, n);
}

}  // namespace

void AppendGeneral(std::string& out, double value, int precision, char sep, int min_fixed_exponent) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out += '0';
    return;
  }
  precision = std::clamp(precision, 1, 17);
  // The digits of the value rounded to `precision` significant digits (what "%.*e" prints). Up to
  // 15 digits these are the shortest digits that read back to the value, where those are no more
  // (a double holds more than 15 decimal digits): found faster. Below the smallest normal double
  // fewer digits are exact: the rounded form.
  char buf[64];
  char digits_buf[40];
  int exponent = 0;
  std::to_chars_result res{buf, {}};
  std::string_view digits;
  if (precision <= 15) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    digits = Digits(buf, res.ptr, digits_buf, exponent);
  }
  if (precision > 15 || static_cast<int>(digits.size()) > precision || std::fabs(value) < 2.2250738585072014e-308) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1);
    digits = Digits(buf, res.ptr, digits_buf, exponent);
  }
  if (value < 0) out += '-';
  const int nd = static_cast<int>(digits.size());
  if (exponent + 1 <= precision && exponent >= min_fixed_exponent) {
    if (exponent >= 0) {
      for (int k = 0; k <= exponent; ++k) out += k < nd ? digits[static_cast<size_t>(k)] : '0';
      if (nd > exponent + 1) {
        out += sep;
        out.append(digits.substr(static_cast<size_t>(exponent + 1)));
      }
    } else {
      out += '0';
      out += sep;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    }
  } else {
    out += digits[0];
    if (nd > 1) {
      out += sep;
      out.append(digits.substr(1));
    }
    out += 'E';
    if (exponent < 0) out += '-';
    char e[8];
    const auto r = std::to_chars(e, e + sizeof e, exponent < 0 ? -exponent : exponent);
    out.append(e, r.ptr);
  }
}

}  // namespace kelo::platform
