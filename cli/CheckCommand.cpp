// kalvo check: the bus (or a log) judged against the database, with a verdict, for a production line.
#include "CheckCommand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "BusTraffic.h"
#include "Cli.h"
#include "Files.h"
#include "Json.h"
#include "Utf8.h"
#include "MonitorCommand.h"
#include "Outcomes.h"

namespace kelo::cli {

// Registers the rule options: all four take a value, and --skip is also marked repeatable, so each
// occurrence is kept rather than only one.
void AddCheckOptions(std::set<std::string>& valued, std::set<std::string>& repeated) {
  valued.insert({"period-tolerance", "skip", "max-gap", "max-load"});
  repeated.insert("skip");
}

// Only the options given overwrite the defaults already in *options. The first refused value ends
// the command, leaving any settings made before it in place.
int ReadCheckOptions(const TOptions& o, monitor::TCheckOptions* options) {
  for (const std::string& rule : o.Values("skip")) {
    monitor::TCheckRule r;
    // An unknown rule name is refused, and the refusal lists every rule name. A known rule may
    // still not be switchable off (the next check).
    if (!monitor::RuleByName(rule, &r)) return Fail("usage", Refusal("--skip", rule, "a rule: " + monitor::RuleNames()));
    if (!monitor::RuleCanBeSkipped(r))
      return Fail("usage", "--skip: the rule '" + rule + "' cannot be switched off: a check that saw nothing never passes");
    // `enabled` is indexed by rule, so naming the same rule twice only sets the same entry to
    // false again.
    options->enabled[r] = false;
  }
  if (const auto v = o.Value("period-tolerance")) {
    const auto n = ParseDecimal(*v, 0, 100);
    if (!n) return Fail("usage", Refusal("--period-tolerance", *v, "a percentage from 0 to 100"));
    // The whole percentage becomes a fraction: --period-tolerance 10 gives 0.10, and 0 demands the
    // exact cycle time.
    options->period_tolerance = static_cast<double>(*n) / 100.0;
  }
  if (const auto v = o.Value("max-gap")) {
    // A factor with up to three decimals, read as the seconds of --duration are.
    const auto thousandths = ParseSeconds(*v, 1000, 1'000'000);
    if (!thousandths) return Fail("usage", Refusal("--max-gap", *v, "a number of cycle times from 1 to 1000"));
    // Thousandths of a cycle time: "2.5" reads as 2500 and gives a factor of 2.5. The bounds 1000
    // and 1'000'000 are the factors 1 and 1000.
    options->max_gap_factor = static_cast<double>(*thousandths) / 1000.0;
  }
  if (const auto v = o.Value("max-load")) {
    // A percentage with up to three decimals, read as the seconds of --duration are.
    const auto thousandths = ParseSeconds(*v, 1, 100'000);
    if (!thousandths) return Fail("usage", Refusal("--max-load", *v, "a percentage of the bit rate from 0.001 to 100"));
    // Thousandths of a percent: "80" reads as 80000 and gives 80.0, and "0.001" reads as 1, the
    // least accepted. The upper bound 100'000 is 100 percent.
    options->max_load_percent = static_cast<double>(*thousandths) / 1000.0;
  }
  return ecOk;
}

std::string SecondsText(int64_t us) {
  // Up to the millisecond, rounded up, so that the duration given judges.
  const int64_t ms = (us + 999) / 1000;
  char b[32];
  // Example: 3'320'001 µs gives (3'320'001 + 999) / 1000 = 3321 ms, printed as "3.321 s". The
  // three-digit field keeps the leading zeros of the milliseconds, so 1005 ms prints "1.005 s".
  std::snprintf(b, sizeof b, "%lld.%03lld s", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return b;
}

// *ms is set to the default first, so it holds a value whenever --duration is absent. A given
// value is in milliseconds, from 1 (0.001 s) to 86'400'000 (one day).
int ReadCheckDuration(const TOptions& o, long long default_ms, long long* ms) {
  *ms = default_ms;
  if (const auto v = o.Value("duration")) {
    const auto n = ParseSeconds(*v, 1, 86'400'000);
    if (!n) return Fail("usage", Refusal("--duration", *v, "a number of seconds from 0.001 to 86400"));
    *ms = *n;
  }
  return ecOk;
}

// run.monitor is dereferenced without a check, so it must be set. The table's message order is the
// database's, and Stats(i) and failed[i] use the same index i.
bool PrintVerdict(const monitor::TJudged& run) {
  const auto& mon = *run.monitor;
  const auto& msgs = mon.Database().Messages();
  const auto& verdict = run.verdict;
  // The database files, named with each finding when there are several.
  bool several = false;
  // Sources are only named when some message's file differs from the first message's file. With no
  // messages the loop does not run and nothing is named.
  for (const auto& m : msgs) several = several || m.source != msgs.front().source;
  std::printf("%-28s %-10s %9s %10s %9s %9s %10s  %s\n", "message", "id", "count", "period ms", "jitter ms",
              "cycle ms", "max gap ms", "verdict");
  // Computed once before the rows are printed, with one entry per database message. A message
  // marked here prints FAILED instead of the verdict MessageVerdict would give it.
  const std::vector<bool> failed = monitor::FailedMessages(run);
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Checked once per row, so a long table stops soon after SIGINT or SIGTERM. The caller then
    // ends the command as interrupted.
    if (Interrupted()) return false;
    const auto& m = msgs[i];
    const auto& st = mon.Stats(i);
    // A cycle time of 0 or less shows "-", and the longest gap shows only once at least one
    // interval between frames was measured. The period and jitter are printed with 5 and 3
    // significant places by Number.
    std::printf("%-28s %-10s %9llu %10s %9s %9s %10s  %s\n", platform::TerminalSafe(m.name).c_str(), IdText(m.id, m.extended).c_str(),
                static_cast<unsigned long long>(st.count), Number(st.CyclePeriodMs(), 5).c_str(),
                Number(st.CycleJitterMs(), 3).c_str(), m.cycle_ms > 0 ? std::to_string(m.cycle_ms).c_str() : "-",
                st.intervals ? Number(st.max_interval_us / 1000.0, 5).c_str() : "-",
                failed[i] ? "FAILED" : monitor::MessageVerdict(mon, run.options, verdict, i));
  }
  std::printf("frames %llu, unknown identifiers %llu, error frames %llu, listened %.3f s\n",
              static_cast<unsigned long long>(mon.Frames()), static_cast<unsigned long long>(mon.Unknown()),
              static_cast<unsigned long long>(mon.ErrorFrames()),
              static_cast<double>(verdict.window_end_us - verdict.window_start_us) / 1e6);
  for (const auto& f : verdict.findings) {
    if (Interrupted()) return false;
    // A finding with no message concerns the whole bus. One with a signal is named
    // "message.signal", and otherwise it is named by its message.
    std::string where = f.message.empty() ? "bus" : f.signal.empty() ? f.message : f.message + "." + f.signal;
    if (several && !f.source.empty()) where += " (" + f.source + ")";
    std::printf("FAILED %-13s %s: %s\n", monitor::RuleName(f.rule), platform::TerminalSafe(where).c_str(),
                platform::TerminalSafe(f.text, kShownMessageBytes).c_str());
  }
  // Notes are printed like findings but never name a signal. Unlike the rows and findings, this
  // printing does not stop for a signal.
  const auto print_notes = [&](const char* what, const std::vector<monitor::TCheckNote>& notes) {
    for (const auto& n : notes) {
      std::string where = n.message.empty() ? "bus" : n.message;
      if (several && !n.source.empty()) where += " (" + n.source + ")";
      std::printf("%-10s %-13s %s: %s\n", what, monitor::RuleName(n.rule), platform::TerminalSafe(where).c_str(),
                  platform::TerminalSafe(n.text, kShownMessageBytes).c_str());
    }
  };
  print_notes("NOT JUDGED", verdict.not_judged);
  print_notes("NOTE", verdict.notes);
  // The statistics table is passed through TerminalSafe like every other text that came from
  // outside, capped at 4096 bytes.
  if (run.statistics) std::printf("%s", platform::TerminalSafe(monitor::BusStatisticsTable(*run.statistics), 4096, true).c_str());
  std::printf("%s\n", verdict.Passed() ? "PASSED: the bus matches the database" : "FAILED: the bus does not match the database");
  return true;
}

int WriteJunit(const std::string& path, const std::vector<monitor::TJudged>& runs) {
  std::string error;
  size_t replaced = 0;
  // The report is built whole before it is written. `replaced` counts the name bytes that were not
  // valid UTF-8.
  if (!platform::WriteFileAtomic(path, monitor::CheckJunit(runs, &replaced), &error))
    return Fail("write_failed", "--junit: " + path + ": " + error);
  // Replaced bytes only produce a warning on stderr, and the report still counts as written.
  if (replaced)
    std::fprintf(stderr, "kalvo: warning: --junit: %zu byte(s) of the names were not valid UTF-8 and are written as U+FFFD\n",
                 replaced);
  return ecOk;
}

std::string CheckHelp() {
  return "Usage: kalvo check [--file FILE.kalv ... | --fd | --db FILE ...] [--duration S | --input LOG] [options]\n"
         "Checks the bus (or a log) against the database, with a verdict: every message present; identifier\n"
         "format, length, CAN FD and bit-rate-switch flags as the database says; the measured period within\n"
         "a tolerance of the cycle time (its jitter shown); no gap longer than a few cycle times, from the\n"
         "start of the listening to its end; as many frames as the time allows; one sender per message;\n"
         "every signal inside its range, in its value table and not \"Not Available\"; no unknown\n"
         "identifiers; no error frames; every signal inside its frame. `kalvo help rules` lists the rules.\n"
         "  --file, --fd, --db  the database, as for monitor (default: the CAN 2.0 default); several\n"
         "                      --file (several modules on one bus) or --db: each message judged against\n"
         "                      its own file, which every finding names\n"
         "  --duration S        how long to listen on the bus (default 5; fractions such as 0.5)\n"
         "  --input LOG         check a log instead of the bus: candump, ASC, BLF or TRC; - reads standard\n"
         "                      input (its window runs from its first to its last frame); --bitrate RATE\n"
         "                      gives the rate it was recorded at, for its bus load\n"
         "  --id ID[-ID], --channel NAME  only these identifiers, only this channel of a log (as monitor)\n"
         "  --period-tolerance PCT  how far the mean period may be from the cycle time (default 10)\n"
         "  --max-gap FACTOR    the longest gap between two frames, in cycle times (default 2.5)\n"
         "  --max-load PCT      the rule load: the bus load of no whole second above PCT percent of the bit\n"
         "                      rate (off unless given; a log's bit rate is --bitrate's)\n"
         "  --skip RULE         switch a rule off (repeatable): " +
         monitor::RuleNames() +
         "\n"
         "  --hardware N, --net NAME, --bitrate RATE, --join: the connection, as for detect\n"
         "  --json              one JSON document: the verdict, each finding and each message's figures\n"
         "  --junit FILE        also a JUnit XML report (one test case per message and rule), as CI reads it\n"
         "Exit codes: 0 everything holds, 9 the bus does not match the database (the findings say where),\n"
         "1 a database with a line that did not read (the error names it) or the report could not be\n"
         "written, 2 bad command line, 3 database, log or connection not available, 8 the bus is off or\n"
         "the CAN driver went away, 130 SIGINT, 143 SIGTERM.\n";
}

// The order matters. Options are parsed, then the rule options, duration and --junit path are
// checked, all before the bus or log is opened. The database and traffic are then opened, and a
// too-short duration is refused. Frames are fed to the monitor, then judged, and the JUnit report
// is written before the JSON or table output.
int RunCheck(const std::vector<std::string>& args) {
  TBusTraffic::TOptionSets sets;
  sets.valued = {"file", "db", "duration", "junit"};
  sets.flags = {};
  sets.repeated = {"db", "file"};
  AddCheckOptions(sets.valued, sets.repeated);
  TBusTraffic::AddOptions(sets);
  TOptions o;
  o.AllowRepeated(sets.repeated);
  std::string error;
  if (!o.Parse(args, sets.valued, sets.flags, &error)) return Fail("usage", error + " (see 'kalvo check --help')");
  const bool json = o.Has("json");
  TReport report(json, o.Has("quiet"), true);
  monitor::TJudged run;
  run.name = "check";
  if (const int r = ReadCheckOptions(o, &run.options); r != ecOk) return r;
  // Both are refused together because a log's window is its own length, not a listening time.
  if (o.Has("duration") && o.Has("input")) return Fail("usage", "--duration and --input exclude each other");
  if (const auto junit = o.Value("junit"))
    if (const std::string problem = OutputProblem("--junit", *junit); !problem.empty()) return Fail("not_a_file", problem);
  long long duration_ms = 0;
  if (const int r = ReadCheckDuration(o, 5000, &duration_ms); r != ecOk) return r;
  monitor::TBusDatabase db;
  TBusTraffic traffic;
  // The database and its statistics (large for a large database) are made, and later freed, at
  // once on SIGINT or SIGTERM.
  std::optional<TEndOnInterrupt> preparing(std::in_place);
  if (const int r = OpenTraffic("check", args, o, sets, report, &db, &traffic); r != ecOk) return r;
  // --id scopes every rule, presence included.
  run.options.ids = traffic.IdRanges();
  // A listening too short for a rule of the slowest message could not answer it: refused with the
  // least duration that judges every rule.
  int slowest = -1;
  const int64_t least_us = monitor::LeastWindowUs(db, run.options, &slowest);
  // Only a listening on the bus is refused, because a log's window is set by its frames. Example:
  // --duration 5 is 5'000'000 µs. Against a least_us of 7'500'000 it is refused, quoting "7.500
  // s".
  if (!traffic.FromLog() && duration_ms * 1000 < least_us) {
    // `slowest` is set by LeastWindowUs and is read only on this refusal.
    const auto& m = db.Messages()[static_cast<size_t>(slowest)];
    return Fail("usage", "--duration " + Number(static_cast<double>(duration_ms) / 1000.0) + ": too short to judge " +
                             platform::TerminalSafe(m.name) + " (every " + std::to_string(m.cycle_ms) +
                             " ms) by every rule; the least duration that judges is " +
                             SecondsText(least_us) + " (or --skip the rules that need it)");
  }
  monitor::TBusMonitor mon(db);
  // From here on, signals no longer end the process at once. Run sees them and returns, and the
  // check below then ends the command.
  preparing.reset();
  if (!traffic.FromLog() && !json && !o.Has("quiet"))
    std::fprintf(stderr, "kalvo: check: listening on %s for %s s\n", traffic.Describe().c_str(),
                 Number(static_cast<double>(duration_ms) / 1000.0).c_str());
  // On the bus the window is the listening itself; a log's is its first to its last frame.
  const int64_t listen_start = traffic.FromLog() ? 0 : traffic.NowUs();
  const int result = traffic.Run(
      [&](const TTrafficFrame& t) {
        TakeFrame(mon, t);
        return true;
      },
      nullptr, traffic.FromLog() ? -1 : duration_ms);
  // Log problems are reported even when Run failed, before the failure ends the command.
  traffic.ReportLogProblems("check", report);
  if (result != ecOk) return Fail(traffic.StopReason(), traffic.StopText());
  // An interrupted run ends here rather than judging the frames of a window cut short.
  if (Interrupted()) EndInterrupted();
  if (!traffic.FromLog()) {
    run.options.window_start_us = listen_start;
    // The window ends when Run returns, so it covers the whole listening, including the last batch
    // read.
    run.options.window_end_us = traffic.NowUs();
  }
  run.listened_to = traffic.Describe();
  run.monitor = &mon;
  {
    // A scoped guard: while CheckBus judges, a signal ends the process at once, and only for the
    // duration of this call.
    const TEndOnInterrupt end_on_interrupt;
    run.verdict = monitor::CheckBus(mon, run.options, traffic.LoadPeak());
  }
  if (traffic.HasStatistics()) run.statistics = traffic.Statistics();
  // The JUnit report is written whether the run passed or not, before the JSON document or the
  // table.
  if (const auto junit = o.Value("junit"))
    if (const int r = WriteJunit(*junit, {run}); r != ecOk) return r;
  const bool passed = run.verdict.Passed();
  if (json) {
    // A mismatch gives the exit code of "bus_mismatch". The document carries the same code and the
    // count of findings.
    const int code = passed ? ecOk : CodeOf("bus_mismatch");
    TJson j;
    BeginDocument(j, code, passed ? "" : "bus_mismatch",
                  passed ? "" : std::to_string(run.verdict.findings.size()) + " finding(s)");
    j.Key("schema_version").Int(monitor::kCheckReportSchema);
    monitor::WriteCheckData(j, run);
    EmitDocument(j);
    if (!passed) State().fPrinted = true;
    return passed ? ecOk : Fail("bus_mismatch", "the bus does not match the database");
  }
  // With --quiet nothing is printed, and only the exit code tells the verdict. A false from
  // PrintVerdict means a signal stopped the printing.
  if (!o.Has("quiet") && !PrintVerdict(run)) EndInterrupted();
  // The table is flushed to stdout before the command ends with its verdict.
  std::fflush(stdout);
  return passed ? ecOk : Fail("bus_mismatch", std::to_string(run.verdict.findings.size()) +
                                                  " finding(s): the bus does not match the database");
}

}  // namespace kelo::cli
