/*
 * Holds one module's whole configuration and checks it. TErrorList turns the collected messages
 * into localized, coloured lines. TProject owns the bus data, signals, symbols and service
 * collections. Init, Clear and Change fill these from a board type, and a depth-counted TReplacing
 * guard tells subscribers once before and once after items are replaced. UsersOf and ReleaseSignal
 * walk the same collections to find, or drop, the references to one signal. ValidateProject runs
 * the project-wide checks (bit rates, signals, symbols with their bit layout), then each item's
 * own check, then the output conflict check, and adds every message to FLastErrors.
 */
#include "Project.Classes.h"

#include <algorithm>
#include <vector>

#include "Bitrates.Classes.h"
#include "Kelo.Localization.Format.h"

namespace kelo::model {

namespace names = localization::names;
using localization::TLocalizerHelper;
using TVS = TValidateSetting;

// ---------------------------------------------------------------------------------------------
// TErrorList

std::string TErrorList::GetFormattedItemOf(int index) const {
  // Item gives null for an index outside the list, which becomes an empty string.
  const TErrorObject* e = Item(index);
  if (!e) return {};
  switch (e->Type_()) {
    case TErrorType::errHint: return TLocalizerHelper::Format(names::SOutput_FormatHint, e->Text());
    case TErrorType::errWarning: return TLocalizerHelper::Format(names::SOutput_FormatWarning, e->Text());
    case TErrorType::errError: return TLocalizerHelper::Format(names::SOutput_FormatError, e->Text());
    default: return e->Text();
  }
}

uint32_t TErrorList::GetColorOf(int index) const {
  const TErrorObject* e = Item(index);
  // An index outside the list gets the same window-text colour as hints and untyped entries.
  if (!e) return kclWindowText;
  if (e->Type_() == TErrorType::errWarning) return kclWarning;
  if (e->Type_() == TErrorType::errError) return kclError;
  return kclWindowText;
}

std::string TErrorList::FormattedCount() const {
  // The three counts are passed in the order hint, warning, error, matching the format's
  // placeholders.
  return TLocalizerHelper::Format(names::SOutput_FormatCount, CountOfHint(), CountOfWarning(), CountOfError());
}

// ---------------------------------------------------------------------------------------------
// TProject

TProject::TProject()
    : FBusData(platform::TCanProtocol::cpCanClassic, TBitrateFdKind::bfkNone),
      FSignals(this),
      FSymbols(this),
      FDigitalInputs(this),
      FDigitalOutputs(this),
      FDigitalFunctions(this),
      FFunctions(this),
      FAnalogInputs(this),
      FAnalogOutputs(this),
      FFrequencyOutputs(this),
      FDefinitions(this),
      FCurves(this),
      FStatistics(this),
      FRotaryEncoders(this),
      FKoTcSensors(this) {}

TProject::~TProject() {
  // The subscribers are dropped before Clear runs, so the TReplacing inside Clear finds nobody to
  // notify during destruction.
  FReplaced.Clear();
  Clear();
}

platform::TSubscription TProject::SubscribeReplaced(TReplacedHandler handler) {
  return FReplaced.Subscribe(std::move(handler));
}

void TProject::NotifyReplaced(bool before) { FReplaced.Notify(*this, before); }

TProject::TReplacing::TReplacing(TProject& project) : FProject(project) {
  // Only the outermost guard notifies. Init takes depth 0 to 1 and sends before=true; its nested
  // Clear goes 1 to 2 and back to 1 silently; Init's end returns to 0 and sends before=false.
  if (FProject.FnReplacing++ == 0) FProject.NotifyReplaced(true);
}

TProject::TReplacing::~TReplacing() {
  // As a destructor, this also runs when the guarded operation leaves by an exception, so the
  // closing notification still happens.
  if (--FProject.FnReplacing == 0) FProject.NotifyReplaced(false);
}

void TProject::Clear() {
  const TReplacing replacing(*this);
  // FnBoardType is deliberately left untouched; only the module ID and the contents are reset.
  FnModuleID = 0;
  FBusData.Clear();
  // Items that refer to others go first.
  FKoTcSensors.Clear();
  FFunctions.Clear();
  FStatistics.Clear();
  FCurves.Clear();
  FDefinitions.Clear();
  FRotaryEncoders.Clear();
  FFrequencyOutputs.Clear();
  FAnalogInputs.Clear();
  FAnalogOutputs.Clear();
  FDigitalOutputs.Clear();
  FDigitalFunctions.Clear();
  FDigitalInputs.Clear();
  FSymbols.Clear();
  FSignals.Clear();
}

void TProject::ResetMaxCounts() {
  // Each limit bounds the Add loops in Init; without this reset, earlier limits would decide how
  // many items are created.
  FDigitalInputs.SetMaxCount(kMaxDigitalInputs);
  FDigitalOutputs.SetMaxCount(kMaxDigitalOutputs);
  FDigitalFunctions.SetMaxCount(kMaxDigitalFunctions);
  FFunctions.SetMaxCount(kMaxFunctions);
  FAnalogInputs.SetMaxCount(kMaxAnalogInputs);
  FAnalogOutputs.SetMaxCount(kMaxAnalogOutputs);
  FFrequencyOutputs.SetMaxCount(kMaxFrequencyOutputs);
  FDefinitions.SetMaxCount(kMaxCurveDefinitions);
  FCurves.SetMaxCount(kMaxCurves);
  FStatistics.SetMaxCount(kMaxStatistics);
  FRotaryEncoders.SetMaxCount(kMaxRotaryEncoders);
  FKoTcSensors.SetMaxCount(kMaxKoTcSensors);
}

void TProject::Init(const TBoardType* board_type, int module_id, const TBusData* bus_data, bool create_objects) {
  // Init holds its own guard around Clear, so subscribers see a single before/after pair for the
  // whole operation.
  const TReplacing replacing(*this);
  Clear();
  FnModuleID = module_id;
  if (board_type) {
    FnBoardType = board_type->Number;
    // Must precede the Add loops, which run until an Add reports failure, relying on the maximum
    // count set here.
    ResetMaxCounts();
    if (create_objects) {
      while (FDigitalInputs.AddInput()) {}
      while (FDigitalOutputs.AddOutput()) {}
      while (FDigitalFunctions.AddFunction()) {}
      while (FFunctions.AddFunction()) {}
      // Analog inputs are created by count rather than until failure, because each needs a type:
      // indexes 0-7 are 12-bit and 8 onward 16-bit.
      for (int i = 0; i < kMaxAnalogInputs; ++i)
        FAnalogInputs.AddInput(i < 8 ? TAnalogInputType::aii12Bit : TAnalogInputType::aii16Bit);
      while (FAnalogOutputs.AddOutput()) {}
      while (FFrequencyOutputs.AddOutput()) {}
      while (FDefinitions.AddDefinition()) {}
      while (FCurves.AddCurve(nullptr)) {}
      while (FStatistics.AddStatistic()) {}
      while (FRotaryEncoders.AddEncoder()) {}
      while (FKoTcSensors.AddSensor()) {}
    }
    // Applied after creation, so the masks also cover the items just added; without create_objects
    // they apply to empty collections.
    ApplyBoardType(*board_type);
  }
  // A null bus_data keeps the defaults Clear set.
  if (bus_data) FBusData = *bus_data;
}

void TProject::Change(const TBoardType* board_type, int module_id, const TBusData* bus_data, bool force_change) {
  // Unlike Init, nothing is cleared and no replacing notification is sent; existing items stay,
  // and only their availability may change.
  FnModuleID = module_id;
  // With board type number 16 already set and force_change false, passing board type 16 leaves the
  // masks as they are.
  if (board_type && (force_change || board_type->Number != FnBoardType)) {
    FnBoardType = board_type->Number;
    ApplyBoardType(*board_type);
  }
  if (bus_data) FBusData = *bus_data;
}

void TProject::ApplyBoardType(const TBoardType& bt) {
  FDigitalInputs.ChangeIOs(bt.DigitalInputs.Mask());
  FDigitalOutputs.ChangeIOs(bt.DigitalOutputs.Mask());
  FDigitalFunctions.ChangeIOs(bt.DigitalFunctions.Mask());
  FFunctions.ChangeIOs(bt.Functions.Mask());
  FAnalogInputs.ChangeIOs(bt.AnalogInputs());
  FAnalogOutputs.ChangeIOs(bt.AnalogOutputs());
  FFrequencyOutputs.ChangeIOs(bt.FrequencyOutputs.Mask());
  FDefinitions.ChangeIOs(bt.CurveDefinitions.Mask());
  FCurves.ChangeIOs(bt.Curves.Mask());
  FStatistics.ChangeIOs(bt.Statistics.Mask());
  FRotaryEncoders.ChangeIOs(bt.RotaryEncoder.Mask());
  FKoTcSensors.ChangeIOs(bt.KoTcSensors.Mask());
}

std::string TProject::BoardTypeText(const TBoardTypes* board_types) const {
  // Null selects the built-in catalogue; a number missing from the catalogue gives the localized
  // "Unknown".
  const TBoardTypes& catalogue = board_types ? *board_types : TBoardTypes::Embedded();
  return catalogue.DisplayNameOf(FnBoardType, TLocalizerHelper::GetText(names::SLocalize_Unknown));
}

std::string TProject::ModuleIDText() const {
  // kModuleIdAny (254) shows as the localized "ANY"; every other ID, including 0, shows as its
  // decimal number.
  return FnModuleID == kModuleIdAny ? TLocalizerHelper::GetText(names::ModuleID_ANY) : std::to_string(FnModuleID);
}

bool TProject::ValidateTargetBitrate(const std::string& connected_bitrate, bool is_fd) const {
  // The symbols decide whether the FD data bit rate takes part in the comparison.
  return FBusData.ValidateTargetBitrate(connected_bitrate, is_fd, FSymbols.AnyFdDefined());
}

std::string TProject::DisplayNameOf(const TActivatableItem* item, bool full) const {
  std::string r;
  if (item) {
    const int i = item->Index();
    // Membership is tested list by list in this order, and the first list that holds the pointer
    // decides the text. Digital items show their index; analog inputs, statistics and functions
    // show their name.
    auto is = [item](const auto& list) { return list.IndexOf(item) >= 0; };
    if (is(FDigitalInputs))
      r = TLocalizerHelper::Format(full ? names::SLocalize_Item_DigitalInputFull : names::SLocalize_Item_DigitalInput, i);
    else if (is(FDigitalOutputs))
      r = TLocalizerHelper::Format(full ? names::SLocalize_Item_DigitalOutputFull : names::SLocalize_Item_Output, i);
    else if (is(FDigitalFunctions))
      r = TLocalizerHelper::Format(full ? names::SLocalize_Item_DigitalFunctionFull : names::SLocalize_Item_Function, i);
    else if (is(FAnalogInputs))
      r = full ? TLocalizerHelper::Format(names::SLocalize_Item_AnalogInputFull, static_cast<const TAnalogInput*>(item)->Name())
               : static_cast<const TAnalogInput*>(item)->Name();
    else if (is(FAnalogOutputs))
      r = TLocalizerHelper::Format(full ? names::SLocalize_Item_AnalogOutputFull : names::SLocalize_Item_Output, i);
    else if (is(FFrequencyOutputs))
      r = TLocalizerHelper::Format(full ? names::SLocalize_Item_FrequencyOutputFull : names::SLocalize_Item_Output, i);
    else if (is(FStatistics))
      r = full ? TLocalizerHelper::Format(names::SLocalize_Item_StatisticFull, static_cast<const TStatistic*>(item)->Name())
               : static_cast<const TStatistic*>(item)->Name();
    else if (is(FCurves))
      r = TLocalizerHelper::Format(names::SLocalize_Item_Curve, i);
    else if (is(FRotaryEncoders))
      r = TLocalizerHelper::Format(full ? names::SLocalize_Item_RotaryEncoderFull : names::SLocalize_Item_Channel, i);
    else if (is(FFunctions))
      r = static_cast<const TFunction*>(item)->Name();
  }
  // Also reached when the item belongs to no list, or when a name-based text comes out empty, for
  // example an analog input with no name.
  if (r.empty()) r = TLocalizerHelper::GetText(full ? names::SLocalize_UnknownItem : names::SLocalize_Unknown);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Users of signals

std::vector<TProject::TUser> TProject::UsersOf(const TSignal* signal) const {
  std::vector<TUser> users;
  // A null signal has no users.
  if (!signal) return users;
  auto add = [&users](std::string text, const TActivatableItem* item, bool writes) {
    // TUser holds a non-const item pointer while the collections are walked through const access,
    // hence the cast.
    users.push_back({std::move(text), const_cast<TActivatableItem*>(item), writes});
  };
  auto n = [](int i) { return std::to_string(i); };
  // A variable of a receive symbol counts as writing the signal and one of a transmit symbol as
  // reading it; the entry's item is the variable itself.
  for (const auto& sym : FSymbols)
    for (const auto& v : sym->Variables())
      if (v->Source() == signal) add("Symbols." + sym->Name() + "." + v->SourceName(), v.get(), !sym->IsTransmit());
  for (const auto& di : FDigitalInputs) {
    // Unavailable items are skipped entirely, so their references are neither listed nor counted
    // as writers.
    if (!di->Available()) continue;
    for (const auto& s : di->FSignals)
      if (s->Source() == signal) add("Digital Inputs.Input " + n(di->Index()), di.get(), di->Enabled());
  }
  for (const auto& d : FDigitalOutputs)
    if (d->Available() && d->FSignal.Source() == signal) add("Digital Outputs.Output " + n(d->Index()), d.get(), false);
  for (const auto& d : FDigitalFunctions)
    if (d->Available() && d->FSignal.Source() == signal)
      add("Digital Functions.Function " + n(d->Index()), d.get(), d->FfSignalActive);
  for (const auto& a : FAnalogInputs) {
    if (!a->Available()) continue;
    for (const auto& s : a->FSignals)
      if (s->Source() == signal) add("Analog Inputs." + a->Name(), a.get(), a->Enabled());
  }
  for (const auto& a : FAnalogOutputs)
    if (a->Available() && a->FSignal.Source() == signal) add("Analog Outputs.Output " + n(a->Index()), a.get(), false);
  for (const auto& f : FFrequencyOutputs) {
    if (!f->Available()) continue;
    // One frequency output can give two entries, one each for frequency and duty cycle.
    if (f->FFrequencyValue.Source() == signal) add("Frequency Outputs.Output " + n(f->Index()) + ".Frequency", f.get(), false);
    if (f->FDutycycleValue.Source() == signal) add("Frequency Outputs.Output " + n(f->Index()) + ".DutyCycle", f.get(), false);
  }
  for (const auto& s : FStatistics)
    if (s->Available() && s->FSignal == signal) add("Statistics." + s->Name(), s.get(), s->Enabled());
  for (const auto& c : FCurves) {
    if (!c->Available()) continue;
    // Computed once per curve, so the Input entry is also marked as writing when the same signal
    // is also the enabled curve's output.
    const bool writes = c->Enabled() && c->FOutputSignal == signal;
    if (c->FInputSignal == signal) add("Curves.Curve " + n(c->Index()) + ".Input", c.get(), writes);
    if (c->FOutputSignal == signal) add("Curves.Curve " + n(c->Index()) + ".Output", c.get(), writes);
  }
  for (const auto& r : FRotaryEncoders)
    if (r->Available() && r->FSignal == signal) add("Rotary Encoder.Channel " + n(r->Index()), r.get(), r->Enabled());
  for (const auto& f : FFunctions) {
    if (!f->Available()) continue;
    // Functions follow the same rule as curves: if the signal is among an enabled function's
    // outputs, every entry for that function is marked as writing. For example, Input 0 and Output
    // 1 both give writes=true.
    const bool outputs = std::find(f->FOutputSignals.begin(), f->FOutputSignals.end(), signal) != f->FOutputSignals.end();
    const bool writes = f->Enabled() && outputs;
    for (size_t k = 0; k < f->FInputSignals.size(); ++k)
      if (f->FInputSignals[k] == signal) add("Functions." + f->Name() + ".Input " + n(static_cast<int>(k)), f.get(), writes);
    for (size_t k = 0; k < f->FOutputSignals.size(); ++k)
      if (f->FOutputSignals[k] == signal) add("Functions." + f->Name() + ".Output " + n(static_cast<int>(k)), f.get(), writes);
  }
  return users;
}

void TProject::ReleaseSignal(const TSignal* signal) {
  // Unlike UsersOf, this clears references in every item, available or not, and also in KoTc
  // sensor channels.
  if (!signal) return;
  // Service items hold raw signal pointers (clear), while variables and channels hold scaled
  // signals whose source pointer is reset (clearScaled).
  auto clear = [signal](TSignal*& s) {
    if (s == signal) s = nullptr;
  };
  auto clearScaled = [signal](TScaledSignal& s) {
    if (s.FSrcSignal == signal) s.FSrcSignal = nullptr;
  };
  for (const auto& sym : FSymbols)
    for (const auto& v : sym->Variables()) clearScaled(*v);
  for (const auto& d : FDigitalInputs)
    for (const auto& s : d->FSignals) clearScaled(*s);
  for (const auto& d : FDigitalOutputs) clearScaled(d->FSignal);
  for (const auto& d : FDigitalFunctions) clearScaled(d->FSignal);
  for (const auto& a : FAnalogInputs)
    for (const auto& s : a->FSignals) clearScaled(*s);
  for (const auto& a : FAnalogOutputs) clearScaled(a->FSignal);
  for (const auto& f : FFrequencyOutputs) {
    clearScaled(f->FFrequencyValue);
    clearScaled(f->FDutycycleValue);
  }
  for (const auto& s : FStatistics) clear(s->FSignal);
  for (const auto& c : FCurves) {
    clear(c->FInputSignal);
    clear(c->FOutputSignal);
  }
  for (const auto& r : FRotaryEncoders) clear(r->FSignal);
  for (const auto& f : FFunctions) {
    for (auto& s : f->FInputSignals) clear(s);
    for (auto& s : f->FOutputSignals) clear(s);
  }
  for (const auto& k : FKoTcSensors)
    for (int i = 0; i < TKoTcSensor::kChannelCount; ++i) clearScaled(k->Channel(i));
}

void TProject::ReleaseDefinition(const TCurveDefinition* definition) {
  // A null definition matches curves that already have none, which then stay null.
  for (const auto& c : FCurves)
    if (c->FDefinition == definition) c->FDefinition = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Validation

bool TProject::Validate(TProjectFormat, const TBoardTypes* board_types) {
  // The format argument is unused. Only errors make the result false; warnings and hints do not.
  ValidateProject(TValidateSettings::All(), board_types);
  return FLastErrors.CountOfError() == 0;
}

void TProject::ValidateProject(TValidateSettings settings, const TBoardTypes* board_types) {
  // Find may give null for a number missing from the catalogue; that null is passed on to every
  // item's ValidateConfig.
  const TBoardType* board_type = (board_types ? *board_types : TBoardTypes::Embedded()).Find(FnBoardType);
  // Without vsResetLastErrors, new messages are added after those already in the list.
  if (settings.Contains(TVS::vsResetLastErrors)) FLastErrors.Reset();
  // Only the project-wide checks depend on vsValidate; the per-item checks below and the output
  // conflict check always run and receive the settings themselves.
  if (settings.Contains(TVS::vsValidate)) {
    ValidateBitrates(FLastErrors);
    ValidateSignals(FLastErrors);
    ValidateSymbols(FLastErrors);
  }
  auto run = [&](auto& list) {
    for (const auto& item : list) item->ValidateConfig(board_type, &FLastErrors, settings);
  };
  run(FDigitalInputs);
  run(FDigitalOutputs);
  run(FAnalogInputs);
  run(FAnalogOutputs);
  run(FFrequencyOutputs);
  run(FDefinitions);
  run(FCurves);
  run(FStatistics);
  run(FDigitalFunctions);
  run(FFunctions);
  run(FRotaryEncoders);
  ValidateOutputConflicts(FLastErrors);
}

void TProject::ValidateBitrates(TCustomErrorList& errors) const {
  // A classic CAN bus with no bit-rate kind is checked against the hardware table by index only.
  if (FBusData.BitrateKind() == TBitrateFdKind::bfkNone && FBusData.CanProtocol() == platform::TCanProtocol::cpCanClassic) {
    // The module refuses a bit-rate index that its table does not have.
    if (!bitrates::THardwareBitrates::Tables().FindClassic(FBusData.FnBitrate))
      errors.AddErrorFmt(names::SLocalize_FileBitrateIndexUnknown, FBusData.FnBitrate);
    return;
  }
  if (FBusData.BitrateKind() == TBitrateFdKind::bfkSet) {
    if (!bitrates::THardwareBitrates::Tables().FindSet(FBusData.FnBitrateSet))
      errors.AddErrorFmt(names::SLocalize_FileBitrateSetUnknown, FBusData.FnBitrateSet);
    return;
  }
  // Kinds other than none, set and custom get no bit-rate checks.
  if (FBusData.BitrateKind() != TBitrateFdKind::bfkCustom) return;
  const std::string unknown = "unknown";
  const auto* nominal = FBusData.CustomNominal();
  // The CAN 2.0 configuration names the module's bit rate by an index of its table only.
  if (FBusData.CanProtocol() == platform::TCanProtocol::cpCanClassic)
    errors.AddErrorFmt(names::SLocalize_FileCustomBitrateClassic, nominal ? nominal->GetAsText(true, unknown) : unknown);
  if (!nominal || !nominal->IsValid())
    errors.AddErrorFmt(names::SLocalize_FileCustomNomBitrateFailed, nominal ? nominal->GetAsText(true, unknown) : unknown);
  // The data-phase bit rate is checked only when the custom setting uses one.
  if (FBusData.CustomUseData()) {
    const auto* data = FBusData.CustomData();
    if (!data || !data->IsValid())
      errors.AddErrorFmt(names::SLocalize_FileCustomDataBitrateFailed, data ? data->GetAsText(true, unknown) : unknown);
  }
}

void TProject::ValidateSignals(TCustomErrorList& errors) const {
  // The warning starts at 101 signals.
  if (FSignals.Count() > 100) errors.AddWarningFmt(names::SLocalize_FileIniMaxSignals, FSignals.Count());
  for (const auto& s : FSignals) {
    const auto users = UsersOf(s.get());
    // An unused signal gets only a hint and skips the writer count.
    if (users.empty()) {
      errors.AddHintFmt(names::SLocalize_FileSigNotUsed, s->Name());
      continue;
    }
    const auto writers = std::count_if(users.begin(), users.end(), [](const TUser& u) { return u.Writes; });
    // Any number of readers is fine. For example, a receive-symbol variable plus an enabled
    // digital input referencing the same signal make two writers and a warning.
    if (writers >= 2) errors.AddWarningFmt(names::SLocalize_FileSigUsedSeveralTimes, s->Name());
  }
}

void TProject::ValidateSymbols(TCustomErrorList& errors) const {
  // Transmit and receive symbols are limited separately; 21 of either kind give a warning.
  if (FSymbols.XmtCount() > 20) errors.AddWarningFmt(names::SLocalize_FileIniMaxXmtSymbols, FSymbols.XmtCount());
  if (FSymbols.RcvCount() > 20) errors.AddWarningFmt(names::SLocalize_FileIniMaxRcvSymbols, FSymbols.RcvCount());
  for (const auto& sym : FSymbols) {
    // An FD-format symbol on a classic CAN bus gets a warning, not an error.
    if (sym->IsFD() && FBusData.CanProtocol() == platform::TCanProtocol::cpCanClassic)
      errors.AddWarningFmt(names::SLocalize_FileSymTypeNotSupported, sym->SymFormatAsText(), sym->Name());
    if (sym->IsTransmit()) {
      // One identifier, one frame: the first earlier transmit symbol with this identifier.
      for (const auto& earlier : FSymbols) {
        // Stopping at the symbol itself reports each clashing pair once, at the later symbol. Both
        // the identifier and the extended flag must match, so standard 0x100 and extended 0x100 do
        // not clash.
        if (earlier == sym) break;
        if (earlier->IsTransmit() && earlier->CanId() == sym->CanId() && earlier->IsExtended() == sym->IsExtended()) {
          errors.AddErrorFmt(names::SLocalize_FileSymSameCanId, earlier->Name(), sym->Name(), sym->CanIdAsHex());
          break;
        }
      }
      const int64_t c = sym->CycleTime(true), h = sym->Inhibit(true);
      // With c = 10 and h = 50 the cycle is shorter than the inhibit time, giving a warning; a
      // zero cycle gives only a hint; a negative cycle gives neither.
      if (c > 0 && h > 0 && c < h)
        errors.AddWarningFmt(names::SLocalize_FileSymCycleTime, sym->Name(), c, h);
      else if (c == 0)
        errors.AddHintFmt(names::SLocalize_FileSymCycleTimeNotDefined, sym->Name());
    }
    if (sym->Variables().Count() > 100)
      errors.AddWarningFmt(names::SLocalize_FileIniMaxVariables, sym->Variables().Count(), sym->Name());
    int missing = 0;
    for (const auto& v : sym->Variables()) {
      if (v->DataType() == TSignalDataType::sdtDouble) {
        // A double must begin on a byte boundary. An Intel start bit must be a multiple of 8, a
        // Motorola one must end in 7 within its byte: Motorola start 15 gives 7 - 7 = 0 (fine),
        // start 8 gives 7 (warning).
        int b = v->BitStart() % 8;
        if (v->MotFrmt()) b = 7 - b;
        if (b != 0) errors.AddWarningFmt(names::SLocalize_FileVarStartByteBound, v->QualifiedName());
      }
      bool lengthFits = true;
      // Data types not listed keep lengthFits true and pass the check.
      switch (v->DataType()) {
        case TSignalDataType::sdtUnsigned:
        case TSignalDataType::sdtSigned: lengthFits = v->BitLen() <= 32; break;
        case TSignalDataType::sdtFloat: lengthFits = v->BitLen() == 32; break;
        case TSignalDataType::sdtDouble: lengthFits = v->BitLen() == 64; break;
      }
      if (!lengthFits) errors.AddWarningFmt(names::SLocalize_FileVarLengthNotFit, v->QualifiedName());
      // A zero factor is reported with the variable's name when it has a source, and with the
      // symbol's name when it has none.
      if (v->Factor() == 0) {
        if (v->Source())
          errors.AddWarningFmt(names::SLocalize_FileScaleNotDefined, v->QualifiedName(), v->FactorAsString());
        else
          errors.AddWarningFmt(names::SLocalize_FileNoneVarScaleNotDefined, sym->Name(), v->FactorAsString());
      }
      // Variables without a source are counted and reported in one warning per symbol, not one per
      // variable.
      if (!v->Source()) ++missing;
    }
    if (missing > 0) errors.AddWarningFmt(names::SLocalize_FileVarsSourceNotDefined, missing, sym->Name());
    ValidateLayout(*sym, errors);
  }
}

namespace {

// The bits of the message a variable occupies, as bit indexes byte * 8 + bit (bit 0 the least
// significant): Intel counts up from its start bit across the bytes, Motorola counts down from its
// start bit within a byte and goes on with bit 7 of the next byte. False when a bit lies outside
// the message.
bool OccupiedBits(const TVariable& v, int message_bits, std::vector<bool>& bits) {
  // The vector is resized and cleared on every call, so it always has message_bits entries, even
  // when false is returned.
  bits.assign(static_cast<size_t>(message_bits), false);
  const int first = v.BitStartAsSequence();
  // With an 8-byte message (64 bits), a sequence start of 60 and length 8 ends at 68 and is
  // rejected.
  if (first < 0 || v.BitLen() < 1 || first + v.BitLen() > message_bits) return false;
  for (int k = first; k < first + v.BitLen(); ++k) {
    // In Motorola order, the sequence runs from each byte's top bit downward. A sequence start of
    // 4 and length 6 covers k = 4..9, giving bits 3, 2, 1, 0, 15 and 14.
    const int bit = v.MotFrmt() ? (k / 8) * 8 + (7 - k % 8) : k;
    bits[static_cast<size_t>(bit)] = true;
  }
  return true;
}

}  // namespace

void TProject::ValidateLayout(const TSymbol& sym, TCustomErrorList& errors) const {
  // DataLength is in bytes: 8 bytes give 64 bits.
  const int messageBits = sym.DataLength() * 8;
  std::vector<std::vector<bool>> placed;  // the variables that fit, with the bits they occupy
  std::vector<const TVariable*> owners;
  for (const auto& v : sym.Variables()) {
    std::vector<bool> bits;
    // A variable outside the message is reported and never placed, so it is left out of the
    // overlap checks.
    if (!OccupiedBits(*v, messageBits, bits)) {
      errors.AddErrorFmt(names::SLocalize_FileVarNotInSymbol, v->QualifiedName(), sym.DataLength());
      continue;
    }
    // One message per variable: the first earlier one it shares a bit with.
    for (size_t i = 0; i < placed.size(); ++i) {
      bool shared = false;
      // The bit vectors are compared one index at a time; every vector has messageBits entries, so
      // the indexes line up.
      for (size_t k = 0; k < bits.size() && !shared; ++k) shared = bits[k] && placed[i][k];
      if (shared) {
        errors.AddErrorFmt(names::SLocalize_FileVarsOverlap, owners[i]->QualifiedName(), v->QualifiedName());
        break;
      }
    }
    // A variable is placed even when it overlaps. A third variable sharing bits with both earlier
    // ones is reported only against the first of them.
    placed.push_back(std::move(bits));
    owners.push_back(v.get());
  }
}

void TProject::ValidateOutputConflicts(TCustomErrorList& errors) const {
  // With either collection empty there is nothing to pair.
  if (FDigitalFunctions.Count() == 0 || FDigitalOutputs.Count() == 0) return;
  for (int i = 0; i < FDigitalFunctions.Count(); ++i) {
    // Function i is paired with the output of the same index; Items may give null when there are
    // fewer outputs than functions, which the check below covers.
    const TDigitalOutput* out = FDigitalOutputs.Items(i);
    if (FDigitalFunctions.Items(i)->FfOutputActive && out && out->Available() && out->Enabled())
      errors.AddWarningFmt(names::SLocalize_FileDoUsedByDigitalFunction, i, i);
  }
}

}  // namespace kelo::model
