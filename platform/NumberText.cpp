/*
 * Formats doubles through AppendGeneral and reads number texts in the suite's notations. The
 * decimal separator is either fixed by SetLocaleDecimalSeparator or detected once from the user's
 * locale. ReadNumber picks an integer or a decimal parser from the first and last characters of
 * the text. Decimal texts are rewritten with '.' and converted by strtod_l in the C locale, so the
 * process's global locale does not change the result.
 */
#include "NumberText.h"

#include "NumberGeneral.h"
#include "NumberReaders.h"
#include "TextHelpers.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelo::platform {
namespace {

// '\0' means no separator is fixed and the locale's separator is used; the value is read and set
// only through atomic loads and stores.
std::atomic<char> g_fixedSeparator{'\0'};

char DetectLocaleSeparator() {
  locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return '.';
  const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
  // Only a single-byte radix character is taken; an empty or multi-byte one falls back to '.'.
  char sep = (radix && radix[0] != '\0' && radix[1] == '\0') ? radix[0] : '.';
  ::freelocale(loc);
  return sep;
}

locale_t CLocale() {
  // Created once and kept for the life of the process, so every ParseDecimal converts with '.'
  // whatever the global locale is.
  static locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Unsigned integer of the given base, at most 64 bits; an optional leading '-' for base 10 and 16
// (stored files write negative hex values that way).
std::optional<double> ParseInteger(std::string_view s, int base) {
  bool negative = false;
  // A sign is refused for base 2 only, so "-101b" gives nothing while "$-1F" gives -31.
  if (!s.empty() && (s[0] == '-' || s[0] == '+') && base != 2) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::optional<uint64_t> v = ReadDigits(s, static_cast<unsigned>(base));
  if (!v) return std::nullopt;
  const double r = static_cast<double>(*v);
  return negative ? -r : r;
}

// A decimal number: optional sign, digits with at most one separator, optional exponent.
std::optional<double> ParseDecimal(std::string_view text, char sep) {
  text = TrimBlanks(text);
  // Over-long texts are refused before anything is copied.
  if (text.empty() || text.size() > 400) return std::nullopt;
  std::string s;
  s.reserve(text.size());
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') s.push_back(text[i++]);
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      digits = true;
      s.push_back(c);
    } else if (c == sep && !point) {
      point = true;
      // The separator is rewritten as '.' because strtod_l below runs in the C locale. With sep
      // ',' the text "3,5e2" becomes "3.5e2", which gives 350.
      s.push_back('.');
    } else {
      break;
    }
  }
  // A sign or a lone separator with no digits is not a number.
  if (!digits) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    s.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) s.push_back(text[i++]);
    bool expDigits = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      expDigits = true;
      s.push_back(text[i]);
    }
    // An exponent needs at least one digit and must end the text. Any other trailing character was
    // already rejected above.
    if (!expDigits || i != text.size()) return std::nullopt;
  }
  const double v = ::strtod_l(s.c_str(), nullptr, CLocale());
  // An overflow such as "1e999" gives infinity and is refused.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

char LocaleDecimalSeparator() {
  const char fixed = g_fixedSeparator.load();
  if (fixed != '\0') return fixed;
  // Detected on the first call that finds no fixed separator, then kept; a later change of the
  // environment is not seen.
  static const char detected = DetectLocaleSeparator();
  return detected;
}

void SetLocaleDecimalSeparator(char separator) { g_fixedSeparator.store(separator); }

std::string FormatGeneral(double value, int precision, char sep, int min_fixed_exponent) {
  std::string out;
  AppendGeneral(out, value, precision, sep, min_fixed_exponent);
  return out;
}

std::string FloatToFileString(double value) {
  // NaN is caught here because FormatGeneral would write "NAN".
  if (std::isnan(value)) return "Undefined";
  return FormatGeneral(value, 8, '.', -5);
}

std::string FloatToLocaleText(double value) { return FloatToLocaleText(value, 8); }

std::string FloatToLocaleText(double value, int precision) {
  if (std::isnan(value)) return "Undefined";
  return FormatGeneral(value, precision, LocaleDecimalSeparator(), -5);
}

std::string FormatG15(double value, char decimal_separator) {
  return FormatGeneral(value, 15, decimal_separator, -4);
}

std::optional<double> ReadNumber(std::string_view text, char sep) {
  if (text.empty()) return std::nullopt;
  if (text.size() == 1) {
    const char c = text[0];
    // A single digit gives its value and any other single character gives its code: "7" gives 7
    // and "A" gives 65.
    return IsDigit(c) ? double(c - '0') : double(static_cast<unsigned char>(c));
  }
  if (text[0] == '#') return ParseInteger(text.substr(1), 10);
  if (text[0] == '$') return ParseInteger(text.substr(1), 16);
  if (text.size() == 3 && text[0] == '\'' && text[2] == '\'') return double(static_cast<unsigned char>(text[1]));
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x') return ParseInteger(text.substr(2), 16);
  const char last = text.back();
  // This test comes before 'b' and 'h', so "1e5" is a decimal. "101b" gives 5 and "FFh" gives 255.
  // With sep ',' the text "1," reaches the last test and gives 1.
  if (IsDigit(last)) return ParseDecimal(text, sep);
  if (last == 'b') return ParseInteger(text.substr(0, text.size() - 1), 2);
  if (last == 'h') return ParseInteger(text.substr(0, text.size() - 1), 16);
  if (text.find(sep) != std::string_view::npos) return ParseDecimal(text, sep);
  return std::nullopt;
}

std::optional<double> ReadNumberLocale(std::string_view text) { return ReadNumber(text, LocaleDecimalSeparator()); }

}  // namespace kelo::platform
