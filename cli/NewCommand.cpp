// kalvo new: a configuration file from a default.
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

// Builds the configuration, then applies --unit, --module-id and --bitrate in that fixed order. It
// validates the result and writes it. Every early return hands Fail a reason name and writes no
// file.
int RunNew(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // Four options take a value and three are flags. max_positional stays 0, so any plain word is
  // refused as an unexpected argument.
  if (!o.Parse(args, {"unit", "module-id", "bitrate", "output"}, {"fd", "force", "json"}, &error))
    return Fail("usage", error + " (see 'kalvo new --help')");
  TReport report(o.Has("json"), true);
  const auto output = o.Value("output");
  if (!output) return Fail("usage", "--output FILE.kalv is required (see 'kalvo new --help')");
  // A FIFO or a device is written into and replaces nothing: no --force, no backup.
  if (const std::string problem = OutputProblem("--output", *output); !problem.empty()) return Fail("not_a_file", problem);
  // The existence check runs before anything is loaded, so a refused overwrite costs no work. The
  // same flag later tells Save to keep a backup copy of the file it replaces.
  const bool exists = platform::FileExists(*output);
  if (exists) {
    if (!o.Has("force"))
      return Fail("file_exists", "--output: '" + *output + "' exists; add --force to replace it (a backup copy is kept)");
  }
  model::TConfiguration config;
  TOptions none;
  if (!LoadProject(o, config, report, &error)) return Fail("file_unreadable", error);
  // Each given value becomes a KEY=VALUE item. A refusal then reads like "module-id=99: why", and
  // the "--" put in front of it makes it name the option.
  std::vector<std::string> settings;
  if (const auto v = o.Value("unit")) settings.push_back("unit=" + *v);
  if (const auto v = o.Value("module-id")) settings.push_back("module-id=" + *v);
  if (const auto v = o.Value("bitrate")) settings.push_back("bitrate=" + *v);
  // The settings are applied in the order unit, module-id, bitrate, whatever order they had on the
  // command line. The first refusal stops the command.
  for (const auto& s : settings)
    if (!ApplySetting(config, s, &error)) return Fail("refused", "--" + error);
  // Validation runs after every setting is applied, so a combination that each setting allows
  // alone can still be refused. No file has been touched at this point.
  if (const std::string errors = ValidationErrors(config.Project()); !errors.empty())
    return Fail("invalid", "the configuration is not valid: " + errors);
  // Written as asked; a temperature signal that cannot carry the sensor's range is said.
  for (const auto& w : config.TemperatureRangeWarnings()) report.Message(w, TReport::mkWarning);
  // exists doubles as the backup flag: a replaced file is kept, and a new file has nothing to back
  // up.
  return Save(config, *output, exists, "Written");
}

std::string NewHelp() {
  return "Usage: kalvo new [--fd] [--unit C|F|K] [--module-id N] [--bitrate RATE] --output FILE.kalv [--force]\n"
         "Writes an own configuration file from the CAN 2.0 default (or the CAN FD default).\n"
         "  --unit C|F|K        temperature unit (the sensors' scaling and the LED ranges follow it)\n"
         "  --module-id N       the module ID of the configuration (0..15)\n"
         "  --bitrate RATE      the module's bit rate: 500k, 250k ... (CAN 2.0), 500k/2M ... (CAN FD)\n"
         "  --force             replace an existing file; it is kept as a backup copy FILE.~N~\n"
         "Exit codes: 0 written, 1 not written, 2 bad command line or a value refused, 3 the file exists\n"
         "(without --force) or is no file.\n";
}

}  // namespace kelo::cli
