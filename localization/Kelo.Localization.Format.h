// printf-style formatting of named texts, type-safe: every argument carries its kind, so a
// conversion that does not match its argument is converted sensibly instead of reading garbage,
// and a conversion without an argument stays in the text as written.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelo::localization {

// One argument of FormatText: a signed or unsigned integer, a floating-point number or a text.
class TFormatArg {
 public:
  enum class TKind { fakSigned, fakUnsigned, fakFloat, fakText };

  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
  TFormatArg(T value) : FeKind(std::is_signed_v<T> ? TKind::fakSigned : TKind::fakUnsigned), FfNarrow(sizeof(T) <= 4) {
    if constexpr (std::is_signed_v<T>)
      FnSigned = value;
    else
      FnUnsigned = value;
  }
  TFormatArg(bool value) : FeKind(TKind::fakSigned), FnSigned(value ? 1 : 0) {}
  // A single character: a text of one character for %s and %c, its code for %d.
  TFormatArg(char value) : FeKind(TKind::fakText), FnSigned(static_cast<unsigned char>(value)), FsText(1, value) {}
  template <class T>
    requires std::floating_point<T>
  TFormatArg(T value) : FeKind(TKind::fakFloat), FdValue(static_cast<double>(value)) {}
  template <class E>
    requires std::is_enum_v<E>
  TFormatArg(E value) : TFormatArg(static_cast<std::underlying_type_t<E>>(value)) {}
  TFormatArg(std::string_view text) : FeKind(TKind::fakText), FsText(text) {}
  TFormatArg(const std::string& text) : FeKind(TKind::fakText), FsText(text) {}
  TFormatArg(const char* text) : FeKind(TKind::fakText), FsText(text ? text : "(null)") {}
  TFormatArg(const char8_t* text)
      : FeKind(TKind::fakText), FsText(text ? reinterpret_cast<const char*>(text) : "(null)") {}
  TFormatArg(std::nullptr_t) : FeKind(TKind::fakText), FsText("(null)") {}

  TKind Kind() const { return FeKind; }
  int64_t Signed() const { return FnSigned; }
  uint64_t Unsigned() const { return FnUnsigned; }
  double Float() const { return FdValue; }
  const std::string& Text() const { return FsText; }
  bool Narrow() const { return FfNarrow; }  // came from a type of at most 32 bits

 private:
  TKind FeKind;
  bool FfNarrow = false;
  int64_t FnSigned = 0;
  uint64_t FnUnsigned = 0;
  double FdValue = 0;
  std::string FsText;
};

// One conversion found in a format text.
struct TPlaceholder {
  size_t nPos = 0;     // byte offset of the '%'
  std::string sSpec;   // the whole conversion as written, e.g. "%s", "%-5.2f", "%lu"
  char cConversion{};  // the conversion letter: d i u x X o e E f F g G a A c s p
};

// The conversions of a format text in order ("%%" is none). A '%' that starts no valid
// conversion is left out as well: FormatText shows it as written.
std::vector<TPlaceholder> FindPlaceholders(std::string_view format);

// Formats `format` like printf with `args`. %d/%i print integers, %u/%x/%X/%o unsigned ones,
// %e/%f/%g/%a floating-point numbers, %s texts, %c a character (code point for integers).
// Mismatches: a number for %s is written in its usual decimal form, a text for a numeric
// conversion is written as the text, integers and floating-point numbers convert into each other.
// A conversion without an argument stays as written; surplus arguments are ignored.
std::string FormatText(std::string_view format, std::span<const TFormatArg> args);

}  // namespace kelo::localization
