// kalvo records: the stations' records, listed or counted. A listing is read and written one record
// at a time (a plant's million records are never held whole); a summary is one query per figure,
// each answered from an index of the store.
#include "RecordsCommand.h"

#include <cstdio>
#include <memory>

#include "Cli.h"
#include "Files.h"
#include "Options.h"
#include "Outcomes.h"
#include "RecordStore.h"
#include "Report.h"
#include "Utf8.h"
#include "XmlText.h"

namespace kelo::cli {

namespace {

// Escapes the text for XML with platform::XmlText and then passes the result through
// platform::ValidUtf8. Every station, serial, reason and finding text that the JUnit writer puts
// into an attribute or an element goes through this function.
std::string Xml(const std::string& s) { return platform::ValidUtf8(platform::XmlText(s)); }

// RFC 4180: a field with a comma, quote or line end is quoted, its quotes doubled.
std::string Csv(const std::string& s) {
  // A field without a comma, quote, CR or LF is returned unchanged. Otherwise it is wrapped in
  // quotes and each quote inside is doubled. Example: say "hi" becomes "say ""hi""", and a,b
  // becomes "a,b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string Percent(int64_t part, int64_t whole) {
  // A zero or negative whole gives "-" instead of dividing by zero. Otherwise the result has one
  // decimal, so 2 of 3 gives "66.7 %".
  if (whole <= 0) return "-";
  char b[16];
  std::snprintf(b, sizeof b, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return b;
}

double Ratio(int64_t part, int64_t whole) {
  // Rounds to four decimals by adding 0.5 and truncating through int64. Example: 2 of 3 gives
  // 6666.67 + 0.5, truncated to 6667, which is 0.6667. A zero or negative whole gives 0.0, so a
  // station day with no records reports a yield of 0 in JSON.
  return whole <= 0 ? 0.0 : static_cast<double>(static_cast<int64_t>(10000.0 * static_cast<double>(part) / static_cast<double>(whole) + 0.5)) / 10000.0;
}

// "2025-03-01 08:15:02" in local time.
std::string TableTime(int64_t us) {
  // Relies on IsoTime giving the date in characters 0 to 9, a separator at index 10 and at least
  // 19 characters. The separator becomes a space and anything after the seconds (fraction or
  // offset) is cut off.
  std::string t = records::IsoTime(us);
  t[10] = ' ';
  return t.substr(0, 19);
}

// The record times are in microseconds, so 2,500,000 µs between start and end gives 2500.0 ms.
double TotalMs(const records::TRecord& r) { return static_cast<double>(r.ended_us - r.started_us) / 1000.0; }

std::string StepsText(const records::TRecord& r) {
  std::string s;
  for (const auto& step : r.steps) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.0f", step.time_ms);
    // Each step becomes name:ok|failed:ms, with the time rounded to whole milliseconds. Steps are
    // joined by ";" with no leading separator, as in flash:ok:1200;verify:failed:35. The same text
    // fills the CSV steps column and the JUnit system-out.
    s += (s.empty() ? "" : ";") + step.name + ":" + (step.ok ? "ok" : "failed") + ":" + ms;
  }
  return s;
}

std::string FindingsText(const records::TRecord& r) {
  std::string s;
  // Each finding is its rule, followed by "@where" only when it has a location. Findings are
  // joined by ";" as in range@Led_1A;id.
  for (const auto& f : r.findings) s += (s.empty() ? "" : ";") + f.rule + (f.where.empty() ? "" : "@" + f.where);
  return s;
}

// Writes one module-information object. The three integer fields treat a negative value as absent
// and write null in its place, so readers never see the negative number.
void WriteInformation(TJson& j, const records::TModuleInformation& i) {
  j.BeginObject();
  j.Key("read").Bool(i.read);
  if (i.module_id >= 0) j.Key("module_id").Int(i.module_id);
  else j.Key("module_id").Null();
  if (i.module_type >= 0) j.Key("module_type").Int(i.module_type);
  else j.Key("module_type").Null();
  if (i.board_type >= 0) j.Key("board_type").Int(i.board_type);
  else j.Key("board_type").Null();
  j.Key("version").StringOrNull(i.version);
  j.Key("date").StringOrNull(i.date);
  j.Key("firmware").StringOrNull(i.firmware);
  j.Key("baseboard").StringOrNull(i.baseboard);
  j.Key("firmware_block").StringOrNull(i.firmware_block);
  j.EndObject();
}

// The JUnit report: one test case per record, written whole or not at all.
class TJunitOut {
 public:
  bool Open(const std::string& path, std::string* error) {
    // The XML declaration and the opening tags are written here, and the closing tags only in
    // Commit. So every Add must come between Open and Commit. If Open fails, RunRecords stops
    // before it lists anything.
    FsPath = path;
    return FFile.Open(path, error) && FFile.Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n<testsuite name=\"kalvo station records\">\n", error);
  }
  bool Add(const records::TRecord& r, std::string* error) {
    char time[32];
    // The JUnit time attribute is in seconds with three decimals: 2500 ms gives "2.500".
    std::snprintf(time, sizeof time, "%.3f", TotalMs(r) / 1000.0);
    // From the second attempt on, the attempt is added to the test-case name, as in "A123 (attempt
    // 2)". This keeps repeated tests of one module apart; a first attempt keeps the plain serial.
    std::string name = r.serial + (r.attempt > 1 ? " (attempt " + std::to_string(r.attempt) + ")" : "");
    std::string s = "<testcase classname=\"" + Xml(r.station) + "\" name=\"" + Xml(name) + "\" time=\"" + time +
                    "\" timestamp=\"" + Xml(records::IsoTime(r.started_us)) + "\">";
    // Abandoned is checked first, so an abandoned record becomes an <error> and never also a
    // <failure>. Any other record that did not pass gets a <failure> listing its findings. A
    // passed record gets neither element.
    if (r.verdict == records::kVerdictAbandoned) {
      s += "<error type=\"" + Xml(r.reason) + "\" message=\"" + Xml(r.text) + "\"/>";
      ++FnErrors;
    } else if (!r.Passed()) {
      s += "<failure type=\"" + Xml(r.reason) + "\" message=\"" + Xml(r.text) + "\">";
      // Each finding goes on its own line as "rule where: text", or "rule: text" when it has no
      // location.
      for (const auto& f : r.findings) s += Xml(f.rule + (f.where.empty() ? "" : " " + f.where) + ": " + f.text) + "\n";
      s += "</failure>";
      ++FnFailures;
    }
    // The system-out carries what identifies the run: the record's uuid, operator, configuration
    // with its digest, and the step list.
    s += "<system-out>" + Xml("record " + r.uuid + ", operator " + r.operator_name + ", " + r.config_name + " (sha256 " +
                              r.config_sha256 + "), steps " + StepsText(r)) +
         "</system-out></testcase>\n";
    // Counted for every Add, whatever the verdict. Commit reports the three counters in a trailing
    // XML comment.
    ++FnTests;
    return FFile.Write(s, error);
  }
  bool Commit(std::string* error) {
    const std::string end = "</testsuite>\n</testsuites>\n<!-- tests " + std::to_string(FnTests) + ", failures " +
                            std::to_string(FnFailures) + ", errors " + std::to_string(FnErrors) + " -->\n";
    // The && short-circuits, so if writing the closing tags fails, FFile.Commit is not called.
    return FFile.Write(end, error) && FFile.Commit(error);
  }

 private:
  platform::TAtomicFile FFile;
  std::string FsPath;
  long long FnTests = 0, FnFailures = 0, FnErrors = 0;
};

// All figures come from one Summarize call on the store. A failure there returns the read_failed
// outcome before anything is printed.
int Summary(records::TRecordStore& store, const records::TRecordFilter& filter, bool json) {
  records::TSummary s;
  std::string error;
  if (!store.Summarize(filter, &s, &error)) return Fail("read_failed", error);
  if (json) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("records").String(store.Describe());
    j.Key("summary").BeginObject();
    j.Key("yields").BeginArray();
    for (const auto& y : s.yields) {
      j.BeginObject();
      j.Key("station").String(y.station);
      j.Key("day").String(y.day);
      j.Key("records").Int(y.records);
      j.Key("passed").Int(y.passed);
      // Yield as a ratio with four decimals (see Ratio); the text output shows the same figure as
      // a percentage.
      j.Key("yield").Number(Ratio(y.passed, y.records));
      j.EndObject();
    }
    j.EndArray();
    j.Key("first_pass").BeginObject();
    j.Key("modules").Int(s.modules);
    j.Key("passed").Int(s.first_pass);
    j.Key("yield").Number(Ratio(s.first_pass, s.modules));
    j.EndObject();
    j.Key("several_attempts").BeginObject();
    j.Key("modules").Int(s.several_attempts);
    j.Key("serials").BeginArray();
    // The retried list may hold fewer serials than several_attempts counts. The JSON "modules"
    // field keeps the full count; the text output reports the difference as "... and N more".
    for (const auto& [serial, attempts] : s.retried) {
      j.BeginObject();
      j.Key("serial").String(serial);
      j.Key("attempts").Int(attempts);
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    j.Key("findings_by_rule").BeginArray();
    for (const auto& [rule, count] : s.rules) {
      j.BeginObject();
      j.Key("rule").String(rule);
      j.Key("count").Int(count);
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
    EmitDocument(j);
    return ecOk;
  }
  // Station, serial and rule names come from the store and go through TerminalSafe before they
  // reach the terminal.
  std::printf("Yield per station and day\n%-24s %-10s %9s %9s %8s\n", "station", "day", "records", "passed", "yield");
  for (const auto& y : s.yields)
    std::printf("%-24s %-10s %9lld %9lld %8s\n", platform::TerminalSafe(y.station).c_str(), y.day.c_str(),
                static_cast<long long>(y.records), static_cast<long long>(y.passed), Percent(y.passed, y.records).c_str());
  std::printf("\nFirst-pass yield: %lld of %lld module(s) passed at their first attempt (%s)\n",
              static_cast<long long>(s.first_pass), static_cast<long long>(s.modules), Percent(s.first_pass, s.modules).c_str());
  std::printf("Modules that needed several attempts: %lld\n", static_cast<long long>(s.several_attempts));
  for (const auto& [serial, attempts] : s.retried)
    std::printf("  %-32s %lld attempts\n", platform::TerminalSafe(serial).c_str(), static_cast<long long>(attempts));
  // Example: 12 modules needed several attempts and 10 are listed, so the output ends with "...
  // and 2 more".
  if (s.several_attempts > static_cast<int64_t>(s.retried.size()))
    std::printf("  ... and %lld more\n", static_cast<long long>(s.several_attempts - static_cast<int64_t>(s.retried.size())));
  std::printf("\nFindings by rule\n");
  if (s.rules.empty()) std::printf("  none\n");
  for (const auto& [rule, count] : s.rules)
    std::printf("  %-20s %9lld\n", platform::TerminalSafe(rule).c_str(), static_cast<long long>(count));
  std::fflush(stdout);
  return ecOk;
}

}  // namespace

// Writes one record as a JSON object, with its keys in a fixed order. The listing below calls it
// once per record and writes the object out immediately, so the records are never collected in
// memory.
void WriteRecordJson(TJson& j, const records::TRecord& r) {
  j.BeginObject();
  j.Key("uuid").String(r.uuid);
  j.Key("started").String(records::IsoTime(r.started_us));
  j.Key("ended").String(records::IsoTime(r.ended_us));
  j.Key("day").String(r.day);
  j.Key("station").String(r.station);
  j.Key("operator").StringOrNull(r.operator_name);
  j.Key("serial").String(r.serial);
  j.Key("attempt").Int(r.attempt);
  j.Key("verdict").String(r.verdict);
  j.Key("exit_code").Int(r.exit_code);
  j.Key("reason").StringOrNull(r.reason);
  j.Key("text").StringOrNull(r.text);
  j.Key("signal").StringOrNull(r.signal);
  j.Key("configuration").BeginObject();
  j.Key("name").String(r.config_name);
  j.Key("sha256").StringOrNull(r.config_sha256);
  j.EndObject();
  j.Key("before");
  WriteInformation(j, r.before);
  j.Key("after");
  WriteInformation(j, r.after);
  j.Key("steps").BeginArray();
  for (const auto& s : r.steps) {
    j.BeginObject();
    j.Key("name").String(s.name);
    j.Key("ok").Bool(s.ok);
    j.Key("result").String(s.result);
    j.Key("time_ms").Number(s.time_ms);
    j.EndObject();
  }
  j.EndArray();
  j.Key("findings").BeginArray();
  for (const auto& f : r.findings) {
    j.BeginObject();
    j.Key("rule").String(f.rule);
    j.Key("where").StringOrNull(f.where);
    j.Key("text").String(f.text);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
}

int RunRecords(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  const std::set<std::string> valued = {"records", "since", "until", "station", "serial", "junit"};
  const std::set<std::string> flags = {"failed", "json", "csv", "summary", "quiet"};
  // "valued" options take an argument and "flags" do not. Any parse error is reported as a usage
  // failure.
  if (!o.Parse(args, valued, flags, &error)) return Fail("usage", error + " (see 'kalvo records --help')");
  TReport report(o.Has("json"), o.Has("quiet"));
  const bool json = o.Has("json");
  // Conflicting combinations are refused before the store is opened, so a bad command line never
  // touches the database.
  if (json && o.Has("csv")) return Fail("usage", "--json and --csv exclude each other");
  if (o.Has("summary") && (o.Has("csv") || o.Has("junit")))
    return Fail("usage", "--summary counts the records: --csv and --junit list them");
  if (o.Has("summary") && o.Has("failed"))
    return Fail("usage", "--summary counts every record (the yields need the passed ones): --failed lists the failed");
  records::TRecordFilter filter;
  const char* kTimes = "a time such as 2025-03-01, 2025-03-01T08:00 or 2025-03-01T08:00:00+01:00";
  if (const auto v = o.Value("since")) {
    // ParseTime returns an empty optional for text it cannot read, and that is reported as a usage
    // refusal listing the accepted forms.
    filter.since_us = records::ParseTime(*v);
    if (!filter.since_us) return Fail("usage", Refusal("--since", *v, kTimes));
  }
  if (const auto v = o.Value("until")) {
    filter.until_us = records::ParseTime(*v);
    if (!filter.until_us) return Fail("usage", Refusal("--until", *v, kTimes));
  }
  // Until must be strictly later than since. Equal times are refused, because they would select
  // nothing.
  if (filter.since_us && filter.until_us && *filter.until_us <= *filter.since_us)
    return Fail("usage", "--until " + *o.Value("until") + " is not after --since " + *o.Value("since"));
  filter.station = o.Value("station").value_or("");
  filter.serial = o.Value("serial").value_or("");
  filter.failed = o.Has("failed");
  const auto junit = o.Value("junit");
  // The JUnit path is checked before the store is opened, so an unusable output path fails without
  // reading any records.
  if (junit)
    if (const std::string problem = OutputProblem("--junit", *junit); !problem.empty()) return Fail("not_a_file", problem);
  const std::string url = o.Value("records").value_or(records::DefaultRecordsPath());
  bool newer = false;
  auto store = records::OpenStore(url, false, &error, &newer);
  // The newer flag set by OpenStore chooses between records_newer and records_unavailable as the
  // reason.
  if (!store) return Fail(newer ? "records_newer" : "records_unavailable", error);
  // The summary returns before any listing header is printed.
  if (o.Has("summary")) return Summary(*store, filter, json);

  TJunitOut junit_out;
  if (junit && !junit_out.Open(*junit, &error)) return Fail("write_failed", "--junit: " + *junit + ": " + error);
  long long count = 0;
  std::string write_error;
  // The table is printed only without --json, --csv and --quiet. With --quiet alone, records are
  // still counted and still written to the JUnit file, but nothing is printed per record and the
  // closing count line is skipped.
  const bool table = !json && !o.Has("csv") && !o.Has("quiet");
  // The JSON envelope is opened by hand because the records are streamed. The tail at the end
  // closes the array and adds the outcome fields to the same object.
  if (json) std::fputs("{\"command\":\"records\",\"records\":[", stdout);
  if (o.Has("csv"))
    std::fputs("uuid,started,ended,station,operator,serial,attempt,verdict,exit_code,reason,text,configuration,sha256,"
               "module_id,firmware,steps,findings\r\n",
               stdout);
  if (table)
    std::printf("%-19s %-16s %-12s %-24s %3s %-9s %7s  %s\n", "started", "station", "operator", "serial", "#", "verdict",
                "time s", "reason");
  // List calls this callback once per matching record, and returning false stops it. Interrupted
  // is checked before each record, so Ctrl-C ends the listing at the next record.
  const bool read = store->List(filter, [&](const records::TRecord& r) {
    if (Interrupted()) return false;
    ++count;
    // The first JUnit write error is kept and later Adds are skipped. The listing on stdout still
    // runs to the end.
    if (junit && write_error.empty() && !junit_out.Add(r, &write_error)) write_error = "--junit: " + *junit + ": " + write_error;
    if (json) {
      TJson j;
      WriteRecordJson(j, r);
      // count was already incremented for this record, so the comma goes before every record
      // except the first.
      if (count > 1) std::fputc(',', stdout);
      const std::string text = j.Text();
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else if (o.Has("csv")) {
      // Columns follow the header order. Attempt and exit_code are bare numbers. module_id is
      // empty when it is negative. Only the "before" module information is written.
      const std::string line = Csv(r.uuid) + "," + Csv(records::IsoTime(r.started_us)) + "," +
                               Csv(records::IsoTime(r.ended_us)) + "," + Csv(r.station) + "," + Csv(r.operator_name) + "," +
                               Csv(r.serial) + "," + std::to_string(r.attempt) + "," + Csv(r.verdict) + "," +
                               std::to_string(r.exit_code) + "," + Csv(r.reason) + "," + Csv(r.text) + "," +
                               Csv(r.config_name) + "," + Csv(r.config_sha256) + "," +
                               (r.before.module_id >= 0 ? std::to_string(r.before.module_id) : std::string()) + "," +
                               Csv(r.before.firmware) + "," + Csv(StepsText(r)) + "," + Csv(FindingsText(r)) + "\r\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    } else if (table) {
      char time[32];
      std::snprintf(time, sizeof time, "%.1f", TotalMs(r) / 1000.0);
      // The reason column is filled only for records that did not pass: the reason, followed by ":
      // text" when there is a text.
      const std::string why = r.Passed() ? std::string() : r.reason + (r.text.empty() ? "" : ": " + r.text);
      std::printf("%-19s %-16s %-12s %-24s %3d %-9s %7s  %s\n", TableTime(r.started_us).c_str(),
                  platform::TerminalSafe(r.station, 16).c_str(), platform::TerminalSafe(r.operator_name, 12).c_str(),
                  platform::TerminalSafe(r.serial, 24).c_str(), r.attempt, r.verdict.c_str(), time,
                  platform::TerminalSafe(why, kShownMessageBytes).c_str());
    }
    return true;
  }, &error);
  int code = ecOk;
  std::string reason, text;
  // Outcomes in order of precedence: a read failure first, then an interrupt, then the JUnit
  // commit. Commit is attempted only after a complete read with no earlier write error, so an
  // interrupted or failed listing never reaches Commit.
  if (!read) {
    code = CodeOf("read_failed");
    reason = "read_failed";
    text = error;
  } else if (Interrupted()) {
    code = InterruptCode();
    reason = code == ecTerminated ? "terminated" : "interrupted";
    text = code == ecTerminated ? "terminated (SIGTERM)" : "interrupted (SIGINT)";
  } else if (junit && write_error.empty() && !junit_out.Commit(&write_error)) {
    write_error = "--junit: " + *junit + ": " + write_error;
  }
  // A JUnit write error sets the exit code only when no read failure or interrupt already did.
  if (code == ecOk && !write_error.empty()) {
    code = CodeOf("write_failed");
    reason = "write_failed";
    text = write_error;
  }
  if (json) {
    // The outcome after the records, which are written as they are read.
    TJson j;
    j.BeginObject();
    j.Key("count").Int(count);
    j.Key("exit_code").Int(code);
    j.Key("ok").Bool(code == ecOk);
    j.Key("reason").StringOrNull(reason);
    j.Key("error").StringOrNull(text);
    report.WriteMessagesJson(j);
    j.EndObject();
    const std::string tail = j.Text();
    // The tail's text starts with "{". Dropping that first character lets its fields continue the
    // object opened at the start, giving {"command":"records","records":[...],"count":...}.
    std::printf("],%s\n", tail.substr(1).c_str());
    State().fPrinted = true;
    std::fflush(stdout);
    // This path returns the code directly instead of through Fail, so the error is also printed to
    // stderr here.
    if (code != ecOk) std::fprintf(stderr, "kalvo: %s\n", platform::TerminalSafe(text, kShownMessageBytes).c_str());
    return code;
  }
  // The closing count line appears only in the table form and only on success.
  if (table && code == ecOk) std::printf("%lld record(s) in %s\n", count, platform::TerminalSafe(store->Describe()).c_str());
  std::fflush(stdout);
  // In the non-JSON forms, failures end through Fail with the reason and text chosen above.
  if (code != ecOk) return Fail(reason, text);
  return ecOk;
}

std::string RecordsHelp() {
  return "Usage: kalvo records [--records FILE|URL] [--since T] [--until T] [--station NAME] [--serial S]\n"
         "                     [--failed] [--json | --csv] [--junit FILE] | --summary [--json]\n"
         "Lists what the stations recorded, oldest first: start, station, operator, serial number, attempt,\n"
         "verdict, time and why a module failed.\n"
         "  --records FILE|URL  a SQLite file (default ${XDG_STATE_HOME:-~/.local/state}/kalvo/records.sqlite)\n"
         "                      or a plant's PostgreSQL database (postgresql://...)\n"
         "  --since T, --until T  records that started from T, before T: 2025-03-01, 2025-03-01T08:00,\n"
         "                      2025-03-01T08:00:00; local time, or UTC with Z, or with an offset (+01:00)\n"
         "  --station NAME      the records of one station\n"
         "  --serial S          the records of one module\n"
         "  --failed            only the records that did not pass\n"
         "  --json              one JSON document: \"records\" (each record whole), \"count\"\n"
         "  --csv               CSV (RFC 4180) on stdout, one row per record\n"
         "  --junit FILE        also a JUnit XML report, one test case per record (a failure for a module\n"
         "                      that failed or was refused, an error for one that was abandoned)\n"
         "  --summary           the yield per station and day, the first-pass yield (modules that passed at\n"
         "                      their first attempt), the modules that needed several attempts, and the\n"
         "                      findings of the checks counted by rule\n"
         "Exit codes: 0 listed (also when none matched), 1 the records could not be read or the report\n"
         "not written, 2 bad command line, 3 no records there, or records of a newer kalvo.\n";
}

}  // namespace kelo::cli
