// Global signals (ISignals, ISignal, IJ1939Signal) and the signals placed into a multiplexer
// (IMessageSignals, IMessageSignal).
#include <algorithm>
#include <cmath>

#include "Lexica.Objects.h"
#include "SymbolFile.h"
#include "Writer.h"

namespace kelo::lexica {

// ---- The global signal collection ----

TSignals::~TSignals() = default;  // FItems detaches them

// Before a signal leaves the collection, the root drops its references to it. Without a root,
// nothing is done.
void TSignals::BeforeDrop(TSignal* signal) {
  if (FpRoot) FpRoot->DropSignalReferences(signal);
}

TSignal* TSignals::AddSignal(const std::string& name) { return AddNamed(name); }
TSignal* TSignals::AppendSignal(std::string name) { return AppendNamed(std::move(name)); }

// The name goes through AddNamedItem. The callback gives nullptr, so no signal is added, when the
// root's format is below 6.0; without a root the signal is added.
HRESULT TSignals::Add(const OLECHAR* szName, ISignal** Result) {
  return AddNamedItem(szName, Result, FpRoot, [&](const std::string& name) -> TSignal* {
    // Global signals exist from format 6.0 on.
    if (FpRoot && FpRoot->FormatVersion() < kFormat60) return nullptr;
    return AddSignal(name);
  });
}

template <>
TDispTable<ISignals> DispTableOf<ISignals>() {
  using I = ISignals;
  // The shared collection members, Remove at id 5, and the enumerator.
  static const TDispEntry<I> kEntries[] = {LX_COLLECTION_MEMBERS(I), LX_METHOD(I, 5, Remove), LX_NEWENUM(I)};
  return {kEntries, std::size(kEntries)};
}

// ---- A global signal ----

TSignal::TSignal(TSignals* owner) : FpOwner(owner) {}
TSignal::~TSignal() = default;

// One object answers IUnknown, IDispatch, ISymItem, ISignal and IJ1939Signal through its
// IJ1939Signal pointer. Any other IID gives nullptr.
void* TSignal::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_ISignal ||
      iid == IID_IJ1939Signal)
    return static_cast<IJ1939Signal*>(this);
  return nullptr;
}

// A name counts as taken only by another signal of the owner, so a signal may keep its own name.
// Without an owner, no name is taken.
bool TSignal::NameTaken(const std::string& name) const {
  if (!FpOwner) return false;
  const TSignal* other = FpOwner->FindByName(name);
  return other && other != this;
}

IDispatch* TSignal::ParentDispatch() const { return Root(); }

// Tries every placement of this signal, in every multiplexer of the root, at its current bit start
// with `count` bits. FitsAt reads the signal's data type, so a type being tried must be set first.
// Without a root, any count fits.
bool TSignal::PlacementsFit(int count) const {
  const TSymbols* root = Root();
  if (!root) return true;
  bool fit = true;
  root->ForEachMultiplexer([&](TMultiplexer& m) {
    for (auto& ms : m.MessageSignals()->Items())
      if (ms->Signal() == this && !ms->FitsAt(ms->FnBitStart, count)) fit = false;
  });
  return fit;
}

// The signal's default and timeout values, and those of each of its placements, are checked again
// against the changed definition.
void TSignal::RevalidateValues() {
  const bool old_style = Root() && Root()->OldStyleDefaultValues();
  FDef.Revalidate(FDef.DefaultValue, old_style);
  FDef.Revalidate(FTimeoutValue, old_style);
  if (const TSymbols* root = Root())
    root->ForEachMultiplexer([&](TMultiplexer& m) {
      for (auto& ms : m.MessageSignals()->Items())
        if (ms->Signal() == this) ms->RevalidateValues();
    });
}

HRESULT TSignal::get_Unit(BSTR* Value) { return Guarded([&] { return OutText(Value, FDef.sUnit); }); }
HRESULT TSignal::put_Unit(const OLECHAR* Value) { return Guarded([&] { return PutUnit(Value, FDef.sUnit, Root()); }); }

HRESULT TSignal::put_DataType(PsDataType Value) {
  // psDataTypeNone and every type outside psDataTypeNone to psDataTypeRaw are refused.
  if (Value <= psDataTypeNone || Value > psDataTypeRaw) return S_FALSE;
  return Guarded([&] {
    int fixed = 0;
    // The call with count 1 reports in fixed the bit count the type requires, if any. A signal
    // with no count yet takes that count, and a count already set must suit the type.
    CountSuitsType(Value, 1, &fixed);
    int count = FDef.nBitCount;
    if (count == 0 && fixed) count = fixed;
    if (count > 0 && !CountSuitsType(Value, count)) return S_FALSE;
    const PsDataType old_type = FDef.eDataType;
    FDef.eDataType = Value;  // the placements check the alignment of the new type
    if (!PlacementsFit(count)) {
      // On failure the old type is put back, so the signal is left unchanged.
      FDef.eDataType = old_type;
      return S_FALSE;
    }
    FDef.nBitCount = count;
    // An enum the new type does not allow is removed.
    if (!FDef.EnumAllowed()) FDef.Enum.Reset();
    RevalidateValues();
    return S_OK;
  });
}

HRESULT TSignal::put_Factor(double Value) {
  // A factor must be finite and not zero; every value is then revalidated with it.
  if (!std::isfinite(Value) || Value == 0) return S_FALSE;
  return Guarded([&] {
    FDef.dFactor = Value;
    RevalidateValues();
    return S_OK;
  });
}

HRESULT TSignal::put_Offset(double Value) {
  if (!std::isfinite(Value)) return S_FALSE;
  return Guarded([&] {
    FDef.dOffset = Value;
    RevalidateValues();
    return S_OK;
  });
}

HRESULT TSignal::put_BitCount(int32_t Value) {
  if (Value < 1) return S_FALSE;
  // Once a data type is set, the count must suit it, and every placement must still fit with the
  // new count.
  if (FDef.eDataType != psDataTypeNone && !CountSuitsType(FDef.eDataType, Value)) return S_FALSE;
  return Guarded([&] {
    if (!PlacementsFit(Value)) return S_FALSE;
    FDef.nBitCount = Value;
    RevalidateValues();
    return S_OK;
  });
}

HRESULT TSignal::put_IsTraced(VARIANT_BOOL Value) { return SetIf(FDef.fTraced, Value != 0, true); }

HRESULT TSignal::put_IsMotorola(VARIANT_BOOL Value) { return SetIf(FDef.fMotorola, Value != 0, true); }

HRESULT TSignal::put_OutputFormat(PsOutputFormat Value) { return SetIf(FDef.eOutputFormat, Value, OutputFormatAllowed(Value)); }

// Writes SignalText for this signal to the stream; a null stream gives E_POINTER.
HRESULT TSignal::Dump(ISequentialStream* stream) {
  if (!stream) return E_POINTER;
  return Guarded([&] { return WriteTextToStream(stream, SignalText(*this)); });
}

HRESULT TSignal::get_DefaultValue(VARIANT* Value) { return Guarded([&] { return ValueToVariant(FDef.DefaultValue, Value); }); }

HRESULT TSignal::put_DefaultValue(const VARIANT* Value) {
  return Guarded([&] {
    TValue value;
    // A VARIANT that does not convert returns its code unchanged. AcceptValue may adjust the
    // value, and only the accepted value is stored.
    const HRESULT hr = VariantToValue(Value, value, Root());
    if (hr != S_OK) return hr;
    TValue accepted;
    if (!FDef.AcceptValue(value, &accepted, Root() && Root()->OldStyleDefaultValues())) return S_FALSE;
    FDef.DefaultValue = accepted;
    return S_OK;
  });
}

HRESULT TSignal::get_TimeoutValue(VARIANT* Value) { return Guarded([&] { return ValueToVariant(FTimeoutValue, Value); }); }

// Same steps as the default value, but stored in FTimeoutValue.
HRESULT TSignal::put_TimeoutValue(const VARIANT* Value) {
  return Guarded([&] {
    TValue value;
    const HRESULT hr = VariantToValue(Value, value, Root());
    if (hr != S_OK) return hr;
    TValue accepted;
    if (!FDef.AcceptValue(value, &accepted, Root() && Root()->OldStyleDefaultValues())) return S_FALSE;
    FTimeoutValue = accepted;
    return S_OK;
  });
}

HRESULT TSignal::get_EnumName(BSTR* Value) {
  return Guarded([&] { return OutText(Value, FDef.Enum ? FDef.Enum->FsName : std::string()); });
}

HRESULT TSignal::put_EnumName(const OLECHAR* Value) { return Guarded([&] { return PutEnumName(Value, FDef, Root()); }); }

HRESULT TSignal::put_Min(double Value) {
  if (!std::isfinite(Value)) return S_FALSE;
  return Guarded([&] {
    FDef.dMin = Value;
    // Setting a bound marks it as set; every value is then checked against it.
    FDef.fMinSet = true;
    RevalidateValues();
    return S_OK;
  });
}

HRESULT TSignal::put_Max(double Value) {
  if (!std::isfinite(Value)) return S_FALSE;
  return Guarded([&] {
    FDef.dMax = Value;
    FDef.fMaxSet = true;
    RevalidateValues();
    return S_OK;
  });
}

HRESULT TSignal::put_FloatDecimalPlaces(int32_t Value) {
  return SetIf(FDef.nFloatDecimalPlaces, Value, DecimalPlacesAllowed(Value));
}

HRESULT TSignal::get_LongName(BSTR* Value) { return Guarded([&] { return OutText(Value, FDef.sLongName); }); }
HRESULT TSignal::put_LongName(const OLECHAR* Value) {
  return Guarded([&] { return PutLongName(Value, FDef.sLongName, Root()); });
}

// A negative timeout is refused.
HRESULT TSignal::put_Timeout(int32_t Value) { return SetIf(FnTimeout, Value, Value >= 0); }

HRESULT TSignal::get_AttributeCount(int32_t* Value) { return OutValue(Value, static_cast<int32_t>(FDef.Attributes.size())); }
HRESULT TSignal::get_Attribute(int32_t Index, BSTR* Value) {
  return Guarded([&] { return GetAttributeText(FDef.Attributes, Index, Value); });
}
HRESULT TSignal::AddAttribute(const OLECHAR* Name, const OLECHAR* Value, PsAttributeType Type) {
  return Guarded([&] { return AddAttributeTo(FDef.Attributes, Name, Value, Type, Root()); });
}

HRESULT TSignal::put_SPN(int32_t Value) { return SetIf(FDef.nSPN, Value, SPNAllowed(Value)); }

template <>
TDispTable<IJ1939Signal> DispTableOf<IJ1939Signal>() {
  using I = IJ1939Signal;
  // The ISignal properties plus the SPN at id 256. Members are identified by their ids, not by
  // their order in this table.
  static const TDispEntry<I> kEntries[] = {
      LX_PROP(I, 1, Name),
      LX_PROP(I, 2, Comment),
      LX_GET(I, 3, Parent),
      LX_GET(I, 4, Symbols),
      LX_PROP(I, 10, Unit),
      LX_PROP(I, 11, DataType),
      LX_PROP(I, 12, Factor),
      LX_PROP(I, 13, Offset),
      LX_PROP(I, 14, BitCount),
      LX_PROP(I, 15, IsTraced),
      LX_PROP(I, 16, IsMotorola),
      LX_PROP(I, 17, OutputFormat),
      LX_METHOD(I, 18, Dump),
      LX_PROP(I, 19, DefaultValue),
      LX_PROP(I, 20, EnumName),
      LX_PROP(I, 21, Min),
      LX_PROP(I, 22, Max),
      LX_PROP(I, 23, FloatDecimalPlaces),
      LX_PROP(I, 24, LongName),
      LX_PROP(I, 26, Timeout),
      LX_GET(I, 32, AttributeCount),
      LX_GET(I, 33, Attribute),
      LX_METHOD(I, 34, AddAttribute),
      LX_PROP(I, 27, TimeoutValue),
      LX_PROP(I, 256, SPN),
  };
  return {kEntries, std::size(kEntries)};
}

// ---- Signals placed into a multiplexer ----

TMessageSignals::~TMessageSignals() = default;  // FItems detaches them

// A placement is named by its signal.
std::string TMessageSignals::NameOf(const TMessageSignal& placement) { return placement.NameText(); }

HRESULT TMessageSignals::get_Parent(IDispatch** Value) {
  return OutObject(Value, static_cast<IDispatch*>(static_cast<IMultiplexer*>(FpMultiplexer)));
}

// Adds a placement of a global signal found by name in the root. It fails if there is no such
// signal, if the signal is already placed in this multiplexer, or if it does not fit at bit 0 with
// its bit count.
HRESULT TMessageSignals::Add(const OLECHAR* szName, IMessageSignal** Result) {
  const TSymbols* root = FpMultiplexer ? FpMultiplexer->Root() : nullptr;
  return AddNamedItem(szName, Result, root, [&](const std::string& name) -> TMessageSignal* {
    // A signal of the root's {SIGNALS}, placed once per multiplexer.
    TSignal* signal = root ? root->FindSignal(name) : nullptr;
    if (!signal || FindByName(name)) return nullptr;
    TComPtr<TMessageSignal> s(new TMessageSignal(this, signal));
    if (!s->FitsAt(0, signal->FDef.nBitCount)) {
      // The refused placement is detached and not added to FItems.
      s->Detach();
      return nullptr;
    }
    FItems.push_back(s);
    return s.Get();
  });
}

// Adds a placement without the name and fit checks that Add makes.
TMessageSignal* TMessageSignals::AppendPlacement(TSignal* signal) {
  TComPtr<TMessageSignal> s(new TMessageSignal(this, signal));
  FItems.push_back(s);
  return s.Get();
}

// Every placement of that signal is detached and erased. The iterator advances only when nothing
// was erased.
void TMessageSignals::RemoveSignal(const TSignal* signal) {
  for (auto it = FItems.begin(); it != FItems.end();) {
    if ((*it)->Signal() == signal) {
      (*it)->Detach();
      it = FItems.erase(it);
    } else {
      ++it;
    }
  }
}

template <>
TDispTable<IMessageSignals> DispTableOf<IMessageSignals>() {
  using I = IMessageSignals;
  static const TDispEntry<I> kEntries[] = {LX_COLLECTION_MEMBERS(I), LX_METHOD(I, 5, Remove), LX_NEWENUM(I)};
  return {kEntries, std::size(kEntries)};
}

// A placement starts with its signal's output format and keeps its own from then on.
TMessageSignal::TMessageSignal(TMessageSignals* owner, TSignal* signal)
    : FpOwner(owner), FeOutputFormat(signal->FDef.eOutputFormat), FSignal(signal) {}

TMessageSignal::~TMessageSignal() = default;

void* TMessageSignal::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_IMessageSignal)
    return static_cast<IMessageSignal*>(this);
  return nullptr;
}

std::string TMessageSignal::NameText() const { return FSignal->FsName; }
// Every name counts as taken and put_Name refuses, so a placement's name stays its signal's.
bool TMessageSignal::NameTaken(const std::string&) const { return true; }
IDispatch* TMessageSignal::ParentDispatch() const { return Multiplexer(); }
TSymbols* TMessageSignal::Root() const { return Multiplexer() ? Multiplexer()->Root() : nullptr; }

HRESULT TMessageSignal::put_Name(const OLECHAR*) { return S_FALSE; }

HRESULT TMessageSignal::get_Signal(ISignal** Value) { return OutObject(Value, FSignal.Get()); }

// The placement must lie inside the frame: the multiplexer's frame bits, or kMaxSize * 8 without a
// multiplexer. A count of 0 counts as 1. With 64 bits, start 56 with 8 bits fits but start 57 does
// not. Types that need byte alignment also need start % 8 == 0.
bool TMessageSignal::FitsAt(int start, int count) const {
  const int frame = Multiplexer() ? Multiplexer()->FrameBitCount() : TDataBuff::kMaxSize * 8;
  if (start < 0 || start + std::max(count, 1) > frame) return false;
  return !(TypeNeedsByteAlignment(FSignal->FDef.eDataType) && start % 8 != 0);
}

HRESULT TMessageSignal::put_BitStart(int32_t Value) {
  // The count checked is the signal's bit count.
  if (!FitsAt(Value, FSignal->FDef.nBitCount)) return S_FALSE;
  FnBitStart = Value;
  return S_OK;
}

// Checks the placement's own default and timeout values against its signal's definition.
void TMessageSignal::RevalidateValues() {
  const bool old_style = Root() && Root()->OldStyleDefaultValues();
  FSignal->FDef.Revalidate(FDefaultValue, old_style);
  FSignal->FDef.Revalidate(FTimeoutValue, old_style);
}

namespace {

// Used by the placement's default and timeout setters. It converts the VARIANT, lets the signal's
// definition accept or adjust the value, and stores only the accepted value.
HRESULT PutSignalValue(const VARIANT* in, TValue& field, const TValueDef& def, const TSymbols* root) {
  TValue value;
  const HRESULT hr = VariantToValue(in, value, root);
  if (hr != S_OK) return hr;
  TValue accepted;
  if (!def.AcceptValue(value, &accepted, root && root->OldStyleDefaultValues())) return S_FALSE;
  field = accepted;
  return S_OK;
}

}  // namespace

HRESULT TMessageSignal::get_DefaultValue(VARIANT* Value) { return Guarded([&] { return ValueToVariant(FDefaultValue, Value); }); }
HRESULT TMessageSignal::put_DefaultValue(const VARIANT* Value) {
  return Guarded([&] { return PutSignalValue(Value, FDefaultValue, FSignal->FDef, Root()); });
}
HRESULT TMessageSignal::get_TimeoutValue(VARIANT* Value) { return Guarded([&] { return ValueToVariant(FTimeoutValue, Value); }); }
HRESULT TMessageSignal::put_TimeoutValue(const VARIANT* Value) {
  return Guarded([&] { return PutSignalValue(Value, FTimeoutValue, FSignal->FDef, Root()); });
}

// Sets the placement's own output format, apart from its signal's.
HRESULT TMessageSignal::put_OutputFormat(PsOutputFormat Value) { return SetIf(FeOutputFormat, Value, OutputFormatAllowed(Value)); }

template <>
TDispTable<IMessageSignal> DispTableOf<IMessageSignal>() {
  using I = IMessageSignal;
  static const TDispEntry<I> kEntries[] = {
      LX_PROP(I, 1, Name),           LX_PROP(I, 2, Comment),      LX_GET(I, 3, Parent),
      LX_GET(I, 4, Symbols),         LX_GET(I, 10, Signal),       LX_PROP(I, 11, BitStart),
      LX_PROP(I, 12, DefaultValue),  LX_PROP(I, 13, OutputFormat), LX_PROP(I, 14, TimeoutValue),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
