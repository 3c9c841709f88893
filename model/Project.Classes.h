// TProject: the complete configuration of one module (board type, module ID, bus settings,
// signals, CAN messages with their CAN signals and the module services), its message list and the
// validation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bus.Classes.h"
#include "Files.Classes.h"
#include "Services.Classes.h"
#include "Subscription.h"
#include "Symbols.Classes.h"

namespace kelo::model {

enum class TProjectFormat { pfNone, pfConfig };
enum class TNumberFormat { nfHexadecimal, nfDecimal };

// The message list with its display helpers.
class TErrorList : public TCustomErrorList {
 public:
  // Colours as 0xRRGGBB; the system's window-text colour is kclWindowText.
  static constexpr uint32_t kclWindowText = 0xFF000008;
  static constexpr uint32_t kclWarning = 0x003399;  // dark blue
  static constexpr uint32_t kclError = 0x990000;    // dark red

  // "[Hint] %s", "[Warning] %s", "[Error] %s" (localized); the text alone for errNone; empty outside the list.
  std::string GetFormattedItemOf(int index) const;
  uint32_t GetColorOf(int index) const;
  // "%d Hint(s), %d Warning(s), %d Error(s)".
  std::string FormattedCount() const;
};

class TProject {
 public:
  // Hexadecimal number format; single mode; CAN 2.0 bus data without bit-rate
  // kind; empty collections with their maximum counts.
  TProject();
  // Frees everything.
  ~TProject();
  TProject(const TProject&) = delete;
  TProject& operator=(const TProject&) = delete;

  // Replacement of the project's items. Clear, Init, LoadFromConfigStream and LoadFromConfigFile
  // free items that others may point at (the holder's LED settings view the curve points): each
  // handler is called with `before` true before the first item is freed and with `before` false
  // once the operation has ended, whether it succeeded or not (once per outermost operation).
  // Not called while the project is destroyed. The handler is called while the subscription lives.
  using TReplacedHandler = std::function<void(TProject& project, bool before)>;
  [[nodiscard]] platform::TSubscription SubscribeReplaced(TReplacedHandler handler);

  // Module ID 0, bus data back to defaults, every collection emptied. The board-type number stays.
  void Clear();
  // Clear; module ID; with a board type: its number, maximum counts reset, items created up to the
  // maximum when `create_objects` (analog inputs 0-7 12-bit, 8-15 16-bit; curves without
  // definition) and the availability masks applied; with bus data: copied.
  void Init(const TBoardType* board_type, int module_id, const TBusData* bus_data, bool create_objects);
  // Module ID; with a board type, when forced or its number differs: its number and the masks
  // applied again; with bus data: copied.
  void Change(const TBoardType* board_type, int module_id, const TBusData* bus_data, bool force_change);
  // Availability of every service collection from the board type's masks.
  void ApplyBoardType(const TBoardType& board_type);
  void ResetMaxCounts();

  // Runs the validation with all three settings; true when the message list then holds no error.
  // The format has no effect. The board type comes from `board_types` (null: the built-in
  // catalogue), as for every validation run below.
  bool Validate(TProjectFormat format = TProjectFormat::pfConfig, const TBoardTypes* board_types = nullptr);
  // The validation run of the reader and writer; the readers pass the catalogue they were given.
  void ValidateProject(TValidateSettings settings, const TBoardTypes* board_types = nullptr);
  // Compares the project's bit rate with the connection's; the data bit rate only when some
  // symbol has an FD format.
  bool ValidateTargetBitrate(const std::string& connected_bitrate, bool is_fd) const;

  // The module configuration text (Config.Text.cpp). Failures never raise: they return false and
  // leave their messages in LastErrors.
  // Clears `stream` and writes the text with its checksum, byte-order mark included; true when the
  // text was written. Disabled service items are written only with `save_all_data`.
  // `can_use_protocol_settings` has no effect.
  bool SaveAsConfigStream(std::string& stream, bool save_all_data = false, bool can_use_protocol_settings = false);
  // Resets the message list, makes the numbered backup copy of an existing file, validates with all
  // three settings and writes the text. The target is replaced atomically: a failure at any point
  // leaves the old file in place.
  bool SaveAsConfigFile(const std::string& file_name, bool save_all_data = false);
  // Resets the message list; verifies the checksum, then reads the model (the project is cleared
  // first; a failure after that leaves it partly filled). With `verify_after_loading` the project is
  // then validated (vsValidate, vsCheckBoardType); validation messages do not change the result.
  // False for an empty stream, a text that does not verify and a reading failure.
  bool LoadFromConfigStream(std::string_view stream, const TBoardTypes* board_types, bool verify_after_loading);
  // The same for a file (its date becomes FdtSaveDate), always validated after reading.
  bool LoadFromConfigFile(const std::string& file_name, const TBoardTypes* board_types);

  TSignal* AddSignal() { return FSignals.AddSignal(); }
  TSymbol* AddTransmitSymbol() { return FSymbols.AddSymbol(kDirectionTransmit); }
  TSymbol* AddReceiveSymbol() { return FSymbols.AddSymbol(kDirectionReceive); }
  bool IsAnyEnabled(TServiceType) const { return true; }
  // "Digital Input %d" / "Input %d" and so on; "Unknown Item" / "Unknown" for anything else.
  std::string DisplayNameOf(const TActivatableItem* item, bool full_name) const;

  // The users of a signal in list order (variables of all symbols first, then available service
  // items), each with the referencing item and whether it writes the signal.
  struct TUser {
    std::string Text;
    TActivatableItem* Item;
    bool Writes;
  };
  std::vector<TUser> UsersOf(const TSignal* signal) const;
  // Clears every reference to the signal (variables, service items).
  void ReleaseSignal(const TSignal* signal);
  // Clears every curve's reference to the definition.
  void ReleaseDefinition(const TCurveDefinition* definition);

  int BoardTypeNo() const { return FnBoardType; }
  void SetBoardTypeNo(int number) { FnBoardType = number; }
  // The display name of the project's board type in `board_types` (null: the built-in catalogue),
  // "Unknown" when it is not there.
  std::string BoardTypeText(const TBoardTypes* board_types = nullptr) const;
  int ModuleID() const { return FnModuleID; }
  void SetModuleID(int id) { FnModuleID = id; }
  // "ANY" for 254, else the number.
  std::string ModuleIDText() const;
  static constexpr int kModuleIdAny = 254;
  TNumberFormat NumberFormat() const { return FeNumberFormat; }
  void SetNumberFormat(TNumberFormat f) { FeNumberFormat = f; }
  TVariableSignalType VarSignalType() const { return FeVarSignalType; }

  TBusData& BusData() { return FBusData; }
  const TBusData& BusData() const { return FBusData; }
  TSignals& Signals() { return FSignals; }
  const TSignals& Signals() const { return FSignals; }
  TSymbols& Symbols() { return FSymbols; }
  const TSymbols& Symbols() const { return FSymbols; }
  TDigitalInputs& DigitalInputs() { return FDigitalInputs; }
  TDigitalOutputs& DigitalOutputs() { return FDigitalOutputs; }
  TDigitalFunctions& DigitalFunctions() { return FDigitalFunctions; }
  TFunctions& Functions() { return FFunctions; }
  TAnalogInputs& AnalogInputs() { return FAnalogInputs; }
  TAnalogOutputs& AnalogOutputs() { return FAnalogOutputs; }
  TFrequencyOutputs& FrequencyOutputs() { return FFrequencyOutputs; }
  TCurveDefinitions& Definitions() { return FDefinitions; }
  TCurves& Curves() { return FCurves; }
  TStatistics& Statistics() { return FStatistics; }
  TRotaryEncoders& RotaryEncoders() { return FRotaryEncoders; }
  TKoTcSensors& KoTcSensors() { return FKoTcSensors; }
  const TDigitalInputs& DigitalInputs() const { return FDigitalInputs; }
  const TDigitalOutputs& DigitalOutputs() const { return FDigitalOutputs; }
  const TDigitalFunctions& DigitalFunctions() const { return FDigitalFunctions; }
  const TFunctions& Functions() const { return FFunctions; }
  const TAnalogInputs& AnalogInputs() const { return FAnalogInputs; }
  const TAnalogOutputs& AnalogOutputs() const { return FAnalogOutputs; }
  const TFrequencyOutputs& FrequencyOutputs() const { return FFrequencyOutputs; }
  const TCurveDefinitions& Definitions() const { return FDefinitions; }
  const TCurves& Curves() const { return FCurves; }
  const TStatistics& Statistics() const { return FStatistics; }
  const TRotaryEncoders& RotaryEncoders() const { return FRotaryEncoders; }
  const TKoTcSensors& KoTcSensors() const { return FKoTcSensors; }
  TErrorList& LastErrors() { return FLastErrors; }
  const TErrorList& LastErrors() const { return FLastErrors; }

  int FnBoardType = 16;
  int FnModuleID = 0;
  TNumberFormat FeNumberFormat = TNumberFormat::nfHexadecimal;
  std::chrono::system_clock::time_point FdtSaveDate{};  // set when a configuration text is read
  TVariableSignalType FeVarSignalType = TVariableSignalType::vstSingle;

 private:
  // Marks an operation that replaces the project's items; the outermost one tells the handlers.
  class TReplacing {
   public:
    explicit TReplacing(TProject& project);
    ~TReplacing();
    TReplacing(const TReplacing&) = delete;
    TReplacing& operator=(const TReplacing&) = delete;

   private:
    TProject& FProject;
  };
  void NotifyReplaced(bool before);

  bool WriteConfigText(std::string& text, bool save_all_data);
  bool ReadConfigText(std::string_view text, const TBoardTypes* board_types);
  void ValidateBitrates(TCustomErrorList& errors) const;
  void ValidateSignals(TCustomErrorList& errors) const;
  void ValidateSymbols(TCustomErrorList& errors) const;
  // Errors for variables that do not fit into their message or share bits with an earlier one.
  void ValidateLayout(const TSymbol& symbol, TCustomErrorList& errors) const;
  void ValidateOutputConflicts(TCustomErrorList& errors) const;

  TBusData FBusData;
  TSignals FSignals;
  TSymbols FSymbols;
  TDigitalInputs FDigitalInputs;
  TDigitalOutputs FDigitalOutputs;
  TDigitalFunctions FDigitalFunctions;
  TFunctions FFunctions;
  TAnalogInputs FAnalogInputs;
  TAnalogOutputs FAnalogOutputs;
  TFrequencyOutputs FFrequencyOutputs;
  TCurveDefinitions FDefinitions;
  TCurves FCurves;
  TStatistics FStatistics;
  TRotaryEncoders FRotaryEncoders;
  TKoTcSensors FKoTcSensors;
  TErrorList FLastErrors;
  platform::TSubscribers<void(TProject& project, bool before)> FReplaced;
  int FnReplacing = 0;  // depth of replacing operations
};

}  // namespace kelo::model
