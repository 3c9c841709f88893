// The report of a check, in the forms that people and CI systems read: its data as JSON (the same
// keys in kalvo check's document and in the wizard's saved report) and a JUnit XML report (one test
// suite per database file, one test case per message and rule, failures with the findings' texts,
// switched-off rules as skipped). No Qt, no bus.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Monitor.Check.h"
#include "Monitor.Statistics.h"
#include "JsonText.h"
#include "Utf8.h"

namespace kelo::monitor {

// The version of the check report's JSON form: 2 added the rules gap, count, senders and layout,
// each finding's source and time (at_s), and each message's source, longest gap and verdict; 3 the
// rules limit and seen, the rules not judged and the notes (information), the frames judged, and
// each message's missing frames, its period as the cycle that missing frames do not move, and the
// verdict "not judged"; 4 the rule load and the bus's statistics (null where none were taken).
inline constexpr int kCheckReportSchema = 4;

// One judged listening: what was listened to and the verdict on it.
struct TJudged {
  std::string name;         // "check", or "module 3" for a module checked after its transmit
  std::string listened_to;  // the net and bit rate, or the log file
  const TBusMonitor* monitor = nullptr;
  TCheckOptions options;
  TCheckResult verdict;
  std::optional<drox::TBusStatistics> statistics;  // of the bus listened to, at the end
};

// Whether the message (index in the database) has a finding.
std::vector<bool> FailedMessages(const TJudged& run);

// The run's data as JSON keys, written into an open object of `j` (a writer with Key, String,
// Int, Number, Bool, Null, StringOrNull, BeginObject/EndObject, BeginArray/EndArray).
template <class TWriter>
void WriteCheckData(TWriter& j, const TJudged& run);

// A JUnit XML document of the runs (a <testsuites> element; one <testsuite> per run and database
// file, and one per run for the bus as a whole). Texts that are no valid UTF-8 (names read from
// files) have their bad bytes written as U+FFFD; *replaced (when given) counts them.
std::string CheckJunit(const std::vector<TJudged>& runs, size_t* replaced = nullptr);

// The JSON writer WriteCheckData writes the wizard's report with: platform's one document writer.
using TJsonText = platform::TJsonWriter;

// A whole JSON document of the runs, as the wizard saves it:
// {"schema_version", "passed", "checks": [{"name", ...the run's data...}]}.
std::string CheckReportJson(const std::vector<TJudged>& runs);

template <class TWriter>
void WriteCheckData(TWriter& j, const TJudged& run) {
  const TBusMonitor& mon = *run.monitor;
  const TCheckResult& v = run.verdict;
  const auto seconds = [&](int64_t us) { return static_cast<double>(us - v.window_start_us) / 1e6; };
  j.Key("source").String(run.listened_to);
  j.Key("passed").Bool(v.Passed());
  j.Key("frames").Int(static_cast<long long>(mon.Frames()));
  j.Key("unknown").Int(static_cast<long long>(mon.Unknown()));
  j.Key("error_frames").Int(static_cast<long long>(mon.ErrorFrames()));
  j.Key("judged_frames").Int(static_cast<long long>(v.judged_frames));
  j.Key("window_s").Number(static_cast<double>(v.window_end_us - v.window_start_us) / 1e6);
  j.Key("others_are_information").Bool(run.options.others_are_information);
  j.Key("period_tolerance_pct").Number(run.options.period_tolerance * 100);
  j.Key("max_gap_cycles").Number(run.options.max_gap_factor);
  j.Key("max_load_pct");
  if (run.options.max_load_percent >= 0) j.Number(run.options.max_load_percent);
  else j.Null();
  j.Key("statistics");
  if (run.statistics) WriteBusStatistics(j, *run.statistics);
  else j.Null();
  j.Key("rules").BeginObject();
  for (int r = 0; r < crRuleCount; ++r) j.Key(RuleName(static_cast<TCheckRule>(r))).Bool(run.options.enabled[r]);
  j.EndObject();
  j.Key("findings").BeginArray();
  for (const auto& f : v.findings) {
    j.BeginObject().Key("rule").String(RuleName(f.rule)).Key("message").StringOrNull(f.message);
    j.Key("signal").StringOrNull(f.signal).Key("text").String(f.text).Key("source").StringOrNull(f.source);
    j.Key("at_s").Number(f.at_s);
    j.EndObject();
  }
  j.EndArray();
  for (const auto& [key, list] : {std::pair<const char*, const std::vector<TCheckNote>*>{"not_judged", &v.not_judged},
                                  {"notes", &v.notes}}) {
    j.Key(key).BeginArray();
    for (const auto& n : *list) {
      j.BeginObject().Key("rule").String(RuleName(n.rule)).Key("message").StringOrNull(n.message);
      j.Key("text").String(n.text).Key("source").StringOrNull(n.source).Key("at_s").Number(n.at_s);
      j.EndObject();
    }
    j.EndArray();
  }
  // "can_messages": the top-level "messages" of kalvo's documents are the report's texts.
  const auto failed = FailedMessages(run);
  const auto& msgs = mon.Database().Messages();
  j.Key("can_messages").BeginArray();
  for (size_t i = 0; i < msgs.size(); ++i) {
    const auto& st = mon.Stats(i);
    j.BeginObject().Key("name").String(msgs[i].name).Key("id").Int(msgs[i].id).Key("extended").Bool(msgs[i].extended);
    j.Key("source").String(msgs[i].source);
    j.Key("count").Int(static_cast<long long>(st.count));
    if (msgs[i].cycle_ms > 0) j.Key("cycle_ms").Int(msgs[i].cycle_ms);
    else j.Key("cycle_ms").Null();
    j.Key("missing_frames").Int(static_cast<long long>(st.missing));
    if (st.intervals) {
      j.Key("period_ms").Number(st.CyclePeriodMs()).Key("jitter_ms").Number(st.CycleJitterMs());
      j.Key("max_gap_ms").Number(st.max_interval_us / 1000.0).Key("max_gap_end_s").Number(seconds(st.max_interval_end_us));
    } else {
      j.Key("period_ms").Null().Key("jitter_ms").Null().Key("max_gap_ms").Null().Key("max_gap_end_s").Null();
    }
    if (st.count) j.Key("first_s").Number(seconds(st.first_us)).Key("last_s").Number(seconds(st.last_us));
    else j.Key("first_s").Null().Key("last_s").Null();
    j.Key("verdict").String(MessageVerdict(mon, run.options, v, i));
    j.EndObject();
  }
  j.EndArray();
}

}  // namespace kelo::monitor
