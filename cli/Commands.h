// The commands of kalvo that work with modules and projects.
#pragma once

#include <string>
#include <vector>

#include "Cli.h"

namespace kelo::cli {

int RunDetect(const std::vector<std::string>& args);
int RunTransmit(const std::vector<std::string>& args);
int RunRead(const std::vector<std::string>& args);
int RunShow(const std::vector<std::string>& args);
int RunValidate(const std::vector<std::string>& args);
int RunNew(const std::vector<std::string>& args);
int RunSet(const std::vector<std::string>& args);

// The help text of a command; empty for an unknown one.
std::string CommandHelp(const std::string& command);

}  // namespace kelo::cli
