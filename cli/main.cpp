// kalvo: the command-line front end of Kalvo Configuration.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "SelfCheck.h"
#include "Version.h"

namespace {

void Usage(std::ostream& out) {
  out << "Usage: kalvo [--version] [--help] <command> [<args>]\n"
         "\n"
         "Commands:\n"
         "  selfcheck   check the program folder and the platform layer\n"
         "  version     print the program version\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(std::cerr);
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    Usage(std::cout);
    return 0;
  }
  if (cmd == "--version" || cmd == "version") {
    std::cout << "kalvo " << kelo::platform::ProgramVersionText() << "\n";
    return 0;
  }
  if (cmd == "selfcheck") return kelo::cli::RunSelfCheck(std::cout);
  std::cerr << "kalvo: unknown command '" << cmd << "' (see 'kalvo --help')\n";
  return 2;
}
