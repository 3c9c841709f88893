// kalvo: the command-line front end of Kalvo Configuration.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "InspectCommand.h"
#include "SelfCheck.h"
#include "Version.h"

namespace {

void Usage(std::ostream& out) {
  out << "Usage: kalvo [--version] [--help] <command> [<args>]\n"
         "\n"
         "Commands:\n"
         "  detect      detect the modules on the bus\n"
         "  transmit    transmit a configuration to a module\n"
         "  read        read a block of a module\n"
         "  show        show a project's messages, signals, LED ranges and bit rate\n"
         "  validate    validate a project\n"
         "  inspect     show what a symbol file holds\n"
         "  selfcheck   check the program folder and the platform layer\n"
         "  version     print the program version\n"
         "\n"
         "'kalvo <command> --help' describes a command, its options and exit codes.\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelo::cli;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(std::cerr);
    return ecUsage;
  }
  const std::string& cmd = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (cmd == "help" && !rest.empty() && !CommandHelp(rest[0]).empty()) {
      std::cout << CommandHelp(rest[0]);
      return ecOk;
    }
    Usage(std::cout);
    return ecOk;
  }
  if (cmd == "--version" || cmd == "version") {
    std::cout << "kalvo " << kelo::platform::ProgramVersionText() << "\n";
    return ecOk;
  }
  if (cmd == "selfcheck") return RunSelfCheck(std::cout);
  if (cmd == "detect") return RunDetect(rest);
  if (cmd == "transmit") return RunTransmit(rest);
  if (cmd == "read") return RunRead(rest);
  if (cmd == "show") return RunShow(rest);
  if (cmd == "validate") return RunValidate(rest);
  if (cmd == "inspect") return RunInspect(rest);
  std::cerr << "kalvo: unknown command '" << cmd << "' (see 'kalvo --help')\n";
  return ecUsage;
}
