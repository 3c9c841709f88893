// Global signals (ISignals, ISignal, IJ1939Signal) and the signals placed into a multiplexer
// (IMessageSignals, IMessageSignal).
#include <algorithm>
#include <cmath>

#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"

namespace kelo::lexica {

// ---- The global signal collection ----

TSignals::~TSignals() = default;  // FItems detaches them

// Called before a global signal leaves the collection. The root then removes every placement of
// that signal from every multiplexer, so no message signal keeps pointing at a dropped signal. A
// collection without a root has nothing to clean up.
void TSignals::BeforeDrop(TSignal* signal) {
  if (FpRoot) FpRoot->DropSignalReferences(signal);
}

TSignal* TSignals::AddSignal(const std::string& name) { return AddNamed(name); }
TSignal* TSignals::AppendSignal(std::string name) { return AppendNamed(std::move(name)); }

// The lambda returns null to refuse the name, and AddNamedItem turns that into the COM result. A
// root whose format is below 6.0 refuses every new global signal. A signal collection with no root
// accepts the name.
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
  static const TDispEntry<I> kEntries[] = {LX_COLLECTION_MEMBERS(I), LX_METHOD(I, 5, Remove), LX_NEWENUM(I)};
  return {kEntries, std::size(kEntries)};
}

// ---- A global signal ----

TSignal::TSignal(TSignals* owner) : FpOwner(owner) {}
TSignal::~TSignal() = default;

// Each accepted IID is answered with the same IJ1939Signal pointer, including IUnknown, IDispatch
// and ISignal. Any other IID gets null.
void* TSignal::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_ISignal ||
      iid == IID_IJ1939Signal)
    return static_cast<IJ1939Signal*>(this);
  return nullptr;
}

// A name counts as taken only when a different signal in the owning collection holds it. Renaming
// a signal to its own current name is therefore accepted. A signal with no owner never conflicts.
bool TSignal::NameTaken(const std::string& name) const {
  if (!FpOwner) return false;
  const TSignal* other = FpOwner->FindByName(name);
  return other && other != this;
}

IDispatch* TSignal::ParentDispatch() const { return Root(); }

// Checks whether a proposed data type and bit count would still fit every placement of this
// signal, across all multiplexers of all symbols, at each placement's current bit start. For
// example, a placement at bit 60 in a 64-bit frame fails for a count of 8, because 60 + 8 = 68
// exceeds 64. Without a root there are no placements, so the answer is true.
bool TSignal::PlacementsFit(sym::TSymDataType type, int count) const {
  const TSymbols* root = Root();
  if (!root) return true;
  bool fit = true;
  root->ForEachMultiplexer([&](TMultiplexer& m) {
    for (auto& ms : m.MessageSignals()->Items())
      if (ms->Signal() == this && !ms->FitsAt(ms->FnBitStart, count, type)) fit = false;
  });
  return fit;
}

// Old-style value rules come from the root. A signal with no root uses the other style.
bool TSignal::OldStyle() const { return Root() && Root()->OldStyleDefaultValues(); }

// Re-checks the signal's own default and timeout values against its definition. It then has each
// placement of the signal re-check the default and timeout values that the placement keeps
// separately.
void TSignal::RevalidateValues() {
  const bool old_style = OldStyle();
  FDef.Revalidate(FDef.DefaultValue, old_style);
  FDef.Revalidate(FTimeoutValue, old_style);
  if (const TSymbols* root = Root())
    root->ForEachMultiplexer([&](TMultiplexer& m) {
      for (auto& ms : m.MessageSignals()->Items())
        if (ms->Signal() == this) ms->RevalidateValues();
    });
}

std::string TSignal::DumpText() { return SignalText(*this); }

HRESULT TSignal::get_TimeoutValue(VARIANT* Value) { return Guarded([&] { return ValueToVariant(FTimeoutValue, Value); }); }

// A conversion error from VariantToValue is returned unchanged. A value the definition refuses
// gives S_FALSE and keeps the old timeout. Only the accepted form is stored, which may differ from
// the value passed in.
HRESULT TSignal::put_TimeoutValue(const VARIANT* Value) {
  return Guarded([&] {
    TValue value;
    const HRESULT hr = VariantToValue(Value, value, Root());
    if (hr != S_OK) return hr;
    TValue accepted;
    if (!FDef.AcceptValue(value, &accepted, OldStyle())) return S_FALSE;
    FTimeoutValue = accepted;
    return S_OK;
  });
}

template <>
TDispTable<IJ1939Signal> DispTableOf<IJ1939Signal>() {
  using I = IJ1939Signal;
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

// Placements have no name of their own. Lookup by name in this collection therefore matches the
// name of the placed global signal.
std::string TMessageSignals::NameOf(const TMessageSignal& placement) { return placement.NameText(); }

// The parent is cast through IMultiplexer to reach its IDispatch base.
HRESULT TMessageSignals::get_Parent(IDispatch** Value) {
  return OutObject(Value, static_cast<IDispatch*>(static_cast<IMultiplexer*>(FpMultiplexer)));
}

// The name must match a global signal of the root. The add is refused when there is no root, when
// no such signal exists, when the signal is already placed in this multiplexer, or when its bit
// count does not fit from bit 0 (a 70-bit count against a 64-bit frame, for example). A refused
// placement is detached before its TComPtr lets go of it.
HRESULT TMessageSignals::Add(const OLECHAR* szName, IMessageSignal** Result) {
  const TSymbols* root = FpMultiplexer ? FpMultiplexer->Root() : nullptr;
  return AddNamedItem(szName, Result, root, [&](const std::string& name) -> TMessageSignal* {
    // A signal of the root's {SIGNALS}, placed once per multiplexer.
    TSignal* signal = root ? root->FindSignal(name) : nullptr;
    if (!signal || FindByName(name)) return nullptr;
    TComPtr<TMessageSignal> s(new TMessageSignal(this, signal));
    if (!s->FitsAt(0, signal->FDef.nBitCount)) {
      s->Detach();
      return nullptr;
    }
    FItems.push_back(s);
    return s.Get();
  });
}

// Appends a placement without the name, duplicate and fit checks that Add makes.
TMessageSignal* TMessageSignals::AppendPlacement(TSignal* signal) {
  TComPtr<TMessageSignal> s(new TMessageSignal(this, signal));
  FItems.push_back(s);
  return s.Get();
}

// Walks with the iterator returned by erase, so that every placement of the signal is removed and
// not only the first. Each removed placement is detached before it is erased.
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

// The output format is taken from the signal at the moment of placement. Later changes to the
// signal's format do not reach this placement. The signal must not be null, because it is
// dereferenced here.
TMessageSignal::TMessageSignal(TMessageSignals* owner, TSignal* signal)
    : FpOwner(owner), FeOutputFormat(signal->FDef.eOutputFormat), FSignal(signal) {}

TMessageSignal::~TMessageSignal() = default;

void* TMessageSignal::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_IMessageSignal)
    return static_cast<IMessageSignal*>(this);
  return nullptr;
}

std::string TMessageSignal::NameText() const { return FSignal->FsName; }
// Reports every name as taken, so any rename through the shared item code is refused. The
// displayed name always follows the global signal.
bool TMessageSignal::NameTaken(const std::string&) const { return true; }
IDispatch* TMessageSignal::ParentDispatch() const { return Multiplexer(); }
// The root is reached through the multiplexer. A detached placement has no root.
TSymbols* TMessageSignal::Root() const { return Multiplexer() ? Multiplexer()->Root() : nullptr; }

// The name belongs to the global signal, so setting it here is always refused.
HRESULT TMessageSignal::put_Name(const OLECHAR*) { return S_FALSE; }

HRESULT TMessageSignal::get_Signal(ISignal** Value) { return OutObject(Value, FSignal.Get()); }

// Without a multiplexer, the frame is the largest data buffer in bits. A count of 0 is treated as
// 1 bit. For example, start 60 with count 8 fails against a 64-bit frame. A byte-aligned type
// placed at start 12 fails because 12 % 8 is 4.
bool TMessageSignal::FitsAt(int start, int count, sym::TSymDataType type) const {
  const int frame = Multiplexer() ? Multiplexer()->FrameBitCount() : TDataBuff::kMaxSize * 8;
  if (start < 0 || start + std::max(count, 1) > frame) return false;
  return !(TypeNeedsByteAlignment(type) && start % 8 != 0);
}

// The new start is checked against the global signal's bit count. On refusal the old start is
// kept.
HRESULT TMessageSignal::put_BitStart(int32_t Value) {
  if (!FitsAt(Value, FSignal->FDef.nBitCount)) return S_FALSE;
  FnBitStart = Value;
  return S_OK;
}

// The placement's values are checked against the global signal's definition, using the root's
// old-style setting.
void TMessageSignal::RevalidateValues() {
  const bool old_style = Root() && Root()->OldStyleDefaultValues();
  FSignal->FDef.Revalidate(FDefaultValue, old_style);
  FSignal->FDef.Revalidate(FTimeoutValue, old_style);
}

namespace {

// Shared by the default and timeout setters of a placement. A conversion error is returned
// unchanged. A refusal by the definition gives S_FALSE and leaves the field as it was. On success
// the accepted form is stored.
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
