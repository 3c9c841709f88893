// A symbol (ISymbol, IJ1939Symbol): one CAN frame definition, and its multiplexer collection.
#include <algorithm>

#include "Lexica.Objects.h"
#include "sym/SymRules.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"

namespace kelo::lexica {

namespace {

// A J1939 parameter group counts as extended here, since it uses a 29-bit identifier.
bool IsExtendedType(sym::TSymFrameType t) {
  return t == sym::stExtended || t == sym::stJ1939PG || t == sym::stFDExtended;
}

// The same frame kind with a 29-bit identifier (standard -> extended, CAN FD standard -> CAN FD extended).
sym::TSymFrameType ExtendedOf(sym::TSymFrameType t) {
  if (t == sym::stStandard) return sym::stExtended;
  if (t == sym::stFDStandard) return sym::stFDExtended;
  return t;
}

// A J1939 parameter group maps back to a classic standard frame, not to a J1939 kind.
sym::TSymFrameType StandardOf(sym::TSymFrameType t) {
  if (t == sym::stExtended || t == sym::stJ1939PG) return sym::stStandard;
  if (t == sym::stFDExtended) return sym::stFDStandard;
  return t;
}

}  // namespace

// A new symbol takes the root's default bit-rate-switch setting and the root's marker character.
TSymbol::TSymbol(TSymbols* root) : FpRoot(root), FMultiplexers(new TMultiplexers(this)) {
  if (root) {
    FfBRS = root->DefaultBRS();
    FsMarkerChar = root->MuxChar();
  }
}

// Clears the back pointer of the multiplexer collection. A client may still hold that collection,
// and it must not reach the destroyed symbol.
TSymbol::~TSymbol() { FMultiplexers->FpSymbol = nullptr; }

// Each accepted IID is answered with the same IJ1939Symbol pointer. Any other IID gets null.
void* TSymbol::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISymItem || iid == IID_ISymbol ||
      iid == IID_IJ1939Symbol)
    return static_cast<IJ1939Symbol*>(this);
  return nullptr;
}

// Compares the name with every other symbol of the root using SameText, and skips this symbol
// itself. A symbol without a root never conflicts.
bool TSymbol::NameTaken(const std::string& name) const {
  if (!FpRoot) return false;
  for (auto& s : FpRoot->Symbols())
    if (s.Get() != this && SameText(s->FsName, name)) return true;
  return false;
}

IDispatch* TSymbol::ParentDispatch() const { return FpRoot; }

bool TSymbol::IsExtended() const { return IsExtendedType(FeType); }

// Only receiving symbols can conflict. The conflict must be with another receiving symbol that has
// an identifier, holds the same identifier, and has the same extended flag. For example, standard
// 100 and extended 100 do not clash. Identifier 0xFFFFFFFF never conflicts.
bool TSymbol::IdConflict(uint32_t id, bool extended, bool receives) const {
  if (!receives || !FpRoot || id == 0xFFFFFFFFu) return false;
  for (auto& s : FpRoot->Symbols())
    if (s.Get() != this && s->Receives() && s->HasCanId() && s->FdwCanId == id && s->IsExtended() == extended)
      return true;
  return false;
}

// Values outside the enumeration are refused. The conflict test uses whether the new direction
// receives, not whether the current one does.
HRESULT TSymbol::put_XferDirection(PsXferDirection Direction) {
  if (Direction < psXferSend || Direction > psXferBidirectional) return S_FALSE;
  const auto Value = static_cast<sym::TSymDirection>(Direction);
  // Identifier ranges are for receive-only symbols; receiving symbols need distinct identifiers.
  if (Value != sym::xdReceive && FdwCanIdHi > FdwCanId && HasCanId()) return S_FALSE;
  if (HasCanId() && IdConflict(FdwCanId, IsExtended(), Value != sym::xdSend)) return S_FALSE;
  FeDirection = Value;
  return S_OK;
}

// An identifier of 2048 or more needs 29 bits, so the frame kind is promoted. For example, 0x800
// on a standard frame makes it extended, and on a CAN FD standard frame makes it CAN FD extended.
// The range's upper bound is raised to at least the new identifier. J1939 groups always collapse
// to a single identifier.
HRESULT TSymbol::put_CanId(int32_t Value) {
  const auto id = static_cast<uint32_t>(Value);
  if (id > kCanIdMax) return S_FALSE;
  const sym::TSymFrameType type = id >= 2048 ? ExtendedOf(FeType) : FeType;
  if (IdConflict(id, IsExtendedType(type), Receives())) return S_FALSE;
  FeType = type;
  FdwCanId = id;
  if (FdwCanIdHi < id || FeType == sym::stJ1939PG) FdwCanIdHi = id;
  UpdateJ1939IdMask();
  return S_OK;
}

// Needs an identifier already set. Only receive-only symbols that are not J1939 may have a range
// above the low identifier. Any value at or below the low identifier collapses the range to that
// single identifier.
HRESULT TSymbol::put_CanIdHi(int32_t Value) {
  const auto id = static_cast<uint32_t>(Value);
  if (id > kCanIdMax || !HasCanId()) return S_FALSE;
  if (id > FdwCanId) {
    if (FeDirection != sym::xdReceive || FeType == sym::stJ1939PG) return S_FALSE;
    if (id >= 2048) FeType = ExtendedOf(FeType);
    FdwCanIdHi = id;
  } else {
    FdwCanIdHi = FdwCanId;
  }
  return S_OK;
}

HRESULT TSymbol::get_Multiplexers(IMultiplexers** Value) { return OutObject(Value, FMultiplexers.Get()); }

// The first argument is not used. The two 32-bit data halves form one 64-bit buffer, with DataHi
// as the upper word. The multiplexer value is read from the symbol's multiplexer bits. Without
// multiplexer bits the value is 0. The first multiplexer with the same data length and value whose
// display mode is not off is returned. If none matches, the result is S_OK with null.
HRESULT TSymbol::FindMultiplexer(int32_t, int32_t MsgType, int32_t Length, int32_t DataLo, int32_t DataHi,
                                 IMultiplexer** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  if (MsgType & 1) return S_OK;  // a remote frame carries no data
  TDataBuff data(8);
  data.SetData64((static_cast<uint64_t>(static_cast<uint32_t>(DataHi)) << 32) | static_cast<uint32_t>(DataLo));
  const uint64_t value = HasMuxBits() ? data.GetUnsigned(FnMuxStart, FnMuxLength, FfMuxMotorola) : 0;
  for (auto& m : FMultiplexers->Items())
    if (m->FnDataLength == Length && m->FnMuxValue == value && m->FeDisplayMode != sym::dmOff)
      return OutObject(Result, static_cast<IMultiplexer*>(m.Get()));
  return S_OK;
}

// The name lookup goes through the multiplexer collection's FindByName. Undecodable text gives
// E_INVALIDARG.
HRESULT TSymbol::GetMultiplexerByName(const OLECHAR* Value, IMultiplexer** Result) {
  if (!Result) return E_POINTER;
  *Result = nullptr;
  return Guarded([&] {
    std::string name;
    if (!InText(Value, name)) return E_INVALIDARG;
    return OutObject(Result, static_cast<IMultiplexer*>(FMultiplexers->FindByName(name)));
  });
}

// Switching to a standard kind needs both identifiers below 2048. All multiplexer content must fit
// the new frame, and no receive conflict may arise. Turning the flag off for a J1939 group gives a
// classic standard frame.
HRESULT TSymbol::put_IsExtended(VARIANT_BOOL Value) {
  const sym::TSymFrameType type = Value ? ExtendedOf(FeType) : StandardOf(FeType);
  if (type == FeType) return S_OK;
  if (IsStandardIdType(type) && HasCanId() && std::max(FdwCanId, FdwCanIdHi) >= 2048) return S_FALSE;
  if (!ContentFits(type)) return S_FALSE;
  if (HasCanId() && IdConflict(FdwCanId, IsExtendedType(type), Receives())) return S_FALSE;
  FeType = type;
  return S_OK;
}

HRESULT TSymbol::Dump(ISequentialStream* stream) {
  if (!stream) return E_POINTER;
  return Guarded([&] { return WriteTextToStream(stream, SymbolText(*this)); });
}

// A multiplexer length below 0 skips the length checks but not the bit checks. For example, a
// 12-byte multiplexer fails a classic kind. A length with no CAN FD data length code fails an FD
// kind. Each variable and each placed signal must end inside the frame, with zero-bit items
// counted as 1 bit.
bool TSymbol::ContentFits(sym::TSymFrameType type) const {
  const int frame = FrameBits(type);
  for (auto& m : FMultiplexers->Items()) {
    const int len = m->FnDataLength;
    if (len >= 0) {
      if (IsClassicType(type) && len > 8) return false;
      if (IsFDType(type) && FDDLCOfLength(len) < 0) return false;
      if (type == sym::stJ1939PG && len > kJ1939MaxDataLength) return false;
    }
    for (auto& v : m->Variables()->Items())
      if (v->FnBitStart + std::max(v->FDef.nBitCount, 1) > frame) return false;
    for (auto& s : m->MessageSignals()->Items())
      if (s->FnBitStart + std::max(s->Signal()->FDef.nBitCount, 1) > frame) return false;
  }
  return true;
}

// Formats older than 5.0 only allow classic kinds. A J1939 group may not keep an identifier range.
// Entering an FD kind from a non-FD kind resets bit rate switching to the root's default, or to on
// without a root. Every multiplexer with a known length then gets a data length code for the new
// kind: the FD code for FD kinds, and the byte length for others.
HRESULT TSymbol::put_Type(PsSymbolType Type) {
  if (Type < psSymbolTypeStandard || Type > psSymbolTypeFDExtended) return S_FALSE;
  const auto Value = static_cast<sym::TSymFrameType>(Type);
  if (Value == FeType) return S_OK;
  const int version = FpRoot ? FpRoot->FormatVersion() : kFormat60;
  if (version < kFormat50 && !IsClassicType(Value)) return S_FALSE;
  if (IsStandardIdType(Value) && HasCanId() && std::max(FdwCanId, FdwCanIdHi) >= 2048) return S_FALSE;
  if (Value == sym::stJ1939PG && HasCanId() && FdwCanIdHi > FdwCanId) return S_FALSE;  // single identifiers only
  if (!ContentFits(Value)) return S_FALSE;
  if (HasCanId() && IdConflict(FdwCanId, IsExtendedType(Value), Receives())) return S_FALSE;
  const bool was_fd = IsFDType(FeType);
  FeType = Value;
  if (IsFDType(Value) && !was_fd) FfBRS = FpRoot ? FpRoot->DefaultBRS() : true;
  // The data length code follows the frame kind.
  for (auto& m : FMultiplexers->Items())
    if (m->FnDataLength >= 0) m->FnDLC = IsFDType(Value) ? FDDLCOfLength(m->FnDataLength) : m->FnDataLength;
  UpdateJ1939IdMask();
  return S_OK;
}

// Bit rate switching exists only for CAN FD kinds; other kinds refuse it.
HRESULT TSymbol::put_BRS(VARIANT_BOOL Value) {
  if (!IsFDType(FeType)) return S_FALSE;
  FfBRS = Value != 0;
  return S_OK;
}

// ---- J1939: priority bits 26-28, PGN bits 8-25 (PDU format bits 16-23, destination or group extension 8-15), SA bits 0-7 ----

HRESULT TSymbol::get_PGN(int32_t* Value) {
  // For identifier 0x18EA1234, shifting by 8 and masking to 18 bits gives 0xEA12. In PDU1 form the
  // low byte is the destination, so it is cleared, giving 0xEA00. Non-J1939 symbols and symbols
  // without an identifier report 0.
  if (FeType != sym::stJ1939PG || !HasCanId()) return OutValue(Value, 0);
  uint32_t pgn = (FdwCanId >> 8) & 0x3FFFF;
  if (IsPDU1()) pgn &= 0x3FF00;
  return OutValue(Value, static_cast<int32_t>(pgn));
}

// J1939 groups keep a single identifier, so the low and high bounds are set together. The conflict
// check treats the identifier as extended. The derived mask is then recomputed.
bool TSymbol::SetJ1939Id(uint32_t id) {
  if (IdConflict(id, true, Receives())) return false;
  FdwCanId = FdwCanIdHi = id;
  UpdateJ1939IdMask();
  return true;
}

// A PDU format byte below 240 means PDU1, and its group must have a zero low byte. For PDU1 only
// bits 16 to 25 are replaced, which keeps the destination in bits 8 to 15. For PDU2 all of bits 8
// to 25 take the group. For example, 0xFEF1 is written as 0xFEF1 << 8. Without an identifier the
// build starts from 0.
HRESULT TSymbol::put_PGN(int32_t Value) {
  if (FeType != sym::stJ1939PG || Value < 0 || Value > 0x3FFFF) return S_FALSE;
  const auto pgn = static_cast<uint32_t>(Value);
  const bool pdu1 = ((pgn >> 8) & 0xFF) < 240;
  if (pdu1 && (pgn & 0xFF)) return S_FALSE;  // the low byte of a PDU1 group is the destination address
  uint32_t id = HasCanId() ? FdwCanId : 0;
  id = pdu1 ? (id & ~0x3FF0000u) | ((pgn & 0x3FF00) << 8) : (id & ~0x3FFFF00u) | (pgn << 8);
  return SetJ1939Id(id) ? S_OK : S_FALSE;
}

HRESULT TSymbol::get_Priority(int32_t* Value) {
  if (FeType != sym::stJ1939PG || !HasCanId()) return OutValue(Value, 0);
  return OutValue(Value, static_cast<int32_t>((FdwCanId >> 26) & 7));
}

// The priority takes bits 26 to 28. For example, 6 becomes 0x18000000, and the other bits of the
// current identifier are kept.
HRESULT TSymbol::put_Priority(int32_t Value) {
  if (FeType != sym::stJ1939PG || Value < 0 || Value > 7) return S_FALSE;
  const uint32_t id = ((HasCanId() ? FdwCanId : 0) & ~0x1C000000u) | (static_cast<uint32_t>(Value) << 26);
  return SetJ1939Id(id) ? S_OK : S_FALSE;
}

HRESULT TSymbol::get_DestinationAddress(int32_t* Value) {
  if (FeType != sym::stJ1939PG || !HasCanId() || !IsPDU1()) return OutValue(Value, 0);
  return OutValue(Value, static_cast<int32_t>((FdwCanId >> 8) & 0xFF));
}

// Only PDU1 groups that already have an identifier carry a destination. It replaces bits 8 to 15.
HRESULT TSymbol::put_DestinationAddress(int32_t Value) {
  if (FeType != sym::stJ1939PG || Value < 0 || Value > 255 || !HasCanId() || !IsPDU1()) return S_FALSE;
  const uint32_t id = (FdwCanId & ~0xFF00u) | (static_cast<uint32_t>(Value) << 8);
  return SetJ1939Id(id) ? S_OK : S_FALSE;
}

HRESULT TSymbol::get_SourceAddress(int32_t* Value) {
  if (FeType != sym::stJ1939PG || !HasCanId()) return OutValue(Value, 0);
  return OutValue(Value, static_cast<int32_t>(FdwCanId & 0xFF));
}

// The source address replaces the low byte. Without an identifier the build starts from 0.
HRESULT TSymbol::put_SourceAddress(int32_t Value) {
  if (FeType != sym::stJ1939PG || Value < 0 || Value > 255) return S_FALSE;
  const uint32_t id = ((HasCanId() ? FdwCanId : 0) & ~0xFFu) | static_cast<uint32_t>(Value);
  return SetJ1939Id(id) ? S_OK : S_FALSE;
}

HRESULT TSymbol::put_Multipacket(VARIANT_BOOL Value) {
  if (FeType != sym::stJ1939PG) return S_FALSE;
  FfMultipacket = Value != 0;
  return S_OK;
}

// Non-J1939 symbols report an empty mask, whatever is stored.
HRESULT TSymbol::get_J1939Mask(PsJ1939SymbolMask* Value) {
  return OutValue(Value, static_cast<PsJ1939SymbolMask>(FeType == sym::stJ1939PG ? FeJ1939Mask : 0));
}

// The value must lie between 0 and 15, and the PGN flag is then forced on. The identifier mask is
// recomputed from the new flags.
HRESULT TSymbol::put_J1939Mask(PsJ1939SymbolMask Value) {
  if (FeType != sym::stJ1939PG || Value < 0 || Value > 15) return S_FALSE;
  FeJ1939Mask = static_cast<int>(Value) | sym::jmPGN;  // the PGN is always part of the mask
  UpdateJ1939IdMask();
  return S_OK;
}

// Only J1939 groups derive an identifier mask. For other kinds the stored mask is left as it was.
void TSymbol::UpdateJ1939IdMask() {
  if (FeType != sym::stJ1939PG) return;
  FdwIdMask = sym::SymJ1939IdMask(FdwCanId, FeJ1939Mask);
}

// ---- Multiplexer layout ----

namespace {
// The number of bytes needed to hold bits from start to start + length - 1. For example, start 12
// with length 8 gives 19 / 8 + 1 = 3.
int MinLength(int start, int length) { return (start + length - 1) / 8 + 1; }
}  // namespace

// The start can be set only once (-1 means unset) and must lie between 0 and 63. When the length
// is known, the multiplexer bits must end by bit 64. Every multiplexer with a known data length
// must then be long enough to hold them.
bool TSymbol::SetMuxStart(int start) {
  if (FnMuxStart != -1 || start < 0 || start > 63) return false;
  if (FnMuxLength > 0) {
    if (start + FnMuxLength > 64) return false;
    const int min = MinLength(start, FnMuxLength);
    for (auto& m : FMultiplexers->Items())
      if (m->FnDataLength >= 0 && m->FnDataLength < min) return false;
  }
  FnMuxStart = start;
  UpdateMuxDerived();
  return true;
}

// The length can be set only once and must lie between 1 and 64. The same span and data length
// checks apply as for the start. Each existing multiplexer value must also fit in the length, so
// length 3 refuses value 8. The shift is skipped at 64 bits, where it would be undefined.
bool TSymbol::SetMuxLength(int length) {
  if (FnMuxLength != -1 || length < 1 || length > 64) return false;
  if (FnMuxStart >= 0) {
    if (FnMuxStart + length > 64) return false;
    const int min = MinLength(FnMuxStart, length);
    for (auto& m : FMultiplexers->Items())
      if (m->FnDataLength >= 0 && m->FnDataLength < min) return false;
  }
  for (auto& m : FMultiplexers->Items())
    if (length < 64 && (m->FnMuxValue >> length) != 0) return false;
  FnMuxLength = length;
  UpdateMuxDerived();
  return true;
}

// Once set, the byte order can only be set again to the same value.
bool TSymbol::SetMuxMotorola(bool motorola) {
  if (FfMuxMotorolaSet && FfMuxMotorola != motorola) return false;
  FfMuxMotorola = motorola;
  FfMuxMotorolaSet = true;
  UpdateMuxDerived();
  return true;
}

// Sets all four layout fields at once without the set-once checks, then recomputes the derived
// minimum length.
void TSymbol::RestoreMuxLayout(int start, int length, bool motorola, bool motorola_set) {
  FnMuxStart = start;
  FnMuxLength = length;
  FfMuxMotorola = motorola;
  FfMuxMotorolaSet = motorola_set;
  UpdateMuxDerived();
}

// The minimum data length is 0 while no multiplexer bits are defined.
void TSymbol::UpdateMuxDerived() {
  FnMinDataLength = HasMuxBits() ? MinLength(FnMuxStart, FnMuxLength) : 0;
}

template <>
TDispTable<IJ1939Symbol> DispTableOf<IJ1939Symbol>() {
  using I = IJ1939Symbol;
  static const TDispEntry<I> kEntries[] = {
      LX_PROP(I, 1, Name),
      LX_PROP(I, 2, Comment),
      LX_GET(I, 3, Parent),
      LX_GET(I, 4, Symbols),
      LX_PROP(I, 10, XferDirection),
      LX_PROP(I, 11, CanId),
      LX_PROP(I, 12, CanIdHi),
      LX_GET(I, 13, Multiplexers),
      LX_METHOD(I, 14, FindMultiplexer),
      LX_METHOD(I, 15, GetMultiplexerByName),
      LX_GET(I, 16, MuxLength),
      LX_GET(I, 17, MuxStart),
      LX_PROP(I, 18, IsExtended),
      LX_METHOD(I, 19, Dump),
      LX_GET(I, 20, MuxMotorola),
      LX_PROP(I, 21, Type),
      LX_PROP(I, 22, BRS),
      LX_PROP(I, 256, PGN),
      LX_PROP(I, 257, Priority),
      LX_PROP(I, 258, DestinationAddress),
      LX_PROP(I, 259, SourceAddress),
      LX_PROP(I, 260, Multipacket),
      LX_PROP(I, 262, J1939Mask),
  };
  return {kEntries, std::size(kEntries)};
}

// ---- The multiplexer collection ----

TMultiplexers::~TMultiplexers() = default;  // FItems detaches them

// The new multiplexer is owned by this collection's list. The returned raw pointer stays valid
// while the list holds it.
TMultiplexer* TMultiplexers::AddMultiplexer() {
  TComPtr<TMultiplexer> m(new TMultiplexer(this));
  FItems.push_back(m);
  return m.Get();
}

// Adding always succeeds. AddItem hands the new multiplexer back through Result.
HRESULT TMultiplexers::Add(IMultiplexer** Result) {
  return AddItem(Result, [&](TMultiplexer*& m) {
    m = AddMultiplexer();
    return S_OK;
  });
}

template <>
TDispTable<IMultiplexers> DispTableOf<IMultiplexers>() {
  using I = IMultiplexers;
  static const TDispEntry<I> kEntries[] = {LX_COLLECTION_MEMBERS(I), LX_NEWENUM(I), LX_METHOD(I, 5, Find)};
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
