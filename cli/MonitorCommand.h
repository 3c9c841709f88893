// kalvo monitor and kalvo check: the bus (or a log) decoded and checked against the database.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

std::string MonitorHelp();
int RunMonitor(const std::vector<std::string>& args);
std::string CheckHelp();
int RunCheck(const std::vector<std::string>& args);

}  // namespace kelo::cli
