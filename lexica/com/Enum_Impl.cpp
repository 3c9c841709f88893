// Value tables (IEnum) and their collection (IEnums, _Enums).
#include <algorithm>

#include "Lexica.Objects.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"
#include "TextHelpers.h"

namespace kelo::lexica {

// ---- The collection ----

TEnums::~TEnums() = default;  // FItems detaches them

// Answers IUnknown, IDispatch and IEnums with the same IEnums pointer, and answers _Enums with its
// own base pointer. *ppv is cleared first, so a refused interface leaves it null. AddRef runs only
// on success, as the caller must balance it with one Release.
HRESULT TEnums::QueryInterface(const IID& riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IEnums)
    *ppv = static_cast<IEnums*>(this);
  else if (riid == IID__Enums)
    *ppv = static_cast<_Enums*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

// Returns the count after the decrement. When that count is zero the object has already been
// deleted, so nothing may touch it afterwards.
uint32_t TEnums::Release() {
  const uint32_t n = --FnRefs;
  if (n == 0) delete this;
  return n;
}

// Hands the table to the root's DropEnumReferences when the collection has a root. A collection
// without a root tells nothing else about the table.
void TEnums::BeforeDrop(TEnum* table) {
  if (FpRoot) FpRoot->DropEnumReferences(table);
}

TEnum* TEnums::AddEnum(const std::string& name) { return AddNamed(name); }
TEnum* TEnums::AppendEnum(std::string name) { return AppendNamed(std::move(name)); }

// The lambda lets AddNamedItem do the shared name checks and output handling while AddEnum makes
// the actual table.
HRESULT TEnums::Add(const OLECHAR* szName, IEnum** Result) {
  // Refused (S_FALSE): an empty or used name.
  return AddNamedItem(szName, Result, FpRoot, [&](const std::string& name) { return AddEnum(name); });
}

// Both null checks return E_POINTER, but Result is cleared before pEnum is checked, so the caller
// always gets a null on failure. No match is S_OK with a null Result.
HRESULT TEnums::FindIdentical(IEnum* pEnum, IEnum** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  if (!pEnum) return E_POINTER;
  return Guarded([&] {
    // The values are read through the interface: the table may belong to another object.
    int32_t count = 0;
    // A table whose count cannot be read is treated like an unreadable entry: E_INVALIDARG.
    if (FAILED(pEnum->get_Count(&count))) return E_INVALIDARG;
    std::vector<TEnum::TEntry> values;
    // Entries are read through the 1-based indexes that the IEnum methods use.
    for (int32_t i = 1; i <= count; ++i) {
      TEnum::TEntry entry;
      VARIANT_BOOL ok = VARIANT_FALSE;
      BSTR text = nullptr, comment = nullptr;
      pEnum->GetOrdinalRange(i, &entry.nMin, &entry.nMax, &ok);
      pEnum->GetValue(i, &text);
      pEnum->GetComment(i, &comment);
      std::string t, c;
      const bool valid = InText(text, t) && InText(comment, c);
      // Both strings are freed before the validity test, so the early E_INVALIDARG return below
      // leaks nothing.
      FreeString(text);
      FreeString(comment);
      // An index the source does not report as a range (ok false), or text that is not well-formed
      // UTF-16, makes the whole search fail rather than skip the entry.
      if (!ok || !valid) return E_INVALIDARG;
      entry.sText = t;
      entry.sComment = c;
      values.push_back(std::move(entry));
    }
    // Compares whole value vectors in entry order, so the same entries added in another order do
    // not match. The pointer test skips the source table itself when it belongs to this
    // collection. The first match in collection order wins.
    for (auto& e : FItems)
      if (static_cast<IEnum*>(e.Get()) != pEnum && e->FValues == values) return OutObject(Result, e.Get());
    return S_OK;
  });
}

HRESULT TEnums::SortValues() {
  return Guarded([&] {
    // Each table is sorted in place with SortByOrdinal; the order of the tables is unchanged.
    for (auto& e : FItems) e->SortByOrdinal();
    return S_OK;
  });
}

HRESULT TEnums::AlphaSort() {
  return Guarded([&] {
    // Names are compared after ASCII lowercasing. The sort is stable, so "Gear" and "GEAR" keep
    // their relative order.
    std::stable_sort(FItems.begin(), FItems.end(), [](const TComPtr<TEnum>& a, const TComPtr<TEnum>& b) {
      return platform::AsciiLower(a->FsName) < platform::AsciiLower(b->FsName);
    });
    return S_OK;
  });
}

template <>
TDispTable<IEnums> DispTableOf<IEnums>() {
  using I = IEnums;
  static const TDispEntry<I> kEntries[] = {
      LX_COLLECTION_MEMBERS(I), LX_METHOD(I, 5, Remove), LX_NEWENUM(I), LX_METHOD(I, 6, FindIdentical),
  };
  return {kEntries, std::size(kEntries)};
}

template <>
TDispTable<_Enums> DispTableOf<_Enums>() {
  using I = _Enums;
  // _Enums dispatch IDs: SortValues is 0 and AlphaSort is 1.
  static const TDispEntry<I> kEntries[] = {LX_METHOD(I, 0, SortValues), LX_METHOD(I, 1, AlphaSort)};
  return {kEntries, std::size(kEntries)};
}

// ---- A value table ----

TEnum::TEnum(TEnums* owner) : FpOwner(owner) {}
TEnum::~TEnum() = default;

void* TEnum::FindInterface(const IID& iid) {
  // ISymItem is also answered, with the same IEnum pointer as the other three IDs.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_IEnum)
    return static_cast<IEnum*>(this);
  return nullptr;
}

bool TEnum::NameTaken(const std::string& name) const {
  // A table outside a collection never clashes. Finding itself under the name, as in a rename to
  // its current name, is not a clash either.
  if (!FpOwner) return false;
  const TEnum* other = FpOwner->FindByName(name);
  return other && other != this;
}

IDispatch* TEnum::ParentDispatch() const { return Root(); }

HRESULT TEnum::Clear() {
  FValues.clear();
  return S_OK;
}

// Both texts are converted before the range is checked, and any non-S_OK conversion result is
// returned as it is. Ranges are closed: with 5..10 present, 10..12 is refused because 10 <= 10 and
// 5 <= 12, while 11..12 is accepted. New entries are appended, not sorted in.
HRESULT TEnum::AddEntry(int32_t min, int32_t max, const OLECHAR* text_in, const OLECHAR* comment_in) {
  return Guarded([&] {
    std::string text, comment;
    HRESULT hr = TakeText(text_in, text, Root());
    if (hr != S_OK) return hr;
    hr = TakeText(comment_in, comment, Root(), true);
    if (hr != S_OK) return hr;
    if (min > max) return S_FALSE;
    for (const auto& e : FValues)
      if (min <= e.nMax && e.nMin <= max) return S_FALSE;  // overlaps a value of the table
    FValues.push_back({min, max, text, std::string(platform::TrimBlanks(comment))});
    return S_OK;
  });
}

// A single ordinal is the range ordinal..ordinal, with no comment.
HRESULT TEnum::Add(int32_t ordinal, const OLECHAR* Value) { return AddEntry(ordinal, ordinal, Value, nullptr); }

HRESULT TEnum::AddEx(int32_t ordinal, const OLECHAR* bstrValue, const OLECHAR* bstrComment) {
  return AddEntry(ordinal, ordinal, bstrValue, bstrComment);
}

HRESULT TEnum::AddRange(int32_t Min, int32_t Max, const OLECHAR* bstrValue, const OLECHAR* bstrComment) {
  // Ranges exist from format 6.0 on and not in bit-mask mode.
  if (FfBitMaskMode || (Root() && Root()->FormatVersion() < kFormat60)) return S_FALSE;
  return AddEntry(Min, Max, bstrValue, bstrComment);
}

HRESULT TEnum::GetOrdinal(int32_t Index, int32_t* Result) {
  // Indexes are 1-based. An out-of-range index yields 0, and for a range entry the result is its
  // lower bound.
  if (Index < 1 || Index > static_cast<int32_t>(FValues.size())) return OutValue(Result, 0);
  return OutValue(Result, FValues[static_cast<size_t>(Index - 1)].nMin);
}

HRESULT TEnum::GetValue(int32_t Index, BSTR* Result) {
  return Guarded([&] {
    // An out-of-range index gives the empty text, which OutText returns as a null BSTR with S_OK.
    if (Index < 1 || Index > static_cast<int32_t>(FValues.size())) return OutText(Result, {});
    return OutText(Result, FValues[static_cast<size_t>(Index - 1)].sText);
  });
}

HRESULT TEnum::GetComment(int32_t Index, BSTR* Result) {
  return Guarded([&] {
    if (Index < 1 || Index > static_cast<int32_t>(FValues.size())) return OutText(Result, {});
    return OutText(Result, FValues[static_cast<size_t>(Index - 1)].sComment);
  });
}

const TEnum::TEntry* TEnum::FindText(std::string_view text) const {
  // Exact, case-sensitive match, returning the first entry in table order.
  for (const auto& e : FValues)
    if (e.sText == text) return &e;
  return nullptr;
}

const TEnum::TEntry* TEnum::FindOrdinalEntry(int64_t ordinal) const {
  // Finds the first entry whose closed range holds the ordinal; for example 7 finds the entry
  // 5..10.
  for (const auto& e : FValues)
    if (ordinal >= e.nMin && ordinal <= e.nMax) return &e;
  return nullptr;
}

HRESULT TEnum::FindOrdinal(const OLECHAR* Value, int32_t* Result) {
  if (!Result) return E_POINTER;
  *Result = 0;
  return Guarded([&] {
    std::string text;
    if (!InText(Value, text)) return E_INVALIDARG;
    const TEntry* e = FindText(text);
    // A text not in the table is S_FALSE with Result left at 0. A found range entry gives its
    // lower bound.
    if (!e) return S_FALSE;
    *Result = e->nMin;
    return S_OK;
  });
}

HRESULT TEnum::FindValue(int32_t ordinal, BSTR* Result) {
  return Guarded([&] {
    const TEntry* e = FindOrdinalEntry(ordinal);
    // An ordinal in no entry yields an empty text, which is a null BSTR with S_OK.
    return OutText(Result, e ? e->sText : std::string());
  });
}

HRESULT TEnum::Dump(ISequentialStream* stream) {
  if (!stream) return E_POINTER;
  // The text EnumText builds for this table is what gets written.
  return Guarded([&] { return WriteTextToStream(stream, EnumText(*this)); });
}

HRESULT TEnum::put_IsBitMaskMode(VARIANT_BOOL Value) {
  // Switching on is refused before format 6.0 or while any entry is a range. Switching off is
  // always accepted.
  if (Value) {
    if (Root() && Root()->FormatVersion() < kFormat60) return S_FALSE;
    for (const auto& e : FValues)
      if (e.nMax != e.nMin) return S_FALSE;  // ranges are not written in bit-mask mode
  }
  FfBitMaskMode = Value != 0;
  return S_OK;
}

HRESULT TEnum::GetOrdinalRange(int32_t Index, int32_t* Min, int32_t* Max, VARIANT_BOOL* Result) {
  if (!Min || !Max || !Result) return E_POINTER;
  *Min = *Max = 0;
  *Result = VARIANT_FALSE;
  // An out-of-range index is not an error: S_OK with zeros and Result false, so callers must test
  // Result.
  if (Index < 1 || Index > static_cast<int32_t>(FValues.size())) return S_OK;
  const TEntry& e = FValues[static_cast<size_t>(Index - 1)];
  *Min = e.nMin;
  *Max = e.nMax;
  *Result = VARIANT_TRUE;
  return S_OK;
}

HRESULT TEnum::FindOrdinalRange(const OLECHAR* Value, int32_t* Min, int32_t* Max, VARIANT_BOOL* Result) {
  if (!Min || !Max || !Result) return E_POINTER;
  *Min = *Max = 0;
  *Result = VARIANT_FALSE;
  return Guarded([&] {
    std::string text;
    if (!InText(Value, text)) return E_INVALIDARG;
    const TEntry* e = FindText(text);
    // An unknown text is likewise S_OK with Result false.
    if (!e) return S_OK;
    *Min = e->nMin;
    *Max = e->nMax;
    *Result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT TEnum::get_HashCode(int32_t* Value) {
  // FNV-1a over ordinals and texts: equal tables give equal codes.
  uint32_t h = 2166136261u;
  // Each byte is XORed into h and then multiplied by the FNV prime.
  auto mix = [&](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
  };
  for (const auto& e : FValues) {
    // Bounds are hashed as their in-memory bytes. Comments and the bit-mask flag never enter, so
    // tables that differ only there share a code.
    mix(&e.nMin, sizeof e.nMin);
    mix(&e.nMax, sizeof e.nMax);
    mix(e.sText.data(), e.sText.size() + 0);
    // A zero byte after each text separates the texts, so texts "ab","c" and "a","bc" hash
    // differently.
    mix("\0", 1);
  }
  // The 32-bit hash is reinterpreted as a signed value, so codes above 0x7FFFFFFF come out
  // negative.
  return OutValue(Value, static_cast<int32_t>(h));
}

bool TEnum::IsSigned() const {
  // Only lower bounds are tested, which is enough when every range keeps min <= max, as AddEntry
  // enforces.
  return std::any_of(FValues.begin(), FValues.end(), [](const TEntry& e) { return e.nMin < 0; });
}

bool TEnum::SameValues(const TEnum& other) const { return FValues == other.FValues; }

void TEnum::SortByOrdinal() {
  // Only the lower bounds are compared, and entries with equal lower bounds keep their order.
  std::stable_sort(FValues.begin(), FValues.end(), [](const TEntry& a, const TEntry& b) { return a.nMin < b.nMin; });
}

template <>
TDispTable<IEnum> DispTableOf<IEnum>() {
  using I = IEnum;
  // IEnum dispatch IDs. They jump from 20 to 32 and leave 5 to 9 free, so existing numbers must
  // not be renumbered.
  static const TDispEntry<I> kEntries[] = {
      LX_PROP(I, 1, Name),
      LX_PROP(I, 2, Comment),
      LX_GET(I, 3, Parent),
      LX_GET(I, 4, Symbols),
      LX_GET(I, 10, Count),
      LX_METHOD(I, 11, Clear),
      LX_METHOD(I, 12, Add),
      LX_METHOD(I, 13, GetOrdinal),
      LX_METHOD(I, 14, GetValue),
      LX_METHOD(I, 15, FindOrdinal),
      LX_METHOD(I, 16, FindValue),
      LX_METHOD(I, 17, Dump),
      LX_METHOD(I, 18, AddEx),
      LX_METHOD(I, 19, GetComment),
      LX_PROP(I, 20, IsBitMaskMode),
      LX_METHOD(I, 32, AddRange),
      LX_METHOD(I, 33, GetOrdinalRange),
      LX_METHOD(I, 34, FindOrdinalRange),
      LX_GET(I, 35, HashCode),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
