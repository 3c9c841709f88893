// What show, validate, new and set share: opening a project, and changing a configuration file.
#include <cstdio>
#include <iostream>

#include "Bitrates.Helper.h"
#include "Commands.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Json.h"
#include "Kelo.Localization.Helpers.h"
#include "LED.Data.h"
#include "NumberText.h"
#include "Options.h"
#include "Project.Classes.h"
#include "ProjectCommon.h"
#include "ProjectFile.h"
#include "Report.h"
#include "TextHelpers.h"

namespace kelo::cli {

namespace names = localization::names;
using localization::TLocalizerHelper;


// Turns a validation message's type into the lower-case word printed for it; any type other than
// error, warning or hint prints as "message".
const char* KindText(model::TErrorType t) {
  switch (t) {
    case model::TErrorType::errError: return "error";
    case model::TErrorType::errWarning: return "warning";
    case model::TErrorType::errHint: return "hint";
    default: return "message";
  }
}

// --fd / --file, shared by show and validate.
int OpenProject(const std::string& command, const TOptions& o, model::TConfiguration& config, TReport& report) {
  // The two options choose different projects, so asking for both is refused before anything is
  // loaded.
  if (o.Has("fd") && o.Has("file")) return Fail("usage", "--fd and --file exclude each other");
  std::string error;
  // LoadProject fills config with the default of the selected protocol, or with the --file
  // project; its error text becomes the "file_unreadable" end.
  if (!LoadProject(o, config, report, &error)) return Fail("file_unreadable", error);
  (void)command;
  return ecOk;
}

// The configuration text a transmission sends: the project with its module ID (or the one given).
bool ConfigText(model::TProject& p, std::optional<int> module, std::string* text) {
  // The module ID is set on the caller's project itself, so the project keeps the given ID after
  // the call.
  if (module) p.SetModuleID(*module);
  // An empty stream also counts as failure, so a caller never gets an empty configuration text
  // with true.
  return p.SaveAsConfigStream(*text, false, false) && !text->empty();
}



// Case-insensitive, so "C", "celsius" and "CELSIUS" all give Celsius; any other text gives no
// value rather than a default.
std::optional<model::TMeasureUnitType> UnitOf(const std::string& text) {
  const std::string t = platform::AsciiLower(text);
  if (t == "c" || t == "celsius") return model::TMeasureUnitType::mutCelsius;
  if (t == "f" || t == "fahrenheit") return model::TMeasureUnitType::mutFahrenheit;
  if (t == "k" || t == "kelvin") return model::TMeasureUnitType::mutKelvin;
  return std::nullopt;
}

// The unit of the selected project: LED ranges converted, the sensors' scaling of the unit.
std::string OutOfRange() { return TLocalizerHelper::GetText(names::Helpers_ValueOutOfRange); }

// Linear case-insensitive search by message name; if two names differ only in case, the first in
// list order wins.
model::TSymbol* FindMessage(model::TProject& p, const std::string& name) {
  for (int i = 0; i < p.Symbols().Count(); ++i)
    if (platform::AsciiLower(p.Symbols().Items(i)->Name()) == platform::AsciiLower(name)) return p.Symbols().Items(i);
  return nullptr;
}

// A signal matches by its source name or its display name, case-insensitively, across the
// variables of every message; the first message in order that holds a match wins.
model::TVariable* FindSignal(model::TProject& p, const std::string& name) {
  const std::string n = platform::AsciiLower(name);
  for (int i = 0; i < p.Symbols().Count(); ++i) {
    auto& vars = p.Symbols().Items(i)->Variables();
    for (int k = 0; k < vars.Count(); ++k)
      if (platform::AsciiLower(vars.Items(k)->SourceName()) == n || platform::AsciiLower(vars.Items(k)->DisplayName()) == n)
        return vars.Items(k);
  }
  return nullptr;
}

// Applies one KEY=VALUE; false with *error ("KEY=VALUE: why").
bool ApplySetting(model::TConfiguration& config, const std::string& item, std::string* error) {
  // Only the first '=' splits, so a value may contain '='; eq == 0 refuses an empty key such as
  // "=5".
  const auto eq = item.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "'" + item + "' is no KEY=VALUE";
    return false;
  }
  // Only the key is lower-cased; the value keeps its case for the parsers and setters below.
  const std::string key = platform::AsciiLower(item.substr(0, eq));
  const std::string value = item.substr(eq + 1);
  const auto refuse = [&](const std::string& why) {
    *error = item + ": " + why;
    return false;
  };
  model::TProject& p = config.Project();
  // An empty value is refused for every key, before the key is looked at.
  if (value.empty()) return refuse("the value is empty");
  if (key == "unit") {
    const auto unit = UnitOf(value);
    if (!unit) return refuse("no temperature unit (C, F or K)");
    config.SetMeasureUnit(*unit);  // the LED ranges and the sensors' scaling follow
    return true;
  }
  if (key == "module-id") {
    const auto n = ParseDecimal(value, 0, 15);
    if (!n) return refuse(OutOfRange() + " (a module ID from 0 to 15)");
    // Both the CAN 2.0 and the CAN FD project get the ID, so it holds whichever protocol is
    // selected.
    config.CanProject().SetModuleID(static_cast<int>(*n));
    config.CanFdProject().SetModuleID(static_cast<int>(*n));
    config.SetKeepModuleSettings(true);
    return true;
  }
  if (key == "bitrate") {
    std::string why;
    // The helper's error opens with the option name and text before a colon; cutting up to two
    // characters past the first colon keeps only the reason, since refuse adds its own "KEY=VALUE:
    // " prefix.
    if (!SetModuleBitrate(p, "bitrate", value, &why)) return refuse(why.substr(why.find(':') + 2));
    config.SetKeepModuleSettings(true);
    return true;
  }
  // "<message>.id", "<message>.period", "<signal>.type|scale|offset", "<led>.<range>.range|mode"
  const auto dot = key.rfind('.');
  if (dot == std::string::npos) return refuse("unknown key '" + key + "'");
  // The owner comes from the original item, not the lower-cased key, so the name keeps its case
  // for the error messages.
  const std::string owner = item.substr(0, dot);
  const std::string field = key.substr(dot + 1);
  if (field == "id" || field == "period") {
    model::TSymbol* s = FindMessage(p, owner);
    if (!s) return refuse("no message '" + owner + "'");
    if (field == "id") {
      const auto v = platform::ReadNumber(value);
      // Only non-negative whole numbers pass: "12.5" is refused because 12.5 differs from its
      // truncation 12.
      if (!v || *v < 0 || *v != static_cast<double>(static_cast<int64_t>(*v))) return refuse("no CAN ID");
      s->SetCanId(static_cast<int64_t>(*v));
      // The ID is read back after setting; a value the message did not take for its format is
      // reported as out of range.
      if (s->CanId() != static_cast<int64_t>(*v)) return refuse(OutOfRange() + " (CAN ID for the " + s->SymFormatAsString() + " format)");
      return true;
    }
    const auto ms = ParseDecimal(value, 0, 300000);
    if (!ms) return refuse(OutOfRange() + " (a period from 0 to 300000 ms)");
    s->SetCycleTime(*ms, true);
    // The same read-back check as for the CAN ID: a period the message did not store is refused.
    if (s->CycleTime(true) != *ms) return refuse(OutOfRange());
    return true;
  }
  if (field == "type" || field == "scale" || field == "offset") {
    model::TVariable* v = FindSignal(p, owner);
    if (!v) return refuse("no signal '" + owner + "'");
    if (field == "type") {
      const std::string before = v->DataTypeAsString();
      // The new type is read back; if the signal did not take it, the previous type is restored,
      // so a refused setting leaves the type unchanged.
      v->SetDataTypeAsString(value);
      if (platform::AsciiLower(v->DataTypeAsString()) != platform::AsciiLower(value)) {
        v->SetDataTypeAsString(before);
        return refuse("no data type this signal takes (Unsigned, Signed, Float, Double)");
      }
      return true;
    }
    // The text is checked as a number first, because the setters below take it as text.
    if (!platform::ReadNumber(value)) return refuse("no number");
    if (field == "scale") {
      v->SetFactorAsString(value);
      if (v->Factor() == 0) return refuse(OutOfRange() + " (a scale must not be 0)");
    } else {
      v->SetOffsetAsString(value);
    }
    return true;
  }
  if (field == "range" || field == "mode") {
    const auto dot2 = owner.rfind('.');
    // First an exact Find on the LED name, then a case-insensitive scan; without a dot in the
    // owner the LED stays null and is refused.
    model::TLedItems* led = dot2 == std::string::npos ? nullptr : config.LedSettings().Find(owner.substr(0, dot2));
    if (!led) {
      for (int i = 0; i < config.LedSettings().Count() && dot2 != std::string::npos; ++i)
        if (platform::AsciiLower(config.LedSettings().Items(i)->Name()) == platform::AsciiLower(owner.substr(0, dot2)))
          led = config.LedSettings().Items(i);
    }
    if (!led) return refuse("no LED '" + (dot2 == std::string::npos ? owner : owner.substr(0, dot2)) + "' (Led_1A ... Led_4B)");
    // The part after the last dot is the range index, bounded by the LED's range count: with 4
    // ranges, "3" passes and "4" is refused.
    const auto index = ParseDecimal(owner.substr(dot2 + 1), 0, led->Count() - 1);
    if (!index) return refuse("no range '" + owner.substr(dot2 + 1) + "' (0 to " + std::to_string(led->Count() - 1) + ")");
    model::TLedItem* r = led->Items(static_cast<int>(*index));
    if (field == "mode") {
      // A mode's position in this list is the integer stored, so "slow" and "2" both give mode 2.
      static const char* kModes[] = {"off", "on", "slow", "fast", "single", "double", "triple"};
      int mode = -1;
      for (int m = 0; m < 7; ++m)
        if (platform::AsciiLower(value) == kModes[m] || value == std::to_string(m)) mode = m;
      if (mode < 0) return refuse("no blink mode (off, on, slow, fast, single, double, triple or 0 to 6)");
      r->SetModeAsInteger(mode);
      return true;
    }
    const auto sep = value.find(':');
    if (sep == std::string::npos) return refuse("a range is FROM:TO");
    const std::string from = value.substr(0, sep), to = value.substr(sep + 1);
    const auto f = platform::ReadNumber(from), t = platform::ReadNumber(to);
    // An end is required only where the range has one; FROM above TO is refused only when both
    // parse, e.g. "30:20".
    if ((r->TemperatureFromExists() && !f) || (r->TemperatureToExists() && !t) || (f && t && *f > *t))
      return refuse(TLocalizerHelper::Format(names::DlgEditLED_InvalidRangeFrmt, from, to));
    // The limits follow the configuration's current unit, so the same number can pass in one unit
    // and fail in another.
    const double lo = model::TMeasurement::GetMinTemperature(config.MeasureUnit());
    const double hi = model::TMeasurement::GetMaxTemperature(config.MeasureUnit());
    if (r->TemperatureFromExists() && (*f < lo || *f > hi)) return refuse(TLocalizerHelper::GetText(names::DlgEditLED_NotInRangeFrom));
    if (r->TemperatureToExists() && (*t < lo || *t > hi)) return refuse(TLocalizerHelper::GetText(names::DlgEditLED_NotInRangeTo));
    if (r->TemperatureFromExists()) r->SetTempFromAsString(from);
    if (r->TemperatureToExists()) r->SetTempToAsString(to);
    return true;
  }
  return refuse("unknown key '" + key + "'");
}

// The project's errors after a change, as the validation gives them.
std::string ValidationErrors(model::TProject& p) {
  // Empty text means valid; otherwise only error-type messages are joined with "; ", and warnings
  // and hints are left out.
  if (p.Validate()) return {};
  std::string text;
  for (const auto& e : p.LastErrors().Items())
    if (e.Type_() == model::TErrorType::errError) text += (text.empty() ? "" : "; ") + e.Text();
  return text;
}

int Save(model::TConfiguration& config, const std::string& file, bool backup, const std::string& what) {
  if (!config.SaveToFile(file, backup)) {
    std::string reason = config.GetLastSaveErrorText();
    // A save failure with no reason text still gets a readable reason.
    if (reason.empty()) reason = "the file could not be written";
    return Fail("write_failed", "cannot write '" + file + "': " + reason);
  }
  // In JSON mode the saved file is summarised with its protocol, unit, module ID and bit rate;
  // otherwise one line reads as `what` followed by the file.
  if (State().fJson) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("file").String(file);
    j.Key("protocol").String(config.IsFD() ? "CAN FD" : "CAN 2.0");
    j.Key("unit").String(config.MeasureUnitText());
    j.Key("module_id").String(config.Project().ModuleIDText());
    j.Key("bitrate").String(model::TBitratesHelper::GetDisplayText(config.Project().BusData()));
    EmitDocument(j);
  } else {
    std::printf("%s %s\n", what.c_str(), file.c_str());
  }
  return ecOk;
}


}  // namespace kelo::cli
