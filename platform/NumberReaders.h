// The number readers of the file readers and the parameter texts, each form by name. (ReadNumber
// in NumberText.h is the reader of the model's texts with all its forms.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelo::platform {

// [-]digits[.digits] with at most 15 digits, "." as separator, nothing else: the digits as an
// exact integer divided by an exact power of ten, which rounds correctly (the same double as a
// full conversion). Nothing for any other text (the caller then takes the full conversion).
std::optional<double> ReadFastDecimal(std::string_view text);

// The value of a digit of base 16 (either case); -1 for any other character.
int HexDigitValue(char c);
// Bytes as pairs of hex digits ("1122AB"), at most `capacity` of them, into `out`: the count, or
// nothing for an odd count of digits, any other character or too many bytes.
inline std::optional<size_t> ReadHexBytes(std::string_view digits, uint8_t* out, size_t capacity) {
  if (digits.size() % 2 || digits.size() / 2 > capacity) return std::nullopt;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexDigitValue(digits[i]), lo = HexDigitValue(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return digits.size() / 2;
}
// Digits of `base` (2 to 16, letters in either case), at most `max`: nothing for an empty text, a
// sign, a blank or any other character.
std::optional<uint64_t> ReadDigits(std::string_view text, unsigned base, uint64_t max = UINT64_MAX);

// The forms of hexadecimal integers; a reader takes the ones its callers write.
enum THexForm : unsigned {
  hfBare = 1,      // "1C"
  hfDollar = 2,    // "$1C"
  hfPrefix0x = 4,  // "0x1C", "0X1C"
  hfSuffixH = 8,   // "1Ch", "1CH"
};
// A hexadecimal integer in one of `forms`, at most `max`. Leading zeros are allowed; signs,
// blanks and empty digits are not.
std::optional<uint64_t> ReadHex(std::string_view text, unsigned forms, uint64_t max = UINT64_MAX);
// Decimal digits, or a hexadecimal integer in one of `hex_forms` (hfBare is ignored here: bare
// digits are decimal), at most `max`.
std::optional<uint64_t> ReadUnsigned(std::string_view text, unsigned hex_forms, uint64_t max = UINT64_MAX);

}  // namespace kelo::platform
