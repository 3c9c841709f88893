/*
 * Supplies the Automation plumbing that the object model shares: process-wide object and lock
 * counters, length-prefixed BSTR strings, UTF-16 to UTF-8 conversion, VARIANT coercions and an
 * IEnumVARIANT over a list of dispatch pointers. Every coercion first unwraps nested by-reference
 * variants with Deref, and most then reduce the value to a TNumber through ToNumber; the typed
 * converters range-check or format that number. Text enters through InText or InText16 and leaves
 * through OutText. A BSTR made here points four bytes past its malloc block, so it must be
 * released with FreeString.
 */
#include "Lexica.Com.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "CodePage.h"
#include "TextHelpers.h"

namespace kelo::lexica {

std::atomic<long>& ObjectCount() {
  // The function-local static is created on first use, with thread-safe initialisation, and then
  // shared by all callers.
  static std::atomic<long> count{0};
  return count;
}

std::atomic<long>& LockCount() {
  static std::atomic<long> count{0};
  return count;
}

// ---- Texts: the byte length is stored before the characters, a NUL after them ----

BSTR AllocString(std::u16string_view text) {
  // Limits the length so that the byte count, prefix and terminator fit the 32-bit length field.
  // Too long returns null, as a failed allocation does.
  if (text.size() > (std::numeric_limits<uint32_t>::max() - 8) / 2) return nullptr;
  const size_t bytes = text.size() * sizeof(OLECHAR);
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  // The prefix holds the length in bytes, not characters: 3 characters store 6.
  const auto len = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len, sizeof len);
  auto* s = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  if (bytes) std::memcpy(s, text.data(), bytes);
  s[text.size()] = 0;
  return s;
}

BSTR AllocStringUtf8(std::string_view utf8) {
  // ASCII (the usual text) goes straight into the string; anything else through UTF-16 first.
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return AllocString(platform::Utf8ToUtf16(utf8));
  if (utf8.size() > (std::numeric_limits<uint32_t>::max() - 8) / 2) return nullptr;
  const size_t bytes = utf8.size() * sizeof(OLECHAR);
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const auto len = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len, sizeof len);
  auto* s = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  // Pure ASCII widens byte for byte, since each such byte is already its own UTF-16 unit.
  for (size_t i = 0; i < utf8.size(); ++i) s[i] = static_cast<OLECHAR>(static_cast<unsigned char>(utf8[i]));
  s[utf8.size()] = 0;
  return s;
}

void FreeString(BSTR s) {
  // Steps back over the length prefix to reach the pointer that malloc returned.
  if (s) std::free(reinterpret_cast<char*>(s) - sizeof(uint32_t));
}

std::u16string InText16(const OLECHAR* text) { return text ? std::u16string(text) : std::u16string(); }

bool InText(const OLECHAR* text, std::string& utf8) {
  utf8.clear();
  if (!text) return true;
  for (const OLECHAR* p = text; *p; ++p) {
    char32_t cp = *p;
    // A high surrogate must be followed by a low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A high surrogate at the end meets the terminator, which fails the test, so
    // nothing past the string is read.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    platform::AppendUtf8(utf8, cp);
  }
  return true;
}

HRESULT OutText(BSTR* out, std::string_view utf8) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (utf8.empty()) return S_OK;  // the null text is the empty text
  *out = AllocStringUtf8(utf8);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- VARIANT ----

void ClearVariant(VARIANT& v) {
  if (v.vt == VT_BSTR) FreeString(v.bstrVal);
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) v.punkVal->Release();
  VariantInit(&v);
}

const VARIANT* Deref(const VARIANT& v) {
  const VARIANT* p = &v;
  // Follows by-reference variants at most 8 levels deep and stops at a null link, returning the
  // last variant reached.
  for (int depth = 0; depth < 8 && p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal; ++depth) p = p->pvarVal;
  return p;
}

namespace {

// The numeric content of a variant, as an integer when it is one.
struct TNumber {
  bool fInteger = true;
  int64_t nValue = 0;
  double dValue = 0;
  bool fUnsignedHigh = false;  // an unsigned 64-bit value above INT64_MAX
};

// Accepts only ASCII; blanks are trimmed and one leading '+' is skipped. Integer parsing is tried
// first: "12" is the integer 12. "1.5" stops at '.', so it is parsed again as a double. An integer
// too large for int64 also falls through to the double parse. Infinities and NaN are rejected.
bool ParseNumberText(std::u16string_view text16, TNumber& n) {
  std::string utf8;
  for (const char16_t c : text16) {
    if (c > 0x7F) return false;
    utf8.push_back(static_cast<char>(c));
  }
  const std::string_view s = platform::TrimBlanks(utf8);
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (*first == '+') ++first;
  int64_t i = 0;
  auto [pi, ei] = std::from_chars(first, last, i);
  if (ei == std::errc() && pi == last) {
    n = {true, i, static_cast<double>(i), false};
    return true;
  }
  double d = 0;
  auto [pd, ed] = std::from_chars(first, last, d);
  if (ed == std::errc() && pd == last && std::isfinite(d)) {
    n = {false, 0, d, false};
    return true;
  }
  return false;
}

HRESULT ToNumber(const VARIANT& in, TNumber& n) {
  const VARIANT& v = *Deref(in);
  const bool ref = (v.vt & VT_BYREF) != 0;
  // A by-reference variant with a null pointer is refused before any dereference.
  if (ref && !v.byref) return DISP_E_TYPEMISMATCH;
  auto set_int = [&](int64_t x) {
    n = {true, x, static_cast<double>(x), false};
    return S_OK;
  };
  switch (v.vt & ~VT_BYREF) {
    // An empty variant counts as 0.
    case VT_EMPTY: return set_int(0);
    case VT_I1: return set_int(ref ? *static_cast<int8_t*>(v.byref) : v.cVal);
    case VT_UI1: return set_int(ref ? *static_cast<uint8_t*>(v.byref) : v.bVal);
    case VT_I2:
    // VT_BOOL is read as a 16-bit integer, so VARIANT_TRUE gives -1.
    case VT_BOOL: return set_int(ref ? *v.piVal : v.iVal);
    case VT_UI2: return set_int(ref ? *static_cast<uint16_t*>(v.byref) : v.uiVal);
    case VT_I4:
    case VT_INT: return set_int(ref ? *v.plVal : v.lVal);
    case VT_UI4:
    case VT_UINT: return set_int(ref ? *static_cast<uint32_t*>(v.byref) : v.ulVal);
    case VT_I8: return set_int(ref ? *v.pllVal : v.llVal);
    case VT_UI8: {
      const uint64_t u = ref ? *static_cast<uint64_t*>(v.byref) : v.ullVal;
      // Values above INT64_MAX keep their bits in nValue and set fUnsignedHigh, so later users can
      // tell them apart from negatives.
      n = {true, static_cast<int64_t>(u), static_cast<double>(u), u > static_cast<uint64_t>(INT64_MAX)};
      return S_OK;
    }
    case VT_R4: {
      const double d = ref ? *static_cast<float*>(v.byref) : v.fltVal;
      n = {false, 0, d, false};
      return std::isfinite(d) ? S_OK : DISP_E_OVERFLOW;
    }
    case VT_R8: {
      const double d = ref ? *v.pdblVal : v.dblVal;
      n = {false, 0, d, false};
      return std::isfinite(d) ? S_OK : DISP_E_OVERFLOW;
    }
    case VT_BSTR: {
      const BSTR s = ref ? *v.pbstrVal : v.bstrVal;
      return ParseNumberText(InText16(s), n) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

// VT_EMPTY and numeric text are not numbers here, although ToNumber accepts both.
bool VariantIsNumber(const VARIANT& in) {
  const VARIANT& v = *Deref(in);
  switch (v.vt & ~VT_BYREF) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL: return true;
    default: return false;
  }
}

bool VariantIsText(const VARIANT& in) { return (Deref(in)->vt & ~VT_BYREF) == VT_BSTR; }

HRESULT VariantToInt64(const VARIANT& v, int64_t& out) {
  TNumber n;
  if (const HRESULT hr = ToNumber(v, n); FAILED(hr)) return hr;
  if (n.fInteger) {
    if (n.fUnsignedHigh) return DISP_E_OVERFLOW;
    out = n.nValue;
    return S_OK;
  }
  // Uses the current rounding mode; under the default mode 2.5 gives 2 and 3.5 gives 4. NaN fails
  // the range test below and so reports overflow.
  const double r = std::nearbyint(n.dValue);  // halves to even, as Automation rounds
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
  out = static_cast<int64_t>(r);
  return S_OK;
}

HRESULT VariantToInt32(const VARIANT& v, int32_t& out) {
  const VARIANT& d = *Deref(v);
  // An unsigned 32-bit value keeps its bits (masks and identifiers such as FFFFFFFFh).
  if (d.vt == VT_UI4 || d.vt == VT_UINT) {
    out = static_cast<int32_t>(d.ulVal);
    return S_OK;
  }
  int64_t n = 0;
  if (const HRESULT hr = VariantToInt64(v, n); FAILED(hr)) return hr;
  if (n < INT32_MIN || n > INT32_MAX) return DISP_E_OVERFLOW;
  out = static_cast<int32_t>(n);
  return S_OK;
}

HRESULT VariantToDouble(const VARIANT& v, double& out) {
  TNumber n;
  if (const HRESULT hr = ToNumber(v, n); FAILED(hr)) return hr;
  out = n.fInteger ? (n.fUnsignedHigh ? static_cast<double>(static_cast<uint64_t>(n.nValue)) : static_cast<double>(n.nValue))
                   : n.dValue;
  return S_OK;
}

HRESULT VariantToBool(const VARIANT& in, bool& out) {
  const VARIANT& v = *Deref(in);
  // "true" and "false" are matched after trimming, ignoring ASCII case, with non-ASCII mapped to
  // '?'. Any other text is parsed as a number, so "0" is false and "2" is true.
  if ((v.vt & ~VT_BYREF) == VT_BSTR) {
    const std::u16string s = InText16((v.vt & VT_BYREF) ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal);
    std::string lower;
    for (const char16_t c : s) lower.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    lower = platform::AsciiLower(platform::TrimBlanks(lower));
    if (lower == "true") return out = true, S_OK;
    if (lower == "false") return out = false, S_OK;
  }
  TNumber n;
  if (const HRESULT hr = ToNumber(v, n); FAILED(hr)) return hr;
  out = n.fInteger ? n.nValue != 0 : n.dValue != 0;
  return S_OK;
}

HRESULT VariantToText(const VARIANT& in, std::u16string& out) {
  const VARIANT& v = *Deref(in);
  const bool ref = (v.vt & VT_BYREF) != 0;
  if (ref && !v.byref) return DISP_E_TYPEMISMATCH;
  const uint16_t kind = v.vt & ~VT_BYREF;
  if (kind == VT_BSTR) {
    out = InText16(ref ? *v.pbstrVal : v.bstrVal);
    return S_OK;
  }
  if (kind == VT_EMPTY) {
    out.clear();
    return S_OK;
  }
  // Booleans are handled before ToNumber, which would give -1 rather than "True".
  if (kind == VT_BOOL) {
    out = (ref ? *v.pboolVal : v.boolVal) ? u"True" : u"False";
    return S_OK;
  }
  TNumber n;
  if (const HRESULT hr = ToNumber(v, n); FAILED(hr)) return hr;
  char buf[40];
  if (n.fInteger)
    std::snprintf(buf, sizeof buf, n.fUnsignedHigh ? "%llu" : "%lld",
                  static_cast<long long>(n.nValue));  // same bits for %llu
  else
    std::snprintf(buf, sizeof buf, "%.15g", n.dValue);
  out.clear();
  for (const char* p = buf; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return S_OK;
}

// Folds only ASCII letters, so "Abc" matches "aBC" but accented letters must match exactly. A null
// on either side never matches, and both strings must end together.
bool SameNameIgnoringCase(const OLECHAR* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    char16_t x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != static_cast<unsigned char>(y)) return false;
  }
  return *a == 0 && *b == 0;
}

// ---- The variant enumerator ----

namespace {

class TEnumVariant final : public TComObject, public IEnumVARIANT {
 public:
  explicit TEnumVariant(std::vector<TComPtr<IDispatch>> items, size_t pos = 0) : FItems(std::move(items)), FnPos(pos) {}
  LX_IUNKNOWN_MEMBERS

  HRESULT Next(uint32_t celt, VARIANT* rgVar, uint32_t* pCeltFetched) override {
    // Each slot that receives an item gets its own AddRef, for the caller to release. Unfilled
    // slots are initialised, and S_FALSE reports a short batch.
    if (pCeltFetched) *pCeltFetched = 0;
    if (celt > 0 && !rgVar) return E_POINTER;
    uint32_t n = 0;
    for (; n < celt && FnPos < FItems.size(); ++n, ++FnPos) {
      VariantInit(&rgVar[n]);
      rgVar[n].vt = VT_DISPATCH;
      rgVar[n].pdispVal = FItems[FnPos].Get();
      if (rgVar[n].pdispVal) rgVar[n].pdispVal->AddRef();
    }
    for (uint32_t i = n; i < celt; ++i) VariantInit(&rgVar[i]);
    if (pCeltFetched) *pCeltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t celt) override {
    // Clamps at the end; skipping past it moves to the end and returns S_FALSE.
    const size_t left = FItems.size() - FnPos;
    FnPos += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FnPos = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return Guarded([&] {
      // The copy starts at the same position and then moves independently.
      auto* copy = new TEnumVariant(FItems, FnPos);
      return OutObject(ppEnum, static_cast<IEnumVARIANT*>(copy));
    });
  }

 private:
  void* FindInterface(const IID& iid) {
    // Only IUnknown and IEnumVARIANT are answered; IDispatch is not.
    if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) return static_cast<IEnumVARIANT*>(this);
    return nullptr;
  }
  std::vector<TComPtr<IDispatch>> FItems;
  size_t FnPos;
};

}  // namespace

// The enumerator takes ownership of the moved vector and starts at position 0.
HRESULT NewVariantEnumerator(std::vector<TComPtr<IDispatch>> items, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Guarded([&] {
    auto* e = new TEnumVariant(std::move(items));
    return OutObject(out, static_cast<IUnknown*>(static_cast<IEnumVARIANT*>(e)));
  });
}

}  // namespace kelo::lexica
