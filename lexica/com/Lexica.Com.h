// The component plumbing inside Lexica: reference counting and the library's object count,
// texts across the interface, VARIANT conversions, and late binding (GetIDsOfNames and Invoke)
// driven by one table of members per dispatch interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Lexica.Ref.h"
#include "Lexica.h"

namespace kelo::lexica {

// ---- Object count, reference counting ----

// Live objects and server locks of the library; DllCanUnloadNow is true when both are 0.
std::atomic<long>& ObjectCount();
std::atomic<long>& LockCount();

// Base of every object the library hands out: counts itself and holds the reference count.
class TComObject {
 protected:
  // Each object adds 1 to ObjectCount when it is built and takes 1 away when it is destroyed. The
  // count is per object, not per reference, so any live object keeps DllCanUnloadNow at S_FALSE.
  TComObject() { ++ObjectCount(); }
  ~TComObject() { --ObjectCount(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;
  // A new object starts with no references. Release in LX_IUNKNOWN_MEMBERS deletes the object only
  // when a decrement brings this count back to 0, so the creator must AddRef it once before
  // handing it out.
  std::atomic<uint32_t> FnRefs{0};
};

// QueryInterface, AddRef and Release of a final class that offers FindInterface(iid) -> pointer.
#define LX_IUNKNOWN_MEMBERS                                                              \
  HRESULT QueryInterface(const IID& riid, void** ppv) override {                         \
    if (!ppv) return E_POINTER;                                                          \
    *ppv = FindInterface(riid);                                                          \
    if (!*ppv) return E_NOINTERFACE;                                                     \
    AddRef();                                                                            \
    return S_OK;                                                                         \
  }                                                                                      \
  uint32_t AddRef() override { return ++FnRefs; }                                        \
  uint32_t Release() override {                                                          \
    const uint32_t n = --FnRefs;                                                         \
    if (n == 0) delete this;                                                             \
    return n;                                                                            \
  }

// Runs a member body, turning any exception into a status (nothing crosses the interface).
template <class F>
HRESULT Guarded(F&& body) noexcept {
  // The function is noexcept and has a catch-all, so no exception leaves it. bad_alloc becomes
  // E_OUTOFMEMORY and every other exception becomes E_UNEXPECTED; a status the body returns passes
  // through unchanged.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- Texts ----

BSTR AllocString(std::u16string_view text);  // null when out of memory
BSTR AllocStringUtf8(std::string_view utf8);
void FreeString(BSTR s);

// A text passed in (null-terminated UTF-16, null = empty) as UTF-8. False for a lone surrogate.
bool InText(const OLECHAR* text, std::string& utf8);
std::u16string InText16(const OLECHAR* text);  // as it is, null = empty

// Result helpers: each checks the out-pointer first (E_POINTER).
HRESULT OutText(BSTR* out, std::string_view utf8);
// Nothing is written when the out-pointer is null, so a caller's null check and the store happen
// in one call.
template <class T>
HRESULT OutValue(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}
// Automation booleans are VARIANT_TRUE and VARIANT_FALSE rather than 1 and 0, so a C++ bool must
// not be stored directly.
inline HRESULT OutBool(VARIANT_BOOL* out, bool value) {
  return OutValue<VARIANT_BOOL>(out, value ? VARIANT_TRUE : VARIANT_FALSE);
}
// Hands out an object with one reference for the caller (null stays null).
template <class I, class T>
HRESULT OutObject(I** out, T* object) {
  // A null object is not an error: *out becomes null and the result is S_OK.
  if (!out) return E_POINTER;
  *out = object;
  // The added reference belongs to the caller; any reference the library already holds on the
  // object stays where it is.
  if (object) (*out)->AddRef();
  return S_OK;
}

// ---- VARIANT helpers ----

void ClearVariant(VARIANT& v);  // frees what the variant owns
// The value of a variant behind any number of VT_BYREF | VT_VARIANT levels.
const VARIANT* Deref(const VARIANT& v);
// Conversions as Automation does them; DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when impossible.
HRESULT VariantToInt64(const VARIANT& v, int64_t& out);
HRESULT VariantToInt32(const VARIANT& v, int32_t& out);
HRESULT VariantToDouble(const VARIANT& v, double& out);
HRESULT VariantToBool(const VARIANT& v, bool& out);
HRESULT VariantToText(const VARIANT& v, std::u16string& out);
bool VariantIsNumber(const VARIANT& v);
bool VariantIsText(const VARIANT& v);

// ---- The standard enumerator of _NewEnum ----

// A snapshot of the items (each held) handed out as VT_DISPATCH variants.
HRESULT NewVariantEnumerator(std::vector<TComPtr<IDispatch>> items, IUnknown** out);

// _NewEnum of a collection: its items as they are now, each handed out through the IDispatch of
// its interface IItem (an item's class may have several IDispatch bases).
template <class IItem, class TItem>
HRESULT NewEnumOf(const std::vector<TComPtr<TItem>>& items, IUnknown** out) {
  // *out is cleared before any work, so a failed enumeration still leaves the caller a null
  // pointer.
  if (!out) return E_POINTER;
  *out = nullptr;
  return Guarded([&] {
    std::vector<TComPtr<IDispatch>> list;
    list.reserve(items.size());
    // The inner cast to IItem picks one IDispatch base; casting TItem straight to IDispatch would
    // be ambiguous when the class has several.
    for (const auto& item : items) list.emplace_back(static_cast<IDispatch*>(static_cast<IItem*>(item.Get())));
    return NewVariantEnumerator(std::move(list), out);
  });
}

// ---- Late binding ----

// The arguments of one Invoke in natural order.
class TDispArgs {
 public:
  // DISPPARAMS stores arguments last-first, and this class turns them back into natural order. For
  // example, with cArgs 3, Get(0) reads rgvarg[2] and Get(2) reads rgvarg[0].
  TDispArgs(DISPPARAMS* params, uint32_t* arg_err) : FParams(params), FpArgErr(arg_err) {}
  // Count is 0 when params is null. Get, GetMutable and Fail read params without a check, so they
  // need non-null params and i < Count.
  size_t Count() const { return FParams ? FParams->cArgs : 0; }
  const VARIANT& Get(size_t i) const { return FParams->rgvarg[FParams->cArgs - 1 - i]; }
  VARIANT& GetMutable(size_t i) { return FParams->rgvarg[FParams->cArgs - 1 - i]; }
  // The failing argument's position is written in the caller's reversed order, for example i 0 of
  // 3 gives 2. Fail returns hr unchanged so it can be used inside an expression.
  HRESULT Fail(size_t i, HRESULT hr) {
    if (FpArgErr) *FpArgErr = static_cast<uint32_t>(FParams->cArgs - 1 - i);
    return hr;
  }

 private:
  DISPPARAMS* FParams;
  uint32_t* FpArgErr;
};

// This test selects the TParam specializations for interface pointers (I*, I**) and keeps them
// apart from other pointer types.
template <class T>
inline constexpr bool kIsInterface = std::is_base_of_v<IUnknown, T>;

// The primary template is only declared. Only the interfaces listed below have a definition, so
// IidOf on any other type fails at link time.
template <class I>
const IID& IidOf();
#define LX_IID(I) \
  template <>     \
  inline const IID& IidOf<I>() { return IID_##I; }
LX_IID(IUnknown)
LX_IID(IDispatch)
LX_IID(ISequentialStream)
LX_IID(ISymItem)
LX_IID(ISymbols)
LX_IID(IParseError)
LX_IID(ISymbol)
LX_IID(IJ1939Symbol)
LX_IID(IMultiplexers)
LX_IID(IMultiplexer)
LX_IID(_Multiplexer)
LX_IID(IVariables)
LX_IID(IVariable)
LX_IID(IJ1939Variable)
LX_IID(ISignals)
LX_IID(ISignal)
LX_IID(IJ1939Signal)
LX_IID(IMessageSignals)
LX_IID(IMessageSignal)
LX_IID(IEnums)
LX_IID(_Enums)
LX_IID(IEnum)
#undef LX_IID

// How one member parameter travels through a VARIANT.
template <class P, class Enable = void>
struct TParam;

// An in-parameter's Load converts the argument into Holder, which lives until the member returns.
// Pass then hands the member the form its signature takes.
template <>
struct TParam<int32_t> {
  static constexpr bool kOut = false;
  using Holder = int32_t;
  static HRESULT Load(const VARIANT& v, Holder& h) { return VariantToInt32(v, h); }
  static int32_t Pass(Holder& h) { return h; }
};
template <>
struct TParam<int64_t> {
  static constexpr bool kOut = false;
  using Holder = int64_t;
  static HRESULT Load(const VARIANT& v, Holder& h) { return VariantToInt64(v, h); }
  static int64_t Pass(Holder& h) { return h; }
};
template <>
struct TParam<double> {
  static constexpr bool kOut = false;
  using Holder = double;
  static HRESULT Load(const VARIANT& v, Holder& h) { return VariantToDouble(v, h); }
  static double Pass(Holder& h) { return h; }
};
template <>
struct TParam<VARIANT_BOOL> {
  static constexpr bool kOut = false;
  using Holder = VARIANT_BOOL;
  // The converted value is stored even when the conversion fails; the returned status alone
  // decides whether the call goes on.
  static HRESULT Load(const VARIANT& v, Holder& h) {
    bool b = false;
    const HRESULT hr = VariantToBool(v, b);
    h = b ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }
  static VARIANT_BOOL Pass(Holder& h) { return h; }
};
template <class E>
struct TParam<E, std::enable_if_t<std::is_enum_v<E>>> {
  static constexpr bool kOut = false;
  using Holder = E;
  // The enum travels as a 32-bit integer and is cast to E without further checks.
  static HRESULT Load(const VARIANT& v, Holder& h) {
    int32_t n = 0;
    const HRESULT hr = VariantToInt32(v, n);
    h = static_cast<E>(n);
    return hr;
  }
  static E Pass(Holder& h) { return h; }
};
template <>
struct TParam<const OLECHAR*> {
  // Holder owns the UTF-16 copy, so the pointer from c_str() stays valid for the whole member
  // call.
  static constexpr bool kOut = false;
  using Holder = std::u16string;
  static HRESULT Load(const VARIANT& v, Holder& h) { return VariantToText(v, h); }
  static const OLECHAR* Pass(Holder& h) { return h.c_str(); }
};
template <>
struct TParam<const VARIANT*> {
  static constexpr bool kOut = false;
  using Holder = VARIANT;  // a view: owns nothing
  // This is a shallow copy of the innermost value. Holder is never cleared, so the caller's
  // variant must outlive the call, and it does for the length of one Invoke.
  static HRESULT Load(const VARIANT& v, Holder& h) {
    h = *Deref(v);
    return S_OK;
  }
  static const VARIANT* Pass(Holder& h) { return &h; }
};
template <>
struct TParam<const TCANMessage*> {
  static constexpr bool kOut = false;
  using Holder = TCANMessage;
  static HRESULT Load(const VARIANT& v, Holder& h) {
    const VARIANT* d = Deref(v);
    // A record is accepted by value or by reference, but only with a record pointer. The member
    // gets a copy, never the caller's record.
    if ((d->vt & ~VT_BYREF) != VT_RECORD || !d->rec.pvRecord) return DISP_E_TYPEMISMATCH;
    h = *static_cast<const TCANMessage*>(d->rec.pvRecord);
    return S_OK;
  }
  static const TCANMessage* Pass(Holder& h) { return &h; }
};
template <class I>
struct TParam<I*, std::enable_if_t<kIsInterface<I>>> {
  static constexpr bool kOut = false;
  using Holder = TComPtr<I>;
  // Dispatch or unknown pointers are accepted by value or by reference. VT_EMPTY and VT_NULL give
  // a null pointer, and any other type is a mismatch.
  static HRESULT Load(const VARIANT& v, Holder& h) {
    const VARIANT* d = Deref(v);
    IUnknown* unk = nullptr;
    if (d->vt == VT_DISPATCH || d->vt == VT_UNKNOWN)
      unk = d->punkVal;
    else if (d->vt == (VT_DISPATCH | VT_BYREF) || d->vt == (VT_UNKNOWN | VT_BYREF))
      unk = d->ppunkVal ? *d->ppunkVal : nullptr;
    else if (d->vt != VT_EMPTY && d->vt != VT_NULL)
      return DISP_E_TYPEMISMATCH;
    if (!unk) return S_OK;
    void* p = nullptr;
    if (FAILED(unk->QueryInterface(IidOf<I>(), &p))) return DISP_E_TYPEMISMATCH;
    // Attach takes over the reference that QueryInterface added, so the holder releases it once
    // the member has returned.
    h = Holder::Attach(static_cast<I*>(p));
    return S_OK;
  }
  static I* Pass(Holder& h) { return h.Get(); }
};

// Out-parameters: the last one is the result; one in the middle is a VT_BYREF argument.
template <class T, VARENUM VT, T VARIANT::*Field, T* VARIANT::*RefField>
struct TScalarOut {
  // Holder starts value-initialized, so it is 0, because std::tuple value-initializes its
  // elements. Load runs only for an out-parameter that is not last, and it merely checks that the
  // caller passed a non-null reference of type VT.
  static constexpr bool kOut = true;
  using Holder = T;
  static HRESULT Load(const VARIANT& v, Holder&) {
    return (v.vt == (VT | VT_BYREF) && v.*RefField) ? S_OK : DISP_E_TYPEMISMATCH;
  }
  static T* Pass(Holder& h) { return &h; }
  // StoreRef runs only after the member succeeds and writes through the caller's pointer.
  static void StoreRef(VARIANT& v, Holder& h) { *(v.*RefField) = h; }
  // A null result means the caller does not want the return value, and the value is dropped.
  static void StoreResult(VARIANT* r, Holder& h) {
    if (!r) return;
    r->vt = VT;
    r->*Field = h;
  }
};
template <>
struct TParam<int32_t*> : TScalarOut<int32_t, VT_I4, &VARIANT::lVal, &VARIANT::plVal> {};
template <>
struct TParam<int64_t*> : TScalarOut<int64_t, VT_I8, &VARIANT::llVal, &VARIANT::pllVal> {};
template <>
struct TParam<double*> : TScalarOut<double, VT_R8, &VARIANT::dblVal, &VARIANT::pdblVal> {};
template <>
struct TParam<VARIANT_BOOL*> : TScalarOut<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal, &VARIANT::pboolVal> {};
// An enum out-parameter travels as VT_I4, both through a reference and as the result.
template <class E>
struct TParam<E*, std::enable_if_t<std::is_enum_v<E>>> {
  static constexpr bool kOut = true;
  using Holder = E;
  static HRESULT Load(const VARIANT& v, Holder&) {
    return (v.vt == (VT_I4 | VT_BYREF) && v.plVal) ? S_OK : DISP_E_TYPEMISMATCH;
  }
  static E* Pass(Holder& h) { return &h; }
  static void StoreRef(VARIANT& v, Holder& h) { *v.plVal = static_cast<int32_t>(h); }
  static void StoreResult(VARIANT* r, Holder& h) {
    if (!r) return;
    r->vt = VT_I4;
    r->lVal = static_cast<int32_t>(h);
  }
};
template <>
struct TParam<TCANMessage*> {
  static constexpr bool kOut = true;
  using Holder = TCANMessage;
  // The record may come by value or by reference; in both cases StoreRef writes into the caller's
  // record.
  static HRESULT Load(const VARIANT& v, Holder&) {
    return (v.vt == (VT_RECORD | VT_BYREF) || v.vt == VT_RECORD) && v.rec.pvRecord ? S_OK : DISP_E_TYPEMISMATCH;
  }
  static TCANMessage* Pass(Holder& h) { return &h; }
  static void StoreRef(VARIANT& v, Holder& h) { *static_cast<TCANMessage*>(v.rec.pvRecord) = h; }
  // As the last parameter the record is not returned: the result variant stays empty.
  static void StoreResult(VARIANT*, Holder&) {}
};
// The destructor frees a string the member produced that was never handed on, for example after a
// failed call or with a null result. Copying is forbidden so the string cannot be freed twice.
struct TBstrHolder {
  BSTR s = nullptr;
  TBstrHolder() = default;
  TBstrHolder(const TBstrHolder&) = delete;
  TBstrHolder& operator=(const TBstrHolder&) = delete;
  ~TBstrHolder() { FreeString(s); }
};
template <>
struct TParam<BSTR*> {
  static constexpr bool kOut = true;
  using Holder = TBstrHolder;
  static HRESULT Load(const VARIANT& v, Holder&) {
    return (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal) ? S_OK : DISP_E_TYPEMISMATCH;
  }
  static BSTR* Pass(Holder& h) { return &h.s; }
  // The caller's previous string is freed before it is replaced. The exchange leaves the holder
  // null, so its destructor does not free the string now owned by the caller.
  static void StoreRef(VARIANT& v, Holder& h) {
    FreeString(*v.pbstrVal);
    *v.pbstrVal = std::exchange(h.s, nullptr);
  }
  static void StoreResult(VARIANT* r, Holder& h) {
    if (!r) return;
    r->vt = VT_BSTR;
    r->bstrVal = std::exchange(h.s, nullptr);
  }
};
template <class I>
struct TParam<I**, std::enable_if_t<kIsInterface<I>>> {
  static constexpr bool kOut = true;
  using Holder = TComPtr<I>;
  // Load always fails, so an interface out-parameter works only as the last parameter (the
  // result); anywhere else the call ends with DISP_E_TYPEMISMATCH.
  static HRESULT Load(const VARIANT&, Holder&) { return DISP_E_TYPEMISMATCH; }
  static I** Pass(Holder& h) { return h.Out(); }
  static void StoreRef(VARIANT&, Holder&) {}
  static void StoreResult(VARIANT* r, Holder& h) {
    if (!r) return;
    if constexpr (std::is_base_of_v<IDispatch, I>) {
      r->vt = VT_DISPATCH;
      r->pdispVal = h.Detach();
    } else {
      r->vt = VT_UNKNOWN;
      r->punkVal = h.Detach();
    }
  }
};
struct TVariantHolder {
  // Value-initialization zeroes the variant, so it starts as VT_EMPTY and ClearVariant on it does
  // nothing harmful.
  VARIANT v{};
  TVariantHolder() = default;
  TVariantHolder(const TVariantHolder&) = delete;
  TVariantHolder& operator=(const TVariantHolder&) = delete;
  ~TVariantHolder() { ClearVariant(v); }
};
template <>
struct TParam<VARIANT*> {
  static constexpr bool kOut = true;
  using Holder = TVariantHolder;
  static HRESULT Load(const VARIANT&, Holder&) { return DISP_E_TYPEMISMATCH; }
  static VARIANT* Pass(Holder& h) { return &h.v; }
  static void StoreRef(VARIANT&, Holder&) {}
  // The variant is moved into the result by a plain copy. VariantInit then empties the holder, so
  // its destructor does not free what the result now owns; with a null result the holder's
  // destructor frees the value instead.
  static void StoreResult(VARIANT* r, Holder& h) {
    if (!r) return;
    *r = h.v;
    VariantInit(&h.v);
  }
};

// Turns one Invoke into a typed member call. For a member (const OLECHAR*, int32_t*, ISymbol**):
// kCount is 3, the last parameter is an out-parameter so kHasResult is true, and kArgs is 2. The
// caller passes a text and a VT_I4 reference; after success the int is written back through that
// reference and the symbol becomes the result.
template <class C, class... P, size_t... N>
HRESULT CallMemberImpl(C* self, HRESULT (C::*m)(P...), TDispArgs& args, VARIANT* result, std::index_sequence<N...>) {
  constexpr size_t kCount = sizeof...(P);
  // The trailing false keeps the array non-empty for members with no parameters.
  constexpr bool kOut[] = {TParam<P>::kOut..., false};
  // The guarded index avoids kOut[-1] when kCount is 0.
  constexpr bool kHasResult = kCount > 0 && kOut[kCount > 0 ? kCount - 1 : 0];
  constexpr size_t kArgs = kHasResult ? kCount - 1 : kCount;
  // The argument count must match exactly, because no parameter is optional.
  if (args.Count() != kArgs) return DISP_E_BADPARAMCOUNT;
  std::tuple<typename TParam<P>::Holder...> holders;
  (void)holders;
  HRESULT hr = S_OK;
  (void)((N >= kArgs || SUCCEEDED(hr = TParam<P>::Load(args.Get(N), std::get<N>(holders))) || (hr = args.Fail(N, hr), false)) && ...);
  if (FAILED(hr)) return hr;
  hr = (self->*m)(TParam<P>::Pass(std::get<N>(holders))...);
  // Out-values are handed on only after success. On failure the holders' destructors release
  // anything the member produced.
  if (SUCCEEDED(hr)) {
    // An out-parameter among the arguments goes back through its reference; the one at index kArgs
    // becomes the result. In-parameters are skipped at compile time.
    auto store = [&](auto tag, auto& holder, size_t n) {
      using TP = TParam<typename decltype(tag)::type>;
      if constexpr (TP::kOut) {
        if (n < kArgs)
          TP::StoreRef(args.GetMutable(n), holder);
        else
          TP::StoreResult(result, holder);
      }
    };
    (store(std::type_identity<P>{}, std::get<N>(holders), N), ...);
    (void)store;
  }
  return hr;
}

template <class S, class C, class... P>
HRESULT CallMember(S* self, HRESULT (C::*m)(P...), TDispArgs& args, VARIANT* result) {
  // self is cast to the class that declares the member, which may be a base interface of the
  // table's interface.
  return CallMemberImpl(static_cast<C*>(self), m, args, result, std::index_sequence_for<P...>{});
}

// Each kind equals the matching DISPATCH flag.
enum TDispKind : uint16_t { dkMethod = DISPATCH_METHOD, dkGet = DISPATCH_PROPERTYGET, dkPut = DISPATCH_PROPERTYPUT };

template <class I>
struct TDispEntry {
  DISPID Id;
  TDispKind Kind;
  const char* Name;
  // This thunk unpacks the arguments, calls one member and stores its outputs.
  HRESULT (*Call)(I* self, TDispArgs& args, VARIANT* result);
};

// M is fixed at compile time, so each member gets its own plain function and the table can hold
// ordinary function pointers.
template <class I, auto M>
HRESULT DispCall(I* self, TDispArgs& args, VARIANT* result) {
  return CallMember(self, M, args, result);
}

// Table entries: LX_GET(I, 10, Unit) binds dispatch identifier 10, name "Unit", to I::get_Unit.
#define LX_GET(I, id, name) {id, ::kelo::lexica::dkGet, #name, &::kelo::lexica::DispCall<I, &I::get_##name>}
#define LX_PUT(I, id, name) {id, ::kelo::lexica::dkPut, #name, &::kelo::lexica::DispCall<I, &I::put_##name>}
// Both entries share one id, and DispInvoke picks between them by the put flag.
#define LX_PROP(I, id, name) LX_GET(I, id, name), LX_PUT(I, id, name)
#define LX_METHOD(I, id, name) {id, ::kelo::lexica::dkMethod, #name, &::kelo::lexica::DispCall<I, &I::name>}
// _NewEnum uses the standard id DISPID_NEWENUM, which callers ask for directly.
#define LX_NEWENUM(I) {DISPID_NEWENUM, ::kelo::lexica::dkGet, "_NewEnum", &::kelo::lexica::DispCall<I, &I::get__NewEnum>}

// The member table of a dispatch interface (its own members and those of its bases).
template <class I>
struct TDispTable {
  const TDispEntry<I>* Entries;
  size_t Count;
};
template <class I>
TDispTable<I> DispTableOf();
// Defined beside each implementation.
template <> TDispTable<ISymbols> DispTableOf<ISymbols>();
template <> TDispTable<IParseError> DispTableOf<IParseError>();
template <> TDispTable<IJ1939Symbol> DispTableOf<IJ1939Symbol>();
template <> TDispTable<IMultiplexers> DispTableOf<IMultiplexers>();
template <> TDispTable<IMultiplexer> DispTableOf<IMultiplexer>();
template <> TDispTable<IVariables> DispTableOf<IVariables>();
template <> TDispTable<IJ1939Variable> DispTableOf<IJ1939Variable>();
template <> TDispTable<ISignals> DispTableOf<ISignals>();
template <> TDispTable<IJ1939Signal> DispTableOf<IJ1939Signal>();
template <> TDispTable<IMessageSignals> DispTableOf<IMessageSignals>();
template <> TDispTable<IMessageSignal> DispTableOf<IMessageSignal>();
template <> TDispTable<IEnums> DispTableOf<IEnums>();
template <> TDispTable<_Enums> DispTableOf<_Enums>();
template <> TDispTable<IEnum> DispTableOf<IEnum>();

bool SameNameIgnoringCase(const OLECHAR* a, const char* b);

template <class I>
HRESULT DispGetIDsOfNames(const OLECHAR* const* names, uint32_t count, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  // An empty request succeeds without writing anything.
  if (count == 0) return S_OK;
  const TDispTable<I> table = DispTableOf<I>();
  ids[0] = DISPID_UNKNOWN;
  for (size_t i = 0; i < table.Count; ++i)
    if (SameNameIgnoringCase(names[0], table.Entries[i].Name)) {
      ids[0] = table.Entries[i].Id;
      break;
    }
  for (uint32_t i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  // With two names, a known member still gets its id in ids[0], but the call returns
  // DISP_E_UNKNOWNNAME because of the parameter name.
  return (ids[0] == DISPID_UNKNOWN || count > 1) ? DISP_E_UNKNOWNNAME : S_OK;
}

template <class I>
HRESULT DispInvoke(I* self, DISPID id, uint16_t flags, DISPPARAMS* params, VARIANT* result, uint32_t* arg_err) {
  if (!params) return E_POINTER;
  if (params->cArgs > 0 && !params->rgvarg) return E_POINTER;
  // PROPERTYPUTREF is treated the same as PROPERTYPUT.
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Only one named argument is allowed: the value of a put (DISPID_PROPERTYPUT). Any other named
  // argument is refused.
  if (params->cNamedArgs > 0) {
    // The only named argument is the value of a property put.
    if (!put || params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
        params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_NONAMEDARGS;
  }
  const TDispTable<I> table = DispTableOf<I>();
  const TDispEntry<I>* entry = nullptr;
  for (size_t i = 0; i < table.Count && !entry; ++i) {
    const auto& e = table.Entries[i];
    if (e.Id != id) continue;
    // A put matches only dkPut entries. Otherwise a get or method entry matches when the flags
    // contain METHOD or PROPERTYGET, so a get may be invoked as a method and the other way round.
    // Flags with none of these bits find nothing.
    if (put ? e.Kind == dkPut : (e.Kind != dkPut && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0))
      entry = &e;
  }
  if (!entry) return DISP_E_MEMBERNOTFOUND;
  // The result is emptied first, so out-values are stored into a clean variant.
  if (result) VariantInit(result);
  TDispArgs args(params, arg_err);
  // Exceptions from argument conversions or from the member itself become a status here.
  return Guarded([&] { return entry->Call(self, args, result); });
}

// The IDispatch members of an object whose dispatch interface is I.
template <class I>
class TDispatchImpl : public I {
 public:
  // No type information is offered: the count is 0 and every index is DISP_E_BADINDEX, so callers
  // must use GetIDsOfNames and Invoke.
  HRESULT GetTypeInfoCount(uint32_t* pctinfo) override { return OutValue<uint32_t>(pctinfo, 0); }
  HRESULT GetTypeInfo(uint32_t, LCID, void** ppTInfo) override {
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(const IID& riid, const OLECHAR* const* names, uint32_t count, LCID, DISPID* ids) override {
    // Only the default (null) interface identifier is accepted.
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames<I>(names, count, ids);
  }
  HRESULT Invoke(DISPID id, const IID& riid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 uint32_t* arg_err) override {
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispInvoke<I>(this, id, flags, params, result, arg_err);
  }

 protected:
  // The destructor is protected and not virtual, so objects are never deleted through this type;
  // the final class deletes itself in Release.
  ~TDispatchImpl() = default;
};

}  // namespace kelo::lexica
