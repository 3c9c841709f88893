// kalvo version and kalvo selfcheck: the program itself.
#include <iostream>
#include <sstream>

#include "Cli.h"
#include "Json.h"
#include "SelfCheck.h"
#include "Version.h"

namespace kelo::cli {

std::string VersionHelp() { return "Usage: kalvo version [--json]\nPrints the program version.\n"; }

// Only --json is accepted after the command; main has already set State().fJson from it, so the
// loop merely rejects anything else.
int RunVersion(const std::vector<std::string>& rest) {
  for (const auto& a : rest)
    if (a != "--json") return Fail("usage", "unknown option '" + a + "' (see 'kalvo --help')");
  if (State().fJson) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("version").String(platform::ProgramVersionText());
    EmitDocument(j);
  } else {
    std::cout << "kalvo " << platform::ProgramVersionText() << "\n";
  }
  return ecOk;
}

std::string SelfCheckHelp() {
  return "Usage: kalvo selfcheck [--json]\nChecks the program folder against its integrity "
         "manifest and the platform layer.\nExit codes: 0 every check passed, 1 a check "
         "failed, 2 bad command line.\n";
}

int RunSelfCheckCommand(const std::vector<std::string>& rest) {
  for (const auto& a : rest)
    if (a != "--json") return Fail("usage", "unknown option '" + a + "' (see 'kalvo selfcheck --help')");
  // Without --json the check writes its text straight to stdout. With it, the text goes to a
  // stream that is never printed, and the items fill the document instead.
  if (!State().fJson) return RunSelfCheck(std::cout);
  std::ostringstream text;
  std::vector<TSelfCheckItem> items;
  const int code = RunSelfCheck(text, &items);
  int failed = 0;
  // Counts the items whose fOk is false, only for the message. For example, 5 items with 2 failing
  // give "2 check(s) failed", while the exit code is RunSelfCheck's own.
  for (const auto& i : items) failed += i.fOk ? 0 : 1;
  TJson j;
  BeginDocument(j, code, code ? "check_failed" : "", code ? std::to_string(failed) + " check(s) failed" : "");
  j.Key("version").String(platform::ProgramVersionText());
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

}  // namespace kelo::cli
