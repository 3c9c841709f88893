/*
 * Implements the behaviour of signals, of CAN symbols (messages) and of the variables that lay a
 * signal out as bits inside a symbol's data. A TSignals list belongs to a project, and so does a
 * TSymbols list. Each TSymbol owns a TVariables list, and each TVariable reaches its message
 * through Collection()->Symbol(). Setters check their input against the current state and ignore
 * it or adjust it instead of failing, while the Make factories return nullptr with localized error
 * text. Variable layouts are checked in sequence numbering against the owning symbol's data length
 * times 8.
 */
#include "Symbols.Classes.h"

#include "CanLengths.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "NumberText.h"
#include "Project.Classes.h"

namespace kelo::model {

namespace names = localization::names;
using localization::TLocalizerHelper;

// ---------------------------------------------------------------------------------------------
// TSignal

namespace {
// Misuse is said as a value: nullptr, and the text in *error.
template <class T>
std::unique_ptr<T> Refuse(std::string_view name, std::string* error) {
  // The error text is written only when the caller passed a place for it.
  if (error) *error = TLocalizerHelper::GetText(name);
  return nullptr;
}
}  // namespace

// The collection is checked before the name, so a call with neither reports the collection.
std::unique_ptr<TSignal> TSignal::Make(TSignals* collection, const std::string& name, std::string* error) {
  if (!collection) return Refuse<TSignal>(names::SLocalize_InvalidSignalsCollection, error);
  std::string trimmed = TrimText(name);
  if (trimmed.empty()) return Refuse<TSignal>(names::SLocalize_InvalidSignalName, error);
  return std::make_unique<TSignal>(*collection, std::move(trimmed));
}

// The name is stored as given; Make is the path that trims it and rejects an empty one.
TSignal::TSignal(TSignals& collection, std::string name) : TNameableItem(&collection, true) { FsName = std::move(name); }

// The cast relies on FpParent being a TSignals, as set here and by Move and MoveSignal.
TSignals* TSignal::Collection() const { return static_cast<TSignals*>(FpParent); }

std::string TSignal::StartupAsString() const { return platform::FloatToFileString(FdStartUp); }

void TSignal::SetStartupAsString(const std::string& text) {
  // When the text is not a number, the old start-up value stays.
  if (auto v = platform::ReadNumber(TrimText(text))) FdStartUp = *v;
}

std::string TSignal::TimeoutAsString() const { return FdTimeout ? platform::FloatToFileString(*FdTimeout) : std::string(); }

void TSignal::SetTimeoutAsString(const std::string& text) {
  const std::string t = TrimText(text);
  // "none" in any ASCII case clears the timeout, and a text that is neither empty, "none" nor a
  // number keeps the old value.
  if (t.empty() || SameTextAscii(t, "none")) {
    FdTimeout.reset();
  } else if (auto v = platform::ReadNumber(t)) {
    FdTimeout = *v;
  }
}

bool TSignal::UsedByAny() const {
  // A collection without a project gives false.
  auto* project = Collection()->Project();
  return project && !project->UsersOf(this).empty();
}

void TSignal::Move(TSignal* other, bool after) {
  // A null target and moving next to itself are both no-ops.
  if (!other || other == this) return;
  TSignals* target = other->Collection();
  // Take this signal out first so that the index of `other` is final.
  std::unique_ptr<TSignal> self = Collection()->RemoveObject(this);
  // A signal not found in its own collection is left where it is.
  if (!self) return;
  // For example, with [S, A, B] and S moved after B, removing S gives [A, B], so B is at 1 and S
  // is inserted at 2, giving [A, B, S].
  const int index = target->IndexOf(other) + (after ? 1 : 0);
  // The parent is switched before the insert so that Collection() names the target from then on.
  self->FpParent = target;
  target->Insert(index, std::move(self));
}

bool TSignal::CheckName(const std::string& trimmed) const {
  if (trimmed.empty()) return false;
  // The signal itself is skipped, so changing only the case of its own name is accepted.
  for (const auto& s : *Collection())
    if (s.get() != this && SameTextAscii(s->Name(), trimmed)) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TSignals

std::string TSignals::NewName(const std::string& pattern) const {
  // The predicate tests each candidate against this collection; with Signal0 and Signal2 present,
  // "Signal%d" gives Signal1.
  return SmallestFreeName(pattern, [this](const std::string& n) { return Exists(n); });
}

TSignal* TSignals::AddSignal() { return Append(std::make_unique<TSignal>(*this, NewName("Signal%d"))); }

std::unique_ptr<TSignal> TSignals::RemoveSignal(TSignal* signal, bool free_it) {
  // A signal that is not in this collection gives nullptr and nothing is released.
  if (IndexOf(signal) < 0) return nullptr;
  // References are released before the object is freed so no item is left holding its pointer;
  // without a project nothing is released.
  if (free_it && FpParent) FpParent->ReleaseSignal(signal);
  auto owned = RemoveObject(signal);
  // When freed, the returned pointer is empty.
  if (free_it) owned.reset();
  return owned;
}

void TSignals::MoveSignal(TSignal* signal, int new_index) {
  if (!signal) return;
  TSignals* from = signal->Collection();
  // The signal is removed first, so Count() excludes it; with 3 items and new_index 5, Count() is
  // 2 after removal and the signal goes to index 2, the end.
  std::unique_ptr<TSignal> owned = from->RemoveObject(signal);
  if (!owned) return;
  owned->FpParent = this;
  Insert(std::clamp(new_index, 0, Count()), std::move(owned));
}

TSignal* TSignals::Find(std::string_view name) const {
  // Returns the first match, ignoring ASCII case.
  for (const auto& s : FItems)
    if (SameTextAscii(s->Name(), name)) return s.get();
  return nullptr;
}

int TSignals::IndexOfName(std::string_view name) const { return IndexOf(Find(name)); }

bool TSignals::GetUsedByNames(const TSignal* signal, TUsedByList& list) const {
  list.clear();
  // Without a project the list stays empty and the result is false.
  if (FpParent)
    for (auto& u : FpParent->UsersOf(signal)) list.emplace_back(u.Text, u.Item);
  return !list.empty();
}

// ---------------------------------------------------------------------------------------------
// TScaledSignal

std::string TScaledSignal::SourceName() const { return FSrcSignal ? FSrcSignal->Name() : std::string("None"); }
std::string TScaledSignal::SourceUnit() const { return FSrcSignal ? FSrcSignal->Unit_() : std::string(); }
std::string TScaledSignal::FactorAsString() const { return platform::FloatToFileString(FdFactor); }
std::string TScaledSignal::OffsetAsString() const { return platform::FloatToFileString(FdOffset); }
void TScaledSignal::SetFactorAsString(const std::string& text) {
  // A text that is not a number leaves the factor unchanged.
  if (auto v = platform::ReadNumber(TrimText(text))) FdFactor = *v;
}
void TScaledSignal::SetOffsetAsString(const std::string& text) {
  // A text that is not a number leaves the offset unchanged.
  if (auto v = platform::ReadNumber(TrimText(text))) FdOffset = *v;
}

// ---------------------------------------------------------------------------------------------
// TVariable

std::unique_ptr<TVariable> TVariable::Make(TVariables* collection, const std::string& name, TSignal* source,
                                           double factor, double offset, std::string* error) {
  // Unlike signals and symbols, the name is neither trimmed nor checked.
  if (!collection) return Refuse<TVariable>(names::SLocalize_InvalidVariablesCollection, error);
  return std::make_unique<TVariable>(*collection, name, source, factor, offset);
}

TVariable::TVariable(TVariables& collection, const std::string& name, TSignal* source, double factor, double offset)
    : TScaledSignal(&collection, source, factor, offset) {
  FsName = name;
}

TVariables* TVariable::Collection() const { return static_cast<TVariables*>(FpParent); }
TSymbol* TVariable::Symbol() const { return Collection()->Symbol(); }

int TVariable::MessageBits() const {
  const TSymbol* s = Symbol();
  // For example, a data length of 8 gives 64 bits; without a symbol this is 0, so Fits rejects
  // every layout.
  return s ? s->DataLength() * 8 : 0;
}

int TVariable::SequenceOf(int bit_start, bool motorola) {
  // Intel starts, and negative values, pass through unchanged. For Motorola the bit is mirrored
  // inside its byte: 3 gives 4 and 12 gives 11. Applying it twice restores the input, which is why
  // StartBitOf can reuse it.
  if (!motorola || bit_start < 0) return bit_start;
  return (bit_start / 8) * 8 + (7 - bit_start % 8);
}

void TVariable::SetBitStart(int value) {
  if (value < 0) return;
  // The fit is checked in sequence numbering with the current length.
  if (Fits(SequenceOf(value, FfMotFrmt), FnBitLen)) FnBitStart = value;
}

bool TVariable::LengthSuitsType(int length, TSignalDataType type) {
  switch (type) {
    case TSignalDataType::sdtUnsigned: return length >= 1 && length <= 32;
    case TSignalDataType::sdtSigned: return length >= 2 && length <= 32;
    case TSignalDataType::sdtFloat: return length == 32;
    case TSignalDataType::sdtDouble: return length == 64;
  }
  // Reached only for a value outside the four enumerators.
  return false;
}

void TVariable::SetBitLen(int value) {
  if (!LengthSuitsType(value, FeDataType)) return;
  int seq = BitStartAsSequence();
  // For example, with 64 bits, sequence 60 and length 8, the end would be 68, so the start moves
  // to 56.
  if (seq + value > MessageBits()) seq = MessageBits() - value;  // move to fit
  // A length greater than the message makes seq negative here, so it is ignored.
  if (!Fits(seq, value)) return;
  // The sequence is converted back to start-bit numbering for storage.
  FnBitStart = StartBitOf(seq, FfMotFrmt);
  FnBitLen = value;
}

void TVariable::SetMotFrmt(bool motorola) {
  if (motorola == FfMotFrmt) return;
  // Only the bit inside the byte changes. Intel start 2 with length 4 (bits 2..5) becomes Motorola
  // start 5, and Motorola 5 with length 4 becomes Intel 2. A field that crosses bytes steps one
  // bit, with 0 and 7 swapping, so Intel 0 with length 10 becomes Motorola 7, and back again.
  const int byte = FnBitStart / 8;
  int b = FnBitStart % 8;
  if (motorola) {
    if (b + FnBitLen <= 8)
      b = b + FnBitLen - 1;
    else
      b = b == 0 ? 7 : b - 1;
  } else {
    if (FnBitLen <= b + 1)
      b = b - FnBitLen + 1;
    else
      b = b == 7 ? 0 : b + 1;
  }
  const int start = byte * 8 + b;
  // The fit is checked in the new numbering before either field changes, so a refusal leaves the
  // layout intact.
  if (!Fits(SequenceOf(start, motorola), FnBitLen)) return;
  FfMotFrmt = motorola;
  FnBitStart = start;
}

void TVariable::SetDataType(TSignalDataType type) {
  int len = FnBitLen;
  switch (type) {
    // Unsigned only caps the length; Signed raises a length of 1 to 2.
    case TSignalDataType::sdtUnsigned: len = std::min(len, 32); break;
    case TSignalDataType::sdtSigned: len = std::clamp(len, 2, 32); break;
    case TSignalDataType::sdtFloat: len = 32; break;
    case TSignalDataType::sdtDouble: len = 64; break;
  }
  int seq = BitStartAsSequence();
  // Double on an 8-byte message gives seq 0; on a 4-byte message seq becomes -32 and the whole
  // change, type included, is ignored.
  if (seq + len > MessageBits()) seq = MessageBits() - len;
  if (!Fits(seq, len)) return;
  FeDataType = type;
  FnBitLen = len;
  FnBitStart = StartBitOf(seq, FfMotFrmt);
}

void TVariable::Initialize(int bit_start_sequence, int bit_len, bool motorola) {
  // A length greater than the message, a length below 1 or a negative start is ignored; the data
  // type is left as it is.
  if (bit_start_sequence < 0 || bit_len < 1 || bit_len > MessageBits()) return;
  int seq = bit_start_sequence;
  if (seq + bit_len > MessageBits()) seq = MessageBits() - bit_len;
  FfMotFrmt = motorola;
  FnBitLen = bit_len;
  FnBitStart = StartBitOf(seq, motorola);
}

std::string TVariable::DataTypeAsString() const {
  switch (FeDataType) {
    case TSignalDataType::sdtSigned: return "Signed";
    case TSignalDataType::sdtFloat: return "Float";
    case TSignalDataType::sdtDouble: return "Double";
    // Any value other than the three named ones reads as "Unsigned".
    default: return "Unsigned";
  }
}

void TVariable::SetDataTypeAsString(const std::string& text) {
  const std::string t = TrimText(text);
  // An unknown text changes nothing, and a known one can still be refused by SetDataType.
  if (SameTextAscii(t, "Unsigned")) SetDataType(TSignalDataType::sdtUnsigned);
  else if (SameTextAscii(t, "Signed")) SetDataType(TSignalDataType::sdtSigned);
  else if (SameTextAscii(t, "Float")) SetDataType(TSignalDataType::sdtFloat);
  else if (SameTextAscii(t, "Double")) SetDataType(TSignalDataType::sdtDouble);
}

// Every text other than "Motorola" asks for Intel, through SetMotFrmt's fit check.
void TVariable::SetDataFormatAsString(const std::string& text) { SetMotFrmt(SameTextAscii(TrimText(text), "Motorola")); }

std::string TVariable::QualifiedName() const {
  const TSymbol* s = Symbol();
  // Without a symbol the result starts with the dot.
  return (s ? s->Name() : std::string()) + "." + DisplayName();
}

bool TVariable::Add(TSignal* signal) {
  // Only a variable without a source takes one; a second Add returns false.
  if (!CanAddSignal() || !signal) return false;
  FSrcSignal = signal;
  return true;
}

// FnMaxSignals and FSignals are not copied.
void TVariable::Assign(const TVariable& other, bool with_signal) {
  FsName = other.FsName;
  FdFactor = other.FdFactor;
  FdOffset = other.FdOffset;
  FeDataType = other.FeDataType;
  FfMotFrmt = other.FfMotFrmt;
  FnBitLen = other.FnBitLen;
  FnBitStart = other.FnBitStart;
  FfEnabled = other.FfEnabled;
  if (with_signal) FSrcSignal = other.FSrcSignal;
}

TVariable* TVariable::Clone(TSymbol* target, bool move) {
  if (!target) return nullptr;
  // The new variable gets a generated name, which Assign then replaces with this variable's name.
  TVariable* copy = target->Variables().AddVariable(nullptr);
  copy->Assign(*this, true);
  // The layout must fit the target message: re-apply it with the rules.
  copy->Initialize(BitStartAsSequence(), FnBitLen, FfMotFrmt);
  // This must come after Initialize, which reads this variable's fields.
  if (move) Collection()->RemoveVariable(this);  // `this` is freed here
  return copy;
}

bool TVariable::IsDataSource() const {
  const TSymbol* s = Symbol();
  // A variable without a symbol is neither a data source nor a data target.
  return s && s->IsTransmit();
}
bool TVariable::IsDataTarget() const {
  const TSymbol* s = Symbol();
  return s && !s->IsTransmit();
}

// ---------------------------------------------------------------------------------------------
// TVariables

std::unique_ptr<TVariable> TVariables::Make(TSignal* source, double factor, double offset) {
  // The name is unique only within this symbol's variables.
  const std::string name = SmallestFreeName("Variable%d", [this](const std::string& n) { return Exists(n); });
  return std::make_unique<TVariable>(*this, name, source, factor, offset);
}

TVariable* TVariables::AddVariable(TSignal* source, double factor, double offset) {
  return Append(Make(source, factor, offset));
}

TVariable* TVariables::InsertVariable(int index, TSignal* source, double factor, double offset) {
  return Insert(index, Make(source, factor, offset));
}

TVariable* TVariables::Find(std::string_view name) const {
  for (const auto& v : FItems)
    if (SameTextAscii(v->Name(), name)) return v.get();
  return nullptr;
}

bool TVariables::Exists(std::string_view name) const { return Find(name) != nullptr; }

// ---------------------------------------------------------------------------------------------
// TSymbol

std::unique_ptr<TSymbol> TSymbol::Make(TSymbols* collection, const std::string& name, uint8_t direction,
                                       std::string* error) {
  if (!collection) return Refuse<TSymbol>(names::SLocalize_InvalidSymbolsCollection, error);
  std::string trimmed = TrimText(name);
  if (trimmed.empty()) return Refuse<TSymbol>(names::SLocalize_InvalidSymbolName, error);
  return std::make_unique<TSymbol>(*collection, std::move(trimmed), direction);
}

TSymbol::TSymbol(TSymbols& collection, std::string name, uint8_t direction)
    : TNameableItem(&collection, true), FeDirection(direction == kDirectionTransmit ? kDirectionTransmit : kDirectionReceive), FSignals(this) {
  FsName = std::move(name);
}

TSymbols* TSymbol::Collection() const { return static_cast<TSymbols*>(FpParent); }
TProject* TSymbol::Project() const { return Collection()->Project(); }

void TSymbol::SetCanId(int64_t id) {
  if (id < 0 || id > kMaxExtendedId) return;
  // For example, 0x800 turns Standard into Extended and StandardFD into ExtendedFD; a lower ID
  // later does not turn the format back.
  if (id > kMaxStandardId) {
    if (FeFormat == TSymbolFormat::sfStandard) FeFormat = TSymbolFormat::sfExtended;
    if (FeFormat == TSymbolFormat::sfStandardFD) FeFormat = TSymbolFormat::sfExtendedFD;
  }
  FnCanId = static_cast<int>(id);
}

std::string TSymbol::CanIdAsHex() const {
  char buf[16];
  // For example, ID 0x100 gives "100h" in a standard format and "00000100h" in an extended one; 16
  // bytes hold eight digits, the "h" and the terminator.
  std::snprintf(buf, sizeof buf, IsExtended() ? "%08Xh" : "%03Xh", static_cast<unsigned>(FnCanId));
  return buf;
}

std::string TSymbol::CanIdAsText() const {
  const TProject* p = Project();
  // Without a project the ID is shown in hexadecimal.
  if (!p || p->NumberFormat() == TNumberFormat::nfHexadecimal) return CanIdAsHex();
  return std::to_string(FnCanId);
}

void TSymbol::SetSymFormat(TSymbolFormat format) {
  if (format == FeFormat) return;
  // The ID and the length are clamped first, so the symbol stays valid in the new format.
  if (!IsExtendedFormat(format) && FnCanId > kMaxStandardId) FnCanId = kMaxStandardId;
  if (!IsFDFormat(format) && FnDataLength > 8) FnDataLength = 8;
  // BRS is switched on only when moving from a classic format to an FD format.
  if (!IsFD() && IsFDFormat(format)) FfBRS = true;
  FeFormat = format;
}

std::string TSymbol::SymFormatAsString() const {
  switch (FeFormat) {
    case TSymbolFormat::sfExtended: return "Extended";
    case TSymbolFormat::sfStandardFD: return "StandardFD";
    case TSymbolFormat::sfExtendedFD: return "ExtendedFD";
    default: return "Standard";
  }
}

void TSymbol::SetSymFormatAsString(const std::string& text) {
  const std::string t = TrimText(text);
  // An unknown text leaves the format unchanged.
  if (SameTextAscii(t, "Standard")) SetSymFormat(TSymbolFormat::sfStandard);
  else if (SameTextAscii(t, "Extended")) SetSymFormat(TSymbolFormat::sfExtended);
  else if (SameTextAscii(t, "StandardFD") || SameTextAscii(t, "Standard FD")) SetSymFormat(TSymbolFormat::sfStandardFD);
  else if (SameTextAscii(t, "ExtendedFD") || SameTextAscii(t, "Extended FD")) SetSymFormat(TSymbolFormat::sfExtendedFD);
}

std::string TSymbol::SymFormatText(TSymbolFormat format) {
  switch (format) {
    case TSymbolFormat::sfExtended: return TLocalizerHelper::GetText(names::SLocalize_SymFormat_Extended);
    case TSymbolFormat::sfStandardFD: return TLocalizerHelper::GetText(names::SLocalize_SymFormat_StandardFD);
    case TSymbolFormat::sfExtendedFD: return TLocalizerHelper::GetText(names::SLocalize_SymFormat_ExtendedFD);
    default: return TLocalizerHelper::GetText(names::SLocalize_SymFormat_Standard);
  }
}

std::string TSymbol::SymFormatAsText() const { return SymFormatText(FeFormat); }

int TSymbol::LengthToDLC(int length) {
  // Returns -1 for a length that has no FD code, such as 9.
  return platform::IsValidFdLength(length) ? platform::FdLengthToDlc(static_cast<uint8_t>(length)) : -1;
}

// For example, DLC 9 gives 12 bytes.
int TSymbol::DLCToLength(int dlc) { return dlc >= 0 && dlc <= 15 ? platform::FdDlcToLength(static_cast<uint8_t>(dlc)) : -1; }

bool TSymbol::ValidLength(int length, bool fd) {
  if (length < 0) return false;
  // Classic formats take 0..8; FD formats take only lengths that have a code.
  return fd ? LengthToDLC(length) >= 0 : length <= 8;
}

void TSymbol::SetDataLength(int length) {
  // The length is checked against the current format, so 64 is ignored until an FD format is set.
  if (ValidLength(length, IsFD())) FnDataLength = length;
}

void TSymbol::SetDLC(int dlc) {
  const int len = DLCToLength(dlc);
  // On a classic format, DLC 9 maps to 12 bytes, which SetDataLength then rejects.
  if (len >= 0) SetDataLength(len);
}

void TSymbol::SetTime(int64_t& field, int64_t value, bool as_millis) {
  if (as_millis) {
    // The bound is checked before multiplying, so the product cannot overflow: 300000 ms becomes
    // 300000000 us and is kept, while 300001 ms is ignored.
    if (value < 0 || value > kMaxTime_us / 1000) return;
    value *= 1000;
  }
  if (value >= 0 && value <= kMaxTime_us) field = value;
}

void TSymbol::SetTimeText(int64_t& field, const std::string& text, bool as_millis) {
  int64_t v = 0;
  // A text that is not an integer is ignored.
  if (TryStrToInt64(text, v)) SetTime(field, v, as_millis);
}

TVariable* TSymbol::FindSame(int bit_start, int bit_len, const std::string& data_type, const std::string& data_format) const {
  // bit_start is compared in stored start-bit numbering, not in sequence numbering.
  for (const auto& v : FSignals)
    if (v->BitStart() == bit_start && v->BitLen() == bit_len && SameTextAscii(v->DataTypeAsString(), TrimText(data_type)) &&
        v->MotFrmt() == SameTextAscii(TrimText(data_format), "Motorola"))
      return v.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TSymbols

int TSymbols::XmtCount() const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [](const auto& s) { return s->IsTransmit(); }));
}
// Every symbol that is not transmit is counted as receive.
int TSymbols::RcvCount() const { return Count() - XmtCount(); }
int TSymbols::VarCount() const {
  int n = 0;
  for (const auto& s : FItems) n += s->Variables().Count();
  return n;
}

TSymbol* TSymbols::GetOfDirection(uint8_t direction, int index) const {
  if (index < 0) return nullptr;
  for (const auto& s : FItems)
    if (s->Direction() == direction && index-- == 0) return s.get();
  return nullptr;
}

TSymbol* TSymbols::AddSymbol(uint8_t direction) {
  const std::string name = SmallestFreeName("Symbol%d", [this](const std::string& n) { return Exists(n); });
  return Append(std::make_unique<TSymbol>(*this, name, direction));
}

TSymbol* TSymbols::AddSymbol(const std::string& direction_text) {
  const std::string t = TrimText(direction_text);
  if (SameTextAscii(t, "Transmit")) return AddSymbol(kDirectionTransmit);
  if (SameTextAscii(t, "Receive")) return AddSymbol(kDirectionReceive);
  // No symbol is added for an unknown text.
  return nullptr;
}

bool TSymbols::Exists(std::string_view name) const {
  return std::any_of(FItems.begin(), FItems.end(), [name](const auto& s) { return SameTextAscii(s->Name(), name); });
}

int TSymbols::IndexOfDirection(const TSymbol* symbol) const {
  if (!symbol) return -1;
  int n = 0;
  for (const auto& s : FItems) {
    if (s.get() == symbol) return n;
    // For example, in [T1, R1, T2] the symbol T2 gets 1, because only T1 before it shares its
    // direction.
    if (s->Direction() == symbol->Direction()) ++n;
  }
  return -1;
}

bool TSymbols::AnyFdDefined() const {
  return std::any_of(FItems.begin(), FItems.end(), [](const auto& s) { return s->IsFD(); });
}

}  // namespace kelo::model
