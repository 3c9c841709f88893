/*
 * Holds two projects, classic and CAN FD, with a measurement unit each, the LED settings of the
 * selected project and the protocol choice, and reads and writes them as one XML file. Work that
 * replaces project content runs inside a TChange; nested changes count down FnChanging, and only
 * the outermost one notifies subscribers, while replacement events outside a change rebuild the
 * LEDs at once. Loading checks the SHA-256 in the checksum element against the document
 * re-serialized with a placeholder, reads both protocol parts, copies the file's own part onto the
 * other, then reads the LEDs and optional module settings. Saving builds the same layout, fills in
 * the digest last and writes the text in one step.
 */
#include "Config.Classes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "Bitrates.Classes.h"
#include "Config.Text.h"
#include "ConfigResource.h"
#include "Digest.h"
#include "Files.h"
#include "Kelo.XML.Helpers.h"
#include "NumberText.h"
#include "Value.Data.Helper.h"

namespace kelo::model {

namespace names = localization::names;
using localization::TLocalizerHelper;
using TCEC = TConfigErrorCode;

namespace {

constexpr const char* kRoot = "KalvoConfig";
constexpr int kFormatVersion = 1;
constexpr const char* kChecksumElement = "Checkum";  // spelled so in every file
constexpr const char* kChecksumType = "SHA256";
constexpr const char* kCan20 = "CAN20";
constexpr const char* kCanFd = "CANFD";
constexpr const char* kMeasurementUnit = "MeasurementUnit";
constexpr const char* kLedSettings = "LedSettings";
constexpr const char* kModuleSettings = "ModuleSettings";
constexpr const char* kCanSymbolElements[] = {"SymbolCh12", "SymbolCh34", "SymbolChRef"};
constexpr const char* kFdSymbolElement = "Symbol";

// Any protocol other than CAN FD is written as the classic word.
std::string ProtocolWord(TCanProtocol p) { return p == TCanProtocol::cpCanFD ? kCanFd : kCan20; }
TCanProtocol Other(TCanProtocol p) { return p == TCanProtocol::cpCanFD ? TCanProtocol::cpCanClassic : TCanProtocol::cpCanFD; }

// Swaps a frame format for its FD or non-FD counterpart with the same identifier length, for
// example sfExtended and sfExtendedFD.
TSymbolFormat Counterpart(TSymbolFormat f) {
  switch (f) {
    case TSymbolFormat::sfStandard: return TSymbolFormat::sfStandardFD;
    case TSymbolFormat::sfExtended: return TSymbolFormat::sfExtendedFD;
    case TSymbolFormat::sfStandardFD: return TSymbolFormat::sfStandard;
    case TSymbolFormat::sfExtendedFD: return TSymbolFormat::sfExtended;
  }
  // Reached only for a value outside the four enumerators, which is then kept.
  return f;
}

// 1899-12-30 00:00:00, day 0 of the day-count dates that the file format stores.
std::chrono::system_clock::time_point ZeroDate() {
  using namespace std::chrono;
  return time_point_cast<system_clock::duration>(sys_days{year{1899} / December / 30});
}

// The SHA-256 of the document as it is saved, with the placeholder in Checkum; empty when the
// document cannot be serialized. The text of Checkum is put back.
std::string DocumentChecksum(TkeloXMLFile& doc) {
  doc.BackToRoot();
  if (!doc.FindNode(kChecksumElement)) return {};
  const std::string stored = doc.ReadStringValue("");
  // The stored digest is swapped for the placeholder so the hash never covers itself; load and
  // save hash the same text, so the two results can be compared.
  doc.WriteStringValue(TConfiguration::kChecksumPlaceholder);
  std::string text;
  const bool saved = doc.SaveToStream(text);
  doc.WriteStringValue(stored);
  doc.BackToRoot();
  return saved ? platform::Sha256Hex(text) : std::string();
}

}  // namespace

std::string FormatXmlDateTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Time is cut to milliseconds and split at midnight; for example 45296789 ms into a day gives
  // 12:34:56.789.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ms - day};
  char buf[64];
  // The Z marks UTC, which system_clock counts; a four-digit year gives the fixed 24 characters,
  // well within the buffer.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int>(hms.subseconds().count()));
  return buf;
}

std::span<const unsigned char> DefaultConfigResource(TCanProtocol protocol) {
  // The embedded default file of the protocol; InitConfigurations skips a protocol whose resource
  // is empty.
  return protocol == TCanProtocol::cpCanFD ? ConfigResource_CONFIG_DEFAULT_FD() : ConfigResource_CONFIG_DEFAULT();
}

// A failure that ends an open or a save with its code and detail.
struct TConfiguration::TOpenFailure {
  TConfigErrorCode Code;
  std::string Text;
};

// The save date starts at day 0 of the file's day count.
TConfiguration::TConfiguration() : FdtSaveDate(ZeroDate()) {
  FCanProject.BusData().SetCanProtocol(TCanProtocol::cpCanClassic);
  FCanFdProject.BusData().SetCanProtocol(TCanProtocol::cpCanFD);
  // Both projects report to one handler, which ignores the project that is not selected.
  const auto handler = [this](TProject& project, bool before) { OnProjectReplaced(project, before); };
  FCanReplaced = FCanProject.SubscribeReplaced(handler);
  FCanFdReplaced = FCanFdProject.SubscribeReplaced(handler);
}

TConfiguration::~TConfiguration() {
  // Subscriptions are dropped first, so no replacement event reaches this object while its members
  // are destroyed.
  FCanReplaced.Reset();
  FCanFdReplaced.Reset();
  FProjectReplaced.Clear();
  FLeds.Clear();
}

platform::TSubscription TConfiguration::SubscribeProjectReplaced(TProjectReplacedHandler handler) {
  return FProjectReplaced.Subscribe(std::move(handler));
}

void TConfiguration::NotifyProjectReplaced() { FProjectReplaced.Notify(*this); }

TConfiguration::TChange::~TChange() {
  // Only the outermost change notifies; nested TChange objects just lower the count.
  if (--FHolder.FnChanging == 0) FHolder.NotifyProjectReplaced();
}

void TConfiguration::OnProjectReplaced(TProject& project, bool before) {
  if (&project != &Project()) return;  // the LED settings view the selected project only
  if (before) {
    FLeds.Clear();  // they point into the items about to be freed
    return;
  }
  if (FnChanging > 0) return;  // the holder's own change rebuilds and tells at its end
  // Outside a change, the LEDs are rebuilt from the new project's curve definitions before
  // subscribers hear of it.
  RebuildLeds();
  NotifyProjectReplaced();
}

void TConfiguration::Clear() {
  // The change defers the single notice to the end of Clear, after the LEDs are rebuilt.
  const TChange change(*this);
  // The LEDs are cleared before the projects because they point into the projects' items.
  FLeds.Clear();
  FCanProject.Clear();
  FCanFdProject.Clear();
  RebuildLeds();
}

void TConfiguration::RebuildLeds() { FLeds.AssignFrom(Project().Definitions(), MeasureUnitText()); }

void TConfiguration::InitConfigurations(const TBoardTypes& board_types) {
  const TChange change(*this);
  // The LED settings point into the curve definitions that are about to be replaced.
  FLeds.Clear();
  for (const auto protocol : {TCanProtocol::cpCanClassic, TCanProtocol::cpCanFD}) {
    const auto bytes = DefaultConfigResource(protocol);
    if (bytes.empty()) continue;
    // Each project loads its own protocol's default file.
    ProjectOf(protocol).LoadFromConfigStream({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &board_types, true);
  }
  // Both units are set together; RebuildLeds then hands the LEDs the selected unit's text.
  FMeasureUnit = FMeasureUnitFd = TMeasureUnitType::mutCelsius;
  RebuildLeds();
}

void TConfiguration::ResetToDefault(const TBoardTypes& board_types) {
  const TChange change(*this);
  // Protocol and error codes are reset before the defaults load; the nested TChange in
  // InitConfigurations leaves the one notice to this change.
  FSelProtocol = FFileProtocol = TCanProtocol::cpCanClassic;
  FLastOpenError = FLastSaveError = TCEC::cecNone;
  InitConfigurations(board_types);
}

void TConfiguration::SetSelectedProtocol(TCanProtocol value) {
  if (value == FSelProtocol) return;
  const TChange change(*this);
  // Project() still names the old project here, so curve points, units, frame settings and
  // variable formats flow from the old project into the new one; FSelProtocol changes only after
  // both copies.
  CopyCurvePoints(Project(), ProjectOf(value));
  SynchronizeFrom(FSelProtocol);
  FSelProtocol = value;
  RebuildLeds();
}

void TConfiguration::SetMeasureUnit(TMeasureUnitType value) {
  // The old unit is captured before the assignment because ReArrangeRanges converts the LED limits
  // from it.
  const TMeasureUnitType old = MeasureUnit();
  (IsFD() ? FMeasureUnitFd : FMeasureUnit) = value;
  FLeds.AssignUnit(MeasureUnitText());
  // The LED limits follow the unit (the error point keeps its value); the sensors measure in it.
  FLeds.ReArrangeRanges(old, value);
  ApplyMeasureUnit();
}

void TConfiguration::ApplyMeasureUnit() {
  double factor = 1, offset = 0;
  // The scaling comes from the newly set unit and reaches the selected project only.
  TMeasurement::GetScaling(MeasureUnit(), factor, offset);
  AssignScaling(factor, offset, MeasureUnitText());
}

namespace {

// Channels A, B and reference of every temperature sensor of the project get factor and offset,
// and their source signals the unit text; with `keep_no_text`, a signal without a unit text keeps
// none.
void ScaleSensors(TProject& project, double factor, double offset, const std::string& text, bool keep_no_text) {
  for (const auto& sensor : project.KoTcSensors())
    for (TScaledSignal* s : {&sensor->TempChanneA(), &sensor->TempChanneB(), &sensor->RefTemp()}) {
      s->SetFactor(factor);
      s->SetOffset(offset);
      // With keep_no_text, only a signal whose unit text is empty keeps it empty; a signal with
      // any text always takes the new one.
      if (TSignal* signal = s->Source(); signal && !(keep_no_text && signal->Unit_().empty())) signal->SetUnit(text);
    }
}

}  // namespace

std::vector<std::string> TConfiguration::TemperatureRangeWarnings() const {
  std::vector<std::string> out;
  // Project() is non-const; the cast only reaches it, and the project is only read from here on.
  const TProject& project = const_cast<TConfiguration*>(this)->Project();
  const TMeasureUnitType unit = MeasureUnit();
  const double least = TMeasurement::GetMinTemperature(unit), most = TMeasurement::GetMaxTemperature(unit);
  const std::string unit_text = TMeasurement::DisplayText(unit);
  // The source signals of every sensor channel; a transmitted variable is checked only when its
  // source is among them.
  std::vector<const TSignal*> temperatures;
  for (const auto& sensor : project.KoTcSensors())
    for (const TScaledSignal* s : {&sensor->TempChanneA(), &sensor->TempChanneB(), &sensor->RefTemp()})
      if (s->Source()) temperatures.push_back(s->Source());
  const TSymbols& symbols = project.Symbols();
  for (int i = 0; i < symbols.XmtCount(); ++i) {
    const TSymbol* message = const_cast<TSymbols&>(symbols).GetXmtSymbol(i);
    for (const auto& v : message->Variables()) {
      if (std::find(temperatures.begin(), temperatures.end(), v->Source()) == temperatures.end()) continue;
      double low = 0, high = 0;
      // Variables whose coded range cannot be computed are skipped.
      if (!TValueDataHelper::CodedRange(*v, &low, &high)) continue;
      // A thousandth of a degree of room for the rounding of the unit's conversion.
      if (low <= least + 1e-3 && high >= most - 1e-3) continue;
      // A range that falls short of the unit's limits by more than the margin is reported, naming
      // the variable, its coded range and the unit's full range; a low end 0.0005 above the least
      // limit passes, while 0.01 above it is reported.
      out.push_back(TLocalizerHelper::Format(names::Config_TemperatureRangeTooSmallFrmt, v->QualifiedName(),
                                             TValueDataHelper::RangeText(*v, unit_text),
                                             platform::FloatToLocaleText(least) + " ... " +
                                                 platform::FloatToLocaleText(most) + " " + unit_text));
    }
  }
  return out;
}

void TConfiguration::AssignScaling(double scale, double offset, const std::string& measure_unit) {
  // With false, every sensor signal takes the unit text, even one that had none.
  ScaleSensors(Project(), scale, offset, measure_unit, false);
}

void TConfiguration::ApplyUnitScaling(TCanProtocol protocol) {
  const TMeasureUnitType unit = MeasureUnitOf(protocol);
  double factor = 1, offset = 0;
  // A unit without a known scaling leaves the project's sensors untouched.
  if (!TMeasurement::GetScaling(unit, factor, offset)) return;
  // Celsius is the defaults' unit, whose signals carry no unit text: such a signal keeps none.
  ScaleSensors(ProjectOf(protocol), factor, offset, TMeasurement::DisplayText(unit),
               unit == TMeasureUnitType::mutCelsius);
}

void TConfiguration::CopyCurvePoints(const TProject& source, TProject& target) {
  // Copying goes by position, so it happens only when both projects have as many definitions, and
  // for each definition only when the point counts agree.
  if (source.Definitions().Count() != target.Definitions().Count()) return;
  for (int d = 0; d < source.Definitions().Count(); ++d) {
    const TCurveDefinition* from = source.Definitions().Items(d);
    TCurveDefinition* to = target.Definitions().Items(d);
    if (from->CurvePoints() != to->CurvePoints()) continue;
    for (int k = 0; k < from->CurvePoints(); ++k) {
      to->GetDefPoint(k)->SetX(from->GetDefPoint(k)->X());
      to->GetDefPoint(k)->SetY(from->GetDefPoint(k)->Y());
    }
  }
}

void TConfiguration::SynchronizeFrom(TCanProtocol source_protocol) {
  TProject& source = ProjectOf(source_protocol);
  TProject& target = ProjectOf(Other(source_protocol));
  (source_protocol == TCanProtocol::cpCanFD ? FMeasureUnit : FMeasureUnitFd) = MeasureUnitOf(source_protocol);
  ApplyUnitScaling(Other(source_protocol));
  for (int i = 0; i < source.Symbols().XmtCount(); ++i) {
    const TSymbol* from = source.Symbols().GetXmtSymbol(i);
    // Only the first transmit symbol's format, CAN ID and cycle time are copied; when its FD flag
    // differs, its format is swapped to the counterpart first, so the identifier length stays.
    if (i == 0 && target.Symbols().XmtCount() > 0) {
      TSymbol* first = target.Symbols().GetXmtSymbol(0);
      if (first->IsFD() != from->IsFD()) first->SetSymFormat(Counterpart(from->SymFormat()));
      first->SetCanId(from->CanId());
      first->SetCycleTime(from->CycleTime());
    }
    for (const auto& v : from->Variables()) {
      TVariable* match = nullptr;
      // Variables are matched by source name, ignoring ASCII case, across all transmit symbols of
      // the target; the first match wins, and unmatched variables are skipped.
      for (const auto& sym : target.Symbols()) {
        if (!sym->IsTransmit()) continue;
        for (const auto& t : sym->Variables())
          if (SameTextAscii(t->SourceName(), v->SourceName())) {
            match = t.get();
            break;
          }
        if (match) break;
      }
      if (!match) continue;
      match->SetDataType(v->DataType());
      match->SetDataFormatAsString(v->DataFormatAsString());
      match->SetFactor(v->Factor());
      match->SetOffset(v->Offset());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Opening the own file

namespace {

// A word of the file compared as the reader compares it: case and blanks ignored.
std::string PlainWord(const std::string& text) {
  // Blanks and tabs are removed and only A to Z are lowered, so "Ab c" becomes "abc".
  std::string r;
  for (const char c : text)
    if (c != ' ' && c != '\t') r += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return r;
}

}  // namespace

void TConfiguration::LoadWarning(const std::string& where, const std::string& attribute, const std::string& value,
                                 const std::string& kept) {
  // Each warning is one line of text, for example "CAN20/SymbolCh12: DLC '20' cannot be used; the
  // default value 8 stays".
  FLoadWarnings.push_back(where + ": " + attribute + " '" + value + "' cannot be used; the default value " + kept +
                          " stays");
}

void TConfiguration::ReadSymbolElement(TkeloXMLFile& doc, const std::string& element, TSymbol* sym, TConfigErrorCode raised) {
  // A missing symbol or element stops the load; the found element stays current for the attribute
  // reads that follow.
  if (!sym) throw TOpenFailure{TCEC::cecObjectNotAssigned, element};
  if (!doc.FindNode(element)) throw TOpenFailure{TCEC::cecLoadMissingElement, element};
  // The place named in warnings follows the error code, either the FD part or the classic part.
  const std::string where = std::string(raised == TCEC::cecLoadCanFdSymbols ? kCanFd : kCan20) + "/" + element;
  try {
    if (doc.AttributeExists("CanID")) {
      const std::string text = doc.ReadStringAttribute("CanID", "");
      const auto v = platform::ReadNumber(TrimText(text));
      // The ID is set only within 0 to kMaxExtendedId; the check below catches both a rejected
      // value and a setter that keeps something else.
      if (v && *v >= 0 && *v <= kMaxExtendedId) sym->SetCanId(static_cast<int64_t>(*v));
      if (!v || *v < 0 || *v > kMaxExtendedId || sym->CanId() != static_cast<int64_t>(*v))
        LoadWarning(where, "CanID", text, sym->CanIdAsHex());
    }
    if (doc.AttributeExists("Type")) {
      const std::string text = doc.ReadStringAttribute("Type", "");
      sym->SetSymFormatAsString(text);
      // The type counts as accepted when the setter's text matches, ignoring case and blanks;
      // otherwise the warning shows what the symbol kept.
      if (PlainWord(text) != PlainWord(sym->SymFormatAsString())) LoadWarning(where, "Type", text, sym->SymFormatAsString());
    }
    if (doc.AttributeExists("DLC")) {
      const int64_t dlc = doc.ReadIntegerAttribute("DLC", -1);
      // A DLC outside 0 to 15, or one the symbol does not keep, gives a warning carrying the kept
      // DLC.
      if (dlc >= 0 && dlc <= 15) sym->SetDLC(static_cast<int>(dlc));
      if (dlc < 0 || dlc > 15 || sym->DLC() != dlc)
        LoadWarning(where, "DLC", doc.ReadStringAttribute("DLC", ""), std::to_string(sym->DLC()));
    }
    if (doc.AttributeExists("CycleTime")) {
      const int64_t cycle = doc.ReadIntegerAttribute("CycleTime", INT64_MIN);
      // INT64_MIN serves as the fallback and is never applied; any value the symbol does not end
      // up with gives a warning.
      if (cycle != INT64_MIN) sym->SetCycleTime(cycle);
      if (sym->CycleTime() != cycle)
        LoadWarning(where, "CycleTime", doc.ReadStringAttribute("CycleTime", ""), std::to_string(sym->CycleTime()));
    }
    // BRS is read only for an FD symbol; any value other than 1 clears it.
    if (sym->IsFD() && doc.AttributeExists("BRS")) sym->SetBRS(doc.ReadIntegerAttribute("BRS", 0) == 1);
  } catch (const std::exception& e) {
    // Exceptions from the attribute reads become the part's load error, carrying their text.
    throw TOpenFailure{raised, e.what()};
  }
  for (const auto& v : sym->Variables()) {
    const std::string name = "Variable_" + v->SourceName();
    // Each variable needs a child element named after its source name; the children are found in
    // the symbol's variable order, and the cursor climbs back after each one.
    if (!doc.FindNode(name)) throw TOpenFailure{TCEC::cecLoadMissingElement, name};
    try {
      const std::string place = where + "/" + name;
      if (doc.AttributeExists("DataType")) {
        const std::string text = doc.ReadStringAttribute("DataType", "");
        v->SetDataTypeAsString(text);
        if (PlainWord(text) != PlainWord(v->DataTypeAsString())) LoadWarning(place, "DataType", text, v->DataTypeAsString());
      }
      // A missing DataFormat keeps the variable's current format text.
      v->SetDataFormatAsString(doc.ReadStringAttribute("DataFormat", v->DataFormatAsString()));
      for (const char* attribute : {"Scale", "Offset"}) {
        if (!doc.AttributeExists(attribute)) continue;
        const std::string text = doc.ReadStringAttribute(attribute, "");
        const bool scale = std::string(attribute) == "Scale";
        // Unreadable text still goes to the setter after the warning, so the setter decides what
        // stays.
        if (!platform::ReadNumber(TrimText(text)))
          LoadWarning(place, attribute, text, scale ? v->FactorAsString() : v->OffsetAsString());
        if (scale)
          v->SetFactorAsString(text);
        else
          v->SetOffsetAsString(text);
      }
    } catch (const std::exception& e) {
      throw TOpenFailure{TCEC::cecLoadVariables, e.what()};
    }
    doc.BackToParent();
  }
  doc.BackToParent();
}

void TConfiguration::ReadLedSettings(TkeloXMLFile& doc) {
  doc.BackToRoot();
  // LED elements are matched to FLeds by position, not by name, so FLeds must already be built for
  // the loaded project.
  if (!doc.FindNode(kLedSettings)) throw TOpenFailure{TCEC::cecLoadMissingElement, kLedSettings};
  if (!doc.FindFirstChild()) throw TOpenFailure{TCEC::cecLoadMissingChildrean, kLedSettings};
  for (int i = 0; i < FLeds.Count(); ++i) {
    if (i > 0 && !doc.FindNextChild()) throw TOpenFailure{TCEC::cecLoadMissingSomeChild, kLedSettings};
    TLedItems* led = FLeds.Items(i);
    const std::string ledName = doc.CurrentName();
    // Anything other than "1" after trimming disables the LED; a missing attribute counts as
    // enabled.
    const bool enabled = TrimText(doc.ReadStringAttribute("Enabled", "1")) == "1";
    for (int j = 0; j < led->Count(); ++j) {
      // Each LED needs at least as many children as it has items; extra children are not read.
      if (!(j == 0 ? doc.FindFirstChild() : doc.FindNextChild())) throw TOpenFailure{TCEC::cecLoadMissingSomeChild, ledName};
      TLedItem* item = led->Items(j);
      const std::string place = std::string(kLedSettings) + "/" + ledName + "/Value " + std::to_string(j);
      for (const char* attribute : {"From", "To"}) {
        if (!doc.AttributeExists(attribute)) continue;
        const std::string text = doc.ReadStringAttribute(attribute, "");
        const bool from = std::string(attribute) == "From";
        if (!platform::ReadNumber(TrimText(text)))
          LoadWarning(place, attribute, text, from ? item->TemperatureFromString() : item->TemperatureToString());
        if (from)
          item->SetTempFromAsString(text);
        else
          item->SetTempToAsString(text);
      }
      // When the reader falls back to its default, the two reads with different defaults disagree
      // and the value is reported; a mode outside 0 to 7 is reported too.
      const int64_t mode = doc.ReadIntegerAttribute("Mode", item->ModeAsInteger());
      if (doc.AttributeExists("Mode") && (mode < 0 || mode > 7 || doc.ReadIntegerAttribute("Mode", -1) != mode))
        LoadWarning(place, "Mode", doc.ReadStringAttribute("Mode", ""), std::to_string(item->ModeAsInteger()));
      // The mode is remembered; a disabled range carries 0 in its points, as the LED page leaves it.
      item->SetEnabled(true);
      if (mode >= 0 && mode <= 7) item->SetModeAsInteger(static_cast<int>(mode));
      item->SetEnabled(enabled);
    }
    // An LED with no items never stepped into a child, so only an LED with items climbs back.
    if (led->Count() > 0) doc.BackToParent();
  }
}

// The module settings: an optional element written only for a configuration that carries them
// (made or changed on the command line, or read from a file that had them), so that files of the
// wizard stay as they were. Readers that do not know it pass it by; the checksum covers it.
void TConfiguration::ReadModuleSettings(TkeloXMLFile& doc) {
  doc.BackToRoot();
  // Whether the element exists is remembered; WriteModuleSettings writes the element again only
  // then.
  FfModuleSettings = doc.FindNode(kModuleSettings);
  if (!FfModuleSettings) return;
  // A value outside its range is reported as a load warning and the default stays: a module
  // refuses a bit-rate index its table does not have, and a negative module ID is no module's.
  const std::string where = kModuleSettings;
  if (doc.AttributeExists("ModuleID")) {
    const int64_t id = doc.ReadIntegerAttribute("ModuleID", -1);
    // The second read with another default tells a real value from a fallback; both projects take
    // the same ID.
    if (id >= 0 && id <= 255 && doc.ReadIntegerAttribute("ModuleID", -2) == id) {
      FCanProject.SetModuleID(static_cast<int>(id));
      FCanFdProject.SetModuleID(static_cast<int>(id));
    } else {
      LoadWarning(where, "ModuleID", doc.ReadStringAttribute("ModuleID", ""), std::to_string(FCanProject.ModuleID()));
    }
  }
  const auto& tables = bitrates::THardwareBitrates::Tables();
  TBusData& classic = FCanProject.BusData();
  if (doc.AttributeExists("Bitrate")) {
    const int64_t index = doc.ReadIntegerAttribute("Bitrate", -1);
    // The classic index must be below 256 and present in the hardware classic table; an index the
    // table lacks keeps the current FnBitrate and adds a warning.
    if (index >= 0 && index < 256 && tables.FindClassic(static_cast<int>(index)))
      classic.FnBitrate = static_cast<int>(index);
    else
      LoadWarning(where, "Bitrate", doc.ReadStringAttribute("Bitrate", ""), std::to_string(classic.FnBitrate));
  }
  TBusData& fd = FCanFdProject.BusData();
  // An unknown kind word leaves the kind unchanged, with no warning.
  if (doc.AttributeExists("FdBitrateKind")) fd.SetBitrateKindAsString(doc.ReadStringAttribute("FdBitrateKind", ""));
  if (doc.AttributeExists("FdBitrateSet")) {
    const int64_t index = doc.ReadIntegerAttribute("FdBitrateSet", -1);
    // The FD set index must be below 1000 and present in the set table.
    if (index >= 0 && index < 1000 && tables.FindSet(static_cast<int>(index)))
      fd.FnBitrateSet = static_cast<int>(index);
    else
      LoadWarning(where, "FdBitrateSet", doc.ReadStringAttribute("FdBitrateSet", ""), std::to_string(fd.FnBitrateSet));
  }
  // The custom timing texts go straight to the custom set's text parser, with no warning.
  if (doc.AttributeExists("FdCustomNominal")) fd.SetCustomNominalAsString(doc.ReadStringAttribute("FdCustomNominal", ""));
  if (doc.AttributeExists("FdCustomData")) fd.SetCustomDataAsString(doc.ReadStringAttribute("FdCustomData", ""));
}

void TConfiguration::WriteModuleSettings(TkeloXMLFile& doc) {
  // Nothing is written unless FfModuleSettings is set.
  if (!FfModuleSettings) return;
  doc.BackToRoot();
  if (!doc.AddNode(kModuleSettings)) throw TOpenFailure{TCEC::cecSaveAddElement, kModuleSettings};
  // The ModuleID comes from the selected project; loading sets the same value in both projects.
  doc.WriteIntegerAttribute("ModuleID", Project().ModuleID());
  doc.WriteIntegerAttribute("Bitrate", FCanProject.BusData().FnBitrate);
  const TBusData& fd = FCanFdProject.BusData();
  doc.WriteStringAttribute("FdBitrateKind", fd.BitrateKindAsString());
  doc.WriteIntegerAttribute("FdBitrateSet", fd.FnBitrateSet);
  // A missing custom timing is written as "none".
  doc.WriteStringAttribute("FdCustomNominal", fd.CustomNominalAsString());
  doc.WriteStringAttribute("FdCustomData", fd.CustomDataAsString());
  doc.BackToParent();
}

TConfigResult TConfiguration::LoadFromFile(const std::string& file_name, bool can_read_protocol) {
  // One change covers the whole load, so subscribers hear once after it, on success or failure.
  const TChange change(*this);
  FLastOpenError = TCEC::cecNone;
  FLastOpenText.clear();
  FLoadWarnings.clear();
  // The module settings stay off until this file shows their element.
  FfModuleSettings = false;
  if (!platform::FileExists(file_name)) {
    FLastOpenError = TCEC::cecFileNotFound;
    FLastOpenText = file_name;
    return {FLastOpenError, GetLastOpenErrorText()};
  }
  try {
    TkeloXMLFile doc(file_name, kFormatVersion, kRoot);
    if (!doc.Loaded()) throw TOpenFailure{TCEC::cecFileNotLoaded, doc.ErrorText()};

    // The checksum decides only the warning; the file is read in any case.
    FLastOpenError = TCEC::cecLoadHash;
    doc.BackToRoot();
    if (!doc.FindNode(kChecksumElement)) {
      FLastOpenText = TLocalizerHelper::GetText(names::SLocalize_FileDataChecksumMissing);
    } else if (!SameTextAscii(doc.ReadStringAttribute("Type", ""), kChecksumType)) {
      FLastOpenText = TLocalizerHelper::GetText(names::SLocalize_FileDataCheckTypeUnknown);
    } else {
      const std::string stored = doc.ReadStringValue("");
      if (!ContainsDigest(stored)) {
        FLastOpenText = TLocalizerHelper::GetText(names::SLocalize_FileDataChecksumFailed);
      } else {
        // The digest is recomputed over this document with the placeholder, just as the saver
        // computed it before filling it in.
        const std::string computed = DocumentChecksum(doc);
        if (!ContainsDigest(computed))
          FLastOpenText = TLocalizerHelper::GetText(names::SLocalize_FileDataChecksumCalcFailed);
        else if (computed != stored)
          FLastOpenText = TLocalizerHelper::GetText(names::SLocalize_FileDataInconsistent);
        else
          FLastOpenError = TCEC::cecNone;
      }
    }
    doc.BackToRoot();

    // A missing ProtocolSettings defaults to the selected protocol's word; anything other than
    // CANFD, after trimming and ignoring ASCII case, means classic.
    const std::string protocol = doc.ReadStringValue("ProtocolSettings", ProtocolWord(FSelProtocol));
    FFileProtocol = SameTextAscii(TrimText(protocol), kCanFd) ? TCanProtocol::cpCanFD : TCanProtocol::cpCanClassic;
    // Switching first carries the current settings across, and the file's values then overwrite
    // both parts.
    if (can_read_protocol) SetSelectedProtocol(FFileProtocol);

    for (const auto protocolPart : {TCanProtocol::cpCanClassic, TCanProtocol::cpCanFD}) {
      const bool fd = protocolPart == TCanProtocol::cpCanFD;
      TProject& project = ProjectOf(protocolPart);
      doc.BackToRoot();
      if (!doc.FindNode(fd ? kCanFd : kCan20)) throw TOpenFailure{TCEC::cecLoadMissingElement, fd ? kCanFd : kCan20};
      TMeasureUnitType& unit = fd ? FMeasureUnitFd : FMeasureUnit;
      // A missing or unknown unit keeps the part's current unit.
      unit = TMeasurement::StringToUnit(doc.ReadStringValue(kMeasurementUnit, TMeasurement::UnitToString(unit)), unit);
      const TConfigErrorCode raised = fd ? TCEC::cecLoadCanFdSymbols : TCEC::cecLoadCanSymbols;
      if (fd) {
        // The FD part has one symbol element and the classic part three, taken in order from the
        // project's first symbols.
        ReadSymbolElement(doc, kFdSymbolElement, project.Symbols().Items(0), raised);
      } else {
        for (int i = 0; i < 3; ++i) ReadSymbolElement(doc, kCanSymbolElements[i], project.Symbols().Items(i), raised);
      }
    }
    // The part of the file's own protocol is copied onto the other, so the part the file was saved
    // from wins.
    SynchronizeFrom(FFileProtocol);
    ApplyUnitScaling(FFileProtocol);  // the file names the unit; the sensors' scaling follows from it
    try {
      ReadLedSettings(doc);
    } catch (const std::exception& e) {
      throw TOpenFailure{TCEC::cecLoadLedSettings, e.what()};
    }
    // The LEDs take the unit text after reading, because the file may have changed the unit.
    FLeds.AssignUnit(MeasureUnitText());
    ReadModuleSettings(doc);
    return {};
  } catch (const TOpenFailure& f) {
    FLastOpenError = f.Code;
    // A failure leaves whatever was read so far in place; the code and detail are kept for
    // GetLastOpenErrorText.
    FLastOpenText = f.Text;
  } catch (const std::exception& e) {
    FLastOpenError = TCEC::cecFileNotLoaded;
    FLastOpenText = e.what();
  }
  return {FLastOpenError, GetLastOpenErrorText()};
}

// ---------------------------------------------------------------------------------------------
// Saving the own file

void TConfiguration::WriteSymbolElement(TkeloXMLFile& doc, const std::string& element, const TSymbol* sym) {
  if (!sym) throw TOpenFailure{TCEC::cecObjectNotAssigned, element};
  if (!doc.AddNode(element)) throw TOpenFailure{TCEC::cecSaveAddElement, element};
  // These are the attribute names ReadSymbolElement looks for; BRS is written only for FD symbols,
  // as it is read.
  doc.WriteStringAttribute("CanID", sym->CanIdAsHex());
  doc.WriteStringAttribute("Type", sym->SymFormatAsString());
  doc.WriteIntegerAttribute("DLC", sym->DLC());
  doc.WriteIntegerAttribute("CycleTime", sym->CycleTime());
  if (sym->IsFD()) doc.WriteIntegerAttribute("BRS", sym->BRS() ? 1 : 0);
  for (const auto& v : sym->Variables()) {
    const std::string name = "Variable_" + v->SourceName();
    if (!doc.AddNode(name)) throw TOpenFailure{TCEC::cecSaveAddElement, name};
    try {
      doc.WriteStringAttribute("DataType", v->DataTypeAsString());
      doc.WriteStringAttribute("DataFormat", v->DataFormatAsString());
      doc.WriteStringAttribute("Scale", v->FactorAsString());
      doc.WriteStringAttribute("Offset", v->OffsetAsString());
    } catch (const std::exception& e) {
      throw TOpenFailure{TCEC::cecSaveVariables, e.what()};
    }
    doc.BackToParent();
  }
  doc.BackToParent();
}

void TConfiguration::WriteLedSettings(TkeloXMLFile& doc) {
  doc.BackToRoot();
  if (!doc.AddNode(kLedSettings)) throw TOpenFailure{TCEC::cecSaveAddElement, kLedSettings};
  for (int i = 0; i < FLeds.Count(); ++i) {
    const TLedItems* led = FLeds.Items(i);
    if (!doc.AddNode(led->Name())) throw TOpenFailure{TCEC::cecSaveAddElement, led->Name()};
    // Elements carry the LED's name, but the reader matches them by order.
    doc.WriteIntegerAttribute("Enabled", led->Enabled() ? 1 : 0);
    for (int j = 0; j < led->Count(); ++j) {
      const TLedItem* item = led->Items(j);
      if (!item) throw TOpenFailure{TCEC::cecObjectNotAssigned, led->Name()};
      if (!doc.AddNode("Value")) throw TOpenFailure{TCEC::cecSaveAddElement, "Value"};
      // From and To are written only where they exist; on load, a missing one keeps the item's
      // value.
      if (item->TemperatureFromExists()) doc.WriteStringAttribute("From", item->TemperatureFromString());
      if (item->TemperatureToExists()) doc.WriteStringAttribute("To", item->TemperatureToString());
      doc.WriteIntegerAttribute("Mode", item->ModeAsInteger());
      doc.BackToParent();
    }
    doc.BackToParent();
  }
}

TConfigResult TConfiguration::SaveToFile(const std::string& file_name, bool backup_existing_file) {
  FLastSaveError = TCEC::cecNone;
  FLastSaveText.clear();
  FLastSaveReason.clear();
  // The step names the part being written, so a library exception is reported as a failure of that
  // part.
  TConfigErrorCode step = TCEC::cecSaveDate;
  try {
    // The existing file stays in place until the new one is complete; only its copy is made here.
    if (backup_existing_file && platform::FileExists(file_name) && !platform::MakeBackupCopy(file_name, &FLastSaveReason))
      throw TOpenFailure{TCEC::cecFileNotSaved, file_name};

    TkeloXMLFile doc(kRoot, kFormatVersion);
    auto add = [&doc](const std::string& name, const std::string& value) {
      if (!doc.AddNode(name)) throw TOpenFailure{TCEC::cecSaveAddElement, name};
      doc.WriteStringValue(value);
      doc.BackToParent();
    };
    // The checksum element comes first and holds the placeholder; its digest is computed once the
    // rest is in place.
    if (!doc.AddNode(kChecksumElement)) throw TOpenFailure{TCEC::cecSaveAddElement, kChecksumElement};
    doc.WriteStringAttribute("Type", kChecksumType);
    doc.WriteStringValue(kChecksumPlaceholder);
    doc.BackToParent();
    add("SaveDate", FormatXmlDateTime(FdtSaveDate));
    add("AppVersion", ConfigAppVersionText());
    add("ProtocolSettings", ProtocolWord(FSelProtocol));

    step = TCEC::cecSaveCanSymbols;
    // The selected project is copied onto the other before writing, so both parts agree.
    SynchronizeFrom(FSelProtocol);
    for (const auto protocolPart : {TCanProtocol::cpCanClassic, TCanProtocol::cpCanFD}) {
      const bool fd = protocolPart == TCanProtocol::cpCanFD;
      step = fd ? TCEC::cecSaveCanFdSymbols : TCEC::cecSaveCanSymbols;
      TProject& project = ProjectOf(protocolPart);
      doc.BackToRoot();
      if (!doc.AddNode(fd ? kCanFd : kCan20)) throw TOpenFailure{TCEC::cecSaveAddElement, fd ? kCanFd : kCan20};
      add(kMeasurementUnit, TMeasurement::UnitToString(MeasureUnitOf(protocolPart)));
      if (fd) {
        WriteSymbolElement(doc, kFdSymbolElement, project.Symbols().Items(0));
      } else {
        for (int i = 0; i < 3; ++i) WriteSymbolElement(doc, kCanSymbolElements[i], project.Symbols().Items(i));
      }
    }

    step = TCEC::cecSaveLedSettings;
    // After the save, both projects hold the same curve points.
    CopyCurvePoints(Project(), ProjectOf(Other(FSelProtocol)));
    WriteLedSettings(doc);
    WriteModuleSettings(doc);

    step = TCEC::cecSaveHash;
    // The hash covers the finished document with the placeholder, just as the loader recomputes
    // it.
    const std::string checksum = DocumentChecksum(doc);
    if (!ContainsDigest(checksum))
      throw TOpenFailure{TCEC::cecSaveHash, TLocalizerHelper::GetText(names::SLocalize_FileDataChecksumCalcFailed)};
    doc.BackToRoot();
    if (!doc.FindNode(kChecksumElement))
      throw TOpenFailure{TCEC::cecSaveHash, TLocalizerHelper::Format(names::SLocalize_FileMissingElement, kChecksumElement)};
    // The Type is written again along with the real digest.
    doc.WriteStringAttribute("Type", kChecksumType);
    doc.WriteStringValue(checksum);

    std::string text;
    // The whole document is serialized before the file is touched.
    if (!doc.SaveToStream(text)) throw TOpenFailure{TCEC::cecFileNotSaved, file_name};
    if (!platform::WriteFileAtomic(file_name, text, &FLastSaveReason)) throw TOpenFailure{TCEC::cecFileNotSaved, file_name};
    return {};
  } catch (const TOpenFailure& f) {
    FLastSaveError = f.Code;
    FLastSaveText = f.Text;
  } catch (const std::exception& e) {
    FLastSaveError = step;
    FLastSaveText = e.what();
  }
  return {FLastSaveError, GetLastSaveErrorText()};
}

// ---------------------------------------------------------------------------------------------
// Messages

std::string TConfiguration::GetLastOpenErrorText() const {
  // A missing file and a bad checksum get their own messages; the other load errors wrap their
  // detail in the not-opened message.
  auto notOpened = [](const std::string& reason) { return TLocalizerHelper::Format(names::SLocalize_FileNotOpenFrmt, reason); };
  switch (FLastOpenError) {
    case TCEC::cecFileNotFound: return TLocalizerHelper::Format(names::SLocalize_FileNotFound, FLastOpenText);
    case TCEC::cecFileNotLoaded:
    case TCEC::cecLoadCanSymbols:
    case TCEC::cecLoadCanFdSymbols:
    case TCEC::cecLoadVariables:
    case TCEC::cecLoadLedSettings: return notOpened(FLastOpenText);
    case TCEC::cecLoadHash: return TLocalizerHelper::Format(names::SLocalize_FileNotValidFrmt, FLastOpenText);
    case TCEC::cecLoadMissingElement:
      return notOpened(TLocalizerHelper::Format(names::SLocalize_FileMissingElement, FLastOpenText));
    case TCEC::cecLoadMissingChildrean:
      return notOpened(TLocalizerHelper::Format(names::SLocalize_FileMissingChildren, FLastOpenText));
    case TCEC::cecLoadMissingSomeChild:
      return notOpened(TLocalizerHelper::Format(names::SLocalize_FileMissingSomeChild, FLastOpenText));
    case TCEC::cecObjectNotAssigned: return notOpened(TLocalizerHelper::GetText(names::SLocalize_FileObjectNotAssign));
    // cecNone and codes that belong to saving give empty text.
    default: return {};
  }
}

std::string TConfiguration::GetLastSaveErrorText() const {
  // The save errors, except a failed write, wrap their detail in the not-saved message.
  auto notSaved = [](const std::string& reason) { return TLocalizerHelper::Format(names::SLocalize_FileNotSaveFrmt, reason); };
  switch (FLastSaveError) {
    case TCEC::cecFileNotSaved:
      // Why, in the system's words (a full disk, no permission), where it is known.
      return TLocalizerHelper::Format(names::SLocalize_FailedSaving, FLastSaveText) +
             (FLastSaveReason.empty() ? std::string() : " (" + FLastSaveReason + ")");
    case TCEC::cecSaveHash:
    case TCEC::cecSaveDate:
    case TCEC::cecSaveCanSymbols:
    case TCEC::cecSaveCanFdSymbols:
    case TCEC::cecSaveVariables:
    case TCEC::cecSaveLedSettings: return notSaved(FLastSaveText);
    case TCEC::cecSaveAddElement: return notSaved(TLocalizerHelper::Format(names::SLocalize_FileAddElement, FLastSaveText));
    case TCEC::cecObjectNotAssigned: return notSaved(TLocalizerHelper::GetText(names::SLocalize_FileObjectNotAssign));
    // cecNone and codes that belong to loading give empty text.
    default: return {};
  }
}

}  // namespace kelo::model
