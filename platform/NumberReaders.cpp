/*
 * Parses unsigned integers of a given base and short decimal texts without any locale, and each
 * reader returns an empty optional rather than a partial value. ReadDigits is the common core.
 * ReadHex strips one of the selected hexadecimal markers and hands the remaining digits to
 * ReadDigits. ReadUnsigned tries those marked forms first and then falls back to plain decimal.
 */
#include "NumberReaders.h"

namespace kelo::platform {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> ReadDigits(std::string_view s, unsigned base, uint64_t max) {
  if (s.empty() || base < 2 || base > 16) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // The bound is tested before multiplying. With max 255 and base 10, v=25 passes for d=5,
    // because (255-5)/10 is 25. It fails for d=6, because (255-6)/10 is 24, which is below 25.
    if (v > (max - static_cast<uint64_t>(d)) / base) return std::nullopt;
    v = v * base + static_cast<uint64_t>(d);
  }
  return v;
}


std::optional<double> ReadFastDecimal(std::string_view t) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (t.empty()) return std::nullopt;
  size_t i = t[0] == '-' ? 1 : 0;
  uint64_t mantissa = 0;
  int digits = 0, fraction = 0;
  bool dot = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      // Fifteen digits stay below 2^53 and every power in kPow10 is exact, so the single division
      // below is correctly rounded. Leading zeros count toward the fifteen.
      if (++digits > 15) return std::nullopt;
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      fraction += dot;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // fraction counts only the digits after the point: "12.50" gives mantissa 1250 and fraction 2,
  // so the value is 1250/1e2 = 12.5.
  const double v = fraction == 0 ? static_cast<double>(mantissa) : static_cast<double>(mantissa) / kPow10[fraction];
  return t[0] == '-' ? -v : v;
}

std::optional<uint64_t> ReadHex(std::string_view s, unsigned forms, uint64_t max) {
  if ((forms & hfDollar) && !s.empty() && s[0] == '$') return ReadDigits(s.substr(1), 16, max);
  if ((forms & hfPrefix0x) && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return ReadDigits(s.substr(2), 16, max);
  if ((forms & hfSuffixH) && s.size() > 1 && (s.back() == 'h' || s.back() == 'H'))
    return ReadDigits(s.substr(0, s.size() - 1), 16, max);
  if (forms & hfBare) return ReadDigits(s, 16, max);
  return std::nullopt;
}

std::optional<uint64_t> ReadUnsigned(std::string_view s, unsigned hex_forms, uint64_t max) {
  // hfBare is masked out, so plain digits such as "12" are read as decimal 12 here. "$1C" or
  // "1Ch", when their forms are allowed, give 28.
  if (const auto hex = ReadHex(s, hex_forms & ~unsigned{hfBare}, max)) return hex;
  return ReadDigits(s, 10, max);
}

}  // namespace kelo::platform
