#include "ExportCommand.h"

#include <iostream>

#include "Commands.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Formats.Helper.h"
#include "Options.h"
#include "Project.Classes.h"

namespace kelo::cli {

namespace {

int Fail(int code, const std::string& text) {
  std::cerr << "kalvo export: " << text << "\n";
  return code;
}

}  // namespace

std::string ExportHelp() {
  return "Usage: kalvo export dbc|sym [--fd | --file FILE.kalv] --output FILE [--backup]\n"
         "Exports the transmit messages of a project as a CANdb network file (dbc) or a symbol file\n"
         "(sym), as the wizard's Save page does.\n"
         "  --file FILE.kalv    the configuration of an own file (default: the CAN 2.0 default)\n"
         "  --fd                the CAN FD default configuration\n"
         "  --output FILE       the file to write; an existing one is replaced whole or not at all\n"
         "  --backup            keep an existing file as a numbered backup copy (FILE.~N~) first\n"
         "Exit codes: 0 exported, 1 the export failed (the file could not be written), 2 bad command\n"
         "line, 3 project not readable or symbol-file library not available.\n";
}

int RunExport(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << ExportHelp();
    return ecOk;
  }
  if (args.empty() || (args[0] != "dbc" && args[0] != "sym"))
    return Fail(ecUsage, "say what to export: dbc or sym (see 'kalvo export --help')");
  const bool dbc = args[0] == "dbc";
  TOptions o;
  std::string error;
  if (!o.Parse({args.begin() + 1, args.end()}, {"file", "output"}, {"fd", "backup", "help"}, &error))
    return Fail(ecUsage, error + " (see 'kalvo export --help')");
  if (o.Has("help")) {
    std::cout << ExportHelp();
    return ecOk;
  }
  if (o.Has("fd") && o.Has("file")) return Fail(ecUsage, "--fd and --file exclude each other");
  const auto output = o.Value("output");
  if (!output || output->empty()) return Fail(ecUsage, "--output FILE is missing (see 'kalvo export --help')");

  model::TBoardTypes::Initialize();
  model::TConfiguration config;
  config.InitConfigurations(model::TBoardTypes::Instance());
  config.SetSelectedProtocol(o.Has("fd") ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
  std::string source = o.Has("fd") ? "CONFIG_DEFAULT_FD" : "CONFIG_DEFAULT";
  if (const auto file = o.Value("file")) {
    if (!platform::FileExists(*file)) return Fail(ecUnavailable, "cannot open '" + *file + "': no such file");
    if (!config.LoadFromFile(*file, true)) {
      const std::string reason = config.GetLastOpenErrorText();
      return Fail(ecUnavailable, "cannot read '" + *file + "'" + (reason.empty() ? std::string() : ": " + reason));
    }
    source = *file;
  }
  const std::string comment = formats::ExportFileComment(source);
  const bool backup = o.Has("backup");
  const bool saved = dbc ? formats::TFormatHelper::SaveToDBC(*output, comment, backup, config.IsFD(), &config.Project())
                         : formats::TFormatHelper::SaveToSYM(*output, comment, backup, config.IsFD(), &config.Project());
  if (!saved) {
    const bool no_library = formats::GetFormatError().eKind == formats::TFormatErrorKind::fekSymInterfaceFailed;
    std::string text = formats::GetFormatErrorText();
    if (no_library && !formats::GetFormatError().sReason.empty()) text += " (" + formats::GetFormatError().sReason + ")";
    for (char& c : text)
      if (c == '\n') c = ' ';
    return Fail(no_library ? ecUnavailable : ecJobFailed, text);
  }
  std::cout << "Exported " << config.Project().Symbols().XmtCount() << " messages to " << *output << "\n";
  return ecOk;
}

}  // namespace kelo::cli
