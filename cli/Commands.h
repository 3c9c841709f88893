// The commands of kalvo that work with modules and projects.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

// Exit codes of every command.
enum TExitCode : int {
  ecOk = 0,             // the job ended regularly
  ecJobFailed = 1,      // the job ran and failed (no answer, transfer failed, validation errors)
  ecUsage = 2,          // bad command line
  ecUnavailable = 3,    // no connection, library not available, project not readable
  ecModuleFailure = 4,  // the module answered with a failure code
  ecInterrupted = 130,  // stopped by Ctrl-C
};

int RunDetect(const std::vector<std::string>& args);
int RunTransmit(const std::vector<std::string>& args);
int RunRead(const std::vector<std::string>& args);
int RunShow(const std::vector<std::string>& args);
int RunValidate(const std::vector<std::string>& args);

// The help text of a command; empty for an unknown one.
std::string CommandHelp(const std::string& command);

}  // namespace kelo::cli
