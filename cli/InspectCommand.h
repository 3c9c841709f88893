// kalvo inspect FILE.sym|FILE.dbc [--json]: what a symbol file (read through libLexica.so) or a
// CANdb file holds.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

int RunInspect(const std::vector<std::string>& args);
// The CANdb branch (InspectDbc.cpp): `file` ends in ".dbc".
int RunInspectDbc(const std::string& file, bool json);
std::string InspectHelp();

}  // namespace kelo::cli
