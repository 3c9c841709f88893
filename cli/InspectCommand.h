// kalvo inspect FILE.sym [--json]: what a symbol file holds, read through libLexica.so.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

int RunInspect(const std::vector<std::string>& args);
std::string InspectHelp();

}  // namespace kelo::cli
