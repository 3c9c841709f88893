/*
 * Turns judged runs into the two report documents. CheckJunit walks each run, makes one suite per
 * database source file (one case per message and per-message rule) and then one bus suite (one
 * case per bus rule), keeps each suite's time in `times` at the same index, and then writes the
 * XML with totals over all suites. CheckReportJson wraps WriteCheckData for each run in a document
 * with the schema version and an overall verdict.
 */
#include "Monitor.Report.h"

#include <cstdio>
#include <map>

#include "XmlText.h"

namespace kelo::monitor {

namespace {

std::string Xml(const std::string& s) { return platform::XmlText(s); }

std::string Seconds(double s) {
  char b[32];
  // Negative durations are written as 0.000; three decimals give milliseconds.
  std::snprintf(b, sizeof b, "%.3f", s < 0 ? 0.0 : s);
  return b;
}

// These rules are judged for the bus as a whole, so message suites leave them out and only the bus
// suite has cases for them.
bool BusRule(int rule) { return rule == crUnknown || rule == crErrors || rule == crSeen || rule == crLoad; }

struct TCase {
  std::string name;
  std::string out;  // information (system-out)
  std::vector<std::string> failures;
  std::string failure_type;
  std::string skipped;  // why, when it is skipped
};

struct TSuite {
  std::string name;
  std::vector<TCase> cases;
  int failures = 0, skipped = 0;
  std::vector<std::pair<std::string, std::string>> properties;  // name, value
};

}  // namespace

// Findings on the bus (index -1) and indexes outside the database are ignored; several findings on
// one message just set its flag again.
std::vector<bool> FailedMessages(const TJudged& run) {
  std::vector<bool> failed(run.monitor->Database().Messages().size());
  for (const auto& f : run.verdict.findings)
    if (f.message_index >= 0 && static_cast<size_t>(f.message_index) < failed.size())
      failed[static_cast<size_t>(f.message_index)] = true;
  return failed;
}

std::string CheckJunit(const std::vector<TJudged>& runs, size_t* replaced) {
  std::vector<TSuite> suites;
  std::vector<double> times;
  for (const TJudged& run : runs) {
    const TBusMonitor& mon = *run.monitor;
    const auto& msgs = mon.Database().Messages();
    // Every suite of this run, the bus suite too, is timed with the run's listening window.
    const double window = static_cast<double>(run.verdict.window_end_us - run.verdict.window_start_us) / 1e6;
    // A lone check run gives suite names without a prefix; another run gives, for example, "module
    // 3: bus".
    const std::string prefix = run.name.empty() || run.name == "check" ? "" : run.name + ": ";
    // Findings by message and rule; the bus's own under index -1.
    std::map<std::pair<int, int>, std::vector<std::string>> found;
    // Keyed by (message index, rule), so each case looks up its findings once; a finding with a
    // signal reads "signal: text".
    for (const auto& f : run.verdict.findings)
      found[{f.message_index, f.rule}].push_back(f.signal.empty() ? f.text : f.signal + ": " + f.text);
    std::map<std::string, size_t> by_source;  // suite index of each database file
    // `by_source` is per run, so suites appear in the order of each file's first message, and two
    // runs on one file get separate suites.
    for (size_t i = 0; i < msgs.size(); ++i) {
      const std::string& source = msgs[i].source;
      auto it = by_source.find(source);
      if (it == by_source.end()) {
        it = by_source.emplace(source, suites.size()).first;
        suites.push_back({prefix + source, {}, 0, 0, {}});
        times.push_back(window);
      }
      TSuite& suite = suites[it->second];
      const bool seen = mon.Stats(i).count > 0;
      const bool in_scope = run.options.InScope(msgs[i].id);
      // The checks below are ordered: switched off, out of scope, a not-judged text, findings,
      // message never seen (presence and layout are still judged then), and lastly cycle rules
      // without a cycle time. A case matching none of them passes. Notes are kept in `out`
      // whatever the outcome.
      for (int r = 0; r < crRuleCount; ++r) {
        if (BusRule(r)) continue;
        TCase c;
        c.name = msgs[i].name + "." + RuleName(static_cast<TCheckRule>(r));
        for (const auto& n : run.verdict.not_judged)
          if (n.message_index == static_cast<int>(i) && n.rule == r) c.skipped = n.text;
        for (const auto& n : run.verdict.notes)
          if (n.message_index == static_cast<int>(i) && n.rule == r) c.out += (c.out.empty() ? "" : "\n") + n.text;
        if (!run.options.enabled[r]) {
          c.skipped = "the rule is switched off";
        } else if (!in_scope) {
          c.skipped = "not judged: outside the identifiers checked (--id)";
        } else if (!c.skipped.empty()) {
          // not judged: the window is too short for this rule
        } else if (const auto f = found.find({static_cast<int>(i), r}); f != found.end()) {
          c.failures = f->second;
          c.failure_type = RuleName(static_cast<TCheckRule>(r));
        } else if (!seen && r != crPresence && r != crLayout) {
          c.skipped = "the message was not seen";
        } else if (r == crPeriod || r == crGap || r == crCount || r == crSenders) {
          if (msgs[i].cycle_ms <= 0) c.skipped = "the database gives no cycle time";
        }
        // The bool adds 0 or 1, so each suite counts cases, not findings.
        suite.failures += !c.failures.empty();
        suite.skipped += !c.skipped.empty();
        suite.cases.push_back(std::move(c));
      }
    }
    // The bus suite follows the run's file suites; its properties come from the statistics only
    // when they were taken.
    TSuite bus{prefix + "bus", {}, 0, 0, {}};
    if (run.statistics) bus.properties = BusStatisticsProperties(*run.statistics);
    for (int r : {crSeen, crUnknown, crErrors, crLoad}) {
      // With no load limit the load rule gets no case at all, not a skipped one.
      if (r == crLoad && run.options.max_load_percent < 0) continue;
      TCase c;
      c.name = std::string("bus.") + RuleName(static_cast<TCheckRule>(r));
      for (const auto& n : run.verdict.notes)
        if (n.message_index < 0 && n.rule == r) c.out += (c.out.empty() ? "" : "\n") + n.text;
      for (const auto& n : run.verdict.not_judged)
        if (n.message_index < 0 && n.rule == r) c.skipped = "not judged: " + n.text;
      // For bus rules the order differs from messages: a not-judged text wins, then unknown
      // messages taken as information, then a switched-off rule, then findings.
      if (!c.skipped.empty()) {
        // the window or the bit rate could not answer the rule
      } else if (r == crUnknown && run.options.others_are_information) {
        c.skipped = "other nodes' messages are information for the check of one module";
      } else if (!run.options.enabled[r]) {
        c.skipped = "the rule is switched off";
      } else if (const auto f = found.find({-1, r}); f != found.end()) {
        c.failures = f->second;
        c.failure_type = RuleName(static_cast<TCheckRule>(r));
      }
      bus.failures += !c.failures.empty();
      bus.skipped += !c.skipped.empty();
      bus.cases.push_back(std::move(c));
    }
    suites.push_back(std::move(bus));
    times.push_back(window);
  }
  size_t tests = 0;
  int failures = 0, skipped = 0;
  double total = 0;
  for (size_t i = 0; i < suites.size(); ++i) {
    tests += suites[i].cases.size();
    failures += suites[i].failures;
    skipped += suites[i].skipped;
  }
  // The overall time adds each run's window once, not once per suite.
  for (const TJudged& run : runs)
    total += static_cast<double>(run.verdict.window_end_us - run.verdict.window_start_us) / 1e6;
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // `errors` is always 0: the check reports failures and skips only.
  x += "<testsuites name=\"kalvo check\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
       std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" +
       Seconds(total) + "\">\n";
  for (size_t i = 0; i < suites.size(); ++i) {
    const TSuite& s = suites[i];
    x += "  <testsuite name=\"" + Xml(s.name) + "\" tests=\"" + std::to_string(s.cases.size()) + "\" failures=\"" +
         std::to_string(s.failures) + "\" errors=\"0\" skipped=\"" + std::to_string(s.skipped) + "\" time=\"" +
         Seconds(times[i]) + "\">\n";
    if (!s.properties.empty()) {
      x += "    <properties>\n";
      for (const auto& [name, value] : s.properties)
        x += "      <property name=\"" + Xml(name) + "\" value=\"" + Xml(value) + "\"/>\n";
      x += "    </properties>\n";
    }
    for (const TCase& c : s.cases) {
      x += "    <testcase classname=\"" + Xml(s.name) + "\" name=\"" + Xml(c.name) + "\" time=\"0\"";
      // A passing case without notes is written as an empty element.
      if (c.failures.empty() && c.skipped.empty() && c.out.empty()) {
        x += "/>\n";
        continue;
      }
      x += ">\n";
      if (!c.skipped.empty()) x += "      <skipped message=\"" + Xml(c.skipped) + "\"/>\n";
      if (!c.out.empty()) x += "      <system-out>" + Xml(c.out) + "</system-out>\n";
      if (!c.failures.empty()) {
        std::string all;
        for (const auto& f : c.failures) all += (all.empty() ? "" : "\n") + f;
        // The message attribute holds the first finding; the element's text holds all of them, one
        // per line.
        x += "      <failure type=\"" + Xml(c.failure_type) + "\" message=\"" + Xml(c.failures.front()) + "\">" +
             Xml(all) + "</failure>\n";
      }
      x += "    </testcase>\n";
    }
    x += "  </testsuite>\n";
  }
  x += "</testsuites>\n";
  // Everything but the names is ASCII: one pass makes the whole document valid UTF-8.
  if (!platform::IsValidUtf8(x)) x = platform::ValidUtf8(x, replaced);
  return x;
}

// `passed` is true only when every run passed, so an empty list of runs yields true.
std::string CheckReportJson(const std::vector<TJudged>& runs) {
  TJsonText j;
  bool passed = true;
  for (const TJudged& run : runs) passed = passed && run.verdict.Passed();
  j.BeginObject().Key("schema_version").Int(kCheckReportSchema).Key("passed").Bool(passed);
  j.Key("checks").BeginArray();
  for (const TJudged& run : runs) {
    j.BeginObject().Key("name").String(run.name);
    WriteCheckData(j, run);
    j.EndObject();
  }
  j.EndArray().EndObject();
  return j.Text() + "\n";
}

}  // namespace kelo::monitor
