// kalvo diff: two bus databases (.dbc, .sym or .kalv, read as monitor and check read them) compared
// as the bus sees them.
#include "DiffCommand.h"

#include <cstdio>

#include "Cli.h"
#include "Json.h"
#include "Monitor.Diff.h"
#include "MonitorDatabase.h"
#include "Options.h"
#include "Outcomes.h"
#include "Report.h"
#include "Utf8.h"

namespace kelo::cli {

std::string DiffHelp() {
  return "Usage: kalvo diff A B [--json]\n"
         "Compares two bus databases, any two of a CANdb file (.dbc), a symbol file (.sym) and a configuration\n"
         "(.kalv, the messages its CANdb export describes), as monitor and check read them: messages added,\n"
         "removed and changed (name, identifier, format, frame kind, length, cycle time, senders where both\n"
         "name them), and per signal of a message both hold its start bit, length, byte order, type, factor,\n"
         "offset, range, unit, value table and multiplexer value. Messages are paired by identifier and\n"
         "format, else by name; signals by name. Numbers are equal within a relative 1e-9.\n"
         "  --json              one JSON document: \"same\" and each difference (kind, message, id, extended,\n"
         "                      signal, field, a, b)\n"
         "Exit codes: 0 the same bus, 1 the databases differ, 2 bad command line, 3 a file not readable,\n"
         "not of its kind, or a database that did not read whole.\n";
}

int RunDiff(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // No valued options are accepted and json is the only flag. A parse error becomes a usage
  // failure.
  if (!o.Parse(args, {}, {"json"}, &error, 2)) return Fail("usage", error + " (see 'kalvo diff --help')");
  const auto& files = o.Positional();
  // Exactly two positional files are required, so for example a single file is refused as usage.
  if (files.size() != 2) return Fail("usage", "kalvo diff A B: two database files (see 'kalvo diff --help')");
  TReport report(o.Has("json"), true);
  monitor::TBusDatabase a, b;
  // A is loaded before B. The first load that fails returns its code, so B is never loaded when A
  // fails.
  for (const auto& [file, db] : {std::pair{files[0], &a}, std::pair{files[1], &b}}) {
    // A database that did not read whole is no database to compare: 3, as a file that is not one,
    // so that 1 says "different" alone.
    if (const int r = LoadDatabaseFile("diff", file, report, db, "file_unreadable"); r != ecOk) return r;
  }
  // The result is "same" only when the difference list is empty. Any entry at all gives the code
  // for "different".
  const auto differences = monitor::DiffDatabases(a, b);
  const bool same = differences.empty();
  const int code = same ? ecOk : CodeOf("different");
  if (o.Has("json")) {
    TJson j;
    // When the databases are the same, reason and text stay empty. Otherwise the text is the
    // count, for example "3 difference(s)".
    BeginDocument(j, code, same ? "" : "different", same ? "" : std::to_string(differences.size()) + " difference(s)");
    j.Key("a").String(files[0]).Key("b").String(files[1]).Key("same").Bool(same);
    j.Key("differences").BeginArray();
    for (const auto& d : differences) {
      j.BeginObject().Key("kind").String(monitor::DifferenceKindName(d.kind)).Key("message").String(d.message);
      j.Key("id").Int(d.id).Key("extended").Bool(d.extended).Key("signal").StringOrNull(d.signal);
      j.Key("field").StringOrNull(d.field).Key("a").StringOrNull(d.a).Key("b").StringOrNull(d.b).EndObject();
    }
    j.EndArray();
    EmitDocument(j);
    return code;
  }
  std::printf("%-8s %-28s %-24s %-14s %s\n", "", "message", "signal", "what", "A -> B");
  for (const auto& d : differences) {
    const std::string what = d.kind == monitor::TDbDifference::dkChanged ? d.field : "";
    // A change shows "a -> b". An added message shows its B value and any other kind of message
    // shows its A value. Signal-level additions and removals leave the column empty.
    const std::string values = d.kind == monitor::TDbDifference::dkChanged ? d.a + " -> " + d.b
                               : d.kind == monitor::TDbDifference::dkAdded ? (d.signal.empty() ? d.b : std::string())
                                                                             : (d.signal.empty() ? d.a : std::string());
    // Names pass through TerminalSafe before printing, and the values column is also cut to
    // kShownMessageBytes.
    std::printf("%-8s %-28s %-24s %-14s %s\n", monitor::DifferenceKindName(d.kind),
                platform::TerminalSafe(d.message).c_str(), platform::TerminalSafe(d.signal).c_str(), what.c_str(),
                platform::TerminalSafe(values, kShownMessageBytes).c_str());
  }
  // The summary line is printed even when there are no differences, and it shows each database's
  // message count.
  std::printf("%s: %zu message(s) in A, %zu in B, %zu difference(s)\n", same ? "the same bus" : "different",
              a.Messages().size(), b.Messages().size(), differences.size());
  return code;
}

}  // namespace kelo::cli
