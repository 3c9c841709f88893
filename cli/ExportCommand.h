// kalvo export dbc|sym: the exports of the wizard's Save page, headless.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

int RunExport(const std::vector<std::string>& args);
std::string ExportHelp();

}  // namespace kelo::cli
