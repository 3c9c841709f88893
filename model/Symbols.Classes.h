// Signals (values inside the module), symbols (CAN messages) and variables (CAN signals inside a
// message), with the rules their setters apply. Setters never fail: they ignore or clamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Symbols.Collections.h"

namespace kelo::model {

class TSignals;
class TSymbol;
class TSymbols;
class TVariables;

// The users of a signal: one text per reference with the referencing item.
using TUsedByList = std::vector<std::pair<std::string, TActivatableItem*>>;

// ---------------------------------------------------------------------------------------------

class TSignal : public TNameableItem {
 public:
  // A signal of `collection` named `name` (trimmed); nullptr without a collection or with an empty
  // name, and *error (when given) says which: "Invalid Signals Collection." / "Invalid Signal Name.".
  static std::unique_ptr<TSignal> Make(TSignals* collection, const std::string& name, std::string* error = nullptr);
  // `name` trimmed and not empty.
  TSignal(TSignals& collection, std::string name);

  TSignals* Collection() const;

  const std::string& Unit_() const { return FsUnit; }
  // Stored trimmed; a unit with a control character (a line break) is ignored.
  void SetUnit(const std::string& unit) {
    if (!HasControlCharacters(unit)) FsUnit = TrimText(unit);
  }
  double StartUp() const { return FdStartUp; }
  void SetStartUp(double value) { FdStartUp = value; }
  // No value: "none".
  std::optional<double> Timeout() const { return FdTimeout; }
  void SetTimeout(std::optional<double> value) { FdTimeout = value; }

  std::string StartupAsString() const;
  // Only number texts are taken.
  void SetStartupAsString(const std::string& text);
  // Empty for "none".
  std::string TimeoutAsString() const;
  // A number text, or an empty text / "none" (any case) for none; other texts are ignored.
  void SetTimeoutAsString(const std::string& text);

  // Some variable or available service item references the signal.
  bool UsedByAny() const;
  // Moves this signal right after (or before) `other` in the collection of `other`.
  void Move(TSignal* other, bool after);

  std::string FsUnit;
  double FdStartUp = 0;
  std::optional<double> FdTimeout;

 protected:
  friend class TSignals;
  // Not empty and not used by another signal of the collection (ASCII case ignored).
  bool CheckName(const std::string& trimmed) const override;
};

class TSignals : public TOwnedList<TSignal> {
 public:
  explicit TSignals(TProject* project) : FpParent(project) {}
  TProject* Project() const { return FpParent; }

  // Appends a signal named "Signal%d" with the smallest free number from 0.
  TSignal* AddSignal();
  // Takes the signal out; frees it when asked (references to a freed signal are cleared in the
  // project first, so no item is left pointing at it). Returns the signal when not freed.
  std::unique_ptr<TSignal> RemoveSignal(TSignal* signal, bool free_it);
  // Moves the signal to `new_index`; a signal of another collection is moved into this one.
  void MoveSignal(TSignal* signal, int new_index);
  TSignal* Find(std::string_view name) const;
  bool Exists(std::string_view name) const { return Find(name) != nullptr; }
  int IndexOfName(std::string_view name) const;

  // One entry per reference to the signal (see TProject::GetUsedByNames); true when not empty.
  bool GetUsedByNames(const TSignal* signal, TUsedByList& list) const;

  std::string NewName(const std::string& pattern) const;

 private:
  friend class TSignal;
  TProject* FpParent;
};

// ---------------------------------------------------------------------------------------------

// A reference to a signal with factor and offset.
class TScaledSignal : public TNameableItem {
 public:
  explicit TScaledSignal(TItemList* parent = nullptr, TSignal* source = nullptr, double factor = 1.0,
                         double offset = 0.0)
      : TNameableItem(parent, true), FSrcSignal(source), FdFactor(factor), FdOffset(offset) {}

  TSignal* Source() const { return FSrcSignal; }
  void SetSource(TSignal* signal) { FSrcSignal = signal; }
  double Factor() const { return FdFactor; }
  void SetFactor(double value) { FdFactor = value; }
  double Offset() const { return FdOffset; }
  void SetOffset(double value) { FdOffset = value; }
  // The signal's name, "None" without one.
  std::string SourceName() const;
  // The signal's unit, empty without one.
  std::string SourceUnit() const;
  std::string FactorAsString() const;
  std::string OffsetAsString() const;
  // Number texts only (the number reader); other texts are ignored.
  void SetFactorAsString(const std::string& text);
  void SetOffsetAsString(const std::string& text);

  TSignal* FSrcSignal;
  double FdFactor;
  double FdOffset;
};

enum class TSignalDataType { sdtUnsigned, sdtSigned, sdtFloat, sdtDouble };
enum class TVariableSignalType { vstSingle, vstMultiple };

class TVariable : public TScaledSignal {
 public:
  // A CAN signal of `collection`; nullptr without a collection, and *error (when given)
  // "Invalid CAN Signals Collection.".
  static std::unique_ptr<TVariable> Make(TVariables* collection, const std::string& name, TSignal* source, double factor,
                                         double offset, std::string* error = nullptr);
  TVariable(TVariables& collection, const std::string& name, TSignal* source, double factor, double offset);

  TVariables* Collection() const;
  TSymbol* Symbol() const;

  int BitStart() const { return FnBitStart; }
  int BitLen() const { return FnBitLen; }
  bool MotFrmt() const { return FfMotFrmt; }
  TSignalDataType DataType() const { return FeDataType; }

  // Taken only when the variable then fits into its message.
  void SetBitStart(int value);
  // Taken only within the data type's limits (unsigned 1-32, signed 2-32, float 32, double 64).
  // Moves the start so that the variable ends at the message's last bit when it would end beyond
  // it; taken only when it then fits.
  void SetBitLen(int value);
  static bool LengthSuitsType(int length, TSignalDataType type);
  // Keeps the byte of the start bit and recomputes the bit in it; taken only when it then fits.
  void SetMotFrmt(bool motorola);
  // Adjusts the length to the type's limits (unsigned <= 32, signed 2..32, float 32, double 64),
  // moving the start to fit; ignored when it cannot fit.
  void SetDataType(TSignalDataType type);

  // The start bit in sequence numbering (Motorola: bits of each byte counted from the most
  // significant one).
  int BitStartAsSequence() const { return SequenceOf(FnBitStart, FfMotFrmt); }
  static int SequenceOf(int bit_start, bool motorola);
  static int StartBitOf(int sequence, bool motorola) { return SequenceOf(sequence, motorola); }
  // Sets byte order, start bit (given in sequence numbering) and length with the rules above;
  // a start that would let the variable end beyond the message is moved back to fit.
  void Initialize(int bit_start_sequence, int bit_len, bool motorola);

  std::string DataTypeAsString() const;
  // "Unsigned", "Signed", "Float", "Double" (ASCII case ignored); other texts are ignored.
  void SetDataTypeAsString(const std::string& text);
  std::string DataFormatAsString() const { return FfMotFrmt ? "Motorola" : "Intel"; }
  // "Motorola" (ASCII case ignored); any other text means Intel.
  void SetDataFormatAsString(const std::string& text);

  // The source signal's name ("None" without one) and "symbol.display name".
  std::string DisplayName() const { return SourceName(); }
  std::string QualifiedName() const;

  bool CanAddSignal() const { return FSrcSignal == nullptr; }
  // Sets the source when there is none.
  bool Add(TSignal* signal);
  TScaledSignal* Find(const TSignal* signal) { return signal && FSrcSignal == signal ? this : nullptr; }
  void Remove() { FSrcSignal = nullptr; }
  // Copies layout, data type, name and scaling; the source only when asked.
  void Assign(const TVariable& other, bool with_signal);
  // A copy of this variable in `target` (moved out of its symbol when `move` is set). Null when
  // `target` is null.
  TVariable* Clone(TSymbol* target, bool move);
  bool IsSame(int bit_start, int bit_len, TSignalDataType type, bool motorola) const {
    return FnBitStart == bit_start && FnBitLen == bit_len && FeDataType == type && FfMotFrmt == motorola;
  }
  bool IsDataSource() const;  // its symbol is a transmit symbol
  bool IsDataTarget() const;  // its symbol is a receive symbol

  int FnMaxSignals = 1;
  std::vector<std::unique_ptr<TScaledSignal>> FSignals;  // stays empty in the single mode

 private:
  int MessageBits() const;
  bool Fits(int sequence, int length) const { return sequence >= 0 && length >= 1 && sequence + length <= MessageBits(); }

  int FnBitStart = 0;
  int FnBitLen = 1;
  bool FfMotFrmt = false;
  TSignalDataType FeDataType = TSignalDataType::sdtUnsigned;
};

class TVariables : public TOwnedList<TVariable> {
 public:
  explicit TVariables(TSymbol* symbol) : FpParent(symbol) {}
  TSymbol* Symbol() const { return FpParent; }

  // A new variable named "Variable%d" (smallest free number from 0).
  TVariable* AddVariable(TSignal* source, double factor = 1.0, double offset = 0.0);
  TVariable* InsertVariable(int index, TSignal* source, double factor = 1.0, double offset = 0.0);
  bool RemoveVariable(TVariable* variable) { return RemoveAndFreeObject(variable); }
  bool Exists(std::string_view name) const;
  TVariable* Find(std::string_view name) const;

 private:
  friend class TVariable;
  std::unique_ptr<TVariable> Make(TSignal* source, double factor, double offset);
  TSymbol* FpParent;
};

// ---------------------------------------------------------------------------------------------

enum class TSymbolFormat { sfStandard, sfExtended, sfStandardFD, sfExtendedFD };

inline constexpr uint8_t kDirectionReceive = 0;
inline constexpr uint8_t kDirectionTransmit = 1;
inline constexpr int kMaxStandardId = 0x7FF;
inline constexpr int kMaxExtendedId = 0x1FFFFFFF;
inline constexpr int64_t kMaxTime_us = 300000000;  // cycle time, inhibit and time-out: 300 s

class TSymbol : public TNameableItem {
 public:
  // A message of `collection` named `name` (trimmed); nullptr without a collection or with an empty
  // name, and *error (when given) says which: "Invalid Symbols Collection." / "Invalid Symbol Name.".
  static std::unique_ptr<TSymbol> Make(TSymbols* collection, const std::string& name, uint8_t direction,
                                       std::string* error = nullptr);
  // `name` trimmed and not empty.
  TSymbol(TSymbols& collection, std::string name, uint8_t direction);

  TSymbols* Collection() const;
  TProject* Project() const;
  TVariables& Variables() { return FSignals; }
  const TVariables& Variables() const { return FSignals; }

  void Clear() { FSignals.Clear(); }

  int CanId() const { return FnCanId; }
  // IDs of 0x800 and above turn a standard format into the extended one; negative IDs and IDs
  // above 0x1FFFFFFF are ignored.
  void SetCanId(int64_t id);
  std::string CanIdAsHex() const;   // "100h", "1FFFFFFFh"
  std::string CanIdAsText() const;  // hexadecimal or decimal by the project's number format

  uint8_t Direction() const { return FeDirection; }
  bool IsTransmit() const { return FeDirection == kDirectionTransmit; }
  void SetDirection(uint8_t direction) { FeDirection = direction == kDirectionTransmit ? kDirectionTransmit : kDirectionReceive; }
  std::string DirectionAsString() const { return IsTransmit() ? "Transmit" : "Receive"; }

  TSymbolFormat SymFormat() const { return FeFormat; }
  void SetSymFormat(TSymbolFormat format);
  std::string SymFormatAsString() const;
  // "Standard", "Extended", "StandardFD", "ExtendedFD", "Standard FD", "Extended FD" (ASCII case ignored).
  void SetSymFormatAsString(const std::string& text);
  std::string SymFormatAsText() const;  // localized
  static std::string SymFormatText(TSymbolFormat format);
  bool IsFD() const { return IsFDFormat(FeFormat); }
  static bool IsFDFormat(TSymbolFormat f) { return f == TSymbolFormat::sfStandardFD || f == TSymbolFormat::sfExtendedFD; }
  static bool IsExtendedFormat(TSymbolFormat f) { return f == TSymbolFormat::sfExtended || f == TSymbolFormat::sfExtendedFD; }
  bool IsExtended() const { return IsExtendedFormat(FeFormat); }

  int DataLength() const { return FnDataLength; }
  // Classic formats 0..8, FD formats 0..8, 12, 16, 20, 24, 32, 48, 64; other values are ignored.
  void SetDataLength(int length);
  int DLC() const { return LengthToDLC(FnDataLength); }
  void SetDLC(int dlc);
  static int LengthToDLC(int length);  // -1 for a length without a code
  static int DLCToLength(int dlc);     // -1 outside 0..15
  static bool ValidLength(int length, bool fd);
  int MaxBitLength() const { return IsFD() ? 512 : 64; }

  // Times in microseconds, or in milliseconds with `as_millis`. Accepted: 0..300 s.
  int64_t CycleTime(bool as_millis = false) const { return as_millis ? FnCycleTime / 1000 : FnCycleTime; }
  void SetCycleTime(int64_t value, bool as_millis = false) { SetTime(FnCycleTime, value, as_millis); }
  int64_t Inhibit(bool as_millis = false) const { return as_millis ? FnInhibit / 1000 : FnInhibit; }
  void SetInhibit(int64_t value, bool as_millis = false) { SetTime(FnInhibit, value, as_millis); }
  int64_t Timeout(bool as_millis = false) const { return as_millis ? FnTimeout / 1000 : FnTimeout; }
  void SetTimeout(int64_t value, bool as_millis = false) { SetTime(FnTimeout, value, as_millis); }
  // Text forms take integer texts only.
  std::string CycleTimeAsString(bool as_millis = false) const { return std::to_string(CycleTime(as_millis)); }
  void SetCycleTimeAsString(const std::string& text, bool as_millis = false) { SetTimeText(FnCycleTime, text, as_millis); }
  std::string InhibitAsString(bool as_millis = false) const { return std::to_string(Inhibit(as_millis)); }
  void SetInhibitAsString(const std::string& text, bool as_millis = false) { SetTimeText(FnInhibit, text, as_millis); }
  std::string TimeoutAsString(bool as_millis = false) const { return std::to_string(Timeout(as_millis)); }
  void SetTimeoutAsString(const std::string& text, bool as_millis = false) { SetTimeText(FnTimeout, text, as_millis); }

  // Set and reported only for a transmit symbol with an FD format.
  bool BRS() const { return FfBRS && IsTransmit() && IsFD(); }
  void SetBRS(bool value) {
    if (IsTransmit() && IsFD()) FfBRS = value;
  }

  // A new variable with factor 1 and offset 0 whose source is `signal`.
  TVariable* AddVariable(TSignal* signal) { return FSignals.AddVariable(signal, 1.0, 0.0); }
  bool RemoveVariable(TVariable* variable) { return FSignals.RemoveVariable(variable); }
  TVariable* FindVariable(std::string_view name) const { return FSignals.Find(name); }
  // The variable with this layout; texts as DataTypeAsString / DataFormatAsString.
  TVariable* FindSame(int bit_start, int bit_len, const std::string& data_type, const std::string& data_format) const;

 private:
  static void SetTime(int64_t& field, int64_t value, bool as_millis);
  static void SetTimeText(int64_t& field, const std::string& text, bool as_millis);

  int FnCanId = 0;
  uint8_t FeDirection;
  TSymbolFormat FeFormat = TSymbolFormat::sfStandard;
  int FnDataLength = 8;
  int64_t FnCycleTime = 0;  // us
  int64_t FnInhibit = 0;    // us
  int64_t FnTimeout = 0;    // us
  bool FfBRS = false;
  TVariables FSignals;
};

class TSymbols : public TOwnedList<TSymbol> {
 public:
  explicit TSymbols(TProject* project) : FpParent(project) {}
  TProject* Project() const { return FpParent; }

  int XmtCount() const;
  int RcvCount() const;
  int VarCount() const;
  // Index among the symbols of that direction; null when out of range.
  TSymbol* GetXmtSymbol(int index) const { return GetOfDirection(kDirectionTransmit, index); }
  TSymbol* GetRcvSymbol(int index) const { return GetOfDirection(kDirectionReceive, index); }
  TSymbol* GetOfDirection(uint8_t direction, int index) const;
  // "Symbol%d" (smallest free number from 0), length 8.
  TSymbol* AddSymbol(uint8_t direction);
  // "Receive" or "Transmit" (ASCII case ignored); null for any other text.
  TSymbol* AddSymbol(const std::string& direction_text);
  bool RemoveSymbol(TSymbol* symbol) { return RemoveAndFreeObject(symbol); }
  bool Exists(std::string_view name) const;
  // Position among the symbols of its direction; -1 for none.
  int IndexOfDirection(const TSymbol* symbol) const;
  bool AnyFdDefined() const;

 private:
  TProject* FpParent;
};

}  // namespace kelo::model
