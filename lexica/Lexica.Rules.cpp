// Rules shared by the objects: names, texts, frame sizes, data types, start values, attributes,
// and the library's named texts.
#include <charconv>

#include "CanLengths.h"
#include <cmath>
#include <optional>
#include <span>
#include <unordered_map>

#include "CodePage.h"
#include "Kelo.Localization.Strings.h"
#include "KeloLocalization.h"
#include "LexicaTextsResource.h"
#include "Lexica.Objects.h"
#include "TextHelpers.h"

namespace kelo::lexica {

namespace {

char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  return cp;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (const char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string RemoveChars(std::string_view s, std::string_view chars) {
  std::string out;
  for (const char c : s)
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::optional<double> ParseDouble(std::string_view text) {
  text = platform::TrimBlanks(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  double d = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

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

bool SameText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (FoldCase(platform::DecodeUtf8(a, i)) != FoldCase(platform::DecodeUtf8(b, j))) return false;
  return i == a.size() && j == b.size();
}

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++n) platform::DecodeUtf8(utf8, i);
  return n;
}

std::string CutChars(std::string_view utf8, size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; n < max_chars && i < utf8.size(); ++n) platform::DecodeUtf8(utf8, i);
  return std::string(utf8.substr(0, i));
}

std::string CleanName(std::string_view utf8) {
  const std::string s = RemoveChars(utf8, ".\"");
  return CutChars(platform::TrimBlanks(s), kNameMaxChars);
}

HRESULT TakeText(const OLECHAR* in, std::string& out, const TSymbols* root, bool allow_breaks) {
  std::string text;
  if (!InText(in, text)) return E_INVALIDARG;
  if (allow_breaks) text = RemoveChars(text, "\r\n");
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && !(allow_breaks && b == '\t')) || b == 0x7F) return S_FALSE;
  }
  if (root && root->FormatVersion() < kFormat60) {
    // Files below 6.0 are single-byte text.
    bool lossless = true;
    platform::Utf8ToCp1252(text, '?', &lossless);
    if (!lossless) return S_FALSE;
  }
  out = std::move(text);
  return S_OK;
}

int FrameBits(PsSymbolType type) {
  switch (type) {
    case psSymbolTypeFDStandard:
    case psSymbolTypeFDExtended: return 64 * 8;
    case psSymbolTypeJ1939PG: return kJ1939MaxDataLength * 8;
    default: return 64;
  }
}

bool IsFDType(PsSymbolType type) { return type == psSymbolTypeFDStandard || type == psSymbolTypeFDExtended; }
bool IsClassicType(PsSymbolType type) { return type == psSymbolTypeStandard || type == psSymbolTypeExtended; }
bool IsStandardIdType(PsSymbolType type) { return type == psSymbolTypeStandard || type == psSymbolTypeFDStandard; }

int FDLengthOfDLC(int dlc) { return dlc >= 0 && dlc <= 15 ? platform::FdDlcToLength(static_cast<uint8_t>(dlc)) : -1; }

int FDDLCOfLength(int length) {
  return platform::IsValidFdLength(length) ? platform::FdLengthToDlc(static_cast<uint8_t>(length)) : -1;
}

// CountSuitsType and TypeNeedsByteAlignment: the table of Lexica.SizeRules.cpp.

// ---- Named texts: the built-in English ones, German from the library's own resource ----

namespace texts {
// The generated table of Lexica's names with their English texts (LexicaTexts.cmake).
std::span<const localization::TBuiltinText> BuiltinTexts();
}  // namespace texts

const std::string_view* LexicaBuiltinText(std::string_view name) {
  static const std::unordered_map<std::string_view, std::string_view> table = [] {
    std::unordered_map<std::string_view, std::string_view> t;
    for (const auto& text : texts::BuiltinTexts()) t.emplace(text.Name, text.Text);
    return t;
  }();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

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

// ---- ISymItem ----

HRESULT PutItemName(const OLECHAR* in, std::string& field, const TSymbols* root,
                    const std::function<bool(const std::string&)>& taken) {
  std::string text;
  const HRESULT hr = TakeText(in, text, root);
  if (hr != S_OK) return hr;
  const std::string name = CleanName(text);
  if (name.empty() || SameText(name, "rtr") || (taken && taken(name))) return S_FALSE;
  field = name;
  return S_OK;
}

HRESULT PutItemComment(const OLECHAR* in, std::string& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = TakeText(in, text, root, true);
  if (hr != S_OK) return hr;
  field = std::string(platform::TrimBlanks(text));
  return S_OK;
}

HRESULT PutItemComment(const OLECHAR* in, TRareText& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = PutItemComment(in, text, root);
  if (hr == S_OK) field = std::move(text);
  return hr;
}

// ---- Value definitions ----

bool TValueDef::EnumAllowed() const {
  return eDataType == psDataTypeBit || eDataType == psDataTypeSigned || eDataType == psDataTypeUnsigned ||
         eDataType == psDataTypeEnum;
}

bool TValueDef::AcceptValue(const TValue& value, TValue* out, bool old_style) const {
  return AcceptValueBy(
      TValueRule::Of(*this),
      [this](const std::string& text) -> const int32_t* {
        const TEnum::TEntry* entry = Enum ? Enum->FindText(text) : nullptr;
        return entry ? &entry->nMin : nullptr;
      },
      value, out, old_style);
}

bool AcceptValueBy(const TValueRule& rule, const std::function<const int32_t*(const std::string&)>& ordinal_of_text,
                   const TValue& value, TValue* out, bool old_style) {
  const PsDataType eDataType = rule.eDataType;
  const int nBitCount = rule.nBitCount;
  const double dFactor = rule.dFactor, dOffset = rule.dOffset;
  TValue v = value;
  if (v.IsNone()) {
    if (out) *out = v;
    return true;
  }
  switch (eDataType) {
    case psDataTypeString:
    case psDataTypeRaw:
      if (v.eKind != TValue::TKind::vkText) return false;
      if (nBitCount > 0 && !TextToFieldBytes(eDataType, nBitCount, v.sText)) return false;
      if (nBitCount <= 0 && eDataType == psDataTypeRaw && !TextToFieldBytes(eDataType, 512, v.sText)) return false;
      break;
    case psDataTypeChar:
      if (v.eKind == TValue::TKind::vkText) {
        bool lossless = true;
        const std::string b = platform::Utf8ToCp1252(v.sText, '?', &lossless);
        if (lossless && b.size() == 1) {
          v = TValue::Integer(static_cast<unsigned char>(b[0]));
        } else if (auto n = ParseInteger(v.sText)) {
          v = TValue::Integer(*n);
        } else {
          return false;
        }
      }
      if (!v.IsNumber() || !PhysicalToRaw(psDataTypeChar, 8, 1, 0, v.AsDouble(), true)) return false;
      break;
    default: {
      if (v.eKind == TValue::TKind::vkText) {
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
      if (eDataType != psDataTypeNone && nBitCount > 0 &&
          !PhysicalToRaw(eDataType, nBitCount, dFactor, dOffset, v.AsDouble(), old_style))
        return false;
      if (!old_style && ((rule.fMinSet && v.AsDouble() < rule.dMin) || (rule.fMaxSet && v.AsDouble() > rule.dMax)))
        return false;
    }
  }
  if (out) *out = v;
  return true;
}

void TValueDef::Revalidate(TValue& value, bool old_style) const {
  if (!AcceptValue(value, nullptr, old_style)) value = TValue();
}

HRESULT ValueToVariant(const TValue& value, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  switch (value.eKind) {
    case TValue::TKind::vkNone: return S_OK;
    case TValue::TKind::vkInteger:
      if (value.nValue >= INT32_MIN && value.nValue <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<int32_t>(value.nValue);
      } else {
        out->vt = VT_I8;
        out->llVal = value.nValue;
      }
      return S_OK;
    case TValue::TKind::vkFloat:
      out->vt = VT_R8;
      out->dblVal = value.dValue;
      return S_OK;
    case TValue::TKind::vkText: {
      if (value.sText.empty()) {
        out->vt = VT_BSTR;
        return S_OK;
      }
      BSTR s = AllocStringUtf8(value.sText);
      if (!s) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = s;
      return S_OK;
    }
  }
  return S_OK;
}

HRESULT VariantToValue(const VARIANT* in, TValue& out, const TSymbols* root) {
  if (!in) return E_POINTER;
  const VARIANT& v = *Deref(*in);
  const uint16_t kind = v.vt & ~VT_BYREF;
  if (kind == VT_EMPTY || kind == VT_NULL) {
    out = TValue();
    return S_OK;
  }
  if (kind == VT_BSTR) {
    std::string text;
    const HRESULT hr = TakeText((v.vt & VT_BYREF) ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal, text, root);
    if (hr != S_OK) return hr;
    out = TValue::Text(std::move(text));
    return S_OK;
  }
  if (kind == VT_R4 || kind == VT_R8) {
    double d = 0;
    if (const HRESULT hr = VariantToDouble(v, d); FAILED(hr)) return hr;
    out = TValue::Float(d);
    return S_OK;
  }
  if (kind == VT_BOOL) {
    bool b = false;
    VariantToBool(v, b);
    out = TValue::Integer(b ? 1 : 0);
    return S_OK;
  }
  if (VariantIsNumber(v)) {
    int64_t n = 0;
    if (const HRESULT hr = VariantToInt64(v, n); FAILED(hr)) return hr;
    out = TValue::Integer(n);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT PutUnit(const OLECHAR* in, std::string& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = TakeText(in, text, root);
  if (hr != S_OK) return hr;
  const size_t max = (!root || root->FormatVersion() >= kFormat50) ? 16 : 10;
  field = CutChars(platform::TrimBlanks(RemoveChars(text, "\"")), max);
  return S_OK;
}

HRESULT PutLongName(const OLECHAR* in, TRareText& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = TakeText(in, text, root);
  if (hr != S_OK) return hr;
  field = CutChars(RemoveChars(text, "\""), kLongNameMaxChars);
  return S_OK;
}

HRESULT AddAttributeTo(std::vector<TAttribute>& list, const OLECHAR* name_in, const OLECHAR* value_in,
                       PsAttributeType type, const TSymbols* root) {
  std::string name, value;
  HRESULT hr = TakeText(name_in, name, root);
  if (hr != S_OK) return hr;
  hr = TakeText(value_in, value, root);
  if (hr != S_OK) return hr;
  // The name becomes an option "/name:": it must be a word and no option of its own.
  static const char* const kOptions[] = {"d", "e", "f", "m", "o", "p", "u", "t", "min", "max", "spn", "ln", "pos"};
  if (!IsIdentifier(name)) return S_FALSE;
  for (const char* o : kOptions)
    if (SameText(name, o)) return S_FALSE;
  std::string stored;
  switch (type) {
    case psAttributeTypeInt: {
      const auto n = ParseInteger(value);
      if (!n) return S_FALSE;
      stored = std::to_string(*n);
      break;
    }
    case psAttributeTypeFloat: {
      if (!ParseDouble(value)) return S_FALSE;
      stored = std::string(platform::TrimBlanks(value));
      break;
    }
    case psAttributeTypeString:
      if (value.find('"') != std::string::npos) return S_FALSE;
      stored = "\"" + value + "\"";
      break;
    default: return E_INVALIDARG;
  }
  for (auto& a : list)
    if (SameText(a.sName, name)) {
      a.sValue = stored;
      a.eType = type;
      return S_OK;
    }
  list.push_back({name, stored, type});
  return S_OK;
}

HRESULT GetAttributeText(const std::vector<TAttribute>& list, int32_t index, BSTR* out) {
  if (index < 1 || index > static_cast<int32_t>(list.size())) return OutText(out, {});
  const auto& a = list[static_cast<size_t>(index - 1)];
  return OutText(out, a.sName + "=" + a.sValue);
}

HRESULT PutEnumName(const OLECHAR* in, TValueDef& def, const TSymbols* root) {
  std::string name;
  const HRESULT hr = TakeText(in, name, root);
  if (hr != S_OK) return hr;
  const std::string_view trimmed = platform::TrimBlanks(name);
  if (trimmed.empty()) {
    def.Enum.Reset();
    return S_OK;
  }
  if (!def.EnumAllowed() || !root) return S_FALSE;
  TEnum* table = root->FindEnum(trimmed);
  if (!table) return S_FALSE;
  def.Enum = table;
  return S_OK;
}

}  // namespace kelo::lexica
