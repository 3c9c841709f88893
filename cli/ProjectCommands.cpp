// kalvo show and kalvo validate: a project without a bus.
#include <cstdio>
#include <iostream>

#include "Bitrates.Helper.h"
#include "Commands.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Json.h"
#include "LED.Data.h"
#include "Options.h"
#include "Project.Classes.h"

namespace kelo::cli {

namespace {

int Fail(int code, const std::string& text) {
  std::cerr << "kalvo: " << text << "\n";
  return code;
}

// --fd / --file / --json / --help, shared by both commands.
int ParseProjectCommand(const std::string& command, const std::vector<std::string>& args, TOptions& o,
                        model::TConfiguration& config) {
  std::string error;
  if (!o.Parse(args, {"file"}, {"fd", "json", "help"}, &error))
    return Fail(ecUsage, error + " (see 'kalvo " + command + " --help')");
  if (o.Has("help")) {
    std::cout << CommandHelp(command);
    return -1;
  }
  if (o.Has("fd") && o.Has("file")) return Fail(ecUsage, "--fd and --file exclude each other");
  model::TBoardTypes::Initialize();
  config.InitConfigurations(model::TBoardTypes::Instance());
  config.SetSelectedProtocol(o.Has("fd") ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
  if (const auto file = o.Value("file")) {
    if (!platform::FileExists(*file)) return Fail(ecUnavailable, "cannot open '" + *file + "': no such file");
    if (!config.LoadFromFile(*file, true)) {
      const std::string reason = config.GetLastOpenErrorText();
      return Fail(ecUnavailable, "cannot read '" + *file + "'" + (reason.empty() ? std::string() : ": " + reason));
    }
  }
  return ecOk;
}

std::string ProjectName(const TOptions& o, const model::TConfiguration& config) {
  if (const auto file = o.Value("file")) return *file;
  return config.IsFD() ? "CAN FD default" : "CAN 2.0 default";
}

const char* KindText(model::TErrorType t) {
  switch (t) {
    case model::TErrorType::errError: return "error";
    case model::TErrorType::errWarning: return "warning";
    case model::TErrorType::errHint: return "hint";
    default: return "message";
  }
}

}  // namespace

int RunShow(const std::vector<std::string>& args) {
  TOptions o;
  model::TConfiguration config;
  if (const int r = ParseProjectCommand("show", args, o, config); r != ecOk) return r < 0 ? ecOk : r;
  const model::TProject& p = config.Project();
  const std::string bitrate = model::TBitratesHelper::GetDisplayText(p.BusData());
  const auto& symbols = p.Symbols();
  auto& leds = config.LedSettings();

  if (o.Has("json")) {
    TJson j;
    j.BeginObject();
    j.Key("project").String(ProjectName(o, config));
    j.Key("protocol").String(config.IsFD() ? "CAN FD" : "CAN 2.0");
    j.Key("bitrate").String(bitrate);
    j.Key("module_id").String(p.ModuleIDText());
    j.Key("board_type").Int(p.BoardTypeNo());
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
        j.Key("start_bit").Int(v.BitStart());
        j.Key("length").Int(v.BitLen());
        j.Key("type").String(v.DataTypeAsString());
        j.Key("byte_order").String(v.DataFormatAsString());
        j.Key("factor").String(v.FactorAsString());
        j.Key("offset").String(v.OffsetAsString());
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
        j.Key("from").String(r.TemperatureFromString());
        j.Key("to").String(r.TemperatureToString());
        j.Key("mode").String(r.ModeText());
        j.Key("enabled").Bool(r.IsEnabled());
        j.EndObject();
      }
      j.EndArray();
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    std::cout << j.Text() << "\n";
    return ecOk;
  }

  std::printf("Project:    %s\n", ProjectName(o, config).c_str());
  std::printf("Protocol:   %s\n", config.IsFD() ? "CAN FD" : "CAN 2.0");
  std::printf("Bit rate:   %s\n", bitrate.c_str());
  std::printf("Module ID:  %s\n", p.ModuleIDText().c_str());
  std::printf("Board type: %d\n", p.BoardTypeNo());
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
      std::printf("    %-28s %s%s\n", r.TemperatureText().c_str(), r.ModeText().c_str(),
                  r.IsEnabled() ? "" : " (off)");
    }
  }
  return ecOk;
}

int RunValidate(const std::vector<std::string>& args) {
  TOptions o;
  model::TConfiguration config;
  if (const int r = ParseProjectCommand("validate", args, o, config); r != ecOk) return r < 0 ? ecOk : r;
  model::TProject& p = config.Project();
  const bool valid = p.Validate();
  const auto& list = p.LastErrors();
  int errors = 0, warnings = 0;
  for (const auto& e : list.Items()) {
    errors += e.Type_() == model::TErrorType::errError;
    warnings += e.Type_() == model::TErrorType::errWarning;
  }
  if (o.Has("json")) {
    TJson j;
    j.BeginObject();
    j.Key("project").String(ProjectName(o, config));
    j.Key("valid").Bool(valid);
    j.Key("errors").Int(errors);
    j.Key("warnings").Int(warnings);
    j.Key("messages").BeginArray();
    for (const auto& e : list.Items()) {
      j.BeginObject();
      j.Key("kind").String(KindText(e.Type_()));
      j.Key("text").String(e.Text());
      if (e.LineNo() >= 0) j.Key("line").Int(e.LineNo());
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    std::cout << j.Text() << "\n";
  } else {
    for (const auto& e : list.Items()) std::printf("%s: %s\n", KindText(e.Type_()), e.Text().c_str());
    std::printf("%s: %d error(s), %d warning(s)%s\n", ProjectName(o, config).c_str(), errors, warnings,
                valid ? ", valid" : "");
  }
  return valid ? ecOk : ecJobFailed;
}

}  // namespace kelo::cli
