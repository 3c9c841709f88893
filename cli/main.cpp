// kalvo: the command-line front end of Kalvo Configuration. The commands live in CommandTable.
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "Cli.h"
#include "CommandTable.h"

namespace {

using namespace kelo::cli;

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

// Prints a help text: as it is, or with --json as the document's "help".
int PrintHelp(const std::string& text) {
  if (State().fJson) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("help").String(text);
    EmitDocument(j);
  } else {
    std::cout << text;
  }
  return ecOk;
}

int RunKalvo(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args)
    if (a == "--json") State().fJson = true;
  InstallSignalHandlers();
  if (args.empty()) {
    std::cerr << ProgramUsage();
    return Fail("usage", "no command given (see 'kalvo --help')");
  }
  const std::string cmd = args[0] == "--version" ? "version" : args[0];
  State().sCommand = cmd;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    State().sCommand = "help";
    const std::string topic = cmd == "help" && !rest.empty() && rest[0] != "--json" ? rest[0] : std::string();
    if (topic.empty()) return PrintHelp(ProgramUsage());
    const std::string help = TopicHelp(topic);
    if (help.empty()) return Fail("usage", "no help on '" + topic + "' (see 'kalvo --help')");
    return PrintHelp(help);
  }
  const TCommand* command = FindCommand(cmd);
  if (!command) return Fail("usage", "unknown command '" + cmd + "' (see 'kalvo --help')");

  // --help never runs the command.
  for (const auto& a : rest)
    if (a == "--help" || a == "-h") return PrintHelp(command->Help());

  // The commands report their failures through Fail; the others' last line on stderr is kept, so
  // that --json still ends with one document.
  TTee tee(std::cerr.rdbuf());
  std::streambuf* old = State().fJson ? std::cerr.rdbuf(&tee) : nullptr;
  const int code = command->Run(rest);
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

}  // namespace

// Every outcome ends with standard output written: a full disk or a closed file is said and
// never ends as success.
int main(int argc, char** argv) {
  int code = RunKalvo(argc, argv);
  StandardOutputWritten(&code);
  return code;
}
