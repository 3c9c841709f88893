// A multiplexer (IMultiplexer, _Multiplexer): one variant of a symbol's frame data.
#include <algorithm>

#include "Lexica.Objects.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"

namespace kelo::lexica {

namespace {
// The direction of the symbol a multiplexer belongs to; a detached one has none that limits it.
sym::TSymDirection DirectionOf(const TSymbol* symbol) { return symbol ? symbol->FeDirection : sym::xdBidirectional; }
}  // namespace

// Both collections are created with this multiplexer as their owner. The marker character is
// copied only when the owner already leads to a symbol.
TMultiplexer::TMultiplexer(TMultiplexers* owner)
    : FpOwner(owner), FVariables(new TVariables(this, nullptr)), FSignals(new TMessageSignals(this)) {
  FsName = "<Empty>";
  if (TSymbol* s = Symbol()) FsMarkerChar = s->FsMarkerChar;
}

TMultiplexer::~TMultiplexer() {
  // Cuts the collections' link to this multiplexer, which they were given at construction.
  FVariables->Detach();
  FSignals->Detach();
}

void* TMultiplexer::FindInterface(const IID& iid) {
  // IUnknown, IDispatch and ISymItem all answer with the IMultiplexer pointer, _Multiplexer with
  // its own, and any other IID with null.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_IMultiplexer)
    return static_cast<IMultiplexer*>(this);
  if (iid == IID__Multiplexer) return static_cast<_Multiplexer*>(this);
  return nullptr;
}

// The chain runs owner, symbol, root; each link may be null for a detached multiplexer, and every
// later step then yields null.
TSymbol* TMultiplexer::Symbol() const { return FpOwner ? FpOwner->FpSymbol : nullptr; }
TSymbols* TMultiplexer::Root() const { return Symbol() ? Symbol()->FpRoot : nullptr; }
IDispatch* TMultiplexer::ParentDispatch() const { return Symbol(); }

bool TMultiplexer::NameTaken(const std::string& name) const {
  if (!FpOwner) return false;
  // Siblings are compared with SameText and this multiplexer is skipped, so renaming it to its own
  // name is not a clash.
  for (auto& m : FpOwner->Items())
    if (m.Get() != this && SameText(m->FsName, name)) return true;
  return false;
}

int TMultiplexer::FrameBitCount() const {
  const TSymbol* s = Symbol();
  // Without a symbol the frame is taken as the full buffer capacity.
  return s ? FrameBits(s->FeType) : TDataBuff::kMaxSize * 8;
}

TDataBuff TMultiplexer::MuxFrame() const {
  // An 8-byte frame holding only the mux value, placed at the symbol's mux start, length and byte
  // order. Without mux bits all eight bytes are zero.
  TDataBuff frame(8);
  const TSymbol* s = Symbol();
  if (s && s->HasMuxBits()) frame.InsertData(s->FnMuxStart, s->FnMuxLength, s->FfMuxMotorola, FnMuxValue);
  return frame;
}

TDataBuff TMultiplexer::DefaultData() const {
  // The size is the set data length, or the frame's byte count when the length is negative, capped
  // at kMaxSize either way. For example, a length of -1 with 64 frame bits gives 8 bytes.
  const int size = FnDataLength >= 0 ? std::min(FnDataLength, TDataBuff::kMaxSize)
                                     : std::min(FrameBitCount() / 8, TDataBuff::kMaxSize);
  TDataBuff data(size);
  const TSymbols* root = Root();
  const bool old_style = root && root->OldStyleDefaultValues();
  for (auto& v : FVariables->Items()) {
    const TValueDef& d = v->FDef;
    EncodeValue(d.eDataType, v->Layout(), d.dFactor, d.dOffset, d.DefaultValue, data, old_style);
  }
  for (auto& ms : FSignals->Items()) {
    const TValueDef& d = ms->Signal()->FDef;
    // A message signal's own default wins over its signal definition's default, unless it is
    // empty.
    const TValue& value = ms->FDefaultValue.IsNone() ? d.DefaultValue : ms->FDefaultValue;
    EncodeValue(d.eDataType, ms->Layout(), d.dFactor, d.dOffset, value, data, old_style);
  }
  return data;
}

HRESULT TMultiplexer::get_MuxData(int32_t Index, int32_t* Value) {
  if (!Value) return E_POINTER;
  *Value = (Index >= 0 && Index < 8) ? MuxFrame().Byte(Index) : 0;
  return S_OK;
}

HRESULT TMultiplexer::get_MuxLength(int32_t* Value) {
  const TSymbol* s = Symbol();
  // When attached, the mux getters report the symbol's settings and the setters change the symbol
  // first. The multiplexer's own copy is read only when detached and updated only after the symbol
  // accepted the value.
  return OutValue(Value, s ? s->FnMuxLength : FnMuxLength);
}

HRESULT TMultiplexer::put_MuxLength(int32_t Value) {
  TSymbol* s = Symbol();
  if (!s || !s->SetMuxLength(Value)) return S_FALSE;
  FnMuxLength = Value;
  return S_OK;
}

HRESULT TMultiplexer::get_MuxStart(int32_t* Value) {
  const TSymbol* s = Symbol();
  return OutValue(Value, s ? s->FnMuxStart : FnMuxStart);
}

HRESULT TMultiplexer::put_MuxStart(int32_t Value) {
  TSymbol* s = Symbol();
  if (!s || !s->SetMuxStart(Value)) return S_FALSE;
  FnMuxStart = Value;
  return S_OK;
}

HRESULT TMultiplexer::get_IsMotorola(VARIANT_BOOL* Value) {
  const TSymbol* s = Symbol();
  return OutBool(Value, s ? s->FfMuxMotorola : FfMotorola);
}

HRESULT TMultiplexer::put_IsMotorola(VARIANT_BOOL Value) {
  TSymbol* s = Symbol();
  if (!s || !s->SetMuxMotorola(Value != 0)) return S_FALSE;
  FfMotorola = Value != 0;
  return S_OK;
}

HRESULT TMultiplexer::put_DisplayMode(PsDisplayMode Value) { return SetIf(FeDisplayMode, Value, DisplayModeAllowed(Value)); }

HRESULT TMultiplexer::get_Variables(IVariables** Value) { return OutObject(Value, FVariables.Get()); }
HRESULT TMultiplexer::get_Signals(IMessageSignals** Value) { return OutObject(Value, FSignals.Get()); }

bool TMultiplexer::SetDataLength(int dlc, int length) {
  const TSymbol* s = Symbol();
  if (!s) return false;
  for (auto& m : s->Multiplexers()->Items()) {
    // Another multiplexer with the same data length is a clash when the symbol has no mux bits.
    // With mux bits, it is a clash only if it also has the same mux value.
    if (m.Get() == this || m->FnDataLength != length) continue;
    // Without multiplexer bits the data length tells the multiplexers apart; with them the value does.
    if (!s->HasMuxBits() || m->FnMuxValue == FnMuxValue) return false;
  }
  FnDLC = dlc;
  FnDataLength = length;
  return true;
}

HRESULT TMultiplexer::put_DLC(int32_t Value) {
  TSymbol* s = Symbol();
  if (!s) return S_FALSE;
  const sym::TSymFrameType type = s->FeType;
  // For CAN FD the code is turned into a length, raised to the symbol's minimum, and turned back
  // into a code. This keeps the stored code and length in step after raising.
  if (IsFDType(type)) {
    int length = FDLengthOfDLC(Value);
    if (length < 0) return S_FALSE;
    length = std::max(length, s->MinDataLength());
    const int dlc = FDDLCOfLength(length);
    if (dlc < 0) return S_FALSE;
    return SetDataLength(dlc, length) ? S_OK : S_FALSE;
  }
  const int max = type == sym::stJ1939PG ? kJ1939MaxDataLength : 8;
  if (Value < 0 || Value > max) return S_FALSE;
  // Below CAN FD the code is the length, raised to the symbol's minimum: a value of 3 with a
  // minimum of 5 stores 5 and 5.
  const int length = std::max(Value, s->MinDataLength());
  if (!SetDataLength(length, length)) return S_FALSE;
  // A J1939 length over 8 marks the symbol multipacket; nothing here clears the flag.
  if (type == sym::stJ1939PG && length > 8) s->FfMultipacket = true;
  return S_OK;
}

HRESULT TMultiplexer::put_DataLength(int32_t Value) {
  TSymbol* s = Symbol();
  if (!s) return S_FALSE;
  const sym::TSymFrameType type = s->FeType;
  const int max = IsFDType(type) ? 64 : type == sym::stJ1939PG ? kJ1939MaxDataLength : 8;
  if (Value < 0 || Value > max) return S_FALSE;
  const int length = std::max(Value, s->MinDataLength());
  const int dlc = IsFDType(type) ? FDDLCOfLength(length) : length;
  if (dlc < 0) return S_FALSE;  // a CAN FD length without a data length code
  if (!SetDataLength(dlc, length)) return S_FALSE;
  if (type == sym::stJ1939PG && length > 8) s->FfMultipacket = true;
  return S_OK;
}

HRESULT TMultiplexer::put_CycleTime(int32_t Value) { return SetIf(FnCycleTime, Value, Value >= 0); }

HRESULT TMultiplexer::put_Timeout(int32_t Value) {
  // Timeout and minimum interval are judged against sending, repetition count and start delay
  // against receiving. A detached multiplexer counts as bidirectional.
  return SetIf(FnTimeout, Value, TimingAllowed(Value, DirectionOf(Symbol()), sym::xdSend));
}

HRESULT TMultiplexer::put_MinInterval(int32_t Value) {
  return SetIf(FnMinInterval, Value, TimingAllowed(Value, DirectionOf(Symbol()), sym::xdSend));
}

HRESULT TMultiplexer::put_RepetitionCount(int32_t Value) {
  return SetIf(FnRepetitionCount, Value, TimingAllowed(Value, DirectionOf(Symbol()), sym::xdReceive));
}

HRESULT TMultiplexer::put_StartDelay(int32_t Value) {
  return SetIf(FnStartDelay, Value, TimingAllowed(Value, DirectionOf(Symbol()), sym::xdReceive));
}

HRESULT TMultiplexer::put_IsTraced(VARIANT_BOOL Value) { return SetIf(FfTraced, Value != 0, true); }

HRESULT TMultiplexer::put_IsPaused(VARIANT_BOOL Value) { return SetIf(FfPaused, Value != 0, true); }

HRESULT TMultiplexer::put_Color(int32_t Value) { return SetIf(FnColor, Value, ColorAllowed(Value)); }

HRESULT TMultiplexer::get_VisibleVariablesCount(int32_t* Value) {
  int32_t n = 0;
  for (auto& v : FVariables->Items())
    if (v->FeDisplayMode != sym::dmOff) ++n;
  return OutValue(Value, n);
}

HRESULT TMultiplexer::Dump(ISequentialStream* stream) {
  if (!stream) return E_POINTER;
  return Guarded([&] { return WriteTextToStream(stream, MultiplexerText(*this)); });
}

HRESULT TMultiplexer::get_DefaultData(int32_t Index, int32_t* Value) {
  if (!Value) return E_POINTER;
  *Value = 0;
  return Guarded([&] {
    *Value = DefaultData().Byte(Index);
    return S_OK;
  });
}

bool TMultiplexer::SetMuxValue(uint64_t value) {
  const TSymbol* s = Symbol();
  // Zero skips the range check even without mux bits. A non-zero value needs mux bits and must fit
  // their length: with 4 bits, 15 passes and 16 fails. A length of 64 or more skips the shift.
  if (value != 0) {
    if (!s || !s->HasMuxBits()) return false;
    if (s->FnMuxLength < 64 && (value >> s->FnMuxLength) != 0) return false;
  }
  // The same value is refused when a sibling also has the same data length.
  if (s && s->HasMuxBits())
    for (auto& m : s->Multiplexers()->Items())
      if (m.Get() != this && m->FnMuxValue == value && m->FnDataLength == FnDataLength) return false;
  FnMuxValue = value;
  // Clears the stored text form of the mux value, which was built for the old value.
  FsMuxValueText.clear();
  return true;
}

HRESULT TMultiplexer::get_MuxValue(int32_t* Value) {
  // A value above INT32_MAX is reported as -1 here; the 64-bit getter reports it in full.
  return OutValue(Value, FnMuxValue <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(FnMuxValue) : -1);
}

HRESULT TMultiplexer::put_MuxValue(int32_t Value) {
  // The 32-bit setter refuses negatives, while the 64-bit setter reinterprets them: -1 becomes all
  // 64 bits set and fits only a 64-bit mux field.
  if (Value < 0) return S_FALSE;
  return SetMuxValue(static_cast<uint64_t>(Value)) ? S_OK : S_FALSE;
}

HRESULT TMultiplexer::get_MuxValue(int64_t* Value) { return OutValue(Value, static_cast<int64_t>(FnMuxValue)); }

HRESULT TMultiplexer::put_MuxValue(int64_t Value) {
  return SetMuxValue(static_cast<uint64_t>(Value)) ? S_OK : S_FALSE;
}

HRESULT TMultiplexer::get_DefDataSize(int32_t* Value) {
  // With no length set this reports 0, whereas DefaultData falls back to the frame size.
  return OutValue(Value, FnDataLength >= 0 ? std::min(FnDataLength, TDataBuff::kMaxSize) : 0);
}

template <>
TDispTable<IMultiplexer> DispTableOf<IMultiplexer>() {
  using I = IMultiplexer;
  // The numbers are the dispatch ids; ids 5 to 9 are not used by this interface.
  static const TDispEntry<I> kEntries[] = {
      LX_PROP(I, 1, Name),
      LX_PROP(I, 2, Comment),
      LX_GET(I, 3, Parent),
      LX_GET(I, 4, Symbols),
      LX_GET(I, 10, MuxData),
      LX_PROP(I, 11, MuxLength),
      LX_PROP(I, 12, MuxStart),
      LX_PROP(I, 13, DisplayMode),
      LX_GET(I, 14, Variables),
      LX_GET(I, 15, Signals),
      LX_PROP(I, 16, DLC),
      LX_PROP(I, 17, DataLength),
      LX_PROP(I, 18, CycleTime),
      LX_PROP(I, 19, Timeout),
      LX_PROP(I, 20, IsTraced),
      LX_GET(I, 21, VisibleVariablesCount),
      LX_METHOD(I, 22, Dump),
      LX_GET(I, 23, DefaultData),
      LX_PROP(I, 24, MuxValue),
      LX_PROP(I, 25, IsPaused),
      LX_PROP(I, 26, IsMotorola),
      LX_PROP(I, 27, Color),
      LX_PROP(I, 28, MinInterval),
      LX_PROP(I, 29, RepetitionCount),
      LX_PROP(I, 30, StartDelay),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
