// The module services of a project: processing blocks and I/O channels that read and write
// signals. Temperature sensors, curve definitions, curves, statistics and functions are what the
// temperature module offers; the rest is carried, written and validated the same way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Symbols.Classes.h"

namespace kelo::model {

// One enumerator per collection class below, in the same order as the kMax constants.
enum class TServiceType {
  stDigitalInputs,
  stDigitalOutputs,
  stDigitalFunctions,
  stFunctions,
  stAnalogInputs,
  stAnalogOutputs,
  stFrequencyOutputs,
  stCurveDefinitions,
  stCurves,
  stStatistics,
  stRotaryEncoders,
  stKoTcSensors
};

// ---------------------------------------------------------------------------------------------
// Digital inputs and outputs

enum class TCanTrigger { ctgNone, ctgPosEdge, ctgNegEdge, ctgBothEdges };
enum class TPullKind { pullNone, pullUp, pullDown };
enum class TPolarity { plLowHigh, plHighLow };
enum class TDigitalInputType { ditStatic, ditFrequency, ditDutycyle };

// A scaled signal tagged with how the digital input is read. TDigitalInput::AddSignal sets the tag
// after construction.
class TDigitalInputSignal : public TScaledSignal {
 public:
  using TScaledSignal::TScaledSignal;
  TDigitalInputType FeType = TDigitalInputType::ditStatic;
};

// A digital input channel that owns up to 8 scaled signals. Messages identify it by Index().
class TDigitalInput : public TActivatableItem {
 public:
  static constexpr int kMaxSignals = 8;
  explicit TDigitalInput(TItemList* parent) : TActivatableItem(parent, false) {}

  TCanTrigger FeTrigger = TCanTrigger::ctgNone;
  bool FfInverted = false;
  TPullKind FePullKind = TPullKind::pullNone;
  double FdMinFrequency = 1;
  TPolarity FePolarity = TPolarity::plHighLow;
  // Owned signals. Adding through AddSignal keeps the limit of 8.
  std::vector<std::unique_ptr<TDigitalInputSignal>> FSignals;

  // Null at the maximum of 8 signals.
  TDigitalInputSignal* AddSignal(TSignal* source, double factor = 1.0, double offset = 0.0,
                                 TDigitalInputType type = TDigitalInputType::ditStatic);
  // Reports only when enabled and vsValidate is set. The board type is not consulted.
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

enum class TDigitalOutputType { dotStatic, dotPWM };

// A digital output driving one scaled signal, either static or PWM.
class TDigitalOutput : public TActivatableItem {
 public:
  explicit TDigitalOutput(TItemList* parent) : TActivatableItem(parent, false) {}

  // dotPWM is checked against the board type during validation when vsCheckBoardType is set.
  TDigitalOutputType FeType = TDigitalOutputType::dotStatic;
  double FdFrequency = 0;
  bool FfInverted = false;
  bool FfOpenLoadDetect = false;
  TScaledSignal FSignal;

  // Source and factor need vsValidate, while the PWM test needs only vsCheckBoardType.
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

enum class TDigitalFunctionType { dftAND, dftOR, dftXOR, dftNAND, dftNOR, dftXNOR, dftRsFlipFlop };

// A digital function combining the inputs selected by a bitmask into one result, with an optional
// scaled signal.
class TDigitalFunction : public TActivatableItem {
 public:
  explicit TDigitalFunction(TItemList* parent) : TActivatableItem(parent, false) {}

  // One bit per input. Any set bit makes InUse true.
  uint32_t FdwInputMask = 0;
  uint32_t FdwInvertMask = 0;
  bool FfOutputActive = false;
  bool FfSignalActive = false;
  bool FfFeedbackActive = false;
  TDigitalFunctionType FeType = TDigitalFunctionType::dftAND;
  // A value of 0 is reported when the function is in use.
  int64_t FnCycleTime = 0;  // us
  TCanTrigger FeTrigger = TCanTrigger::ctgNone;
  TScaledSignal FSignal;

  // Input mask not 0, or output, signal or feedback active.
  bool InUse() const { return FdwInputMask != 0 || FfOutputActive || FfSignalActive || FfFeedbackActive; }
  // Gated by InUse, not by Enabled.
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

// ---------------------------------------------------------------------------------------------
// Functions

enum class TFunctionCode {
  // Each code's ordinal is its row in the function table, so any reordering or insertion must be
  // mirrored there.
  fcNONE, fcADD, fcSUB, fcMULT, fcDIV, fcMOD, fcAND, fcOR, fcXOR, fcNOT, fcHYSTERESIS, fcLIMIT,
  fcSCALE, fcRSFF, fcRAMP, fcTRIANGLE, fcMonoflop, fcSwitchDelay, fcInsideRange, fcGreaterThan,
  fcSmallerThan, fcEqual, fcCanTrigger
};

// A named function block with up to 4 input and 2 output signal slots, text parameters, and a code
// that maps to a file number.
class TFunction : public TNameableItem {
 public:
  // AddInputSignal refuses a fifth entry and AddOutputSignal a third.
  static constexpr int kMaxInputs = 4;
  static constexpr int kMaxOutputs = 2;
  TFunction(TItemList* parent, const std::string& name) : TNameableItem(parent, false, name) {}

  TFunctionCode FeCode = TFunctionCode::fcNONE;
  std::vector<TSignal*> FInputSignals;   // null entries: no signal; at most 4
  std::vector<TSignal*> FOutputSignals;  // at most 2
  // Grows on demand through SetParam, for indexes 0 to 63.
  std::vector<std::string> FParams;      // parameter texts
  // A value of 0 is reported by ValidateConfig.
  int64_t FnCycleTime = 0;               // us

  // The number written to the configuration text.
  int CodeAsFileNumber() const { return FileNumberOf(FeCode); }
  // A number not in the list leaves the code unchanged.
  void SetCodeAsFileNumber(int number);
  // From the table, e.g. fcLIMIT gives 21.
  static int FileNumberOf(TFunctionCode code);
  // nullopt for numbers not in the table, such as 11.
  static std::optional<TFunctionCode> CodeOfFileNumber(int number);
  // From the table, e.g. fcHYSTERESIS gives 5 and fcADD gives 0.
  static int ParamCountOf(TFunctionCode code);
  int ParamCount() const { return ParamCountOf(FeCode); }
  static std::string DisplayNameOf(TFunctionCode code);  // localized; empty for fcNONE
  // The parameter text, empty when there is none.
  std::string Param(int index) const;
  // Indexes outside 0 to 63 are ignored. Smaller indexes grow the list as needed.
  void SetParam(int index, const std::string& text);
  // False when 4 entries exist. A null entry is allowed.
  bool AddInputSignal(TSignal* signal);
  bool AddOutputSignal(TSignal* signal);

  // Checks cycle time, code, signal slots and the border parameters of the codes that use them.
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

// ---------------------------------------------------------------------------------------------
// Analog and frequency channels

enum class TAnalogInputType { aii12Bit, aii16Bit };

// An analog input named after its resolution, owning up to 8 scaled signals.
class TAnalogInput : public TNameableItem {
 public:
  static constexpr int kMaxSignals = 8;
  TAnalogInput(TItemList* parent, const std::string& name, TAnalogInputType type)
      : TNameableItem(parent, false, name), FeType(type) {}

  // Set at construction. It chooses the naming pattern in TAnalogInputs::AddInput.
  TAnalogInputType FeType;
  int64_t FnLowPass = 0;  // time constant, us
  int FnRange = 0;
  std::vector<std::unique_ptr<TScaledSignal>> FSignals;

  // Null when 8 signals already exist.
  TScaledSignal* AddSignal(TSignal* source, double factor = 1.0, double offset = 0.0);
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

// An analog output with one scaled signal. A missing source and a zero factor are each reported.
class TAnalogOutput : public TActivatableItem {
 public:
  explicit TAnalogOutput(TItemList* parent) : TActivatableItem(parent, false) {}
  int FnRange = 0;
  TScaledSignal FSignal;
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

// Drives frequency and duty cycle from two scaled signals, both validated the same way.
class TFrequencyOutput : public TActivatableItem {
 public:
  explicit TFrequencyOutput(TItemList* parent) : TActivatableItem(parent, false) {}
  TScaledSignal FFrequencyValue;
  TScaledSignal FDutycycleValue;
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

// ---------------------------------------------------------------------------------------------
// Curve definitions and curves

class TCurvePoint {
 public:
  // Defaults to (0, 0), the point SetPointCount appends.
  TCurvePoint(double x = 0, double y = 0) : FdPositionX(x), FdPositionY(y) {}
  double X() const { return FdPositionX; }
  double Y() const { return FdPositionY; }
  void SetX(double v) { FdPositionX = v; }
  void SetY(double v) { FdPositionY = v; }
  std::string StringX() const;  // file form
  std::string StringY() const;
  std::string TextX() const;  // locale form
  std::string TextY() const;
  // Number texts only; other texts are ignored.
  void SetStringX(const std::string& text);
  void SetStringY(const std::string& text);
  void SetTextX(const std::string& text);
  void SetTextY(const std::string& text);

  // Public fields. The setters write them directly with no checks.
  double FdPositionX;
  double FdPositionY;
};

// An ordered list of curve points capped at FnMaxPoints. The initializer sets the cap before the
// body calls SetPointCount, so the initial count is checked against it.
class TBaseDefinition : public TActivatableItem {
 public:
  // Built without a parent item. A points argument above max_points or below 0 leaves the list
  // empty.
  TBaseDefinition(bool enabled, int max_points, int points) : TActivatableItem(nullptr, enabled), FnMaxPoints(max_points) {
    SetPointCount(points);
  }
  int MaxPoints() const { return FnMaxPoints; }
  int PointCount() const { return static_cast<int>(FPoints.size()); }
  // Appends points (0, 0) or frees points from the end; a count above the maximum (or negative) is ignored.
  void SetPointCount(int count);
  // Null outside the list.
  TCurvePoint* GetPoint(int index) const {
    return index >= 0 && index < PointCount() ? FPoints[static_cast<size_t>(index)].get() : nullptr;
  }
  // Over the points; 0 without points.
  double MinX() const;
  double MaxX() const;
  double MinY() const;
  double MaxY() const;
  // By x ascending, keeping the order of equal x.
  void SortX();

  // Fixed by the constructor. SetPointCount checks every count against it.
  int FnMaxPoints;
  // Owns the points. GetPoint hands out raw pointers that SetPointCount frees when it shrinks the
  // list.
  std::vector<std::unique_ptr<TCurvePoint>> FPoints;
};

// A point list with a Loaded flag kept beside the points.
class TReferenceDefinition : public TBaseDefinition {
 public:
  using TBaseDefinition::TBaseDefinition;
  bool Loaded() const { return FfLoaded; }
  void SetLoaded(bool v) { FfLoaded = v; }
  bool FfLoaded = false;
};

// The display range of a curve definition. Minima and maxima for x and y are kept as two curve
// points, so TCurvePoint's file and locale conversions also serve the bounds.
class TScaleValue {
 public:
  TScaleValue();
  double MinX() const { return FMinValues.X(); }
  double MaxX() const { return FMaxValues.X(); }
  double MinY() const { return FMinValues.Y(); }
  double MaxY() const { return FMaxValues.Y(); }
  void SetMinX(double v) { FMinValues.SetX(v); }
  void SetMaxX(double v) { FMaxValues.SetX(v); }
  void SetMinY(double v) { FMinValues.SetY(v); }
  void SetMaxY(double v) { FMaxValues.SetY(v); }
  std::string StringMinX() const { return FMinValues.StringX(); }
  std::string StringMaxX() const { return FMaxValues.StringX(); }
  std::string StringMinY() const { return FMinValues.StringY(); }
  std::string StringMaxY() const { return FMaxValues.StringY(); }
  void SetStringMinX(const std::string& t) { FMinValues.SetStringX(t); }
  void SetStringMaxX(const std::string& t) { FMaxValues.SetStringX(t); }
  void SetStringMinY(const std::string& t) { FMinValues.SetStringY(t); }
  void SetStringMaxY(const std::string& t) { FMaxValues.SetStringY(t); }
  // Called after reading: minima from the points; a maximum below the largest value is raised to
  // largest + ln(largest - smallest) / ln(3.4028235E38). Nothing happens without points.
  void CalculateFromValues(const TBaseDefinition& definition);

  // Minima start at 0 and maxima at 1024. CalculateFromValues only ever raises the maxima.
  TCurvePoint FMinValues{0, 0};
  TCurvePoint FMaxValues{1024, 1024};
  int FnSolutionX = 9;
  int FnSolutionY = 9;
  std::string FsDescriptionX = "x Value (Input)";
  std::string FsDescriptionY = "y Value (Output)";
};

class TCurveDefinitions;

// A named curve definition holding the curve points, the reference points and the display scale.
// Its name must be unique in the collection.
class TCurveDefinition : public TNameableItem {
 public:
  // The cap for both point lists.
  static constexpr int kMaxPoints = 32;
  TCurveDefinition(TCurveDefinitions* parent, const std::string& name);

  TBaseDefinition& Definition() { return FDefinition; }
  const TBaseDefinition& Definition() const { return FDefinition; }
  TReferenceDefinition& Reference() { return FReference; }
  TScaleValue& Scale() { return FScale; }
  const TScaleValue& Scale() const { return FScale; }
  int CurvePoints() const { return FDefinition.PointCount(); }
  void SetCurvePoints(int count) { FDefinition.SetPointCount(count); }
  int ReferencePoints() const { return FReference.PointCount(); }
  void SetReferencePoints(int count) { FReference.SetPointCount(count); }
  TCurvePoint* GetDefPoint(int index) const { return FDefinition.GetPoint(index); }
  TCurvePoint* GetRefPoint(int index) const { return FReference.GetPoint(index); }

  // Starts enabled with one point at (0, 0).
  TBaseDefinition FDefinition{true, kMaxPoints, 1};
  // Starts disabled with no points.
  TReferenceDefinition FReference{false, kMaxPoints, 0};
  TScaleValue FScale;

 protected:
  // Not empty and unique within the collection (ASCII case ignored).
  bool CheckName(const std::string& trimmed) const override;
};

// A curve linking an input signal, a definition and an output signal. None of the three pointers
// is owned.
class TCurve : public TActivatableItem {
 public:
  explicit TCurve(TItemList* parent, TCurveDefinition* definition) : TActivatableItem(parent, false), FDefinition(definition) {}

  // May be null: AddCurve passes through whatever it gets, and ValidateConfig warns when it is
  // missing or disabled.
  TCurveDefinition* FDefinition;
  TSignal* FInputSignal = nullptr;
  TSignal* FOutputSignal = nullptr;

  // The referenced item's name or "none"; setting "none" clears, an unknown name changes nothing.
  std::string DefinitionByName() const;
  void SetDefinitionByName(const std::string& name);
  std::string InputSignalByName() const;
  void SetInputSignalByName(const std::string& name);
  std::string OutputSignalByName() const;
  void SetOutputSignalByName(const std::string& name);

  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;

 private:
  // Reaches the project through the owning TCurves, or null without a parent.
  TProject* Project() const;
  // Shared by the input and output setters, with the same "none" and unknown-name rules.
  void SetSignalByName(TSignal*& field, const std::string& name);
};

// ---------------------------------------------------------------------------------------------
// Statistics and rotary encoders

enum class TStatisticType {
  // The ordinal indexes the display-name table and is what TypeAsOrdinal returns.
  sdtNone, sdtRcvOverruns, sdtXmtOverruns, sdtAverageCycleTime, sdtMaxCycleTime, sdtCounter0, sdtCounter1,
  sdtCounter2, sdtCounter3, sdtTemperature, sdtModulIdSwitchPos, sdtModulIdSwitchPosAtStartUp, sdtUID0,
  sdtUID1, sdtUID2, sdtUID3
};
// Must equal the number of enumerators, because it bounds SetTypeAsOrdinal and the name lookup.
inline constexpr int kStatisticTypeCount = 16;

// A named statistic that publishes one kind of module value into FSignal.
class TStatistic : public TNameableItem {
 public:
  TStatistic(TItemList* parent, const std::string& name) : TNameableItem(parent, false, name) {}
  TStatisticType FeType = TStatisticType::sdtNone;
  TSignal* FSignal = nullptr;

  static std::string GetDisplayTextOfType(TStatisticType type);  // localized
  // Written as the ordinal. SetTypeAsOrdinal reverses it.
  int TypeAsOrdinal() const { return static_cast<int>(FeType); }
  // Ordinals outside the type's range are ignored.
  void SetTypeAsOrdinal(int ordinal);
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

enum class TRotaryOutputMode { romAbsolute, romDiffValue };
enum class TRotaryCountMode { rcmBoundary, rcmRollOver };

// A rotary encoder feeding one signal, with a counting range set by two limits.
class TRotaryEncoder : public TActivatableItem {
 public:
  explicit TRotaryEncoder(TItemList* parent) : TActivatableItem(parent, false) {}
  TRotaryOutputMode FeOutputMode = TRotaryOutputMode::romAbsolute;
  TRotaryCountMode FeCountMode = TRotaryCountMode::rcmBoundary;
  int64_t FnMinLimit = 0;
  // Together with the minimum of 0, this default satisfies the min-below-max rule.
  int64_t FnMaxLimit = 1;
  TSignal* FSignal = nullptr;
  void ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) override;
};

// ---------------------------------------------------------------------------------------------
// Temperature sensors

class TKoTcSensor : public TActivatableItem {
 public:
  // A temperature sensor with five owned scaled channels.
  explicit TKoTcSensor(TItemList* parent) : TActivatableItem(parent, false) {}

  // The named accessors match Channel indexes 0 to 4 in the same order.
  TScaledSignal& TempChanneA() { return FTempChA; }
  TScaledSignal& TempChanneB() { return FTempChB; }
  TScaledSignal& RefTemp() { return FRefTemp; }
  TScaledSignal& LedChannelA() { return FLedChA; }
  TScaledSignal& LedChannelB() { return FLedChB; }
  // The five channels in file order: A, B, reference, LED A, LED B.
  TScaledSignal& Channel(int index);
  // Delegates to the non-const overload, so both share one index mapping.
  const TScaledSignal& Channel(int index) const { return const_cast<TKoTcSensor*>(this)->Channel(index); }
  // Valid Channel indexes are 0 to 4.
  static constexpr int kChannelCount = 5;

  TScaledSignal FTempChA;
  TScaledSignal FTempChB;
  TScaledSignal FRefTemp;
  TScaledSignal FLedChA;
  TScaledSignal FLedChB;
};

// ---------------------------------------------------------------------------------------------
// Collections with their maximum counts

inline constexpr int kMaxDigitalInputs = 40;
inline constexpr int kMaxDigitalOutputs = 40;
inline constexpr int kMaxDigitalFunctions = 8;
inline constexpr int kMaxFunctions = 40;
inline constexpr int kMaxAnalogInputs = 16;
inline constexpr int kMaxAnalogOutputs = 4;
inline constexpr int kMaxFrequencyOutputs = 2;
inline constexpr int kMaxCurveDefinitions = 8;
inline constexpr int kMaxCurves = 8;
inline constexpr int kMaxStatistics = 12;
inline constexpr int kMaxRotaryEncoders = 4;
inline constexpr int kMaxKoTcSensors = 4;

// Each collection passes the project and its cap to TServiceItems. Its Add method builds the item
// inside AddIfPossible with the collection as parent.
class TDigitalInputs : public TServiceItems<TDigitalInput> {
 public:
  explicit TDigitalInputs(TProject* p) : TServiceItems(p, kMaxDigitalInputs) {}
  TDigitalInput* AddInput() {
    return AddIfPossible([this] { return std::make_unique<TDigitalInput>(this); });
  }
};

class TDigitalOutputs : public TServiceItems<TDigitalOutput> {
 public:
  explicit TDigitalOutputs(TProject* p) : TServiceItems(p, kMaxDigitalOutputs) {}
  TDigitalOutput* AddOutput() {
    return AddIfPossible([this] { return std::make_unique<TDigitalOutput>(this); });
  }
};

class TDigitalFunctions : public TServiceItems<TDigitalFunction> {
 public:
  explicit TDigitalFunctions(TProject* p) : TServiceItems(p, kMaxDigitalFunctions) {}
  TDigitalFunction* AddFunction() {
    return AddIfPossible([this] { return std::make_unique<TDigitalFunction>(this); });
  }
};

// AddFunction names new blocks with SmallestFreeName over the existing names.
class TFunctions : public TServiceItems<TFunction> {
 public:
  explicit TFunctions(TProject* p) : TServiceItems(p, kMaxFunctions) {}
  // Disabled, code fcNONE, named "Function %d".
  TFunction* AddFunction();
};

// Analog inputs are named per resolution. The two-mask ChangeIOs packs both masks into the base
// overload.
class TAnalogInputs : public TServiceItems<TAnalogInput> {
 public:
  explicit TAnalogInputs(TProject* p) : TServiceItems(p, kMaxAnalogInputs) {}
  // Named "Input %d (12-bit)" / "Input %d (16-bit)".
  TAnalogInput* AddInput(TAnalogInputType type);
  // 12-bit inputs from bits 0-7, 16-bit inputs from bits 8-15 of the mask.
  void ChangeIOs(uint64_t mask12, uint64_t mask16);
  using TServiceItems::ChangeIOs;
};

class TAnalogOutputs : public TServiceItems<TAnalogOutput> {
 public:
  explicit TAnalogOutputs(TProject* p) : TServiceItems(p, kMaxAnalogOutputs) {}
  TAnalogOutput* AddOutput() {
    return AddIfPossible([this] { return std::make_unique<TAnalogOutput>(this); });
  }
};

class TFrequencyOutputs : public TServiceItems<TFrequencyOutput> {
 public:
  explicit TFrequencyOutputs(TProject* p) : TServiceItems(p, kMaxFrequencyOutputs) {}
  TFrequencyOutput* AddOutput() {
    return AddIfPossible([this] { return std::make_unique<TFrequencyOutput>(this); });
  }
};

// Definitions are found by name ignoring ASCII case. Removal clears the curves' references before
// freeing.
class TCurveDefinitions : public TServiceItems<TCurveDefinition> {
 public:
  explicit TCurveDefinitions(TProject* p) : TServiceItems(p, kMaxCurveDefinitions) {}
  // Disabled, named "Definition %d".
  TCurveDefinition* AddDefinition();
  // Null when no definition has the name.
  TCurveDefinition* Find(std::string_view name) const;
  // Frees the definition after clearing the curves' references to it. LED settings built on its
  // points must be rebuilt or cleared first.
  bool RemoveDefinition(TCurveDefinition* definition);
};

// AddCurve stores the given definition pointer as it is, null included.
class TCurves : public TServiceItems<TCurve> {
 public:
  explicit TCurves(TProject* p) : TServiceItems(p, kMaxCurves) {}
  TCurve* AddCurve(TCurveDefinition* definition) {
    return AddIfPossible([this, definition] { return std::make_unique<TCurve>(this, definition); });
  }
};

// New statistics get the first free "Statistic n".
class TStatistics : public TServiceItems<TStatistic> {
 public:
  explicit TStatistics(TProject* p) : TServiceItems(p, kMaxStatistics) {}
  // Disabled, type sdtNone, named "Statistic %d".
  TStatistic* AddStatistic();
};

class TRotaryEncoders : public TServiceItems<TRotaryEncoder> {
 public:
  explicit TRotaryEncoders(TProject* p) : TServiceItems(p, kMaxRotaryEncoders) {}
  TRotaryEncoder* AddEncoder() {
    return AddIfPossible([this] { return std::make_unique<TRotaryEncoder>(this); });
  }
};

// Sensors are added without names and identified by position.
class TKoTcSensors : public TServiceItems<TKoTcSensor> {
 public:
  explicit TKoTcSensors(TProject* p) : TServiceItems(p, kMaxKoTcSensors) {}
  TKoTcSensor* AddSensor() {
    return AddIfPossible([this] { return std::make_unique<TKoTcSensor>(this); });
  }
};

// The smallest number n from 0 for which `taken(pattern with n)` is false. `pattern` holds one "%d".
template <class Taken>
std::string SmallestFreeName(const std::string& pattern, Taken taken) {
  // Position of the placeholder. Without one, the number is appended, e.g. "Item" gives "Item0".
  const auto pos = pattern.find("%d");
  for (int n = 0;; ++n) {
    // Example: "Function %d" with n = 2 gives "Function 2".
    std::string name = pos == std::string::npos ? pattern + std::to_string(n)
                                                : pattern.substr(0, pos) + std::to_string(n) + pattern.substr(pos + 2);
    // Numbers are tried from 0 upward, so a gap left by a removed item is filled first. With
    // "Statistic 0" and "Statistic 2" taken, the result is "Statistic 1".
    if (!taken(name)) return name;
  }
}

}  // namespace kelo::model
