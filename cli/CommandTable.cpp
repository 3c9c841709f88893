/*
 * Holds every kalvo command in one constant array, each entry giving its name, one-line summary,
 * help function and run function. FindCommand looks a name up in it, ProgramUsage lists it for
 * `kalvo --help`, and TopicHelp answers `kalvo help TOPIC` from it and from the outcome and rule
 * tables. The order of the array is the order of the help listing.
 */
#include "CommandTable.h"

#include <algorithm>

#include "Commands.h"
#include "DiffCommand.h"
#include "PlotCommand.h"
#include "ExportCommand.h"
#include "InspectCommand.h"
#include "CheckCommand.h"
#include "Monitor.Check.h"
#include "MonitorCommand.h"
#include "Outcomes.h"
#include "RecordsCommand.h"
#include "StationCommand.h"

namespace kelo::cli {

// The version and selfcheck commands are declared here so the table below can point to them.
std::string VersionHelp();
int RunVersion(const std::vector<std::string>& args);
std::string SelfCheckHelp();
int RunSelfCheckCommand(const std::vector<std::string>& args);

namespace {

// Lookup is by exact name with the first match winning, so a second entry with the same name could
// never be reached; the order only shapes the listing.
constexpr TCommand kCommands[] = {
    {"detect", "detect the modules on the bus", DetectHelp, RunDetect},
    {"transmit", "transmit a configuration to a module and check that it holds it", TransmitHelp, RunTransmit},
    {"read", "read a block of a module", ReadHelp, RunRead},
    {"new", "write a configuration file from a default", NewHelp, RunNew},
    {"set", "change settings of a configuration file", SetHelp, RunSet},
    {"show", "show a project, or the configuration text it transmits", ShowHelp, RunShow},
    {"validate", "validate a project", ValidateHelp, RunValidate},
    {"export", "export a project as a CANdb file or a symbol file", ExportHelp, RunExport},
    {"monitor", "decode a net or a log file live against the database", MonitorHelp, RunMonitor},
    {"check", "check the bus (or a log) against the database, with a verdict", CheckHelp, RunCheck},
    {"plot", "draw decoded signals of a log or the bus into a PNG or SVG", PlotHelp, RunPlot},
    {"inspect", "show what a symbol file or a CANdb file holds", InspectHelp, RunInspect},
    {"diff", "compare two databases (.dbc, .sym, .kalv) as the bus sees them", DiffHelp, RunDiff},
    {"station", "a production station: configure, verify, check and record one module after the other", StationHelp, RunStation},
    {"records", "list the stations' records, or count their yields", RecordsHelp, RunRecords},
    {"selfcheck", "check the program folder and the platform layer", SelfCheckHelp, RunSelfCheckCommand},
    {"version", "print the program version", VersionHelp, RunVersion},
};

}  // namespace

std::span<const TCommand> Commands() { return kCommands; }

// A linear scan with an exact, case-sensitive compare; an unknown or empty name gives nullptr.
const TCommand* FindCommand(std::string_view name) {
  const auto* it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                [name](const TCommand& c) { return name == c.sName; });
  return it == std::end(kCommands) ? nullptr : it;
}

std::string ProgramUsage() {
  std::string s = "Usage: kalvo [--version] [--help] <command> [<args>]\n\nCommands:\n";
  for (const TCommand& c : kCommands) {
    std::string name = c.sName;
    // The name is padded to 12 columns, or to one space past a longer name: "detect" gets six
    // spaces, "selfcheck" three, and a 12-character name a single space, so the summary is never
    // glued to the name.
    name.resize(std::max<size_t>(name.size() + 1, 12), ' ');
    s += "  " + name + c.sSummary + "\n";
  }
  s += "\n"
       "'kalvo <command> --help' describes a command, its options and exit codes; 'kalvo help reasons'\n"
       "lists the reasons of a failure with their exit codes; 'kalvo help rules' the rules of check. With\n"
       "--json every command prints one JSON document on stdout, whatever its outcome.\n";
  return s;
}

std::string TopicHelp(std::string_view topic) {
  // "reasons", "rules" and "commands" are checked before the command names, so a command with one
  // of those names would never show its help here.
  if (topic == "reasons") return "The reasons of kalvo's JSON documents and their exit codes:\n" + OutcomesMarkdown();
  if (topic == "rules")
    return "The rules of kalvo check, each but seen switched off with --skip RULE; a rule the window is too short "
           "for is not judged:\n" +
           monitor::RulesMarkdown();
  if (topic == "commands") {
    std::string s;
    // One name per line with nothing else, so completion scripts can read it line by line.
    for (const TCommand& c : kCommands) s += std::string(c.sName) + "\n";
    return s;
  }
  if (const TCommand* c = FindCommand(topic)) return c->Help();
  // An unknown topic gives an empty string for the caller to treat as an error.
  return {};
}

}  // namespace kelo::cli
