// kalvo show, validate, new and set: a project without a bus.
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
#include "ProjectFile.h"
#include "Report.h"
#include "TextHelpers.h"

namespace kelo::cli {

namespace {

namespace names = localization::names;
using localization::TLocalizerHelper;

// Gives the word printed before each validation finding. Any other error type prints as "message".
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
  // Checked before loading, so the two sources are never mixed.
  if (o.Has("fd") && o.Has("file")) return Fail("usage", "--fd and --file exclude each other");
  std::string error;
  if (!LoadProject(o, config, report, &error)) return Fail("file_unreadable", error);
  (void)command;
  return ecOk;
}

// The configuration text a transmission sends: the project with its module ID (or the one given).
bool ConfigText(model::TProject& p, std::optional<int> module, std::string* text) {
  // The module ID is set on the project itself, so the change lasts for the rest of this run but
  // is never saved by show.
  if (module) p.SetModuleID(*module);
  // An empty text counts as a failure as well, so --config-text never succeeds while printing
  // nothing.
  return p.SaveAsConfigStream(*text, false, false) && !text->empty();
}

}  // namespace

// With --config-text it prints only the configuration text, raw or inside a JSON document.
// Otherwise it prints the protocol, bit rate, module ID, messages with their signals, and LED
// ranges, as JSON or as aligned text.
int RunShow(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!o.Parse(args, {"file", "module"}, {"fd", "json", "config-text"}, &error))
    return Fail("usage", error + " (see 'kalvo show --help')");
  TReport report(o.Has("json"), true);
  model::TConfiguration config;
  if (const int r = OpenProject("show", o, config, report); r != ecOk) return r;
  model::TProject& p = config.Project();

  if (o.Has("config-text")) {
    std::optional<int> module;
    if (const auto v = o.Value("module")) {
      // show accepts module IDs 0 to 63 for the configuration text, a wider range than the 0 to 15
      // that set and new take.
      const auto n = ParseDecimal(*v, 0, 63);
      if (!n) return Fail("usage", Refusal("--module", *v, "a module ID from 0 to 63"));
      module = static_cast<int>(*n);
    }
    std::string text;
    if (!ConfigText(p, module, &text))
      return Fail("no_configuration", "the project gives no configuration text");
    if (o.Has("json")) {
      TJson j;
      BeginDocument(j, ecOk);
      j.Key("project").String(ProjectName(o, config));
      j.Key("bytes").Int(static_cast<long long>(text.size()));
      j.Key("text").String(text);
      EmitDocument(j);
    } else {
      // The raw bytes are written with no newline added, so the output can be piped as the exact
      // transmitted text.
      std::fwrite(text.data(), 1, text.size(), stdout);  // the bytes, as they are transmitted
    }
    return ecOk;
  }
  // The parser cannot express that one option needs another, so the dependency is checked here,
  // after the --config-text branch has returned.
  if (o.Has("module")) return Fail("usage", "--module: only with --config-text");

  // Computed once and used by both the JSON and the text output.
  const std::string bitrate = model::TBitratesHelper::GetDisplayText(p.BusData());
  const auto& symbols = p.Symbols();
  auto& leds = config.LedSettings();
  if (o.Has("json")) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("project").String(ProjectName(o, config));
    j.Key("protocol").String(config.IsFD() ? "CAN FD" : "CAN 2.0");
    j.Key("bitrate").String(bitrate);
    j.Key("module_id").String(p.ModuleIDText());
    j.Key("board_type").Int(p.BoardTypeNo());
    j.Key("unit").String(config.MeasureUnitText());
    j.Key("messages").BeginArray();
    for (int i = 0; i < symbols.Count(); ++i) {
      const model::TSymbol& s = *symbols.Items(i);
      j.BeginObject();
      j.Key("name").String(s.Name());
      j.Key("id").String(s.CanIdAsHex());
      j.Key("direction").String(s.DirectionAsString());
      j.Key("format").String(s.SymFormatAsString());
      j.Key("length").Int(s.DataLength());
      j.Key("cycle_ms").Int(s.CycleTime(true));
      j.Key("signals").BeginArray();
      for (int k = 0; k < s.Variables().Count(); ++k) {
        const model::TVariable& v = *s.Variables().Items(k);
        j.BeginObject();
        j.Key("name").String(v.DisplayName());
        j.Key("source").String(v.SourceName());
        j.Key("start_bit").Int(v.BitStart());
        j.Key("length").Int(v.BitLen());
        j.Key("type").String(v.DataTypeAsString());
        j.Key("byte_order").String(v.DataFormatAsString());
        j.Key("factor").Number(v.Factor());
        j.Key("offset").Number(v.Offset());
        j.Key("unit").String(v.SourceUnit());
        j.EndObject();
      }
      j.EndArray();
      j.EndObject();
    }
    j.EndArray();
    j.Key("leds").BeginArray();
    for (int i = 0; i < leds.Count(); ++i) {
      const model::TLedItems& led = *leds.Items(i);
      j.BeginObject();
      j.Key("name").String(led.Name());
      j.Key("ranges").BeginArray();
      for (int k = 0; k < led.Count(); ++k) {
        const model::TLedItem& r = *led.Items(k);
        j.BeginObject();
        j.Key("from").StringOrNull(r.TemperatureFromString());
        j.Key("to").StringOrNull(r.TemperatureToString());
        j.Key("mode").String(r.ModeText());
        j.Key("enabled").Bool(r.IsEnabled());
        j.EndObject();
      }
      j.EndArray();
      j.EndObject();
    }
    j.EndArray();
    EmitDocument(j);
    return ecOk;
  }

  // The printf field widths align the columns. A longer name just pushes the rest of its row to
  // the right.
  std::printf("Project:    %s\n", ProjectName(o, config).c_str());
  std::printf("Protocol:   %s\n", config.IsFD() ? "CAN FD" : "CAN 2.0");
  std::printf("Bit rate:   %s\n", bitrate.c_str());
  std::printf("Module ID:  %s\n", p.ModuleIDText().c_str());
  std::printf("Board type: %d\n", p.BoardTypeNo());
  std::printf("Unit:       %s\n", config.MeasureUnitText().c_str());
  std::printf("\nMessages (%d):\n", symbols.Count());
  for (int i = 0; i < symbols.Count(); ++i) {
    const model::TSymbol& s = *symbols.Items(i);
    std::printf("  %-24s %-10s %-8s %-12s %2d bytes  %lld ms\n", s.Name().c_str(), s.CanIdAsHex().c_str(),
                s.DirectionAsString().c_str(), s.SymFormatAsString().c_str(), s.DataLength(),
                static_cast<long long>(s.CycleTime(true)));
    for (int k = 0; k < s.Variables().Count(); ++k) {
      const model::TVariable& v = *s.Variables().Items(k);
      std::printf("    %-30s bit %3d len %2d  %-8s %-8s factor %s offset %s %s\n", v.DisplayName().c_str(),
                  v.BitStart(), v.BitLen(), v.DataTypeAsString().c_str(), v.DataFormatAsString().c_str(),
                  v.FactorAsString().c_str(), v.OffsetAsString().c_str(), v.SourceUnit().c_str());
    }
  }
  std::printf("\nLED ranges:\n");
  for (int i = 0; i < leds.Count(); ++i) {
    const model::TLedItems& led = *leds.Items(i);
    std::printf("  %s\n", led.Name().c_str());
    for (int k = 0; k < led.Count(); ++k) {
      const model::TLedItem& r = *led.Items(k);
      // A disabled range is still listed, with " (off)" after its mode.
      std::printf("    %-28s %s%s\n", r.TemperatureText().c_str(), r.ModeText().c_str(), r.IsEnabled() ? "" : " (off)");
    }
  }
  return ecOk;
}

// The exit code follows only p.Validate(): warnings and hints never make the command fail.
int RunValidate(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!o.Parse(args, {"file"}, {"fd", "json"}, &error))
    return Fail("usage", error + " (see 'kalvo validate --help')");
  TReport report(o.Has("json"), true);
  model::TConfiguration config;
  if (const int r = OpenProject("validate", o, config, report); r != ecOk) return r;
  model::TProject& p = config.Project();
  const bool valid = p.Validate();
  const auto& list = p.LastErrors();
  // The file's own warnings (a checksum that does not match, values replaced by defaults) count too.
  int errors = 0, warnings = report.CountOf(TReport::mkWarning);
  for (const auto& e : list.Items()) {
    // Each comparison adds 1 or 0, so a finding of another kind adds to neither counter.
    errors += e.Type_() == model::TErrorType::errError;
    warnings += e.Type_() == model::TErrorType::errWarning;
  }
  const int code = valid ? ecOk : ecJobFailed;
  if (o.Has("json")) {
    TJson j;
    // The reason "invalid" and the error count are given only when the project is invalid; a valid
    // project gets empty texts.
    BeginDocument(j, code, valid ? "" : "invalid", valid ? "" : std::to_string(errors) + " error(s) found");
    j.Key("project").String(ProjectName(o, config));
    j.Key("valid").Bool(valid);
    j.Key("errors").Int(errors);
    j.Key("warnings").Int(warnings);
    j.Key("findings").BeginArray();
    for (const auto& e : list.Items()) {
      j.BeginObject();
      j.Key("kind").String(KindText(e.Type_()));
      j.Key("text").String(e.Text());
      // The line field is written only when the finding carries a line number of 0 or more.
      if (e.LineNo() >= 0) j.Key("line").Int(e.LineNo());
      j.EndObject();
    }
    j.EndArray();
    EmitDocument(j);
  } else {
    for (const auto& e : list.Items()) std::printf("%s: %s\n", KindText(e.Type_()), e.Text().c_str());
    std::printf("%s: %d error(s), %d warning(s)%s\n", ProjectName(o, config).c_str(), errors, warnings,
                valid ? ", valid" : "");
  }
  return code;
}

// ---------------------------------------------------------------------------------------------
// kalvo new and kalvo set: configuration files as code.

namespace {

// Case-insensitive. It accepts a letter or the full name, so "K" and "Kelvin" both give Kelvin,
// and anything else gives nullopt.
std::optional<model::TMeasureUnitType> UnitOf(const std::string& text) {
  const std::string t = platform::AsciiLower(text);
  if (t == "c" || t == "celsius") return model::TMeasureUnitType::mutCelsius;
  if (t == "f" || t == "fahrenheit") return model::TMeasureUnitType::mutFahrenheit;
  if (t == "k" || t == "kelvin") return model::TMeasureUnitType::mutKelvin;
  return std::nullopt;
}

// The unit of the selected project: LED ranges converted, the sensors' scaling of the unit.
void ChangeUnit(model::TConfiguration& config, model::TMeasureUnitType unit) {
  // The LED ranges are converted from the old unit before the new unit is stored, because
  // ReArrangeRanges needs both. Setting the same unit again returns early, so no range is
  // converted twice.
  const model::TMeasureUnitType old = config.MeasureUnit();
  if (old == unit) return;
  config.LedSettings().ReArrangeRanges(old, unit);
  config.SetMeasureUnit(unit);
  double factor = 1, offset = 0;
  model::TMeasurement::GetScaling(unit, factor, offset);
  // Gives every sensor signal the scaling and unit text of the new unit.
  config.AssignScaling(factor, offset, model::TMeasurement::DisplayText(unit));
}

std::string OutOfRange() { return TLocalizerHelper::GetText(names::Helpers_ValueOutOfRange); }

// The match is case-insensitive and the first one in symbol order wins.
model::TSymbol* FindMessage(model::TProject& p, const std::string& name) {
  for (int i = 0; i < p.Symbols().Count(); ++i)
    if (platform::AsciiLower(p.Symbols().Items(i)->Name()) == platform::AsciiLower(name)) return p.Symbols().Items(i);
  return nullptr;
}

// Matches a signal by its source name or display name across every message. The first match in
// message order wins, so a name used in two messages reaches only the first.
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
  // A missing '=' and an empty key such as "=5" are both refused before any lookup.
  const auto eq = item.find('=');
  if (eq == std::string::npos || eq == 0) {
    *error = "'" + item + "' is no KEY=VALUE";
    return false;
  }
  // Only the key is lowercased. The value keeps its case for type names and number text.
  const std::string key = platform::AsciiLower(item.substr(0, eq));
  const std::string value = item.substr(eq + 1);
  const auto refuse = [&](const std::string& why) {
    *error = item + ": " + why;
    return false;
  };
  model::TProject& p = config.Project();
  // An empty value is refused for every key, before any key is looked at.
  if (value.empty()) return refuse("the value is empty");
  if (key == "unit") {
    const auto unit = UnitOf(value);
    if (!unit) return refuse("no temperature unit (C, F or K)");
    ChangeUnit(config, *unit);
    return true;
  }
  if (key == "module-id") {
    const auto n = ParseDecimal(value, 0, 15);
    if (!n) return refuse(OutOfRange() + " (a module ID from 0 to 15)");
    // The ID is set on both the CAN 2.0 and the CAN FD project, so it holds whichever protocol the
    // file uses.
    config.CanProject().SetModuleID(static_cast<int>(*n));
    config.CanFdProject().SetModuleID(static_cast<int>(*n));
    config.SetKeepModuleSettings(true);
    return true;
  }
  if (key == "bitrate") {
    std::string why;
    // The text up to and including the first colon and the character after it is dropped from why,
    // because refuse puts the item in front again.
    if (!SetModuleBitrate(p, "bitrate", value, &why)) return refuse(why.substr(why.find(':') + 2));
    config.SetKeepModuleSettings(true);
    return true;
  }
  // "<message>.id", "<message>.period", "<signal>.type|scale|offset", "<led>.<range>.range|mode"
  const auto dot = key.rfind('.');
  if (dot == std::string::npos) return refuse("unknown key '" + key + "'");
  // The owner keeps its original case from item. Every lookup below compares names
  // case-insensitively anyway.
  const std::string owner = item.substr(0, dot);
  const std::string field = key.substr(dot + 1);
  if (field == "id" || field == "period") {
    model::TSymbol* s = FindMessage(p, owner);
    if (!s) return refuse("no message '" + owner + "'");
    if (field == "id") {
      const auto v = platform::ReadNumber(value);
      // Only a non-negative whole number passes: "12.5" and "-1" are both refused.
      if (!v || *v < 0 || *v != static_cast<double>(static_cast<int64_t>(*v))) return refuse("no CAN ID");
      s->SetCanId(static_cast<int64_t>(*v));
      // The ID is read back after setting. If the message did not take it, as with an ID too large
      // for its format, the setting is refused.
      if (s->CanId() != static_cast<int64_t>(*v)) return refuse(OutOfRange() + " (CAN ID for the " + s->SymFormatAsString() + " format)");
      return true;
    }
    const auto ms = ParseDecimal(value, 0, 300000);
    if (!ms) return refuse(OutOfRange() + " (a period from 0 to 300000 ms)");
    s->SetCycleTime(*ms, true);
    // The same read-back check as for the ID, for a period the message did not take.
    if (s->CycleTime(true) != *ms) return refuse(OutOfRange());
    return true;
  }
  if (field == "type" || field == "scale" || field == "offset") {
    model::TVariable* v = FindSignal(p, owner);
    if (!v) return refuse("no signal '" + owner + "'");
    if (field == "type") {
      const std::string before = v->DataTypeAsString();
      v->SetDataTypeAsString(value);
      // The type is set from its text and read back case-insensitively. If it does not match, the
      // old type is restored, so a refusal leaves the signal as it was.
      if (platform::AsciiLower(v->DataTypeAsString()) != platform::AsciiLower(value)) {
        v->SetDataTypeAsString(before);
        return refuse("no data type this signal takes (Unsigned, Signed, Float, Double)");
      }
      return true;
    }
    // The number is checked before anything is set, so "abc" changes neither the scale nor the
    // offset.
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
    // An exact name lookup is tried first, then a case-insensitive scan in which the last match
    // wins. An owner with no dot has no range index and finds no LED.
    model::TLedItems* led = dot2 == std::string::npos ? nullptr : config.LedSettings().Find(owner.substr(0, dot2));
    if (!led) {
      for (int i = 0; i < config.LedSettings().Count() && dot2 != std::string::npos; ++i)
        if (platform::AsciiLower(config.LedSettings().Items(i)->Name()) == platform::AsciiLower(owner.substr(0, dot2)))
          led = config.LedSettings().Items(i);
    }
    if (!led) return refuse("no LED '" + (dot2 == std::string::npos ? owner : owner.substr(0, dot2)) + "' (Led_1A ... Led_4B)");
    // The index must name an existing range, so an LED with 4 ranges accepts 0 to 3.
    const auto index = ParseDecimal(owner.substr(dot2 + 1), 0, led->Count() - 1);
    if (!index) return refuse("no range '" + owner.substr(dot2 + 1) + "' (0 to " + std::to_string(led->Count() - 1) + ")");
    model::TLedItem* r = led->Items(static_cast<int>(*index));
    if (field == "mode") {
      static const char* kModes[] = {"off", "on", "slow", "fast", "single", "double", "triple"};
      int mode = -1;
      // A mode can be given by name in any case or by its position in kModes, so "Slow" and "2"
      // set the same mode.
      for (int m = 0; m < 7; ++m)
        if (platform::AsciiLower(value) == kModes[m] || value == std::to_string(m)) mode = m;
      if (mode < 0) return refuse("no blink mode (off, on, slow, fast, single, double, triple or 0 to 6)");
      r->SetModeAsInteger(mode);
      return true;
    }
    // The value is "FROM:TO", such as "20:40".
    const auto sep = value.find(':');
    if (sep == std::string::npos) return refuse("a range is FROM:TO");
    const std::string from = value.substr(0, sep), to = value.substr(sep + 1);
    const auto f = platform::ReadNumber(from), t = platform::ReadNumber(to);
    // An end is required only where the range has one, so an open end may be given as any text.
    // FROM above TO is refused only when both are numbers.
    if ((r->TemperatureFromExists() && !f) || (r->TemperatureToExists() && !t) || (f && t && *f > *t))
      return refuse(TLocalizerHelper::Format(names::DlgEditLED_InvalidRangeFrmt, from, to));
    // The limits are in the unit in effect now. Since settings apply in order, a unit change
    // earlier in the same command sets the unit of a range given after it.
    const double lo = model::TMeasurement::GetMinTemperature(config.MeasureUnit());
    const double hi = model::TMeasurement::GetMaxTemperature(config.MeasureUnit());
    if (r->TemperatureFromExists() && (*f < lo || *f > hi)) return refuse(TLocalizerHelper::GetText(names::DlgEditLED_NotInRangeFrom));
    if (r->TemperatureToExists() && (*t < lo || *t > hi)) return refuse(TLocalizerHelper::GetText(names::DlgEditLED_NotInRangeTo));
    // Only the ends the range has are written, and only after both of them have passed every
    // check.
    if (r->TemperatureFromExists()) r->SetTempFromAsString(from);
    if (r->TemperatureToExists()) r->SetTempToAsString(to);
    return true;
  }
  return refuse("unknown key '" + key + "'");
}

// The project's errors after a change, as the validation gives them.
std::string ValidationErrors(model::TProject& p) {
  if (p.Validate()) return {};
  std::string text;
  for (const auto& e : p.LastErrors().Items())
    if (e.Type_() == model::TErrorType::errError) text += (text.empty() ? "" : "; ") + e.Text();
  return text;
}

// With backup set, the replaced file is kept as a copy. An empty save error text is replaced by a
// general one, so the message always says why.
int Save(model::TConfiguration& config, const std::string& file, bool backup, const std::string& what) {
  if (!config.SaveToFile(file, backup)) {
    std::string reason = config.GetLastSaveErrorText();
    if (reason.empty()) reason = "the file could not be written";
    return Fail("write_failed", "cannot write '" + file + "': " + reason);
  }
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

}  // namespace

// Builds the configuration, applies --unit, --module-id and --bitrate in that order through
// ApplySetting, validates it and saves it. A backup copy is kept only when a file is replaced.
int RunNew(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  if (!o.Parse(args, {"unit", "module-id", "bitrate", "output"}, {"fd", "force", "json"}, &error))
    return Fail("usage", error + " (see 'kalvo new --help')");
  TReport report(o.Has("json"), true);
  const auto output = o.Value("output");
  if (!output) return Fail("usage", "--output FILE.kalv is required (see 'kalvo new --help')");
  // A path also counts as existing when it is reported with any problem other than a missing file.
  // That sends it to the not_a_file refusal below.
  const bool exists = platform::FileExists(*output) || !FileProblem(*output).starts_with("no such");
  if (exists) {
    // Any problem besides a missing file ends with not_a_file, even when --force is given.
    if (const std::string problem = FileProblem(*output); !problem.empty() && !problem.starts_with("no such"))
      return Fail("not_a_file", "--output: '" + *output + "' " + problem);
    if (!o.Has("force"))
      return Fail("file_exists", "--output: '" + *output + "' exists; add --force to replace it (a backup copy is kept)");
  }
  model::TConfiguration config;
  TOptions none;
  if (!LoadProject(o, config, report, &error)) return Fail("file_unreadable", error);
  std::vector<std::string> settings;
  if (const auto v = o.Value("unit")) settings.push_back("unit=" + *v);
  if (const auto v = o.Value("module-id")) settings.push_back("module-id=" + *v);
  if (const auto v = o.Value("bitrate")) settings.push_back("bitrate=" + *v);
  for (const auto& s : settings)
    if (!ApplySetting(config, s, &error)) return Fail("refused", "--" + error);
  if (const std::string errors = ValidationErrors(config.Project()); !errors.empty())
    return Fail("invalid", "the configuration is not valid: " + errors);
  // exists doubles as the backup flag: a replaced file is kept, and a new file has nothing to back
  // up.
  return Save(config, *output, exists, "Written");
}

// Loads FILE.kalv, applies every KEY=VALUE in order, validates the result and writes the file back
// only when all of them were taken.
int RunSet(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // No option takes a value. Up to 1000 plain arguments are kept: the file followed by its
  // KEY=VALUE items.
  if (!o.Parse(args, {}, {"json"}, &error, 1000)) return Fail("usage", error + " (see 'kalvo set --help')");
  TReport report(o.Has("json"), true);
  const auto& items = o.Positional();
  // At least one KEY=VALUE must follow the file.
  if (items.size() < 2) return Fail("usage", "kalvo set FILE.kalv KEY=VALUE ... (see 'kalvo set --help')");
  const std::string file = items[0];
  model::TConfiguration config;
  // Board types are initialized before their instance is handed to InitConfigurations.
  model::TBoardTypes::Initialize();
  config.InitConfigurations(model::TBoardTypes::Instance());
  if (!LoadProjectFile(file, config, report, &error)) return Fail("file_unreadable", error);
  // Every setting first; the file is written only when all of them are taken.
  std::vector<std::string> refused;
  // Every item is tried even after a refusal, so all refusals are reported together. Each refusal
  // text is copied out before error is overwritten.
  for (size_t i = 1; i < items.size(); ++i)
    if (!ApplySetting(config, items[i], &error)) refused.push_back(error);
  if (!refused.empty()) {
    std::string text;
    for (const auto& r : refused) text += (text.empty() ? "" : "; ") + r;
    return Fail("refused", text + " ('" + file + "' is unchanged)");
  }
  if (const std::string errors = ValidationErrors(config.Project()); !errors.empty())
    return Fail("invalid", "the configuration would not be valid: " + errors + " ('" + file + "' is unchanged)");
  // The file replaces itself with no backup copy, and the message says "Changed".
  return Save(config, file, false, "Changed");
}

}  // namespace kelo::cli
