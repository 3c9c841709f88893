/*
 * Exports a project's transmit messages as a DBC or SYM file. The format word comes first, then
 * the options, which are validated before the project is loaded. The save call is chosen by
 * format; only the SYM path takes the interface library. A failed save is mapped to
 * library_unavailable or write_failed. Success reports the file and the number of transmit
 * messages.
 */
#include "ExportCommand.h"

#include <iostream>

#include "Commands.h"
#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Formats.Helper.h"
#include "Interfaces.Helper.h"
#include "Options.h"
#include "Project.Classes.h"
#include "ProjectFile.h"
#include "Report.h"

namespace kelo::cli {

namespace {

// Every refusal is prefixed with "export: " before it goes through Fail.
int Refuse(const std::string& reason, const std::string& text) { return Fail(reason, "export: " + text); }

}  // namespace

std::string ExportHelp() {
  return "Usage: kalvo export dbc|sym [--fd | --file FILE.kalv] --output FILE [--backup]\n"
         "Exports the transmit messages of a project as a CANdb network file (dbc) or a symbol file\n"
         "(sym), as the wizard's Save page does.\n"
         "  --file FILE.kalv    the configuration of an own file (default: the CAN 2.0 default)\n"
         "  --fd                the CAN FD default configuration\n"
         "  --output FILE       the file to write; an existing one is replaced whole or not at all\n"
         "  --backup            keep an existing file as a numbered backup copy (FILE.~N~) first\n"
         "  --json              one JSON document on stdout, whatever the outcome\n"
         "Exit codes: 0 exported, 1 the export failed (the file could not be written), 2 bad command\n"
         "line, 3 project not readable or symbol-file library not available.\n";
}

int RunExport(const std::vector<std::string>& args) {
  // The format word must come first, so the options are parsed from the second argument on.
  if (args.empty() || (args[0] != "dbc" && args[0] != "sym"))
    return Refuse("usage", "say what to export: dbc or sym (see 'kalvo export --help')");
  const bool dbc = args[0] == "dbc";
  TOptions o;
  std::string error;
  if (!o.Parse({args.begin() + 1, args.end()}, {"file", "output"}, {"fd", "backup", "json"}, &error))
    return Refuse("usage", error + " (see 'kalvo export --help')");
  TReport report(o.Has("json"), true);
  if (o.Has("fd") && o.Has("file")) return Refuse("usage", "--fd and --file exclude each other");
  const auto output = o.Value("output");
  if (!output) return Refuse("usage", "--output FILE is missing (see 'kalvo export --help')");
  // The output path is checked before the project is loaded, so a bad path is refused without
  // reading any configuration.
  if (const std::string problem = OutputProblem("--output", *output); !problem.empty()) return Refuse("not_a_file", problem);

  model::TConfiguration config;
  if (!LoadProject(o, config, report, &error)) return Refuse("file_unreadable", error);
  // The comment names the --file path, or the default constant that matches whether the loaded
  // configuration is FD.
  const std::string source = o.Value("file").value_or(config.IsFD() ? "CONFIG_DEFAULT_FD" : "CONFIG_DEFAULT");
  const std::string comment = formats::ExportFileComment(source);
  const bool backup = o.Has("backup");
  formats::TIInterfaceHelper library;
  const formats::TFormatError failure =
      dbc ? formats::TFormatHelper::SaveToDBC(*output, comment, backup, config.IsFD(), &config.Project())
          : formats::TFormatHelper::SaveToSYM(*output, comment, backup, config.IsFD(), &config.Project(), library);
  if (failure) {
    // A SYM interface failure means the library is unavailable, and its reason is appended to the
    // text. Line breaks are flattened so the refusal stays on one line.
    const bool no_library = failure.eKind == formats::TFormatErrorKind::fekSymInterfaceFailed;
    std::string text = failure.Text();
    if (no_library && !failure.sReason.empty()) text += " (" + failure.sReason + ")";
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    return Refuse(no_library ? "library_unavailable" : "write_failed", text);
  }
  if (o.Has("json")) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("format").String(dbc ? "dbc" : "sym");
    j.Key("file").String(*output);
    // The count is the project's transmit symbol count, the same figure as the plain-text message.
    j.Key("message_count").Int(config.Project().Symbols().XmtCount());
    EmitDocument(j);
  } else {
    std::cout << "Exported " << config.Project().Symbols().XmtCount() << " messages to " << *output << "\n";
  }
  return ecOk;
}

}  // namespace kelo::cli
