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
  if (!o.Parse(args, {}, {"json"}, &error, 1000)) return Fail("usage", error + " (see 'kalvo set --help')");
  TReport report(o.Has("json"), true);
  const auto& items = o.Positional();
  if (items.size() < 2) return Fail("usage", "kalvo set FILE.kalv KEY=VALUE ... (see 'kalvo set --help')");
  const std::string file = items[0];
  model::TConfiguration config;
  model::TBoardTypes::Initialize();
  config.InitConfigurations(model::TBoardTypes::Instance());
  if (!LoadProjectFile(file, config, report, &error)) return Fail("file_unreadable", error);
  // Every setting first; the file is written only when all of them are taken.
  std::vector<std::string> refused;
  for (size_t i = 1; i < items.size(); ++i)
    if (!ApplySetting(config, items[i], &error)) refused.push_back(error);
  if (!refused.empty()) {
    std::string text;
    for (const auto& r : refused) text += (text.empty() ? "" : "; ") + r;
    return Fail("refused", text + " ('" + file + "' is unchanged)");
  }
  if (const std::string errors = ValidationErrors(config.Project()); !errors.empty())
    return Fail("invalid", "the configuration would not be valid: " + errors + " ('" + file + "' is unchanged)");
  return Save(config, file, false, "Changed");
}


}  // namespace kelo::cli
