// kalvo: the command-line front end of Kalvo Configuration.
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "ExportCommand.h"
#include "InspectCommand.h"
#include "SelfCheck.h"
#include "Version.h"

namespace {

using namespace kelo::cli;

void Usage(std::ostream& out) {
  out << "Usage: kalvo [--version] [--help] <command> [<args>]\n"
         "\n"
         "Commands:\n"
         "  detect      detect the modules on the bus\n"
         "  transmit    transmit a configuration to a module and check that it holds it\n"
         "  read        read a block of a module\n"
         "  new         write a configuration file from a default\n"
         "  set         change settings of a configuration file\n"
         "  show        show a project, or the configuration text it transmits\n"
         "  validate    validate a project\n"
         "  export      export a project as a CANdb file or a symbol file\n"
         "  inspect     show what a symbol file or a CANdb file holds\n"
         "  selfcheck   check the program folder and the platform layer\n"
         "  version     print the program version\n"
         "\n"
         "'kalvo <command> --help' describes a command, its options and exit codes. With --json every\n"
         "command prints one JSON document on stdout, whatever its outcome.\n";
}

// Copies what goes to stderr and keeps its last line: a command that reports its failures there
// still gets its JSON document with the reason.
class TTee : public std::streambuf {
 public:
  explicit TTee(std::streambuf* target) : FTarget(target) {}
  std::string LastLine() const {
    std::string s = FsText;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    const auto nl = s.rfind('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }

 protected:
  int overflow(int c) override {
    if (c != EOF) FsText += static_cast<char>(c);
    return FTarget->sputc(static_cast<char>(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    FsText.append(s, static_cast<size_t>(n));
    return FTarget->sputn(s, n);
  }
  int sync() override { return FTarget->pubsync(); }

 private:
  std::streambuf* FTarget;
  std::string FsText;
};

int Version(const std::vector<std::string>& rest) {
  for (const auto& a : rest)
    if (a != "--json") return Fail("usage", "unknown option '" + a + "' (see 'kalvo --help')");
  if (State().fJson) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("version").String(kelo::platform::ProgramVersionText());
    EmitDocument(j);
  } else {
    std::cout << "kalvo " << kelo::platform::ProgramVersionText() << "\n";
  }
  return ecOk;
}

int SelfCheck(const std::vector<std::string>& rest) {
  for (const auto& a : rest)
    if (a != "--json") return Fail("usage", "unknown option '" + a + "' (see 'kalvo selfcheck --help')");
  if (!State().fJson) return RunSelfCheck(std::cout);
  std::ostringstream text;
  std::vector<TSelfCheckItem> items;
  const int code = RunSelfCheck(text, &items);
  int failed = 0;
  for (const auto& i : items) failed += i.fOk ? 0 : 1;
  TJson j;
  BeginDocument(j, code, code ? "check_failed" : "", code ? std::to_string(failed) + " check(s) failed" : "");
  j.Key("version").String(kelo::platform::ProgramVersionText());
  j.Key("checks").BeginArray();
  for (const auto& i : items) {
    j.BeginObject();
    j.Key("what").String(i.sWhat);
    j.Key("ok").Bool(i.fOk);
    j.Key("detail").StringOrNull(i.sDetail);
    j.EndObject();
  }
  j.EndArray();
  EmitDocument(j);
  return code;
}

int Dispatch(const std::string& cmd, const std::vector<std::string>& rest) {
  if (cmd == "detect") return RunDetect(rest);
  if (cmd == "transmit") return RunTransmit(rest);
  if (cmd == "read") return RunRead(rest);
  if (cmd == "show") return RunShow(rest);
  if (cmd == "validate") return RunValidate(rest);
  if (cmd == "new") return RunNew(rest);
  if (cmd == "set") return RunSet(rest);
  if (cmd == "export") return RunExport(rest);
  if (cmd == "inspect") return RunInspect(rest);
  if (cmd == "selfcheck") return SelfCheck(rest);
  return Version(rest);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args)
    if (a == "--json") State().fJson = true;
  InstallSignalHandlers();
  if (args.empty()) {
    Usage(std::cerr);
    return Fail("usage", "no command given (see 'kalvo --help')");
  }
  const std::string cmd = args[0] == "--version" ? "version" : args[0];
  State().sCommand = cmd;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    State().sCommand = "help";
    const std::string help = cmd == "help" && !rest.empty() ? CommandHelp(rest[0]) : std::string();
    std::ostringstream usage;
    Usage(usage);
    if (State().fJson) {
      TJson j;
      BeginDocument(j, ecOk);
      j.Key("help").String(help.empty() ? usage.str() : help);
      EmitDocument(j);
    } else {
      std::cout << (help.empty() ? usage.str() : help);
    }
    return ecOk;
  }
  static const char* kCommands[] = {"detect",   "transmit", "read",    "show",      "validate", "new",
                                    "set",      "export",   "inspect", "selfcheck", "version"};
  bool known = false;
  for (const char* c : kCommands) known = known || cmd == c;
  if (!known) return Fail("usage", "unknown command '" + cmd + "' (see 'kalvo --help')");

  // --help never runs the command.
  for (const auto& a : rest) {
    if (a != "--help" && a != "-h") continue;
    const std::string help = cmd == "version" ? "Usage: kalvo version [--json]\nPrints the program version.\n"
                             : cmd == "selfcheck"
                                 ? "Usage: kalvo selfcheck [--json]\nChecks the program folder against its integrity "
                                   "manifest and the platform layer.\nExit codes: 0 every check passed, 1 a check "
                                   "failed, 2 bad command line.\n"
                                 : CommandHelp(cmd);
    if (State().fJson) {
      TJson j;
      BeginDocument(j, ecOk);
      j.Key("help").String(help);
      EmitDocument(j);
    } else {
      std::cout << help;
    }
    return ecOk;
  }

  // The commands report their failures through Fail; the others' last line on stderr is kept, so
  // that --json still ends with one document.
  TTee tee(std::cerr.rdbuf());
  std::streambuf* old = State().fJson ? std::cerr.rdbuf(&tee) : nullptr;
  int code = Dispatch(cmd, rest);
  if (old) std::cerr.rdbuf(old);
  if (Interrupted() && !State().fPrinted) return FailInterrupted();
  if (State().fJson && !State().fPrinted) {
    std::string text = tee.LastLine();
    if (text.rfind("kalvo ", 0) == 0 && text.find(": ") != std::string::npos) text = text.substr(text.find(": ") + 2);
    const std::string reason = code == ecUsage ? "usage" : code == ecUnavailable ? "unavailable" : code ? "failed" : "";
    // The text is on stderr already: only the document is missing.
    TJson j;
    BeginDocument(j, code, reason, code ? text : std::string());
    EmitDocument(j);
  }
  return code;
}
