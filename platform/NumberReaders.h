// The number readers of the file readers and the parameter texts, each form by name. (ReadNumber
// in NumberText.h is the reader of the model's texts with all its forms.)
#pragma once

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
