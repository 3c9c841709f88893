// The rules of a symbol file (see Lexica.Rules.h): names, texts, frame sizes, data types, start
// values, attributes, the library's named texts and its decimal separator.
#include "Lexica.Rules.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>

#include "CanLengths.h"
#include "CodePage.h"
#include "Kelo.Localization.Strings.h"
#include "KeloLocalization.h"
#include "LexicaTextsResource.h"
#include "NumberText.h"
#include "TextHelpers.h"

namespace kelo::lexica {

namespace {

// Lowers ASCII A–Z and the Latin-1 capitals 0xC0–0xDE by adding 32, skipping 0xD7 (the
// multiplication sign), so 0xC9 'É' becomes 0xE9 'é'; every other code point, including ß and
// letters beyond Latin-1, is returned unchanged and must match exactly.
char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  return cp;
}

// Works byte by byte. This suits ASCII `chars` because ASCII bytes never occur inside a multibyte
// UTF-8 sequence.
std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out;
  for (const char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

// from_chars takes no leading '+' and no blanks, so both are removed first. The whole text must be
// consumed, and inf or nan are refused: " +1.5 " gives 1.5, while "1.5x" and "1,5" give nothing,
// since from_chars reads only '.'.
std::optional<double> ParseDouble(std::string_view text) {
  text = platform::TrimBlanks(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double d = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Same rules as ParseDouble. A number outside int64_t makes from_chars report result_out_of_range,
// so it gives nothing.
std::optional<int64_t> ParseInteger(std::string_view text) {
  text = platform::TrimBlanks(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  int64_t n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (const char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// The two indices advance separately, because DecodeUtf8 moves each one past a whole character.
// Both texts must end together, so a mere prefix ("ab" against "abc") is not a match.
bool SameText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (FoldCase(platform::DecodeUtf8(a, i)) != FoldCase(platform::DecodeUtf8(b, j))) return false;
  return i == a.size() && j == b.size();
}

// The loop has no step of its own: DecodeUtf8 advances i by the length of each character, so n
// counts characters, not bytes.
size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++n) platform::DecodeUtf8(utf8, i);
  return n;
}

// Returns the byte prefix that holds at most `max_chars` whole characters, so a multibyte
// character is never split; max_chars 0 gives an empty string.
std::string CutChars(std::string_view utf8, size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; n < max_chars && i < utf8.size(); ++n) platform::DecodeUtf8(utf8, i);
  return std::string(utf8.substr(0, i));
}

// Removal comes before trimming so blanks that a quote hid are also trimmed, and the cut comes
// last so the 32 counts trimmed characters: "\" a.b \"" becomes "ab".
std::string CleanName(std::string_view utf8) {
  const std::string s = RemoveChars(utf8, ".\"");
  return CutChars(platform::TrimBlanks(s), kNameMaxChars);
}

// CAN FD gives 64 bytes (512 bits) and J1939 gives 1785 bytes (14280 bits); every other type,
// classic frames included, gives 64 bits.
int FrameBits(sym::TSymFrameType type) {
  switch (type) {
    case sym::stFDStandard:
    case sym::stFDExtended: return 64 * 8;
    case sym::stJ1939PG: return kJ1939MaxDataLength * 8;
    default: return 64;
  }
}

bool IsFDType(sym::TSymFrameType type) { return type == sym::stFDStandard || type == sym::stFDExtended; }
bool IsClassicType(sym::TSymFrameType type) { return type == sym::stStandard || type == sym::stExtended; }
bool IsStandardIdType(sym::TSymFrameType type) { return type == sym::stStandard || type == sym::stFDStandard; }

// A DLC outside 0..15 gives -1 without reaching the platform table.
int FDLengthOfDLC(int dlc) { return dlc >= 0 && dlc <= 15 ? platform::FdDlcToLength(static_cast<uint8_t>(dlc)) : -1; }

// A length that no FD DLC encodes, such as 9, gives -1.
int FDDLCOfLength(int length) {
  return platform::IsValidFdLength(length) ? platform::FdLengthToDlc(static_cast<uint8_t>(length)) : -1;
}

// CountSuitsType and TypeNeedsByteAlignment: the table of Lexica.SizeRules.cpp.

// ---- Named texts: the built-in English ones, German from the library's own resource ----

namespace texts {
// The generated table of Lexica's names with their English texts (LexicaTexts.cmake).
std::span<const localization::TBuiltinText> BuiltinTexts();
}  // namespace texts

// The map is built once, on the first call, and never changed afterwards, so the returned pointer
// stays valid. With duplicate names, emplace keeps the first.
const std::string_view* LexicaBuiltinText(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> t;
    for (const auto& text : texts::BuiltinTexts()) t.emplace(text.Name, text.Text);
    return t;
  }();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

// Only language 7 looks up German; the resource is parsed once and any read error is not reported.
// A name without a German translation, and any other language, falls back to the English text, and
// an unknown name comes back as itself.
std::string LexicaText(std::string_view name, int language) {
  if (language == 7) {
    // A static object, not a pointer: it is freed when the library is unloaded.
    static const localization::TkeloLocalizerStorage::TContent german = [] {
      localization::TkeloLocalizerStorage::TContent content;
      const auto res = LexicaTextsResource_KELOLOCALIZATION();
      std::string error;
      localization::TkeloLocalizerStorage::Read(
          std::string_view(reinterpret_cast<const char*>(res.data()), res.size()), content, error);
      return content;
    }();
    for (const auto& lang : german.Languages) {
      std::string value;
      if (lang.LocaleID() == localization::kLocaleGerman && lang.FindTranslation(name, value)) return value;
    }
  }
  const std::string_view* text = LexicaBuiltinText(name);
  return std::string(text ? *text : name);
}

// ---- Value definitions ----

bool ValueTableAllowed(sym::TSymDataType type) {
  // Text, char, float, double and raw fields take no value table.
  return type == sym::dtBit || type == sym::dtSigned || type == sym::dtUnsigned || type == sym::dtEnum;
}

// Works on a copy, so *out is written only when the value is accepted; a none value is accepted
// whatever the definition.
bool AcceptValueBy(const sym::TSymField& rule, const std::function<const int32_t*(const std::string&)>& ordinal_of_text,
                   const TValue& value, TValue* out, bool old_style) {
  const sym::TSymDataType eDataType = rule.eDataType;
  const int nBitCount = rule.nBitCount;
  const double dFactor = rule.dFactor, dOffset = rule.dOffset;
  TValue v = value;
  if (v.IsNone()) {
    if (out) *out = v;
    return true;
  }
  switch (eDataType) {
    case sym::dtString:
    case sym::dtRaw:
      if (v.eKind != TValue::TKind::vkText) return false;
      if (nBitCount > 0 && !TextToFieldBytes(eDataType, nBitCount, v.sText)) return false;
      // Raw without a bit count is checked against 512 bits, the size of a CAN FD frame.
      if (nBitCount <= 0 && eDataType == sym::dtRaw && !TextToFieldBytes(eDataType, 512, v.sText)) return false;
      break;
    case sym::dtChar:
      if (v.eKind == TValue::TKind::vkText) {
        bool lossless = true;
        // A single CP1252 character stands for its code ("A" becomes 65); any other text must be
        // an integer. Either way it must fit 8 raw bits.
        const std::string b = platform::Utf8ToCp1252(v.sText, '?', &lossless);
        if (lossless && b.size() == 1) {
          v = TValue::Integer(static_cast<unsigned char>(b[0]));
        } else if (auto n = ParseInteger(v.sText)) {
          v = TValue::Integer(*n);
        } else {
          return false;
        }
      }
      if (!v.IsNumber() || !PhysicalToRaw(sym::dtChar, 8, 1, 0, v.AsDouble(), true)) return false;
      break;
    default: {
      if (v.eKind == TValue::TKind::vkText) {
        // A table entry is looked up first, and its ordinal is raw. With scaling and not old
        // style, it becomes physical: ordinal 3, factor 0.5, offset 10 gives 11.5. Failing that,
        // the text is tried as an integer, then as a decimal.
        const int32_t* ordinal = ordinal_of_text(v.sText);
        if (ordinal) {
          // A table entry names a raw value.
          if (old_style || (dFactor == 1 && dOffset == 0))
            v = TValue::Integer(*ordinal);
          else
            v = TValue::Float(*ordinal * dFactor + dOffset);
        } else if (auto n = ParseInteger(v.sText)) {
          v = TValue::Integer(*n);
        } else if (auto d = ParseDouble(v.sText)) {
          v = TValue::Float(*d);
        } else {
          return false;
        }
      }
      if (!v.IsNumber() || !std::isfinite(v.AsDouble())) return false;
      // The raw range is checked only for a typed field with a bit count.
      if (eDataType != sym::dtNone && nBitCount > 0 &&
          !PhysicalToRaw(eDataType, nBitCount, dFactor, dOffset, v.AsDouble(), old_style))
        return false;
      // Min and max bound the value only in the new style.
      if (!old_style && ((rule.fMinSet && v.AsDouble() < rule.dMin) || (rule.fMaxSet && v.AsDouble() > rule.dMax)))
        return false;
    }
  }
  if (out) *out = v;
  return true;
}

// ---- Attributes ----

bool AttributeNameAllowed(std::string_view name) {
  // The file's own option letters are reserved, compared without case, so "Min" or "LN" is
  // refused.
  static const char* const kOptions[] = {"d", "e", "f", "m", "o", "p", "u", "t", "min", "max", "spn", "ln", "pos"};
  if (!IsIdentifier(name)) return false;
  for (const char* o : kOptions)
    if (SameText(name, o)) return false;
  return true;
}

// Integers are normalised (" +007 " gives "7"), decimals keep their trimmed text ("1.50" stays),
// and texts containing a double quote are refused.
std::optional<std::string> AttributeValue(std::string_view value, sym::TSymAttributeType type) {
  switch (type) {
    case sym::atInt: {
      const auto n = ParseInteger(value);
      if (!n) return std::nullopt;
      return std::to_string(*n);
    }
    case sym::atFloat:
      if (!ParseDouble(value)) return std::nullopt;
      return std::string(platform::TrimBlanks(value));
    case sym::atString:
      if (value.find('"') != std::string_view::npos) return std::nullopt;
      return "\"" + std::string(value) + "\"";
  }
  return std::nullopt;
}

// The first entry whose name matches without case keeps its place and its spelling, taking the new
// value and type.
void SetAttribute(std::vector<sym::TSymAttribute>& list, sym::TSymAttribute attribute) {
  for (auto& a : list)
    if (SameText(a.sName, attribute.sName)) {
      a.sValue = std::move(attribute.sValue);
      a.eType = attribute.eType;
      return;
    }
  list.push_back(std::move(attribute));
}

// ---- The decimal separator of the library ----

namespace {

// A function-local static avoids an initialisation order problem, and the atomic lets threads read
// and set it without a race; it starts as '.'.
std::atomic<char>& DecimalSeparatorCell() {
  static std::atomic<char> separator{'.'};
  return separator;
}

// Any system separator other than ',' is taken as '.'.
char SystemDecimalSeparator() {
  const char c = platform::LocaleDecimalSeparator();
  return c == ',' ? ',' : '.';
}

}  // namespace

char LibraryDecimalSeparator() { return DecimalSeparatorCell().load(); }
void SetLibraryDecimalSeparator(char separator) { DecimalSeparatorCell().store(separator); }
void ResetLibraryDecimalSeparator() { SetLibraryDecimalSeparator(SystemDecimalSeparator()); }

}  // namespace kelo::lexica
