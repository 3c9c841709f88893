// kalvo set: settings of a configuration file changed, all or none.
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

int RunSet(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // set takes no valued options and only the --json flag; everything else is positional.
  if (!o.Parse(args, {}, {"json"}, &error, 1000)) return Fail("usage", error + " (see 'kalvo set --help')");
  TReport report(o.Has("json"), true);
  const auto& items = o.Positional();
  // Needs the file plus at least one KEY=VALUE.
  if (items.size() < 2) return Fail("usage", "kalvo set FILE.kalv KEY=VALUE ... (see 'kalvo set --help')");
  const std::string file = items[0];
  model::TConfiguration config;
  // The configuration is initialised for the embedded board types before the file is loaded into
  // it.
  config.InitConfigurations(model::TBoardTypes::Embedded());
  if (!LoadProjectFile(file, config, report, &error)) return Fail("file_unreadable", error);
  // Every setting first; the file is written only when all of them are taken.
  std::vector<std::string> refused;
  // Every setting is tried even after one is refused, so all refusals are reported together,
  // joined by "; ".
  for (size_t i = 1; i < items.size(); ++i)
    if (!ApplySetting(config, items[i], &error)) refused.push_back(error);
  if (!refused.empty()) {
    std::string text;
    for (const auto& r : refused) text += (text.empty() ? "" : "; ") + r;
    return Fail("refused", text + " ('" + file + "' is unchanged)");
  }
  // Validation runs only after all settings are applied. On failure the refusal returns before
  // Save, so the file is left as it was.
  if (const std::string errors = ValidationErrors(config.Project()); !errors.empty())
    return Fail("invalid", "the configuration would not be valid: " + errors + " ('" + file + "' is unchanged)");
  // Written as asked; a temperature signal that cannot carry the sensor's range is said.
  for (const auto& w : config.TemperatureRangeWarnings()) report.Message(w, TReport::mkWarning);
  return Save(config, file, false, "Changed");
}

std::string SetHelp() {
  return "Usage: kalvo set FILE.kalv KEY=VALUE ... [--json]\n"
         "Changes an own configuration file in place with the model's rules; any refusal leaves the file\n"
         "unchanged. Keys:\n"
         "  unit=C|F|K                    temperature unit\n"
         "  module-id=N                   module ID (0..15)\n"
         "  bitrate=RATE                  the module's bit rate (500k, 250k ... or 500k/2M ...)\n"
         "  MESSAGE.id=ID                 identifier of a message (tempCh12.id=0x200, 200h or 512)\n"
         "  MESSAGE.period=MS             cycle time of a message in ms\n"
         "  SIGNAL.type=T                 data type of a signal (Unsigned, Signed, Float, Double)\n"
         "  SIGNAL.scale=X, SIGNAL.offset=X   scaling of a signal (temp1A.scale=0.0625)\n"
         "  LED.N.range=FROM:TO           bounds of range N of an LED (Led_1A.2.range=20:40)\n"
         "  LED.N.mode=M                  blink mode (off, on, slow, fast, single, double, triple)\n"
         "Exit codes: 0 changed, 1 the result would not be valid or could not be written, 2 bad command\n"
         "line or a value refused, 3 the file is not readable.\n";
}

}  // namespace kelo::cli
