/*
 * Implements validation, signal attachment and naming for the module's service items. Each
 * ValidateConfig appends warnings or hints to a TCustomErrorList, and most are gated by the shared
 * Checks helper: there must be a list, the item must be enabled and vsValidate must be set.
 * Function codes map to configuration file numbers, parameter counts and display names through one
 * table indexed by the code's ordinal. Curve definitions keep point lists whose extremes feed
 * TScaleValue. Curves hold plain pointers to definitions and signals and resolve names through the
 * owning project. Collections build new items inside AddIfPossible and name them with
 * SmallestFreeName.
 */
#include "Services.Classes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "NumberText.h"
#include "Project.Classes.h"

namespace kelo::model {

namespace names = localization::names;
using localization::TLocalizerHelper;
using TVS = TValidateSetting;

namespace {
// True only when there is a list to report into, the item is enabled and the settings ask for
// validation. Each ValidateConfig that calls this returns at once when it is false, so a disabled
// item reports nothing.
bool Checks(const TActivatableItem& item, TCustomErrorList* errors, TValidateSettings settings) {
  return errors && item.Enabled() && settings.Contains(TVS::vsValidate);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Digital inputs and outputs

TDigitalInputSignal* TDigitalInput::AddSignal(TSignal* source, double factor, double offset, TDigitalInputType type) {
  // A ninth signal is refused (kMaxSignals is 8) by returning null instead of growing the vector,
  // so callers must check the result.
  if (static_cast<int>(FSignals.size()) >= kMaxSignals) return nullptr;
  // The signal is built with a null parent. The input owns it through the unique_ptr kept in
  // FSignals.
  FSignals.push_back(std::make_unique<TDigitalInputSignal>(nullptr, source, factor, offset));
  // The inherited TScaledSignal constructor takes no type, so the type is set on the new element
  // after it is stored.
  FSignals.back()->FeType = type;
  return FSignals.back().get();
}

// A zero factor is reported once per signal, naming its source or the text "Signal". Missing
// sources are only counted and reported once with the count. Example: A (source, factor 0), B and
// C (no source, factor 1) give one scale warning for A and one source warning carrying 2.
void TDigitalInput::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  int missing = 0;
  for (const auto& s : FSignals) {
    if (s->Factor() == 0)
      errors->AddWarningFmt(names::SLocalize_FileDiSigScaleNotDefined, s->Source() ? s->SourceName() : std::string("Signal"), Index());
    if (!s->Source()) ++missing;
  }
  if (missing > 0) errors->AddWarningFmt(names::SLocalize_FileDiSigsSourceNotDefined, missing, Index());
}

// Checks is not used here, so the board-type test below runs even without vsValidate. It needs
// only vsCheckBoardType, a non-null board type and the PWM type.
void TDigitalOutput::ValidateConfig(const TBoardType* board_type, TCustomErrorList* errors, TValidateSettings settings) {
  if (!errors || !Enabled()) return;
  if (settings.Contains(TVS::vsValidate)) {
    if (!FSignal.Source()) errors->AddWarningFmt(names::SLocalize_FileDoSigSourceNotDefined, Index());
    if (FSignal.Factor() == 0) errors->AddWarningFmt(names::SLocalize_FileDoSigScaleNotDefined, Index());
  }
  // A PWM output on a channel index that the board's digital outputs can't drive as PWM is
  // reported together with the board's name.
  if (settings.Contains(TVS::vsCheckBoardType) && board_type && FeType == TDigitalOutputType::dotPWM &&
      !board_type->DigitalOutputs.SupportPWMOf(Index()))
    errors->AddWarningFmt(names::SLocalize_FileDoPwmTypeNotSupported, Index(), board_type->Name);
}

// Gated by InUse instead of Enabled, so any input bit or active flag makes the function subject to
// validation whatever its enabled state.
void TDigitalFunction::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!errors || !InUse() || !settings.Contains(TVS::vsValidate)) return;
  // A cycle time of 0 us is reported.
  if (FnCycleTime == 0) errors->AddWarningFmt(names::SLocalize_FileDfCycleTimeNotDefined, Index());
  // The signal is checked only when it is active, so an inactive signal's empty source or zero
  // factor raises nothing.
  if (FfSignalActive) {
    if (!FSignal.Source()) errors->AddWarningFmt(names::SLocalize_FileDfSigSourceNotDefined, Index());
    if (FSignal.Factor() == 0) errors->AddWarningFmt(names::SLocalize_FileDfSigScaleNotDefined, Index());
  }
}

// ---------------------------------------------------------------------------------------------
// Functions

namespace {
// One row per function code: the number written to configuration files, how many parameters the
// function takes, and the localization key of its display name.
struct TFunctionInfo {
  TFunctionCode Code;
  int FileNumber;
  int Params;
  std::string_view Name;
};
// Rows must stay in TFunctionCode order because InfoOf uses the code's ordinal as the index, so a
// new code needs a row at the same position. File numbers have gaps (1-5, 10, 12, 14, 16, 20-32),
// so CodeOfFileNumber searches the table instead of indexing it.
constexpr TFunctionInfo kFunctions[] = {
    {TFunctionCode::fcNONE, 0, 0, {}},
    {TFunctionCode::fcADD, 1, 0, names::SLocalize_Function_ADD},
    {TFunctionCode::fcSUB, 2, 0, names::SLocalize_Function_SUB},
    {TFunctionCode::fcMULT, 3, 0, names::SLocalize_Function_MULT},
    {TFunctionCode::fcDIV, 4, 0, names::SLocalize_Function_DIV},
    {TFunctionCode::fcMOD, 5, 0, names::SLocalize_Function_MOD},
    {TFunctionCode::fcAND, 10, 3, names::SLocalize_Function_AND},
    {TFunctionCode::fcOR, 12, 3, names::SLocalize_Function_OR},
    {TFunctionCode::fcXOR, 14, 3, names::SLocalize_Function_XOR},
    {TFunctionCode::fcNOT, 16, 2, names::SLocalize_Function_NOT},
    {TFunctionCode::fcHYSTERESIS, 20, 5, names::SLocalize_Function_HYSTERESIS},
    {TFunctionCode::fcLIMIT, 21, 4, names::SLocalize_Function_LIMIT},
    {TFunctionCode::fcSCALE, 22, 2, names::SLocalize_Function_SCALE},
    {TFunctionCode::fcRSFF, 23, 0, names::SLocalize_Function_RSFF},
    {TFunctionCode::fcRAMP, 24, 3, names::SLocalize_Function_RAMP},
    {TFunctionCode::fcTRIANGLE, 25, 4, names::SLocalize_Function_TRIANGLE},
    {TFunctionCode::fcMonoflop, 26, 5, names::SLocalize_Function_Monoflop},
    {TFunctionCode::fcSwitchDelay, 27, 5, names::SLocalize_Function_SwitchDelay},
    {TFunctionCode::fcInsideRange, 28, 2, names::SLocalize_Function_InsideRange},
    {TFunctionCode::fcGreaterThan, 29, 0, names::SLocalize_Function_GreaterThan},
    {TFunctionCode::fcSmallerThan, 30, 0, names::SLocalize_Function_SmallerThan},
    {TFunctionCode::fcEqual, 31, 0, names::SLocalize_Function_Equal},
    {TFunctionCode::fcCanTrigger, 32, 5, names::SLocalize_Function_CanTrigger},
};
// The code must be one of the 23 enumerators, because its ordinal is used directly as the array
// index.
const TFunctionInfo& InfoOf(TFunctionCode code) { return kFunctions[static_cast<size_t>(code)]; }
}  // namespace

int TFunction::FileNumberOf(TFunctionCode code) { return InfoOf(code).FileNumber; }
int TFunction::ParamCountOf(TFunctionCode code) { return InfoOf(code).Params; }
// fcNONE has an empty key, so it yields an empty string without a localizer lookup.
std::string TFunction::DisplayNameOf(TFunctionCode code) {
  const auto& info = InfoOf(code);
  return info.Name.empty() ? std::string() : TLocalizerHelper::GetText(info.Name);
}
// Linear search over the rows. 0 maps to fcNONE, and a number in a gap, such as 11, gives nullopt.
std::optional<TFunctionCode> TFunction::CodeOfFileNumber(int number) {
  for (const auto& f : kFunctions)
    if (f.FileNumber == number) return f.Code;
  return std::nullopt;
}
// Example: 20 sets fcHYSTERESIS, while 11 leaves FeCode as it was.
void TFunction::SetCodeAsFileNumber(int number) {
  if (auto c = CodeOfFileNumber(number)) FeCode = *c;
}
// Negative or past-the-end indexes give an empty string, so callers may ask for parameters that
// were never set.
std::string TFunction::Param(int index) const {
  return index >= 0 && index < static_cast<int>(FParams.size()) ? FParams[static_cast<size_t>(index)] : std::string();
}
// Indexes 0 to 63 are accepted. Setting index 5 on an empty list grows it to 6 entries, the first
// five empty strings. Other indexes are ignored without notice.
void TFunction::SetParam(int index, const std::string& text) {
  if (index < 0 || index >= 64) return;
  if (static_cast<int>(FParams.size()) <= index) FParams.resize(static_cast<size_t>(index) + 1);
  FParams[static_cast<size_t>(index)] = text;
}
// Null is stored like any signal and stands for an unwired input. The result is false only when 4
// entries already exist.
bool TFunction::AddInputSignal(TSignal* signal) {
  if (static_cast<int>(FInputSignals.size()) >= kMaxInputs) return false;
  FInputSignals.push_back(signal);
  return true;
}
// False once 2 entries exist. A null signal is stored and later reported by ValidateConfig.
bool TFunction::AddOutputSignal(TSignal* signal) {
  if (static_cast<int>(FOutputSignals.size()) >= kMaxOutputs) return false;
  FOutputSignals.push_back(signal);
  return true;
}

// Messages name the function by Name(), while the I/O channels use Index().
void TFunction::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  if (FnCycleTime == 0) errors->AddWarningFmt(names::SLocalize_FileFnCycleTimeNotDefined, Name());
  if (FeCode == TFunctionCode::fcNONE) errors->AddWarningFmt(names::SLocalize_FileFnTypeNotDefined, Name());
  // Counts the input slots that hold a signal. Null slots are the unwired inputs.
  const auto withSource =
      static_cast<int>(std::count_if(FInputSignals.begin(), FInputSignals.end(), [](TSignal* s) { return s != nullptr; }));
  // Reports only when there are slots and at least one is null. For fcADD with more than one wired
  // input this is only a hint. Example: 3 slots with 2 wired give a hint, and with 1 wired a
  // warning. Other codes always warn.
  if (!FInputSignals.empty() && withSource < static_cast<int>(FInputSignals.size())) {
    if (FeCode == TFunctionCode::fcADD && withSource > 1)
      errors->AddHintFmt(names::SLocalize_FileFnInSigSourceNotDefined, Name());
    else
      errors->AddWarningFmt(names::SLocalize_FileFnInSigSourceNotDefined, Name());
  }
  // Any null output slot gives a warning. An empty output list gives none.
  if (std::any_of(FOutputSignals.begin(), FOutputSignals.end(), [](TSignal* s) { return s == nullptr; }))
    errors->AddWarningFmt(names::SLocalize_FileFnOutSigSourceNotDefined, Name());
  // Upper (parameter 0) must lie above lower (parameter 1).
  auto bordersMismatch = [this] {
    // Text that doesn't read as a number counts as a mismatch, and so do equal borders. Upper "5"
    // with lower "5" mismatches, while upper "10" with lower "5" passes.
    const auto upper = platform::ReadNumber(TrimText(Param(0)));
    const auto lower = platform::ReadNumber(TrimText(Param(1)));
    return !upper || !lower || !(*lower < *upper);
  };
  // These three codes share the border rule. fcLIMIT uses the same test with its own message
  // below.
  if (FeCode == TFunctionCode::fcHYSTERESIS || FeCode == TFunctionCode::fcRAMP || FeCode == TFunctionCode::fcTRIANGLE) {
    if (bordersMismatch()) errors->AddWarningFmt(names::SLocalize_FileFnBorderParams, Name(), Param(0), Param(1));
  }
  if (FeCode == TFunctionCode::fcRAMP) {
    // Only a step that reads as exactly 0 gives a hint. Unreadable step text raises nothing.
    const auto step = platform::ReadNumber(TrimText(Param(2)));
    if (step && *step == 0) errors->AddHintFmt(names::SLocalize_FileFnStepParam, Name());
  }
  if (FeCode == TFunctionCode::fcLIMIT && bordersMismatch())
    errors->AddWarningFmt(names::SLocalize_FileFnLimitParams, Name(), Param(0), Param(1));
}

// The name is the first "Function n", counting n from 0, that no existing function uses, compared
// ignoring ASCII case. The factory runs inside AddIfPossible.
TFunction* TFunctions::AddFunction() {
  return AddIfPossible([this] {
    const std::string name = SmallestFreeName("Function %d", [this](const std::string& n) {
      return std::any_of(begin(), end(), [&n](const auto& f) { return SameTextAscii(f->Name(), n); });
    });
    return std::make_unique<TFunction>(this, name);
  });
}

// ---------------------------------------------------------------------------------------------
// Analog and frequency channels

TScaledSignal* TAnalogInput::AddSignal(TSignal* source, double factor, double offset) {
  // Same limit of 8 as digital inputs: null when full, and the signal is built with a null parent.
  if (static_cast<int>(FSignals.size()) >= kMaxSignals) return nullptr;
  FSignals.push_back(std::make_unique<TScaledSignal>(nullptr, source, factor, offset));
  return FSignals.back().get();
}

// Same reporting as digital inputs: one scale warning per zero-factor signal, and one source
// warning carrying the count of unwired signals.
void TAnalogInput::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  int missing = 0;
  for (const auto& s : FSignals) {
    if (s->Factor() == 0)
      errors->AddWarningFmt(names::SLocalize_FileAiSigScaleNotDefined, s->Source() ? s->SourceName() : std::string("Signal"), Index());
    if (!s->Source()) ++missing;
  }
  if (missing > 0) errors->AddWarningFmt(names::SLocalize_FileAiSigsSourceNotDefined, missing, Index());
}

// The pattern follows the resolution, so 12-bit and 16-bit inputs are numbered separately. With
// "Input 0 (12-bit)" taken, a new 16-bit input still gets "Input 0 (16-bit)".
TAnalogInput* TAnalogInputs::AddInput(TAnalogInputType type) {
  return AddIfPossible([this, type] {
    const std::string pattern = type == TAnalogInputType::aii12Bit ? "Input %d (12-bit)" : "Input %d (16-bit)";
    const std::string name = SmallestFreeName(pattern, [this](const std::string& n) {
      return std::any_of(begin(), end(), [&n](const auto& a) { return SameTextAscii(a->Name(), n); });
    });
    return std::make_unique<TAnalogInput>(this, name, type);
  });
}

// Packs the low 8 bits of each mask into one mask for the base ChangeIOs. Example: mask12 = 0x05
// and mask16 = 0x01 give 0x05 | 0x100 = 0x105. Bits above 7 in either argument are dropped.
void TAnalogInputs::ChangeIOs(uint64_t mask12, uint64_t mask16) { ChangeIOs((mask12 & 0xFF) | ((mask16 & 0xFF) << 8)); }

// A missing source and a zero factor are reported independently, so both warnings can appear.
void TAnalogOutput::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  if (!FSignal.Source()) errors->AddWarningFmt(names::SLocalize_FileAoSigSourceNotDefined, Index());
  if (FSignal.Factor() == 0) errors->AddWarningFmt(names::SLocalize_FileAoSigScaleNotDefined, Index());
}

// Frequency and duty cycle are separate scaled signals checked alike, giving up to four warnings.
void TFrequencyOutput::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  if (!FFrequencyValue.Source()) errors->AddWarningFmt(names::SLocalize_FileFoFreqSourceNotDefined, Index());
  if (FFrequencyValue.Factor() == 0) errors->AddWarningFmt(names::SLocalize_FileFoFreqScaleNotDefined, Index());
  if (!FDutycycleValue.Source()) errors->AddWarningFmt(names::SLocalize_FileFoDutySourceNotDefined, Index());
  if (FDutycycleValue.Factor() == 0) errors->AddWarningFmt(names::SLocalize_FileFoDutyScaleNotDefined, Index());
}

// ---------------------------------------------------------------------------------------------
// Curve definitions

std::string TCurvePoint::StringX() const { return platform::FloatToFileString(FdPositionX); }
// Y in the file form, as for X, independent of the user's locale.
std::string TCurvePoint::StringY() const { return platform::FloatToFileString(FdPositionY); }
// Locale form for display. Reading it back needs SetTextX, not SetStringX.
std::string TCurvePoint::TextX() const { return platform::FloatToLocaleText(FdPositionX); }
std::string TCurvePoint::TextY() const { return platform::FloatToLocaleText(FdPositionY); }
// The text is trimmed first. If it doesn't read as a number, the old value stays.
void TCurvePoint::SetStringX(const std::string& t) {
  if (auto v = platform::ReadNumber(TrimText(t))) FdPositionX = *v;
}
void TCurvePoint::SetStringY(const std::string& t) {
  if (auto v = platform::ReadNumber(TrimText(t))) FdPositionY = *v;
}
// Same as SetStringX, but reads the locale form.
void TCurvePoint::SetTextX(const std::string& t) {
  if (auto v = platform::ReadNumberLocale(TrimText(t))) FdPositionX = *v;
}
void TCurvePoint::SetTextY(const std::string& t) {
  if (auto v = platform::ReadNumberLocale(TrimText(t))) FdPositionY = *v;
}

// Example with a maximum of 32: count 3 on 5 points frees the last two, while count 40 leaves the
// list untouched. Points that remain keep their values.
void TBaseDefinition::SetPointCount(int count) {
  if (count < 0 || count > FnMaxPoints) return;
  while (PointCount() < count) FPoints.push_back(std::make_unique<TCurvePoint>());
  while (PointCount() > count) FPoints.pop_back();
}

namespace {
// Folds pick over get(point) across all points, seeded with the first point's value so no infinity
// sentinel is needed. The first point is compared with itself, which leaves a min or max
// unchanged.
template <class Get, class Pick>
double Over(const std::vector<std::unique_ptr<TCurvePoint>>& points, Get get, Pick pick) {
  // An empty list yields 0, not an extreme value.
  if (points.empty()) return 0;
  double r = get(*points.front());
  for (const auto& p : points) r = pick(r, get(*p));
  return r;
}
// Extractors and combiners handed to Over by the four extreme getters.
const auto kX = [](const TCurvePoint& p) { return p.X(); };
const auto kY = [](const TCurvePoint& p) { return p.Y(); };
const auto kMin = [](double a, double b) { return std::min(a, b); };
const auto kMax = [](double a, double b) { return std::max(a, b); };
}  // namespace

// Example: the points (2, 5), (-1, 7) and (4, 0) give MinX -1, MaxX 4, MinY 0 and MaxY 7.
double TBaseDefinition::MinX() const { return Over(FPoints, kX, kMin); }
double TBaseDefinition::MaxX() const { return Over(FPoints, kX, kMax); }
double TBaseDefinition::MinY() const { return Over(FPoints, kY, kMin); }
double TBaseDefinition::MaxY() const { return Over(FPoints, kY, kMax); }

// stable_sort keeps points with equal x in their previous order. Only the unique_ptrs move, so
// pointers from GetPoint still point at the same points.
void TBaseDefinition::SortX() {
  std::stable_sort(FPoints.begin(), FPoints.end(), [](const auto& a, const auto& b) { return a->X() < b->X(); });
}

TScaleValue::TScaleValue() = default;

void TScaleValue::CalculateFromValues(const TBaseDefinition& definition) {
  // Without points the scale keeps all its values.
  if (definition.PointCount() == 0) return;
  const double minX = definition.MinX(), maxX = definition.MaxX();
  const double minY = definition.MinY(), maxY = definition.MaxY();
  // The natural log of the largest float, about 88.72, divides the margin so that it stays small.
  const double lnMax = std::log(static_cast<double>(std::numeric_limits<float>::max()));
  // Minima are always replaced by the points' minima, even when the stored minimum was lower.
  SetMinX(minX);
  SetMinY(minY);
  // ln(0) would give -infinity: a single value (largest = smallest) keeps the largest value itself.
  if (maxX > MaxX()) SetMaxX(maxX > minX ? maxX + std::log(maxX - minX) / lnMax : maxX);
  // The same rule for y.
  if (maxY > MaxY()) SetMaxY(maxY > minY ? maxY + std::log(maxY - minY) / lnMax : maxY);
}

// The false passed to the base makes a new definition start disabled.
TCurveDefinition::TCurveDefinition(TCurveDefinitions* parent, const std::string& name) : TNameableItem(parent, false, name) {}

// The item itself is skipped, so re-entering its current name in any ASCII case is accepted.
bool TCurveDefinition::CheckName(const std::string& trimmed) const {
  if (trimmed.empty()) return false;
  // Without a parent list only emptiness is checked.
  if (auto* list = static_cast<TCurveDefinitions*>(FpParent))
    for (const auto& d : *list)
      if (d.get() != this && SameTextAscii(d->Name(), trimmed)) return false;
  return true;
}

// Taken names are tested through Find, the same case-insensitive match that CheckName applies on
// rename.
TCurveDefinition* TCurveDefinitions::AddDefinition() {
  return AddIfPossible([this] {
    const std::string name = SmallestFreeName("Definition %d", [this](const std::string& n) { return Find(n) != nullptr; });
    return std::make_unique<TCurveDefinition>(this, name);
  });
}

// Returns the first match ignoring ASCII case, or null when there is none.
TCurveDefinition* TCurveDefinitions::Find(std::string_view name) const {
  for (const auto& d : FItems)
    if (SameTextAscii(d->Name(), name)) return d.get();
  return nullptr;
}

// A definition not in this collection gives false, and nothing is released or freed.
bool TCurveDefinitions::RemoveDefinition(TCurveDefinition* definition) {
  if (IndexOf(definition) < 0) return false;
  // References are released before the object is freed, because otherwise curves would keep a
  // pointer to freed memory.
  if (FpParent) FpParent->ReleaseDefinition(definition);
  return RemoveAndFreeObject(definition);
}

// ---------------------------------------------------------------------------------------------
// Curves

TProject* TCurve::Project() const { return FpParent ? static_cast<TCurves*>(FpParent)->Project() : nullptr; }

// "none" when unset. This is the same word the setters take for clearing, so the text round-trips.
std::string TCurve::DefinitionByName() const { return FDefinition ? FDefinition->Name() : std::string("none"); }
std::string TCurve::InputSignalByName() const { return FInputSignal ? FInputSignal->Name() : std::string("none"); }
std::string TCurve::OutputSignalByName() const { return FOutputSignal ? FOutputSignal->Name() : std::string("none"); }

// The text is trimmed, and "none" in any ASCII case clears. Otherwise the definition is looked up
// in the owning project. Without a project, or with no match, the current definition stays.
void TCurve::SetDefinitionByName(const std::string& name) {
  const std::string t = TrimText(name);
  if (SameTextAscii(t, "none")) {
    FDefinition = nullptr;
  } else if (TProject* p = Project()) {
    if (auto* d = p->Definitions().Find(t)) FDefinition = d;
  }
}

// Shared by the input and output setters. field refers to the member being set.
void TCurve::SetSignalByName(TSignal*& field, const std::string& name) {
  const std::string t = TrimText(name);
  if (SameTextAscii(t, "none")) {
    field = nullptr;
  } else if (TProject* p = Project()) {
    // An unknown name leaves the field untouched.
    if (auto* s = p->Signals().Find(t)) field = s;
  }
}
void TCurve::SetInputSignalByName(const std::string& name) { SetSignalByName(FInputSignal, name); }
void TCurve::SetOutputSignalByName(const std::string& name) { SetSignalByName(FOutputSignal, name); }

// Only one of the "missing" and "disabled" definition warnings can appear. The two signals are
// checked independently.
void TCurve::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  if (!FDefinition)
    errors->AddWarningFmt(names::SLocalize_FileCrDefSourceNotDefined, Index());
  else if (!FDefinition->Enabled())
    errors->AddWarningFmt(names::SLocalize_FileCrDefSourceNotEnabled, Index());
  if (!FInputSignal) errors->AddWarningFmt(names::SLocalize_FileCrInSigSourceNotDefined, Index());
  if (!FOutputSignal) errors->AddWarningFmt(names::SLocalize_FileCrOutSigSourceNotDefined, Index());
}

// ---------------------------------------------------------------------------------------------
// Statistics, rotary encoders, sensors

std::string TStatistic::GetDisplayTextOfType(TStatisticType type) {
  // Indexed by the type's ordinal, so the entries must stay in TStatisticType order.
  static constexpr std::string_view kNames[kStatisticTypeCount] = {
      names::SLocalize_None, names::SLocalize_Statistic_RcvOverrun, names::SLocalize_Statistic_XmtOverrun,
      names::SLocalize_Statistic_AvgCycleTime, names::SLocalize_Statistic_MaxCycleTime,
      names::SLocalize_Statistic_RollCounter0, names::SLocalize_Statistic_RollCounter1,
      names::SLocalize_Statistic_RollCounter2, names::SLocalize_Statistic_RollCounter3,
      names::SLocalize_Statistic_Temperature, names::SLocalize_Statistic_ModuleIdSwtPos,
      names::SLocalize_Statistic_ModuleIdSwtPosAtStart, names::SLocalize_Statistic_UID0,
      names::SLocalize_Statistic_UID1, names::SLocalize_Statistic_UID2, names::SLocalize_Statistic_UID3};
  const auto i = static_cast<size_t>(type);
  // Ordinals of 16 or more give an empty string.
  return i < kStatisticTypeCount ? TLocalizerHelper::GetText(kNames[i]) : std::string();
}

// Only 0 to 15 change the type. Other values keep the current type.
void TStatistic::SetTypeAsOrdinal(int ordinal) {
  if (ordinal >= 0 && ordinal < kStatisticTypeCount) FeType = static_cast<TStatisticType>(ordinal);
}

// Only the presence of the signal is checked.
void TStatistic::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  if (!FSignal) errors->AddWarningFmt(names::SLocalize_FileStSigSourceNotDefined, Name());
}

// The first "Statistic n", counting n from 0, that no existing statistic uses, ignoring ASCII
// case.
TStatistic* TStatistics::AddStatistic() {
  return AddIfPossible([this] {
    const std::string name = SmallestFreeName("Statistic %d", [this](const std::string& n) {
      return std::any_of(begin(), end(), [&n](const auto& s) { return SameTextAscii(s->Name(), n); });
    });
    return std::make_unique<TStatistic>(this, name);
  });
}

// Warns unless min lies strictly below max. Limits 5 and 5 warn, while 0 and 1 (the defaults)
// pass.
void TRotaryEncoder::ValidateConfig(const TBoardType*, TCustomErrorList* errors, TValidateSettings settings) {
  if (!Checks(*this, errors, settings)) return;
  if (!(FnMinLimit < FnMaxLimit)) errors->AddWarningFmt(names::SLocalize_FileRotaryWrongLimit, Index(), FnMinLimit, FnMaxLimit);
}

// Any index outside 0 to 3, including negative ones, returns LED channel B, so the call never
// fails. Callers keep to 0 to kChannelCount - 1.
TScaledSignal& TKoTcSensor::Channel(int index) {
  switch (index) {
    case 0: return FTempChA;
    case 1: return FTempChB;
    case 2: return FRefTemp;
    case 3: return FLedChA;
    default: return FLedChB;
  }
}

}  // namespace kelo::model
