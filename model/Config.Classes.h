// TConfiguration: the one application-wide holder of the module configuration being edited. It owns
// a CAN 2.0 and a CAN FD project, both filled from the built-in default configurations, the LED
// settings built from the selected project's curve definitions and one temperature unit per
// protocol; it reads and writes the program's own file (.kalv) and remembers why the last open or
// save failed.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "LED.Data.h"
#include "Measure.Classes.h"
#include "Project.Classes.h"
#include "Subscription.h"

namespace kelo::model {

class TkeloXMLFile;

// The ordinal order is fixed: the Open page compares the codes.
enum class TConfigErrorCode {
  cecNone,
  cecFileNotFound,
  cecFileNotLoaded,
  cecFileNotSaved,
  cecLoadHash,
  cecSaveHash,
  cecLoadMissingElement,
  cecLoadMissingChildrean,
  cecLoadMissingSomeChild,
  cecLoadCanSymbols,
  cecLoadCanFdSymbols,
  cecLoadVariables,
  cecLoadLedSettings,
  cecSaveAddElement,
  cecSaveDate,
  cecSaveCanSymbols,
  cecSaveCanFdSymbols,
  cecSaveVariables,
  cecSaveLedSettings,
  cecObjectNotAssigned
};

// The model's error value: the code of what failed (the holder's codes) and its localized text,
// returned by the operations that can fail. True where nothing failed.
struct TConfigResult {
  TConfigErrorCode code = TConfigErrorCode::cecNone;
  std::string text;
  explicit operator bool() const { return code == TConfigErrorCode::cecNone; }
};

// The built-in default configuration text of a protocol ("CONFIG_DEFAULT" for CAN 2.0,
// "CONFIG_DEFAULT_FD" for CAN FD), byte for byte, without byte-order mark.
std::span<const unsigned char> DefaultConfigResource(TCanProtocol protocol);

class TConfiguration {
 public:
  // Both projects (bus protocol CAN 2.0 and CAN FD), both units Celsius, empty LED settings,
  // both error codes cecNone. The projects stay empty until InitConfigurations.
  TConfiguration();
  // Frees the LED settings, then the CAN FD project, then the CAN 2.0 project.
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  // Empties the LED settings and clears both projects.
  void Clear();
  // Reads both default configurations into the two projects (a resource that does not read
  // leaves its project as it was), both units Celsius, LED settings rebuilt.
  void InitConfigurations(const TBoardTypes& board_types);
  // CAN 2.0 selected, no errors, then InitConfigurations.
  void ResetToDefault(const TBoardTypes& board_types);

  TCanProtocol SelectedProtocol() const { return FSelProtocol; }
  // Switches the current project: curve points, unit and messages travel from the old project to
  // the new one, then the LED settings are rebuilt. Nothing happens for the current protocol.
  void SetSelectedProtocol(TCanProtocol value);
  bool IsFD() const { return FSelProtocol == TCanProtocol::cpCanFD; }
  TCanProtocol FileProtocol() const { return FFileProtocol; }

  TProject& Project() { return ProjectOf(FSelProtocol); }
  const TProject& Project() const { return const_cast<TConfiguration*>(this)->ProjectOf(FSelProtocol); }
  TProject& ProjectOf(TCanProtocol protocol) { return protocol == TCanProtocol::cpCanFD ? FCanFdProject : FCanProject; }
  TProject& CanProject() { return FCanProject; }
  TProject& CanFdProject() { return FCanFdProject; }
  TBusData& BusData() { return Project().BusData(); }
  int ModuleID() const { return Project().ModuleID(); }
  TSymbols& Symbols() { return Project().Symbols(); }
  TCurveDefinitions& Definitions() { return Project().Definitions(); }
  TCurves& Curves() { return Project().Curves(); }
  TKoTcSensors& KoTcSensors() { return Project().KoTcSensors(); }
  int BoardType() const { return Project().BoardTypeNo(); }
  // The LED settings are views on the curve points of the selected project. They are rebuilt
  // whenever that project is replaced: InitConfigurations and ResetToDefault, SetSelectedProtocol,
  // Clear, and the project's own Clear, Init, LoadFromConfigStream and LoadFromConfigFile; a
  // LoadFromFile changes their values. After any of these, TLedItems and TLedItem pointers taken
  // before are stale and must not be used: take them from LedSettings() again (see
  // SubscribeProjectReplaced).
  TLedSettings& LedSettings() { return FLeds; }

  // The hook for views on the project (the LED page): `handler` is called after each of the
  // changes listed at LedSettings(), once per change and after the LED settings were rebuilt, on
  // the thread that made the change (the user-interface thread). A failed LoadFromFile calls it
  // too: the projects may hold part of the file. The handler is called while the subscription
  // lives; a handler may subscribe or end subscriptions while it runs. Qt-free: a page connects its
  // own slot through it.
  using TProjectReplacedHandler = std::function<void(TConfiguration& holder)>;
  [[nodiscard]] platform::TSubscription SubscribeProjectReplaced(TProjectReplacedHandler handler);

  // The unit of the selected protocol.
  TMeasureUnitType MeasureUnit() const { return MeasureUnitOf(FSelProtocol); }
  TMeasureUnitType MeasureUnitOf(TCanProtocol protocol) const {
    return protocol == TCanProtocol::cpCanFD ? FMeasureUnitFd : FMeasureUnit;
  }
  // The unit of the selected protocol, kept true everywhere it shows: the LED settings get its
  // display text and their limits follow it, the temperature sensors get its scaling
  // (ApplyMeasureUnit).
  void SetMeasureUnit(TMeasureUnitType value);
  // The temperature sensors of the selected project get the scaling of its unit: what they carry
  // once a configuration is new or opened, so that every front end exports and sends the same bytes.
  void ApplyMeasureUnit();
  std::string MeasureUnitText() const { return TMeasurement::DisplayText(MeasureUnit()); }
  // The temperature signals of the selected project whose coded range cannot carry the sensor's
  // whole range (0 K to 1400 °C) in the configured unit: a warning each, naming the signal and both
  // ranges. A temperature beyond its signal's range is sent at the signal's limit, so the file keeps
  // its scaling and the user is told.
  std::vector<std::string> TemperatureRangeWarnings() const;
  // Channels A, B and reference of every temperature sensor of the selected project get factor
  // and offset; their source signals get the unit. The LED channels stay.
  void AssignScaling(double scale, double offset, const std::string& measure_unit);

  // Opens an own configuration file. A checksum problem is recorded (cecLoadHash) but does not
  // make the opening fail. With `can_read_protocol` the file's protocol becomes the selected one.
  // Returns what failed (LastOpenError and its text keep it for the Open page).
  TConfigResult LoadFromFile(const std::string& file_name, bool can_read_protocol);
  // Writes the own configuration file. With `backup_existing_file` an existing file gets the
  // numbered backup copy first. The target is replaced atomically: a failure at any point leaves
  // the old file as it was.
  // Returns what failed (LastSaveError and its text keep it).
  TConfigResult SaveToFile(const std::string& file_name, bool backup_existing_file);

  TConfigErrorCode LastOpenError() const { return FLastOpenError; }
  TConfigErrorCode LastSaveError() const { return FLastSaveError; }
  const std::string& LastOpenErrorText() const { return FLastOpenText; }
  const std::string& LastSaveErrorText() const { return FLastSaveText; }
  // What the last LoadFromFile could not use and replaced by the default value ("CAN20/SymbolCh12:
  // CanID 'xyz' cannot be used; the default value 100h stays"), in file order.
  const std::vector<std::string>& LoadWarnings() const { return FLoadWarnings; }
  // The module ID and the module's bit rates of both projects are kept in the file (element
  // ModuleSettings) when set: by SetKeepModuleSettings(true), or by opening a file that has them.
  // The wizard's files do not carry them; the module's settings then come from the defaults.
  bool KeepModuleSettings() const { return FfModuleSettings; }
  void SetKeepModuleSettings(bool value) { FfModuleSettings = value; }
  // The localized message for the last error; empty without one.
  std::string GetLastOpenErrorText() const;
  std::string GetLastSaveErrorText() const;

  // Curve points source -> target: only when both have as many definitions, and per definition
  // only when both have as many points.
  static void CopyCurvePoints(const TProject& source, TProject& target);
  // Unit and messages from the project of `source` to the other one: the other protocol's unit
  // becomes the source's, with its scaling on the other project's sensors; the first transmit message takes the source's frame format counterpart
  // (when the FD-ness differs), CAN ID and cycle time; every variable found by its source-signal
  // name (case ignored) among the target's transmit messages takes data type, byte order, factor
  // and offset.
  void SynchronizeFrom(TCanProtocol source);

  // Written into the file's SaveDate; nothing assigns it, so files carry the zero date of the
  // day-count date format (1899-12-30).
  std::chrono::system_clock::time_point FdtSaveDate;

  static constexpr const char* kChecksumPlaceholder = "5B0E7C29F4A1E86C3D9B2075CE41A6F8";

 private:
  struct TOpenFailure;
  void ReadSymbolElement(TkeloXMLFile& doc, const std::string& element, TSymbol* symbol, TConfigErrorCode raised);
  void ReadLedSettings(TkeloXMLFile& doc);
  void ReadModuleSettings(TkeloXMLFile& doc);
  void WriteModuleSettings(TkeloXMLFile& doc);
  void LoadWarning(const std::string& where, const std::string& attribute, const std::string& value,
                   const std::string& kept);
  void WriteSymbolElement(TkeloXMLFile& doc, const std::string& element, const TSymbol* symbol);
  void WriteLedSettings(TkeloXMLFile& doc);
  void RebuildLeds();
  // A change of the holder: subscribers hear of it once, when the outermost change ends.
  class TChange {
   public:
    explicit TChange(TConfiguration& holder) : FHolder(holder) { ++FHolder.FnChanging; }
    ~TChange();
    TChange(const TChange&) = delete;
    TChange& operator=(const TChange&) = delete;

   private:
    TConfiguration& FHolder;
  };
  void OnProjectReplaced(TProject& project, bool before);
  void NotifyProjectReplaced();
  // The sensors of the protocol's project get the scaling of the protocol's unit (channels A, B
  // and reference: factor, offset and the unit text on their signals), as AssignScaling sets it.
  // The own file names only the unit, so opening a file and switching the protocol apply it again.
  void ApplyUnitScaling(TCanProtocol protocol);

  TCanProtocol FSelProtocol = TCanProtocol::cpCanClassic;
  TCanProtocol FFileProtocol = TCanProtocol::cpCanClassic;
  TProject FCanProject;
  TProject FCanFdProject;
  TMeasureUnitType FMeasureUnit = TMeasureUnitType::mutCelsius;
  TMeasureUnitType FMeasureUnitFd = TMeasureUnitType::mutCelsius;
  TLedSettings FLeds;  // declared after the projects: freed before them
  TConfigErrorCode FLastOpenError = TConfigErrorCode::cecNone;
  TConfigErrorCode FLastSaveError = TConfigErrorCode::cecNone;
  std::string FLastOpenText;
  std::string FLastSaveText;
  std::string FLastSaveReason;  // the system's reason of a failed write
  std::vector<std::string> FLoadWarnings;
  bool FfModuleSettings = false;
  platform::TSubscribers<void(TConfiguration& holder)> FProjectReplaced;
  int FnChanging = 0;  // depth of the holder's own changes
  platform::TSubscription FCanReplaced, FCanFdReplaced;  // the holder's own handlers on its projects
};

// The own file's SaveDate text: the time as XML Schema dateTime in UTC, with milliseconds.
std::string FormatXmlDateTime(std::chrono::system_clock::time_point time);

}  // namespace kelo::model
