// kalvo monitor: a net, or a log file, decoded against the database live: a full-screen view on a
// terminal, plain lines elsewhere, or one JSON object per frame (NDJSON).
#include "MonitorCommand.h"

#include <unistd.h>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "BusTraffic.h"
#include "Cli.h"
#include "MonitorDatabase.h"
#include "Monitor.Check.h"
#include "Monitor.Csv.h"
#include "Monitor.Decoder.h"
#include "Monitor.Statistics.h"
#include "MonitorCsvFile.h"
#include "MonitorNdjson.h"
#include "MonitorPlain.h"
#include "MonitorScreen.h"
#include "Files.h"
#include "Json.h"
#include "Utf8.h"
#include "NumberWriters.h"
#include "Outcomes.h"
#include "TextHelpers.h"

namespace kelo::cli {

using monitor::TBusDatabase;
using monitor::TBusMonitor;
using monitor::TDbMessage;
using monitor::TDbSignal;

// Formats with "%g" at `digits` significant digits, so Number(12.345678, 4) gives "12.35" and
// Number(1234567.0) gives "1.23457e+06"; NaN gives "-" before snprintf is reached.
std::string Number(double v, int digits) {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

// Standard identifiers are padded to three hex digits and extended ones to eight, so id 0x1A shows
// as "0x01A" or "0x0000001A"; the longest text, "0x" plus eight digits plus the terminator, fits
// the 16-byte buffer.
std::string IdText(uint32_t id, bool extended) {
  char b[16];
  std::snprintf(b, sizeof b, extended ? "0x%08X" : "0x%03X", id);
  return b;
}

// Each --signal value is split at commas, each piece is trimmed of blanks and empty pieces are
// dropped, so "--signal A.*, B" together with "--signal ,C" gives {"A.*", "B", "C"}.
std::vector<std::string> SignalPatterns(const TOptions& o) {
  std::vector<std::string> out;
  for (const std::string& v : o.Values("signal"))
    for (const std::string_view p : platform::SplitText(v, ','))
      if (!platform::TrimBlanks(p).empty()) out.emplace_back(platform::TrimBlanks(p));
  return out;
}

// The database, then the traffic: a CAN FD database listens on a CAN FD bus.
int OpenTraffic(const std::string& command, const std::vector<std::string>& args, const TOptions& o,
                const TBusTraffic::TOptionSets& sets, TReport& report, TBusDatabase* db, TBusTraffic* traffic) {
  // The database is loaded before the traffic because its messages decide whether the bus is
  // opened as CAN FD.
  if (const int r = LoadBusDatabase(command, o, report, db); r != ecOk) return r;
  // The bus is CAN FD when --fd is given or when any single message of the database is an FD
  // message.
  bool fd = o.Has("fd");
  for (const auto& m : db->Messages()) fd = fd || m.fd;
  return traffic->Open(command, args, o, sets, fd, report);
}

// What the database cannot decode: signals that do not fit their frames (never decoded), named as
// warnings (check judges them as findings of the rule "layout").
void WarnLayout(const TBusDatabase& db, TReport& report) {
  // Counts every signal that does not fit, though only the first five are named one by one.
  size_t total = 0;
  for (const TDbMessage& m : db.Messages()) {
    // The bytes the frame holds: the message's length capped at 64, or 64 when the length is
    // unknown (-1); a length of 8 gives 8, and 100 gives 64.
    const int bytes = m.length >= 0 ? std::min(m.length, 64) : 64;
    for (const TDbSignal& s : m.signals) {
      if (monitor::SignalFits(s, bytes)) continue;
      if (++total <= 5)
        report.Message(m.source + ": signal '" + m.name + "." + s.name + "' does not fit its frame of " +
                           std::to_string(bytes) + " bytes (start bit " + std::to_string(s.start) + ", length " +
                           std::to_string(s.length) + "): it is not decoded",
                       TReport::mkWarning);
    }
  }
  // With seven misfits, five are named and one more warning says "2 more signal(s) do not fit
  // their frames".
  if (total > 5)
    report.Message(std::to_string(total - 5) + " more signal(s) do not fit their frames", TReport::mkWarning);
}

// A frame into the statistics; the message's index, -1 for an unknown identifier or an error frame.
int TakeFrame(TBusMonitor& mon, const TTrafficFrame& t) {
  // Lost frames are counted before the frame itself, for error frames as well.
  if (t.lost_before) mon.TakeLostFrames(t.lost_before);
  // Only a frame that is not an error frame is dereferenced and measured; the monitor's Take
  // supplies the message index.
  if (!t.error_frame) return mon.Take(*t.frame, t.time_us);
  // An error frame counts once and never maps to a message.
  mon.TakeErrorFrames(1);
  return -1;
}


std::string MonitorHelp() {
  return "Usage: kalvo monitor [--file FILE.kalv | --fd | --db FILE.dbc|FILE.sym ...] [connection options]\n"
         "       kalvo monitor --input LOG [--realtime] [database options]\n"
         "Decodes a net live against a database: one row per message with its count, measured period and\n"
         "jitter against the database's cycle time, and the age of its last frame; under it each signal with\n"
         "its value and unit, the minimum and maximum seen, \"Not Available\" shown as such. Unknown\n"
         "identifiers and error frames are counted. On a terminal a full-screen view (q quits, p pauses,\n"
         "r resets, / filters by name); elsewhere (or with --plain) one line per frame and a summary at the\n"
         "end; with --json one JSON object per frame (NDJSON).\n"
         "Database (without one: the CAN 2.0 default, as for show and export):\n"
         "  --file FILE.kalv    the messages of an own configuration file\n"
         "  --fd                the CAN FD default configuration (on a CAN FD bus)\n"
         "  --db FILE           a CANdb file (.dbc) or a symbol file (.sym); may be given several times\n"
         "Traffic:\n"
         "  --input LOG         read a log instead of the bus: candump, ASC, BLF or TRC, the form found from\n"
         "                      its first bytes; - reads standard input; a line that does not read is\n"
         "                      counted and named, a file of another form refused\n"
         "  --id ID[-ID]        only frames of these identifiers (decimal, or hex with 0x; repeatable, or\n"
         "                      several separated by commas); error frames are left out\n"
         "  --channel NAME      of a log with several channels, only this one (as the log names it, or by\n"
         "                      its net's name)\n"
         "  --realtime          replay the log at the pace it was recorded (default: as fast as it goes)\n"
         "  --bitrate RATE      of a log: the bit rate it was recorded at, for its bus load (statistics\n"
         "                      lines in --json once a second of the log, the bus's line after the table)\n"
         "  --duration S        stop after S seconds on the bus (fractions such as 0.5; default: until q,\n"
         "                      SIGINT or SIGTERM)\n"
         "  --hardware N, --net NAME, --bitrate RATE, --join: the connection, as for detect\n"
         "Output:\n"
         "  --json              one JSON object per frame: {\"t\",\"id\",\"ext\",\"name\",\"len\",\"fd\",\"brs\",\"data\",\n"
         "                      \"signals\":{...},\"units\":{...}}\n"
         "  --plain             plain lines also on a terminal\n"
         "  --quiet             no summary at the end\n"
         "  --signal NAME[,NAME...]  only these signals (MESSAGE.SIGNAL or SIGNAL, with a shell's wildcards\n"
         "                      * ? [...]; repeatable), in every output, the CSV's columns included; frames of\n"
         "                      other messages are not shown\n"
         "  --csv FILE          also write the decoded values as CSV: a column per signal (\"MESSAGE.SIGNAL\n"
         "                      [UNIT]\"), one row per frame; in place when the monitor ends\n"
         "  --resample MS       with --csv: one row per interval of MS, each signal's latest value\n"
         "Exit codes: 0 monitored to the end, 1 a database with a line that did not read (the error names it)\n"
         "or the CSV file could not be written, 2 bad command line, 3 database, log or connection not\n"
         "available, 8 the bus is off or the CAN driver went away, 130 SIGINT, 143 SIGTERM.\n";
}

// The steps run in order: parse and check the options, check the CSV path, open the database and
// traffic, apply --signal, open the CSV file, run one of the three outputs (NDJSON, full screen or
// plain), then finish the CSV file and report.
int RunMonitor(const std::vector<std::string>& args) {
  TBusTraffic::TOptionSets sets;
  sets.valued = {"file", "db", "duration", "csv", "resample", "signal"};
  sets.flags = {"plain"};
  sets.repeated = {"db", "file", "signal"};
  TBusTraffic::AddOptions(sets);
  TOptions o;
  o.AllowRepeated(sets.repeated);
  std::string error;
  if (!o.Parse(args, sets.valued, sets.flags, &error)) return Fail("usage", error + " (see 'kalvo monitor --help')");
  const bool json = o.Has("json");
  TReport report(false, o.Has("quiet"), true);  // stdout carries the traffic only
  // The value -1 stays when --duration is absent, which means running until q or a signal, as the
  // help says.
  int64_t duration_ms = -1;
  if (const auto v = o.Value("duration")) {
    const auto n = ParseSeconds(*v, 0, 31'536'000'000LL);
    if (!n) return Fail("usage", Refusal("--duration", *v, "a number of seconds (up to three decimals)"));
    duration_ms = *n;
  }
  int64_t resample_us = 0;
  if (const auto v = o.Value("resample")) {
    // --resample without --csv is refused before anything is opened.
    if (!o.Has("csv")) return Fail("usage", "--resample applies to --csv");
    const auto n = ParseDecimal(*v, 1, 86'400'000);
    if (!n) return Fail("usage", Refusal("--resample", *v, "an interval from 1 to 86400000 ms"));
    // Milliseconds become microseconds, so --resample 250 gives 250000.
    resample_us = *n * 1000;
  }
  TBusDatabase db;
  TBusTraffic traffic;
  // Until the frames flow, a failure is one JSON document as for every command; then the output is
  // a stream of objects, one per frame.
  if (const auto path = o.Value("csv"))
    if (const std::string problem = OutputProblem("--csv", *path); !problem.empty()) return Fail("not_a_file", problem);
  if (const int r = OpenTraffic("monitor", args, o, sets, report, &db, &traffic); r != ecOk) return r;
  // --signal: only these signals, in every output; frames of no message left are not shown.
  const std::vector<std::string> patterns = SignalPatterns(o);
  // The selection narrows the database itself, so every output built from `db` after this point
  // sees only the chosen signals.
  if (!patterns.empty() && !db.SelectSignals(patterns, &error)) return Fail("usage", "--signal: " + error);
  const bool selected = !patterns.empty();
  std::optional<TCsvWriter> csv;
  if (const auto path = o.Value("csv")) {
    // The CSV writer is built after the selection, so its columns are those of the selected
    // signals.
    csv.emplace(db, resample_us);
    if (!csv->Open(*path, &error)) return Fail("write_failed", "monitor: --csv " + *path + ": " + error);
  }
  // From here the output is the stream of frames; the comment above the CSV check says failures
  // before this point are one JSON document.
  State().fJson = false;
  WarnLayout(db, report);
  TBusMonitor mon(db);
  // The stream of decoded frames shows no summary: its frames are decoded, not measured.
  if (json) mon.KeepStatistics(false);
  // Each frame into the statistics, and into the CSV file when one is written. A message whose
  // frames are of another kind or length than the database says is warned about once (on stderr,
  // which the full-screen view leaves alone until it ends).
  std::vector<uint8_t> warned(db.Messages().size());  // per message: the kinds of frames warned about
  std::vector<std::string> mismatches;
  // While the full-screen view is up, the warnings are only collected in `mismatches` and are
  // written after the view closes.
  bool screen_active = false;
  const auto take = [&](const TTrafficFrame& t) {
    const int index = TakeFrame(mon, t);
    // Every frame reaches the CSV writer, including those with index -1.
    if (csv) csv->Frame(index, mon, t);
    // A warning is given only for a known message with a mismatch whose kind has not yet been
    // warned about for that message.
    if (index >= 0 && mon.Mismatch() != monitor::fmNone && !(warned[static_cast<size_t>(index)] & (1u << mon.Mismatch()))) {
      warned[static_cast<size_t>(index)] |= static_cast<uint8_t>(1u << mon.Mismatch());
      const TDbMessage& m = db.Messages()[static_cast<size_t>(index)];
      mismatches.push_back("monitor: " + m.name + " (" + IdText(m.id, m.extended) + "): " +
                           monitor::MismatchText(mon.Mismatch(), m, *t.frame) +
                           ": such frames are not decoded (the rules format, fd and length of check judge them)");
      if (!screen_active) report.Message(mismatches.back(), TReport::mkWarning);
    }
    return index;
  };

  int result = ecOk;
  if (json) {
    TNdjsonWriter writer(db);
    // Bus statistics are written into the same stream, stamped with the traffic's current time.
    traffic.OnStatistics([&](const drox::TBusStatistics& st) { writer.Statistics(traffic.NowUs(), st); });
    result = traffic.Run(
        [&](const TTrafficFrame& t) {
          const int index = take(t);
          // With --signal, frames that map to no message (index -1) are left out; without it they
          // are written as well.
          if (index >= 0 || !selected) writer.Frame(index, mon, t);
          return true;
        },
        [&] {
          writer.Flush();
          return true;
        },
        duration_ms);
  } else if (!o.Has("plain") && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) {
    // Held in an optional so that it can be destroyed explicitly before the collected warnings go
    // to stderr.
    std::optional<TScreen> screen(std::in_place);
    screen_active = true;
    const std::string source = traffic.Describe();
    traffic.OnStatistics([&](const drox::TBusStatistics& st) { screen->SetBusLine("bus: " + monitor::BusStatisticsLine(st)); });
    const auto tick = [&] {
      // When Keys returns false, the tick returns false as well.
      if (!screen->Keys(mon)) return false;
      screen->Draw(mon, source, traffic.NowUs(), false);
      return true;
    };
    result = traffic.Run(
        [&](const TTrafficFrame& t) {
          take(t);
          return true;
        },
        tick, duration_ms, 100);
    // A log read to its end stays on the screen until q.
    if (result == ecOk && traffic.FromLog() && !Interrupted()) {
      screen->Draw(mon, source, traffic.NowUs(), true);
      while (!Interrupted() && screen->Keys(mon)) usleep(100000);
    }
    // The statistics callback captures `screen`, so it is removed before the screen is reset.
    traffic.OnStatistics(nullptr);
    screen.reset();
    screen_active = false;
    for (const auto& w : mismatches) report.Message(w, TReport::mkWarning);
  } else {
    result = traffic.Run(
        [&](const TTrafficFrame& t) {
          const int index = take(t);
          if (index >= 0 || !selected) PlainLine(index, mon, t);
          return true;
        },
        [] {
          std::fflush(stdout);
          return true;
        },
        duration_ms);
    // The summary follows a blank line and is left out with --quiet; the bus table is printed only
    // when the traffic has statistics.
    if (!o.Has("quiet")) {
      std::printf("\n");
      for (const auto& line : SummaryLines(mon, traffic.NowUs(), {})) std::printf("%s\n", line.c_str());
      if (traffic.HasStatistics())
        std::printf("%s", platform::TerminalSafe(monitor::BusStatisticsTable(traffic.Statistics()), 4096, true).c_str());
    }
  }
  // The output is flushed before the log's problems are reported.
  std::fflush(stdout);
  traffic.ReportLogProblems("monitor", report);
  // What was decoded is kept also when the monitor was stopped (q, a signal, the bus lost).
  if (csv && !csv->Finish(&error)) return Fail("write_failed", "monitor: --csv " + *o.Value("csv") + ": " + error);
  // Intervals of a long silence that got no CSV row are counted and reported as one warning.
  if (csv && csv->Table().LeftOut())
    report.Message("monitor: --csv: " + std::to_string(csv->Table().LeftOut()) + " intervals of a silence longer than " +
                       std::to_string(monitor::TCsvTable::kMostFilled) + " intervals have no row",
                   TReport::mkWarning);
  // Builds " (at T s, T s, ...)" from the recorded step times; with 3 steps and 2 recorded times
  // it ends in ", ...)", and with 2 steps and 2 times it ends in ")".
  if (csv && csv->Table().BackSteps()) {
    std::string at;
    for (const int64_t t : csv->Table().BackStepTimes()) {
      at += at.empty() ? " (at " : ", ";
      platform::AppendTime(at, t);
      at += " s";
    }
    if (!at.empty()) at += csv->Table().BackSteps() > csv->Table().BackStepTimes().size() ? ", ...)" : ")";
    report.Message("monitor: --csv: the time of the frames steps back " + std::to_string(csv->Table().BackSteps()) +
                       " time(s)" + at + ": each step starts a new run of rows",
                   TReport::mkWarning);
  }
  // A run that ended with a failure returns through the traffic's stop reason and text; an
  // interrupt after a successful run returns through FailInterrupted (130 or 143 in the help).
  if (result != ecOk) return Fail(traffic.StopReason(), traffic.StopText());
  if (Interrupted()) return FailInterrupted();
  return ecOk;
}

}  // namespace kelo::cli
