/*
 * Judges a monitored bus against its database. CheckBus walks each in-scope database message and
 * reads its statistics from the monitor. For each enabled rule that the listening window can
 * answer, it adds findings. Where the window is too short, it adds not-judged notes instead, and
 * it keeps information notes apart. Bus-wide findings follow: unknown identifiers, error frames
 * and load, and last the "seen" finding that no option removes. LeastWindowUs gives the window
 * each rule needs per message; the kRules table drives rule names, lookup by name and the Markdown
 * help, and MessageVerdict reads a finished result per message.
 */
#include "Monitor.Check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelo::monitor {

namespace {

// One help row per rule: the name that RuleByName matches and RuleName returns, and the "holds
// when" and default texts that RulesMarkdown prints.
struct TRuleInfo {
  const char* name;
  const char* holds;
  const char* by_default;
};

// Indexed by TCheckRule, so the rows must stay in the enum's order; kLeastWindow below is read by
// the same index.
constexpr TRuleInfo kRules[crRuleCount] = {
    {"presence", "every message of the database is seen", "on"},
    {"format", "each message's frames carry a standard or an extended identifier as the database says", "on"},
    {"length", "each message's frames have the length the database says", "on"},
    {"fd", "each message is sent as classic CAN or CAN FD, with or without bit-rate switch, as the database says",
     "on"},
    {"period", "the mean period lies within `--period-tolerance` of the cycle time", "on, 10 %"},
    {"gap",
     "no gap between two frames of a message is longer than `--max-gap` cycle times, and its first and last frame lie "
     "within a cycle time (with its tolerance and 20 ms) of the start and the end of the listening",
     "on, 2.5 cycle times"},
    {"count", "the number of frames is what the listening time gives at the cycle time (within the tolerance, one frame more or less)",
     "on"},
    {"senders", "a message comes from one sender: its frames do not arrive in two or more interleaved phases", "on"},
    {"range", "every value lies inside the signal's range (where the database gives one)", "on"},
    {"table", "every value of an enumerated signal is in its value table", "on"},
    {"not-available", "no value is \"Not Available\"", "on"},
    {"unknown", "no frame has an identifier the database does not know", "on"},
    {"errors", "no error frames", "on"},
    {"layout", "every signal lies inside its message's frame (a signal outside it is never decoded)", "on"},
    {"limit",
     "no value is sent at its signal's coded limit: the highest raw value (for a signed signal also the lowest) that "
     "is not \"Not Available\", of an integer signal of 8 bits or more without a value table (a value pinned there is "
     "more than the signal can carry)",
     "on"},
    {"load",
     "the bus load (bus time of frames and error frames, stuff bits counted, at the bus's bit rate; of a log, the rate "
     "`--bitrate` gives) stays at or below `--max-load` percent in every whole second",
     "off; on with `--max-load PCT`"},
    {"seen", "at least one frame of the messages judged is seen (a check that judged nothing never passes)",
     "always on"},
};

// The least window of each rule, in the words of `kalvo help rules`.
constexpr const char* kLeastWindow[crRuleCount] = {
    "a cycle time (with its tolerance) and 20 ms", "none", "none", "none", "two cycle times",
    "a cycle time (with its tolerance) and 20 ms", "two cycle times", "three cycle times", "none", "none",
    "none", "none", "none", "none", "none", "one second (of the bus)", "none"};

// Six significant digits with trailing zeros dropped, e.g. a tolerance of 0.1 times 100 prints
// "10" and 2.5 prints "2.5".
std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

// One decimal and the unit, e.g. 12.34 prints "12.3 ms".
std::string Ms(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f ms", v);
  return b;
}

// Three decimals and the unit, e.g. 1.5 prints "1.500 s".
std::string Seconds(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", v);
  return b;
}

// Extended identifiers print as 8 hex digits and standard ones as 3, e.g. standard 0x12 prints
// "0x012".
std::string IdText(uint32_t id, bool extended) {
  char b[24];
  std::snprintf(b, sizeof b, extended ? "0x%08X" : "0x%03X", id);
  return b;
}

// Of k senders at the cycle time, interleaved: the frame k places back lies one cycle time back
// for at least 80 % of the frames. Returns k (2..), or 0 when the frames fit no such k.
int InterleavedPhases(const TDbMessage& m, const TMessageStats& st) {
  // Needs a cycle time, at least four intervals and a positive mean interval, or no k is tried.
  if (m.cycle_ms <= 0 || st.intervals < 4 || st.mean_us <= 0) return 0;
  // k senders, each at the cycle time, give a mean interval of a k-th of it, e.g. a 100 ms cycle
  // with a 50000 µs mean gives a ratio of 2.
  const double ratio = m.cycle_ms * 1000.0 / st.mean_us;
  const int k = static_cast<int>(std::lround(ratio));
  // k must lie in 2..kMaxSenders, since it indexes the phase arrays, and the ratio must lie within
  // 15 % of k, e.g. a ratio of 2.4 is 0.4 from 2, above 0.3, so 0.
  if (k < 2 || k > TMessageStats::kMaxSenders || std::abs(ratio - k) > 0.15 * k) return 0;
  const auto checks = st.phase_checks[static_cast<size_t>(k)], hits = st.phase_hits[static_cast<size_t>(k)];
  // Needs at least three checks; hits * 5 >= checks * 4 is the 80 % share in integers, e.g. 8 hits
  // of 10 pass and 7 do not.
  return checks >= 3 && hits * 5 >= checks * 4 ? k : 0;
}

}  // namespace

// A value outside the enum's range gives "?" instead of reading past the table.
const char* RuleName(TCheckRule rule) { return rule >= 0 && rule < crRuleCount ? kRules[rule].name : "?"; }

bool RuleCanBeSkipped(TCheckRule rule) { return rule != crSeen; }

// An empty list takes every identifier; ranges include both ends and are scanned in turn, so
// overlapping ranges do no harm.
bool TCheckOptions::InScope(uint32_t id) const {
  if (ids.empty()) return true;
  for (const auto& [from, to] : ids)
    if (id >= from && id <= to) return true;
  return false;
}

// A linear search of not_judged for the message and rule pair.
bool TCheckResult::NotJudged(int message_index, TCheckRule rule) const {
  for (const auto& n : not_judged)
    if (n.message_index == message_index && n.rule == rule) return true;
  return false;
}

// The cycle is stretched by the tolerance, and cycles(n) rounds n of them up and adds
// kWindowSlack_us. E.g. 100 ms at 10 % gives 110000 µs, so period needs 240000 µs. Without a cycle
// time, presence needs 0 and gap, period, count and senders give -1.
int64_t LeastWindowUs(const TDbMessage& m, TCheckRule rule, const TCheckOptions& o) {
  const bool cyclic = m.cycle_ms > 0;
  const double cycle = cyclic ? m.cycle_ms * 1000.0 * (1 + o.period_tolerance) : 0;
  const auto cycles = [&](double n) { return static_cast<int64_t>(std::ceil(n * cycle)) + kWindowSlack_us; };
  switch (rule) {
    case crPresence: return cyclic ? cycles(1) : 0;
    case crGap: return cyclic ? cycles(1) : -1;
    case crPeriod:
    case crCount: return cyclic ? cycles(2) : -1;
    case crSenders: return cyclic ? cycles(3) : -1;
    default: return 0;
  }
}

// The largest need over in-scope messages and enabled rules. A -1 never beats the starting 0, so
// messages without a cycle time never raise it. slowest stays -1 when every need is 0, and moves
// only on a strict increase, so it names the first message with the largest need.
int64_t LeastWindowUs(const TBusDatabase& db, const TCheckOptions& o, int* slowest) {
  int64_t most = 0;
  if (slowest) *slowest = -1;
  const auto& messages = db.Messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (!o.InScope(messages[i].id)) continue;
    for (int r = 0; r < crRuleCount; ++r) {
      if (!o.enabled[r]) continue;
      const int64_t need = LeastWindowUs(messages[i], static_cast<TCheckRule>(r), o);
      if (need > most) {
        most = need;
        if (slowest) *slowest = static_cast<int>(i);
      }
    }
  }
  return most;
}

// The comma expression stores the rule, then returns true; on no match *rule is left untouched.
bool RuleByName(const std::string& name, TCheckRule* rule) {
  for (int i = 0; i < crRuleCount; ++i)
    if (name == kRules[i].name) return *rule = static_cast<TCheckRule>(i), true;
  return false;
}

// Names in enum order, joined by ", ", with no separator before the first.
std::string RuleNames() {
  std::string s;
  for (const TRuleInfo& r : kRules) s += (s.empty() ? "" : ", ") + std::string(r.name);
  return s;
}

// A header row and one row per rule, taking the least-window text from kLeastWindow by the same
// index.
std::string RulesMarkdown() {
  std::string s = "| rule | holds when | default | least window |\n|---|---|---|---|\n";
  for (int i = 0; i < crRuleCount; ++i)
    s += "| `" + std::string(kRules[i].name) + "` | " + kRules[i].holds + " | " + kRules[i].by_default + " | " +
         kLeastWindow[i] + " |\n";
  return s;
}

// The order sets the verdict: any finding naming the message wins. Then come outside the --id
// ranges, unseen with presence off, and any not-judged note for it. Bus-wide notes carry index -1
// and never match.
const char* MessageVerdict(const TBusMonitor& monitor, const TCheckOptions& o, const TCheckResult& r, size_t i) {
  for (const auto& f : r.findings)
    if (f.message_index == static_cast<int>(i)) return "failed";
  if (!o.InScope(monitor.Database().Messages()[i].id)) return "not judged";
  if (!monitor.Stats(i).count && !o.enabled[crPresence]) return "not judged";
  for (const auto& n : r.not_judged)
    if (n.message_index == static_cast<int>(i)) return "not judged";
  return "ok";
}

// The window comes from the options when either bound is set, else from the first and last frame
// seen. Its end is clamped to the start, so window_us is never negative.
TCheckResult CheckBus(const TBusMonitor& monitor, const TCheckOptions& o, const TLoadPeak& load) {
  TCheckResult r;
  r.window_start_us = o.window_start_us || o.window_end_us ? o.window_start_us : monitor.FirstTime();
  r.window_end_us = o.window_start_us || o.window_end_us ? o.window_end_us : monitor.LastTime();
  const int64_t start = r.window_start_us, end = std::max(r.window_end_us, r.window_start_us);
  const int64_t window_us = end - start;
  // Seconds from the window start; times before the start give negative values.
  const auto since_start = [&](int64_t t) { return static_cast<double>(t - start) / 1e6; };
  const auto& messages = monitor.Database().Messages();
  // Shared by add, note and judges; it is set at the top of each message's pass so their findings
  // and notes name that message.
  size_t current = 0;  // the message the findings below are about
  const auto add = [&](TCheckRule rule, const std::string& message, const std::string& signal, std::string text,
                       double at_s = std::numeric_limits<double>::quiet_NaN(),
                       double span_s = std::numeric_limits<double>::quiet_NaN()) {
    // A switched-off rule drops its finding here, so the checks below call add without testing the
    // rule. An empty message name makes a bus-wide finding with index -1 and no source.
    if (!o.enabled[rule]) return;
    TCheckFinding f{rule, message, message.empty() ? -1 : static_cast<int>(current), signal, std::move(text), {}, at_s, span_s};
    if (!message.empty()) f.source = messages[current].source;
    r.findings.push_back(std::move(f));
  };
  const auto note = [&](std::vector<TCheckNote>& to, TCheckRule rule, bool about_message, std::string text,
                        double at_s = std::numeric_limits<double>::quiet_NaN()) {
    // The message's name, index and source are filled in only for notes about the current message;
    // others stay bus-wide with index -1.
    TCheckNote n{rule, {}, -1, std::move(text), {}, at_s};
    if (about_message) {
      n.message = messages[current].name;
      n.message_index = static_cast<int>(current);
      n.source = messages[current].source;
    }
    to.push_back(std::move(n));
  };
  // Whether the window answers `rule` for the message at hand; where it does not, that is said.
  const auto judges = [&](TCheckRule rule) {
    // First enabled, then a cycle time. Then the window must be long enough; where it is not, a
    // not-judged note is left, e.g. a 0.200 s window against the 0.240 s that period needs at 100
    // ms.
    if (!o.enabled[rule]) return false;
    const TDbMessage& m = messages[current];
    const int64_t need = LeastWindowUs(m, rule, o);
    if (need < 0) return false;  // no cycle time: the rule does not apply (the report says so)
    if (window_us >= need) return true;
    note(r.not_judged, rule, true,
         "not judged: the window of " + Seconds(static_cast<double>(window_us) / 1e6) + " is shorter than the " +
             Seconds(static_cast<double>(need) / 1e6) + " this rule needs at a cycle time of " + Ms(m.cycle_ms));
    return false;
  };
  for (size_t i = 0; i < messages.size(); ++i) {
    current = i;
    const TDbMessage& m = messages[i];
    // A message out of scope adds nothing, not even layout findings or frames to judged_frames.
    if (!o.InScope(m.id)) continue;
    const TMessageStats& st = monitor.Stats(i);
    // The sum of in-scope frames; zero at the end brings the "seen" finding.
    r.judged_frames += st.count;
    // The database length capped at 64 bytes, the CAN FD maximum; a negative length is taken as
    // 64.
    const int frame_bytes = m.length >= 0 ? std::min(m.length, 64) : 64;
    // Layout is checked before the unseen case returns, so a signal outside its frame is reported
    // even when the message never appeared.
    for (const TDbSignal& s : m.signals)
      if (!SignalFits(s, frame_bytes))
        add(crLayout, m.name, s.name,
            "does not fit its frame of " + std::to_string(frame_bytes) + " bytes (start bit " + std::to_string(s.start) +
                ", length " + std::to_string(s.length) + (s.motorola ? ", Motorola" : ", Intel") +
                "): never decoded");
    // An unseen message can only fail presence, and only when the window covers its need; its
    // other statistics are empty, so the rest is skipped.
    if (!st.count) {
      if (judges(crPresence)) add(crPresence, m.name, "", "not seen on the bus (" + IdText(m.id, m.extended) + ")");
      continue;
    }
    // Format, length, FD and bit-rate-switch counts come from the monitor's statistics. The length
    // text names the last length seen, and both frame-kind kinds report under the one rule "fd".
    if (st.wrong_format)
      add(crFormat, m.name, "",
          std::to_string(st.wrong_format) + " frame(s) with " + (m.extended ? "a standard" : "an extended") +
              " identifier; the database says " + (m.extended ? "extended" : "standard"));
    if (st.wrong_length)
      add(crLength, m.name, "",
          std::to_string(st.wrong_length) + " frame(s) of " + std::to_string(st.last_length) +
              " bytes; the database says " + std::to_string(m.length));
    if (st.wrong_fd)
      add(crFrameKind, m.name, "",
          std::to_string(st.wrong_fd) + " frame(s) sent as " + (m.fd ? "classic CAN" : "CAN FD") +
              "; the database says " + (m.fd ? "CAN FD" : "classic CAN"));
    if (st.wrong_brs)
      add(crFrameKind, m.name, "",
          std::to_string(st.wrong_brs) + " frame(s) " + (m.brs ? "without" : "with") +
              " bit-rate switch; the database says " + (m.brs ? "with" : "without"));
    // Senders, period, gap and count apply only to messages with a cycle time.
    if (m.cycle_ms > 0) {
      const double cycle_us = m.cycle_ms * 1000.0;
      // Two or more senders of one message (two modules of one configuration): their frames arrive
      // in interleaved phases, each at the cycle time, with irregular intervals between them. The
      // period and the count are then only their consequences.
      const int phases = InterleavedPhases(m, st);
      // One sender at a k-th of the cycle time sends evenly; k senders seldom lie evenly apart.
      const bool irregular = st.intervals > 1 && st.JitterMs() * 1000.0 > 0.1 * st.mean_us;
      // Both conditions are needed: interleaved phases and a jitter above 10 % of the mean
      // interval. E.g. a 50000 µs mean needs over 5 ms of jitter. When they hold, period and count
      // are not judged.
      const bool senders = phases >= 2 && irregular;
      if (senders && judges(crSenders))
        add(crSenders, m.name, "",
            m.name + " comes from more than one sender: its frames arrive in " + std::to_string(phases) +
                " interleaved phases, each at the cycle time of " + Ms(m.cycle_ms) + " (mean period " +
                Ms(st.PeriodMs()) + ", jitter " + Ms(st.JitterMs()) + ")");
      else if (!senders)
        judges(crSenders);  // says where the window is too short to tell
      // The period that missing frames do not move; the missing frames are gap's and count's.
      if (judges(crPeriod) && !senders) {
        // A period off by more than the tolerance fails, e.g. at 100 ms and 10 %, 111 ms fails and
        // 109 ms passes.
        const double period = st.CyclePeriodMs();
        // One frame gives no interval, so there is a finding but no measured period.
        if (st.intervals < 1) {
          add(crPeriod, m.name, "", "only one frame seen: no period measured (the database says " + Ms(m.cycle_ms) + ")");
        } else if (std::abs(period - m.cycle_ms) > o.period_tolerance * m.cycle_ms) {
          add(crPeriod, m.name, "",
              "period " + Ms(period) + " (jitter " + Ms(st.CycleJitterMs()) + "); the database says " + Ms(m.cycle_ms) +
                  " (tolerance " + Num(o.period_tolerance * 100) + " %)" +
                  (phases >= 2 ? "; its frames would also fit " + std::to_string(phases) +
                                     " senders evenly interleaved at the cycle time"
                               : ""));
        }
      }
      // Frames missing between others: each said with when it was due.
      std::string missing;
      // Lists at most kMissingKept times from the window start, with ", ..." when more were
      // counted.
      if (st.missing) {
        missing = std::to_string(st.missing) + " frame(s) missing at ";
        for (size_t k = 0; k < std::min<uint64_t>(st.missing, TMessageStats::kMissingKept); ++k)
          missing += (k ? ", " : "") + Seconds(since_start(st.missing_at_us[k]));
        if (st.missing > TMessageStats::kMissingKept) missing += ", ...";
      }
      // Whether a gap or count finding already carried the missing list; if neither did, the list
      // becomes a note below.
      bool missing_said = false;
      // The longest gap, and the start and end of the listening not left uncovered.
      if (judges(crGap)) {
        // The longest interval allowed, e.g. 2.5 cycle times of 100000 µs give 250000 µs.
        const double most = o.max_gap_factor * cycle_us;
        if (st.intervals && st.max_interval_us > most) {
          add(crGap, m.name, "",
              "a gap of " + Ms(st.max_interval_us / 1000.0) + " (" + Num(st.max_interval_us / cycle_us) +
                  " cycle times) ended at " + Seconds(since_start(st.max_interval_end_us)) + "; at most " +
                  Num(o.max_gap_factor) + " cycle times (" + Ms(most / 1000.0) + ") may pass without a frame" +
                  (missing.empty() ? "" : " (" + missing + ")"),
              since_start(st.max_interval_end_us), st.max_interval_us / 1e6);
          missing_said = true;
        }
        // The edge is one stretched cycle plus slack, e.g. 100 ms at 10 % gives 130000 µs. A first
        // frame later than that after the start, or a last one earlier than that before the end,
        // is a finding.
        const double edge = cycle_us * (1 + o.period_tolerance) + kWindowSlack_us;
        if (static_cast<double>(st.first_us - start) > edge)
          add(crGap, m.name, "",
              "first frame only at " + Seconds(since_start(st.first_us)) + " after the listening began; within " +
                  Ms(edge / 1000.0) + " expected",
              since_start(st.first_us), since_start(st.first_us));
        if (static_cast<double>(end - st.last_us) > edge)
          add(crGap, m.name, "",
              "stopped: last frame at " + Seconds(since_start(st.last_us)) + ", " +
                  Ms(static_cast<double>(end - st.last_us) / 1000.0) + " before the listening ended at " +
                  Seconds(since_start(end)),
              since_start(st.last_us), static_cast<double>(end - st.last_us) / 1e6);
      }
      // As many frames as the window gives at the cycle time, within the tolerance and one frame.
      if (judges(crCount) && !senders) {
        // E.g. a 10 s window at 100 ms expects 100 frames. low is floor(100 / 1.1) - 1 = 89 and
        // high is ceil(100 / 0.9) + 1 = 113, so 89 to 113 frames pass.
        const double window = static_cast<double>(window_us);
        const double expected = window / cycle_us;
        // The window's edges may each hold up to a cycle time without a frame: one frame less.
        const double low = std::floor(expected / (1 + o.period_tolerance)) - 1;
        // The divisor is held at 0.01 or more, so a tolerance of 1 or above cannot divide by zero
        // or a negative.
        const double high = std::ceil(expected / std::max(1 - o.period_tolerance, 0.01)) + 1;
        const auto count = static_cast<double>(st.count);
        if (count < low || count > high) {
          add(crCount, m.name, "",
              std::to_string(st.count) + " frame(s) in " + Seconds(window / 1e6) + "; at its cycle time of " +
                  Ms(m.cycle_ms) + " about " + Num(std::round(expected)) + " (" + Num(low) + " to " + Num(high) + ")" +
                  (missing.empty() ? "" : "; " + missing));
          missing_said = true;
        }
      }
      // The note is dated at the first missing frame.
      if (!missing.empty() && !missing_said)
        note(r.notes, crGap, true, missing + ", within the limits of gap and count",
             since_start(st.missing_at_us[0]));
    }
    // st.signals runs parallel to m.signals, one statistics entry per database signal.
    for (size_t k = 0; k < m.signals.size(); ++k) {
      const TDbSignal& s = m.signals[k];
      const TSignalStats& ss = st.signals[k];
      if (ss.not_available)
        add(crNotAvailable, m.name, s.name,
            std::to_string(ss.not_available) + " of " + std::to_string(ss.count) + " value(s) \"Not Available\"",
            since_start(ss.first_not_available_us));
      if (ss.out_of_range)
        add(crRange, m.name, s.name,
            std::to_string(ss.out_of_range) + " value(s) outside " + Num(s.min) + " .. " + Num(s.max) +
                (s.unit.empty() ? "" : " " + s.unit) + " (first " + Num(ss.first_out_of_range) + ")",
            since_start(ss.first_out_of_range_us));
      if (ss.not_in_table)
        add(crTable, m.name, s.name, std::to_string(ss.not_in_table) + " value(s) not in its value table");
      if (ss.at_limit) {
        // The physical value of the first raw value at the limit, e.g. raw 2047 with factor 0.5
        // and offset 0 gives 1023.5.
        const double value = static_cast<double>(ss.first_at_limit_raw) * s.factor + s.offset;
        add(crLimit, m.name, s.name,
            std::to_string(ss.at_limit) + " value(s) at the signal's coded limit (raw " +
                std::to_string(ss.first_at_limit_raw) + ", " + Num(value) + (s.unit.empty() ? "" : " " + s.unit) +
                ", first at " + Seconds(since_start(ss.first_at_limit_us)) +
                "): the value may be more than the signal can carry",
            since_start(ss.first_at_limit_us));
      }
    }
  }
  // Each key holds the identifier in its low 29 bits and the extended flag in bit 31. The first
  // five are shown with their counts, and a sixth entry adds ", ..." and ends the list.
  if (monitor.Unknown()) {
    std::string ids;
    size_t shown = 0;
    for (const auto& [key, count] : monitor.UnknownIds()) {
      if (shown++ == 5) {
        ids += ", ...";
        break;
      }
      ids += (ids.empty() ? "" : ", ") + IdText(key & 0x1FFFFFFF, (key & 0x80000000u) != 0) + " x" + std::to_string(count);
    }
    // For a module sharing the bus, unknown identifiers become a note, so they can never fail the
    // check.
    if (o.others_are_information)
      note(r.notes, crUnknown, false,
           std::to_string(monitor.Unknown()) + " frame(s) of other identifiers (" + ids +
               "): other nodes' messages, not judged");
    else
      add(crUnknown, "", "", std::to_string(monitor.Unknown()) + " frame(s) with identifiers the database does not know (" +
                                 ids + ")");
  }
  // Error frames are bus-wide, with no message index.
  if (monitor.ErrorFrames()) add(crErrors, "", "", std::to_string(monitor.ErrorFrames()) + " error frame(s)");
  // Load is judged only with a non-negative limit and the rule on. An unknown bit rate or no whole
  // second leaves a not-judged note; a peak above the limit is a finding spanning that one second.
  if (o.max_load_percent >= 0 && o.enabled[crLoad]) {
    char limit[32], peak[32];
    std::snprintf(limit, sizeof limit, "%g %%", o.max_load_percent);
    std::snprintf(peak, sizeof peak, "%.1f %%", load.percent);
    if (!load.bitrate_known)
      note(r.not_judged, crLoad, false, "the bus load needs the bus's bit rate (of a log: --bitrate)");
    else if (load.percent < 0)
      note(r.not_judged, crLoad, false, "the bus load needs a whole second of listening");
    else if (load.percent > o.max_load_percent)
      add(crLoad, "", "",
          std::string("bus load ") + peak + " in the second ending at " + Seconds(since_start(load.end_us)) +
              ", above the highest allowed, " + limit,
          since_start(load.end_us), 1.0);
  }
  // Nothing judged is no pass, whatever rules are off.
  if (!r.judged_frames)
    r.findings.push_back({crSeen, "", -1, "",
                          "no frame of the messages judged was seen in " +
                              Seconds(static_cast<double>(window_us) / 1e6) + " (" +
                              std::to_string(monitor.Frames()) + " frame(s) in all): nothing was judged",
                          {}, std::numeric_limits<double>::quiet_NaN()});
  // The "seen" finding is pushed directly rather than through add, so switching its rule off
  // cannot drop it, and Passed() is false when nothing was judged.
  return r;
}

}  // namespace kelo::monitor
