// drox: status, frames and faults of droxd, for users and for tests. Each command lives in a file of
// its own (DroxTool.<Command>.cpp); this reads the command line and runs one.
#include <cstdio>
#include <string>
#include <vector>

#include "Drox.FrameText.h"
#include "DroxTool.h"

using namespace kelo::drox;
using namespace kelo::drox::tool;

// Options are read in order: a leading "--runtime-dir DIR" pair, the command, a "--help" anywhere,
// then the command's own parser, all before droxd is reached.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir;
  const std::string self = argv[0];
  // Taken only as the first two arguments; anywhere else it goes to the command's parser as any
  // other argument.
  if (args.size() >= 2 && args[0] == "--runtime-dir") {
    dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  // A program whose name ends in "drox-dump" runs dump with all its arguments, after any leading
  // runtime folder.
  if (self.size() >= 9 && self.compare(self.size() - 9, 9, "drox-dump") == 0) args.insert(args.begin(), "dump");
  if (args.empty()) return Usage("", "missing command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(UsageText(), stdout);
    return FinishStdout(0);
  }
  const std::string cmd = args[0];
  args.erase(args.begin());
  // Checked before the --help scan, so "drox frob --help" is a usage error (exit 2), not help.
  if (cmd != "status" && cmd != "dump" && cmd != "send" && cmd != "faults" && cmd != "net" && cmd != "reset" &&
      cmd != "play" && cmd != "echo")
    return Usage("", "unknown command " + QuotedExcerpt(cmd));
  // Every command answers --help with its usage, without reaching droxd.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(CommandUsage(cmd).c_str(), stdout);
      return FinishStdout(0);
    }
  // The command line is read whole before droxd is reached: a mistake costs no connection.
  std::string why;
  bool json = false;
  TDumpOptions dump;
  TEchoOptions echo;
  TPlayOptions play;
  TSendOptions send;
  TFaultsOptions faults;
  TNetOptions net;
  uint32_t hw = 0;
  bool ok = true;
  if (cmd == "status") {
    for (const std::string& a : args) {
      if (a == "--json") json = true;
      else ok = (why = (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + QuotedExcerpt(a), false);
      if (!ok) break;
    }
  } else if (cmd == "dump") {
    ok = ParseDump(args, &dump, &why);
  } else if (cmd == "echo") {
    ok = ParseEcho(args, &echo, &why);
  } else if (cmd == "play") {
    ok = ParsePlay(args, &play, &why);
  } else if (cmd == "send") {
    ok = ParseSend(args, &send, &why);
  } else if (cmd == "faults") {
    ok = ParseFaults(args, &faults, &why);
  } else if (cmd == "net") {
    ok = ParseNet(args, &net, &why);
  } else if (args.size() != 1 || !ParseU32(args[0], &hw) || hw > 255) {  // reset
    ok = false;
    why = args.empty() ? "needs a hardware number" : args.size() > 1 ? "takes one hardware number, not more"
                                                                     : "needs a hardware number, not " + Shown(args[0]);
  }
  if (!ok) return Usage(cmd, why);
  // Dump is handed the runtime folder, not a session, so it runs before OpenSession.
  if (cmd == "dump") return Dump(dump, dir);
  const auto s = OpenSession(dir);
  // OpenSession has already said why on stderr.
  if (!s) return 1;
  int code = 0;
  if (cmd == "status") code = Status(*s, json);
  else if (cmd == "send") code = Send(*s, send);
  else if (cmd == "faults") code = Faults(*s, faults);
  else if (cmd == "net") code = Net(*s, net);
  else if (cmd == "play") code = Play(*s, play);
  else if (cmd == "echo") code = Echo(*s, echo);
  else if (const uint32_t r = s->ResetHardware(static_cast<THandle>(hw)); r) code = Fail("resetting", r);
  // Even a command that succeeded exits with a failure when standard output cannot be written.
  return FinishStdout(code);
}
