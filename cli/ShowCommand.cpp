// kalvo show: a project, or the configuration text it transmits.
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

int RunShow(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // "file" and "module" take values; "fd", "json" and "config-text" are flags.
  if (!o.Parse(args, {"file", "module"}, {"fd", "json", "config-text"}, &error))
    return Fail("usage", error + " (see 'kalvo show --help')");
  TReport report(o.Has("json"), true);
  model::TConfiguration config;
  // A failing OpenProject has already chosen its exit code, and that code is returned unchanged.
  if (const int r = OpenProject("show", o, config, report); r != ecOk) return r;
  model::TProject& p = config.Project();

  if (o.Has("config-text")) {
    std::optional<int> module;
    if (const auto v = o.Value("module")) {
      // Only IDs from 0 to 63 are accepted: "64" or "x" is refused as a usage error. Without
      // --module, the empty optional is passed on to ConfigText.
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
      // fwrite writes exactly text.size() bytes. It adds no newline and does not interpret "%" or
      // stop at a zero byte.
      std::fwrite(text.data(), 1, text.size(), stdout);  // the bytes, as they are transmitted
    }
    return ecOk;
  }
  // Checked after the --config-text branch has returned, so --module reaches this line only in the
  // project view, where it is refused.
  if (o.Has("module")) return Fail("usage", "--module: only with --config-text");

  // The bit-rate text is computed once and used by both the JSON and the text output.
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
    // "can_messages": the top-level "messages" are the report's texts, as in every document.
    j.Key("can_messages").BeginArray();
    for (int i = 0; i < symbols.Count(); ++i) {
      const model::TSymbol& s = *symbols.Items(i);
      j.BeginObject();
      j.Key("name").String(s.Name());
      j.Key("id").String(s.CanIdAsHex());
      j.Key("direction").String(s.DirectionAsString());
      j.Key("format").String(s.SymFormatAsString());
      j.Key("length").Int(s.DataLength());
      // CycleTime(true) is used in both outputs, so the JSON and the table always show the same
      // cycle time.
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
        // JSON gets the factor and offset as numbers; the text form uses FactorAsString and
        // OffsetAsString instead.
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
        j.Key("mode").StringOrNull(r.ModeText());  // null: the error range, which has no blink mode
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

  std::printf("Project:    %s\n", ProjectName(o, config).c_str());
  std::printf("Protocol:   %s\n", config.IsFD() ? "CAN FD" : "CAN 2.0");
  std::printf("Bit rate:   %s\n", bitrate.c_str());
  std::printf("Module ID:  %s\n", p.ModuleIDText().c_str());
  std::printf("Board type: %d\n", p.BoardTypeNo());
  std::printf("Unit:       %s\n", config.MeasureUnitText().c_str());
  std::printf("\nMessages (%d):\n", symbols.Count());
  for (int i = 0; i < symbols.Count(); ++i) {
    const model::TSymbol& s = *symbols.Items(i);
    // The cycle time is cast to long long so that it matches the %lld format.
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
      // An empty mode text marks the error range, which is printed as "error range". The JSON
      // output writes null in the same case.
      const std::string mode = r.ModeText().empty() ? "error range" : r.ModeText();
      // A disabled range gets " (off)" after its mode; an enabled one gets nothing.
      std::printf("    %-28s %s%s\n", r.TemperatureText().c_str(), mode.c_str(), r.IsEnabled() ? "" : " (off)");
    }
  }
  return ecOk;
}

std::string ShowHelp() {
  return "Usage: kalvo show [--fd | --file FILE.kalv] [--json]\n"
         "       kalvo show --config-text [--fd | --file FILE.kalv] [--module ID] [--json]\n"
         "Shows a project: its bit rate, unit, messages with their signals, and LED ranges. With\n"
         "--config-text: the module configuration text exactly as kalvo transmit sends it (with --module:\n"
         "as sent to that module ID), the bytes to stdout.\n"
         "Exit codes: 0 shown, 2 bad command line, 3 file not readable.\n";
}

}  // namespace kelo::cli
