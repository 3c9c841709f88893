// The rules of the interface's setters: texts taken from the interface, names, comments, units,
// long names, attributes and value tables of the items, and start values as VARIANTs. What a text
// becomes is the file's own rule (sym/SymRules.h, Lexica.Rules.h); this side only takes it in.
#include <limits>

#include "CodePage.h"
#include "Lexica.Objects.h"
#include "TextHelpers.h"
#include "sym/SymRules.h"

namespace kelo::lexica {

// The interface's enumerations are the model's, number for number.
static_assert(psDataTypeRaw == static_cast<int>(sym::dtRaw) && psDataTypeEnum == static_cast<int>(sym::dtEnum));
// Each assert pairs two members of an interface enumeration with the model's. The casts in this
// file, such as the attribute type in AddAttributeTo, rely on the numbers matching, so a change to
// either side stops the build here.
static_assert(psSymbolTypeFDExtended == static_cast<int>(sym::stFDExtended) &&
              psSymbolTypeJ1939PG == static_cast<int>(sym::stJ1939PG));
static_assert(psXferBidirectional == static_cast<int>(sym::xdBidirectional) && psXferSend == static_cast<int>(sym::xdSend));
static_assert(psDisplayAll == static_cast<int>(sym::dmAll) && psOutputBin == static_cast<int>(sym::ofBin));
static_assert(psAttributeTypeString == static_cast<int>(sym::atString) && psJ1939SymbolMaskSA == static_cast<int>(sym::jmSA));

namespace {

// A null root falls back to kFormat60, so a detached item's texts are judged by the rules of that
// format.
int VersionOf(const TSymbols* root) { return root ? root->FormatVersion() : kFormat60; }

}  // namespace

// Returns E_INVALIDARG when InText cannot take the input and S_FALSE when the text is not allowed
// in the root's format version. In both cases out is left as it was; only S_OK moves the text into
// it.
HRESULT TakeText(const OLECHAR* in, std::string& out, const TSymbols* root, bool allow_breaks) {
  std::string text;
  if (!InText(in, text)) return E_INVALIDARG;
  // With allow_breaks, every carriage return and line feed is dropped before the format check, so
  // "a\r\nb" is checked and stored as "ab".
  if (allow_breaks) std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  // Files below 6.0 are single-byte text.
  if (!sym::SymTextAllowedIn(text, VersionOf(root), allow_breaks)) return S_FALSE;
  out = std::move(text);
  return S_OK;
}

// An implicit upcast; a null root stays null.
ISymbols* AsISymbols(TSymbols* root) { return root; }

// ---- ISymItem ----

HRESULT PutItemName(const OLECHAR* in, std::string& field, const TSymbols* root,
                    const std::function<bool(const std::string&)>& taken) {
  // The input first passes TakeText, then SymName forms the name. Both the name rule and the taken
  // callback judge that formed name, not the raw input. An empty callback skips the clash check,
  // and field changes only on S_OK.
  std::string text;
  const HRESULT hr = TakeText(in, text, root);
  if (hr != S_OK) return hr;
  const std::string name = sym::SymName(text);
  if (!sym::SymNameAllowed(name) || (taken && taken(name))) return S_FALSE;
  field = name;
  return S_OK;
}

HRESULT PutItemComment(const OLECHAR* in, std::string& field, const TSymbols* root) {
  std::string text;
  // Comments are the one item text taken with allow_breaks, so line breaks are stripped here
  // instead of failing the format check.
  const HRESULT hr = TakeText(in, text, root, true);
  if (hr != S_OK) return hr;
  field = sym::SymComment(text);
  return S_OK;
}

// Delegates to the string overload and assigns only on S_OK, so an S_FALSE or error leaves the
// stored comment as it was.
HRESULT PutItemComment(const OLECHAR* in, TRareText& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = PutItemComment(in, text, root);
  if (hr == S_OK) field = std::move(text);
  return hr;
}

// ---- Value definitions ----

bool TValueDef::AcceptValue(const TValue& value, TValue* out, bool old_style) const {
  // The lookup maps a text to the nMin of the matching value-table entry. With no table attached,
  // every text lookup yields null.
  return AcceptValueBy(
      *this,
      [this](const std::string& text) -> const int32_t* {
        const TEnum::TEntry* entry = Enum ? Enum->FindText(text) : nullptr;
        return entry ? &entry->nMin : nullptr;
      },
      value, out, old_style);
}

void TValueDef::Revalidate(TValue& value, bool old_style) const {
  // Passing a null out makes AcceptValue a pure check; a value that no longer passes is reset to
  // an empty TValue rather than kept.
  if (!AcceptValue(value, nullptr, old_style)) value = TValue();
}

HRESULT ValueToVariant(const TValue& value, VARIANT* out) {
  if (!out) return E_POINTER;
  // VariantInit runs first, so vkNone and every failure below leave out as VT_EMPTY.
  VariantInit(out);
  switch (value.eKind) {
    case TValue::TKind::vkNone: return S_OK;
    case TValue::TKind::vkInteger:
      // Integers that fit 32 bits go out as VT_I4 and the rest as VT_I8: 5 gives VT_I4, and
      // 1099511627776 gives VT_I8.
      if (value.nValue >= std::numeric_limits<int32_t>::min() && value.nValue <= std::numeric_limits<int32_t>::max()) {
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
      // An empty text skips AllocStringUtf8, so it can never fail with E_OUTOFMEMORY.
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
  // Reached only for a kind outside the four cases; out stays VT_EMPTY.
  return S_OK;
}

HRESULT VariantToValue(const VARIANT* in, TValue& out, const TSymbols* root) {
  if (!in) return E_POINTER;
  const VARIANT& v = *Deref(*in);
  // After Deref the by-reference flag is masked off, so a by-reference variant is classified by
  // its base type.
  const uint16_t kind = v.vt & ~VT_BYREF;
  if (kind == VT_EMPTY || kind == VT_NULL) {
    out = TValue();
    return S_OK;
  }
  if (kind == VT_BSTR) {
    std::string text;
    // For a by-reference BSTR the text is read through pbstrVal, and a null pointer there hands
    // null to TakeText. Any TakeText result other than S_OK returns with out unchanged.
    const HRESULT hr = TakeText((v.vt & VT_BYREF) ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal, text, root);
    if (hr != S_OK) return hr;
    out = TValue::Text(std::move(text));
    return S_OK;
  }
  // Strings, floats and booleans are picked out before the generic number test. So a VT_R8 of 2.5
  // stays Float 2.5, and VT_BOOL true becomes Integer 1.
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
  // Any other type, such as an object, fails without touching out.
  return DISP_E_TYPEMISMATCH;
}

HRESULT PutUnit(const OLECHAR* in, std::string& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = TakeText(in, text, root);
  if (hr != S_OK) return hr;
  // Unlike names and long names, the unit rule also receives the format version, with kFormat60
  // for a detached item.
  field = sym::SymUnit(text, VersionOf(root));
  return S_OK;
}

HRESULT PutLongName(const OLECHAR* in, std::string& field, const TSymbols* root) {
  std::string text;
  const HRESULT hr = TakeText(in, text, root);
  if (hr != S_OK) return hr;
  field = sym::SymLongName(text);
  return S_OK;
}

HRESULT AddAttributeTo(std::vector<TAttribute>& list, const OLECHAR* name_in, const OLECHAR* value_in,
                       PsAttributeType type, const TSymbols* root) {
  std::string name, value;
  // Both texts pass the format check before the name rule, and the type check comes after it. So
  // bad text gives TakeText's result, a bad name gives S_FALSE, and an unknown type gives
  // E_INVALIDARG.
  HRESULT hr = TakeText(name_in, name, root);
  if (hr != S_OK) return hr;
  hr = TakeText(value_in, value, root);
  if (hr != S_OK) return hr;
  if (!AttributeNameAllowed(name)) return S_FALSE;
  if (type != psAttributeTypeInt && type != psAttributeTypeFloat && type != psAttributeTypeString) return E_INVALIDARG;
  // The cast relies on the interface and model attribute types matching number for number. If
  // AttributeValue cannot store the value as that kind, nothing is added.
  const auto kind = static_cast<sym::TSymAttributeType>(type);
  std::optional<std::string> stored = AttributeValue(value, kind);
  if (!stored) return S_FALSE;
  SetAttribute(list, {std::move(name), std::move(*stored), kind});
  return S_OK;
}

HRESULT GetAttributeText(const std::vector<TAttribute>& list, int32_t index, BSTR* out) {
  // Index is 1-based: 1 reads list[0] as "name=value". Any index out of range yields an empty text
  // through OutText, not an error.
  if (index < 1 || index > static_cast<int32_t>(list.size())) return OutText(out, {});
  const auto& a = list[static_cast<size_t>(index - 1)];
  return OutText(out, a.sName + "=" + a.sValue);
}

HRESULT PutEnumName(const OLECHAR* in, TValueDef& def, const TSymbols* root) {
  std::string name;
  const HRESULT hr = TakeText(in, name, root);
  if (hr != S_OK) return hr;
  // A blank or all-blank name detaches the table and succeeds for any data type.
  const std::string_view trimmed = platform::TrimBlanks(name);
  if (trimmed.empty()) {
    def.Enum.Reset();
    return S_OK;
  }
  // Otherwise the data type must allow a table and a root must exist to search. The trimmed name
  // is looked up, so "  Gear " searches for "Gear". A name that is not found returns S_FALSE and
  // keeps the old table.
  if (!ValueTableAllowed(def.eDataType) || !root) return S_FALSE;
  TEnum* table = root->FindEnum(trimmed);
  if (!table) return S_FALSE;
  def.Enum = table;
  return S_OK;
}

}  // namespace kelo::lexica
