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

// The help of each command, beside its code.
std::string DetectHelp();
std::string TransmitHelp();
std::string ReadHelp();
std::string NewHelp();
std::string SetHelp();
std::string ShowHelp();
std::string ValidateHelp();

}  // namespace kelo::cli
