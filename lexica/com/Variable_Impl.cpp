// A variable (IVariable, IJ1939Variable): a bit field of a multiplexer, or a virtual variable of
// the root; and the variable collection (IVariables).
#include <algorithm>
#include <cmath>

#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"

namespace kelo::lexica {

// Implements the variable object and its collection. A TVariable reaches its multiplexer, symbol
// and root through its owning TVariables. That collection is bound either to a multiplexer or, for
// virtual variables, directly to the root through FpRoot. Setters check a rule of the tree before
// changing state and return S_FALSE on a refusal: names are checked against siblings and, with
// UniqueVariables, against the whole file, and bit positions against the frame. The two dispatch
// tables map the interfaces' dispatch identifiers to members for late binding. The byte-order
// default is copied from the root at construction, so a variable made without a root keeps the
// default of FDef.
TVariable::TVariable(TVariables* owner, bool is_virtual) : FpOwner(owner), FfVirtual(is_virtual) {
  if (const TSymbols* root = Root()) FDef.fMotorola = root->DefaultMotorola();
}

TVariable::~TVariable() = default;

// Every accepted identifier yields the same IJ1939Variable pointer, because that interface derives
// from IVariable, ISymItem and IDispatch.
void* TVariable::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_IVariable ||
      iid == IID_IJ1939Variable)
    return static_cast<IJ1939Variable*>(this);
  return nullptr;
}

TMultiplexer* TVariable::Multiplexer() const { return FpOwner ? FpOwner->FpMultiplexer : nullptr; }
TSymbol* TVariable::Symbol() const { return Multiplexer() ? Multiplexer()->Symbol() : nullptr; }
TSymbols* TVariable::Root() const { return FpOwner ? FpOwner->Root() : nullptr; }
bool TVariable::OldStyle() const { return Root() && Root()->OldStyleDefaultValues(); }

// A variable without an owner gives null. A virtual variable's collection has no multiplexer, so
// it gives the root.
IDispatch* TVariable::ParentDispatch() const {
  if (!FpOwner) return nullptr;
  if (FpOwner->FpMultiplexer) return static_cast<IMultiplexer*>(FpOwner->FpMultiplexer);
  return FpOwner->FpRoot;
}

// The sibling loop skips this object, so renaming a variable to its own name is not refused. The
// file-wide check is skipped for virtual variables; they need only differ from their siblings.
bool TVariable::NameTaken(const std::string& name) const {
  if (FpOwner)
    for (auto& v : FpOwner->Items())
      if (v.Get() != this && SameText(v->FsName, name)) return true;
  // With UniqueVariables a name is used once in the whole file.
  const TSymbols* root = Root();
  if (root && root->UniqueVariables() && !FfVirtual) {
    bool taken = false;
    root->ForEachVariable([&](TVariable& v) {
      if (&v != this && SameText(v.FsName, name)) taken = true;
    });
    return taken;
  }
  return false;
}

// A count of 0 is treated as one bit. With a 64-bit frame, start 60 and count 4 fits (60 + 4 =
// 64), while start 61 does not. A type that needs byte alignment also refuses a start such as 12,
// because 12 % 8 is 4.
bool TVariable::LayoutFits(int start, int count, sym::TSymDataType type) const {
  if (FfVirtual) return true;
  const int frame = Multiplexer() ? Multiplexer()->FrameBitCount() : TDataBuff::kMaxSize * 8;
  if (start < 0 || start + std::max(count, 1) > frame) return false;
  return !(TypeNeedsByteAlignment(type) && start % 8 != 0);
}

// A negative value, meaning not set, is accepted everywhere.
bool TVariable::SPNAllowedHere(int32_t value) const {
  // A suspect parameter number belongs to a variable of a J1939 parameter group.
  return value < 0 || (Symbol() && Symbol()->FeType == sym::stJ1939PG);
}

std::string TVariable::DumpText() { return VariableText(*this); }

HRESULT TVariable::get_MarkerChar(BSTR* Value) { return Guarded([&] { return OutText(Value, FsMarkerChar); }); }

// A TakeText failure is passed on unchanged. An empty text returns S_FALSE and keeps the old
// marker.
HRESULT TVariable::put_MarkerChar(const OLECHAR* Value) {
  return Guarded([&] {
    std::string text;
    const HRESULT hr = TakeText(Value, text, Root());
    if (hr != S_OK) return hr;
    if (text.empty()) return S_FALSE;
    FsMarkerChar = CutChars(text, 1);
    return S_OK;
  });
}

HRESULT TVariable::put_BitStart(int32_t Value) {
  // The explicit FfVirtual test is needed because LayoutFits accepts any position for a virtual
  // variable. The new start is checked against the current bit count and data type.
  if (FfVirtual || !LayoutFits(Value, FDef.nBitCount, FDef.eDataType)) return S_FALSE;
  FnBitStart = Value;
  return S_OK;
}

template <>
TDispTable<IJ1939Variable> DispTableOf<IJ1939Variable>() {
  using I = IJ1939Variable;
  static const TDispEntry<I> kEntries[] = {
      LX_PROP(I, 1, Name),
      LX_PROP(I, 2, Comment),
      LX_GET(I, 3, Parent),
      LX_GET(I, 4, Symbols),
      LX_PROP(I, 10, Unit),
      LX_PROP(I, 11, DataType),
      LX_PROP(I, 12, MarkerChar),
      LX_PROP(I, 13, DisplayMode),
      LX_PROP(I, 14, Factor),
      LX_PROP(I, 15, Offset),
      LX_PROP(I, 16, BitCount),
      LX_PROP(I, 17, BitStart),
      LX_PROP(I, 18, IsTraced),
      LX_PROP(I, 19, IsMotorola),
      LX_PROP(I, 20, OutputFormat),
      LX_METHOD(I, 21, Dump),
      LX_PROP(I, 22, DefaultValue),
      LX_PROP(I, 23, IsStandard),
      LX_PROP(I, 24, EnumName),
      LX_PROP(I, 25, Min),
      LX_PROP(I, 26, Max),
      LX_PROP(I, 27, FloatDecimalPlaces),
      LX_PROP(I, 28, LongName),
      LX_GET(I, 32, AttributeCount),
      LX_GET(I, 33, Attribute),
      LX_METHOD(I, 34, AddAttribute),
      LX_PROP(I, 256, SPN),
  };
  return {kEntries, std::size(kEntries)};
}

// ---- The variable collection ----

TVariables::~TVariables() = default;  // FItems detaches them

// Gives the root of a virtual collection directly; otherwise it asks the multiplexer, and a
// detached collection gives null.
TSymbols* TVariables::Root() const {
  if (FpRoot) return FpRoot;
  return FpMultiplexer ? FpMultiplexer->Root() : nullptr;
}

HRESULT TVariables::get_Parent(IDispatch** Value) {
  if (FpMultiplexer) return OutObject(Value, static_cast<IDispatch*>(static_cast<IMultiplexer*>(FpMultiplexer)));
  return OutObject(Value, static_cast<IDispatch*>(FpRoot));
}

TVariable* TVariables::AddVariable() {
  // The new variable takes the collection's virtual flag. FItems holds it, and the returned
  // pointer is only borrowed.
  TVariable* v = new TVariable(this, FfVirtual);
  FItems.push_back(TComPtr<TVariable>(v));  // moved in: one reference, counted once
  return v;
}

HRESULT TVariables::Add(IVariable** Result) {
  return AddItem(Result, [&](TVariable*& v) {
    v = AddVariable();
    return S_OK;
  });
}

HRESULT TVariables::Sort(PsVariablesSortType SortType) {
  // Any other sort type returns S_FALSE and leaves the order unchanged.
  if (SortType != psVariablesSortTypeBitStart) return S_FALSE;
  return Guarded([&] {
    // stable_sort keeps variables with equal bit starts in their previous order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const TComPtr<TVariable>& a, const TComPtr<TVariable>& b) { return a->FnBitStart < b->FnBitStart; });
    return S_OK;
  });
}

template <>
TDispTable<IVariables> DispTableOf<IVariables>() {
  using I = IVariables;
  static const TDispEntry<I> kEntries[] = {
      LX_COLLECTION_MEMBERS(I), LX_NEWENUM(I), LX_METHOD(I, 5, Find), LX_METHOD(I, 6, Sort),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
