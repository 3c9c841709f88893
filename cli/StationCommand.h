// kalvo station: a production station that takes one module after the other from its bus until it
// is stopped, and records what it did to each.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

std::string StationHelp();
int RunStation(const std::vector<std::string>& args);

}  // namespace kelo::cli
