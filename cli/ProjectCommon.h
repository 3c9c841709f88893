// What the commands on projects (show, validate, new, set) share: opening the project of --fd or
// --file, the configuration text, and changing a configuration file by KEY=VALUE settings.
#pragma once

#include <optional>
#include <string>

#include "Config.Classes.h"
#include "Options.h"
#include "Project.Classes.h"
#include "Report.h"

namespace kelo::cli {

// "error", "warning", "hint" for a validation message.
const char* KindText(model::TErrorType t);
// --fd / --file: the project of the command; ecOk or the command's end.
int OpenProject(const std::string& command, const TOptions& o, model::TConfiguration& config, TReport& report);
// The configuration text a transmission sends: the project with its module ID (or the one given).
bool ConfigText(model::TProject& p, std::optional<int> module, std::string* text);

// C, F, K (or their names) as a unit.
std::optional<model::TMeasureUnitType> UnitOf(const std::string& text);
// One KEY=VALUE setting of `kalvo set` and `kalvo new`; false with *error naming the key.
bool ApplySetting(model::TConfiguration& config, const std::string& item, std::string* error);
// The validation errors of the project, one line each (empty when it is valid).
std::string ValidationErrors(model::TProject& p);
// Writes the configuration file; ecOk or the command's end.
int Save(model::TConfiguration& config, const std::string& file, bool backup, const std::string& what);

}  // namespace kelo::cli
