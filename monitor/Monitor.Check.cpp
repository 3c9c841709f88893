#include "Monitor.Check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelo::monitor {

namespace {

struct TRuleInfo {
  const char* name;
  const char* holds;
  const char* by_default;
};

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
};

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string Ms(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f ms", v);
  return b;
}

std::string Seconds(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f s", v);
  return b;
}

std::string IdText(uint32_t id, bool extended) {
  char b[24];
  std::snprintf(b, sizeof b, extended ? "0x%08X" : "0x%03X", id);
  return b;
}

// Of k senders at the cycle time, interleaved: the frame k places back lies one cycle time back
// for at least 80 % of the frames. Returns k (2..), or 0 when the frames fit no such k.
int InterleavedPhases(const TDbMessage& m, const TMessageStats& st) {
  if (m.cycle_ms <= 0 || st.intervals < 4 || st.mean_us <= 0) return 0;
  const double ratio = m.cycle_ms * 1000.0 / st.mean_us;
  const int k = static_cast<int>(std::lround(ratio));
  if (k < 2 || k > TMessageStats::kMaxSenders || std::abs(ratio - k) > 0.15 * k) return 0;
  const auto checks = st.phase_checks[static_cast<size_t>(k)], hits = st.phase_hits[static_cast<size_t>(k)];
  return checks >= 3 && hits * 5 >= checks * 4 ? k : 0;
}

}  // namespace

const char* RuleName(TCheckRule rule) { return rule >= 0 && rule < crRuleCount ? kRules[rule].name : "?"; }

bool RuleByName(const std::string& name, TCheckRule* rule) {
  for (int i = 0; i < crRuleCount; ++i)
    if (name == kRules[i].name) return *rule = static_cast<TCheckRule>(i), true;
  return false;
}

std::string RuleNames() {
  std::string s;
  for (const TRuleInfo& r : kRules) s += (s.empty() ? "" : ", ") + std::string(r.name);
  return s;
}

std::string RulesMarkdown() {
  std::string s = "| rule | holds when | default |\n|---|---|---|\n";
  for (const TRuleInfo& r : kRules) s += "| `" + std::string(r.name) + "` | " + r.holds + " | " + r.by_default + " |\n";
  return s;
}

TCheckResult CheckBus(const TBusMonitor& monitor, const TCheckOptions& o) {
  TCheckResult r;
  r.window_start_us = o.window_start_us || o.window_end_us ? o.window_start_us : monitor.FirstTime();
  r.window_end_us = o.window_start_us || o.window_end_us ? o.window_end_us : monitor.LastTime();
  const int64_t start = r.window_start_us, end = std::max(r.window_end_us, r.window_start_us);
  const auto since_start = [&](int64_t t) { return static_cast<double>(t - start) / 1e6; };
  const auto& messages = monitor.Database().Messages();
  size_t current = 0;  // the message the findings below are about
  const auto add = [&](TCheckRule rule, const std::string& message, const std::string& signal, std::string text,
                       double at_s = std::numeric_limits<double>::quiet_NaN()) {
    if (!o.enabled[rule]) return;
    TCheckFinding f{rule, message, message.empty() ? -1 : static_cast<int>(current), signal, std::move(text), {}, at_s};
    if (!message.empty()) f.source = messages[current].source;
    r.findings.push_back(std::move(f));
  };
  for (size_t i = 0; i < messages.size(); ++i) {
    current = i;
    const TDbMessage& m = messages[i];
    const TMessageStats& st = monitor.Stats(i);
    const int frame_bytes = m.length >= 0 ? std::min(m.length, 64) : 64;
    for (const TDbSignal& s : m.signals)
      if (!SignalFits(s, frame_bytes))
        add(crLayout, m.name, s.name,
            "does not fit its frame of " + std::to_string(frame_bytes) + " bytes (start bit " + std::to_string(s.start) +
                ", length " + std::to_string(s.length) + (s.motorola ? ", Motorola" : ", Intel") +
                "): never decoded");
    if (!st.count) {
      add(crPresence, m.name, "", "not seen on the bus (" + IdText(m.id, m.extended) + ")");
      continue;
    }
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
    if (m.cycle_ms > 0) {
      const double cycle_us = m.cycle_ms * 1000.0;
      // Two or more senders of one message (two modules of one configuration): their frames arrive
      // in interleaved phases, each at the cycle time, with irregular intervals between them. The
      // period and the count are then only their consequences.
      const int phases = InterleavedPhases(m, st);
      // One sender at a k-th of the cycle time sends evenly; k senders seldom lie evenly apart.
      const bool irregular = st.intervals > 1 && st.JitterMs() * 1000.0 > 0.1 * st.mean_us;
      const bool senders = phases >= 2 && irregular;
      if (senders)
        add(crSenders, m.name, "",
            m.name + " comes from more than one sender: its frames arrive in " + std::to_string(phases) +
                " interleaved phases, each at the cycle time of " + Ms(m.cycle_ms) + " (mean period " +
                Ms(st.PeriodMs()) + ", jitter " + Ms(st.JitterMs()) + ")");
      if (st.intervals < 1) {
        add(crPeriod, m.name, "", "only one frame seen: no period measured (the database says " + Ms(m.cycle_ms) + ")");
      } else if (!senders) {
        const double period = st.PeriodMs();
        if (std::abs(period - m.cycle_ms) > o.period_tolerance * m.cycle_ms)
          add(crPeriod, m.name, "",
              "period " + Ms(period) + " (jitter " + Ms(st.JitterMs()) + "); the database says " + Ms(m.cycle_ms) +
                  " (tolerance " + Num(o.period_tolerance * 100) + " %)" +
                  (phases >= 2 ? "; its frames would also fit " + std::to_string(phases) +
                                     " senders evenly interleaved at the cycle time"
                               : ""));
      }
      // The longest gap, and the start and end of the listening not left uncovered.
      const double most = o.max_gap_factor * cycle_us;
      if (st.intervals && st.max_interval_us > most)
        add(crGap, m.name, "",
            "a gap of " + Ms(st.max_interval_us / 1000.0) + " (" + Num(st.max_interval_us / cycle_us) +
                " cycle times) ended at " + Seconds(since_start(st.max_interval_end_us)) + "; at most " +
                Num(o.max_gap_factor) + " cycle times (" + Ms(most / 1000.0) + ") may pass without a frame",
            since_start(st.max_interval_end_us));
      const double edge = cycle_us * (1 + o.period_tolerance) + kWindowSlack_us;
      if (static_cast<double>(st.first_us - start) > edge)
        add(crGap, m.name, "",
            "first frame only at " + Seconds(since_start(st.first_us)) + " after the listening began; within " +
                Ms(edge / 1000.0) + " expected",
            since_start(st.first_us));
      if (static_cast<double>(end - st.last_us) > edge)
        add(crGap, m.name, "",
            "stopped: last frame at " + Seconds(since_start(st.last_us)) + ", " +
                Ms(static_cast<double>(end - st.last_us) / 1000.0) + " before the listening ended at " +
                Seconds(since_start(end)),
            since_start(st.last_us));
      // As many frames as the window gives at the cycle time, within the tolerance and one frame.
      const double window = static_cast<double>(end - start);
      if (!senders && window >= 2 * cycle_us) {
        const double expected = window / cycle_us;
        // The window's edges may each hold up to a cycle time without a frame: one frame less.
        const double low = std::floor(expected / (1 + o.period_tolerance)) - 1;
        const double high = std::ceil(expected / std::max(1 - o.period_tolerance, 0.01)) + 1;
        const auto count = static_cast<double>(st.count);
        if (count < low || count > high)
          add(crCount, m.name, "",
              std::to_string(st.count) + " frame(s) in " + Seconds(window / 1e6) + "; at its cycle time of " +
                  Ms(m.cycle_ms) + " about " + Num(std::round(expected)) + " (" + Num(low) + " to " + Num(high) +
                  ")");
      }
    }
    for (size_t k = 0; k < m.signals.size(); ++k) {
      const TDbSignal& s = m.signals[k];
      const TSignalStats& ss = st.signals[k];
      if (ss.not_available)
        add(crNotAvailable, m.name, s.name, std::to_string(ss.not_available) + " of " + std::to_string(ss.count) +
                                                " value(s) \"Not Available\"");
      if (ss.out_of_range)
        add(crRange, m.name, s.name,
            std::to_string(ss.out_of_range) + " value(s) outside " + Num(s.min) + " .. " + Num(s.max) +
                (s.unit.empty() ? "" : " " + s.unit) + " (first " + Num(ss.first_out_of_range) + ")");
      if (ss.not_in_table)
        add(crTable, m.name, s.name, std::to_string(ss.not_in_table) + " value(s) not in its value table");
    }
  }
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
    add(crUnknown, "", "", std::to_string(monitor.Unknown()) + " frame(s) with identifiers the database does not know (" +
                               ids + ")");
  }
  if (monitor.ErrorFrames()) add(crErrors, "", "", std::to_string(monitor.ErrorFrames()) + " error frame(s)");
  return r;
}

}  // namespace kelo::monitor
