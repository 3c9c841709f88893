#include "Monitor.Check.h"

#include <algorithm>
#include <cstdio>

namespace kelo::monitor {

namespace {

constexpr const char* kRuleNames[crRuleCount] = {"presence", "format", "length", "fd",      "period",
                                                  "range",    "table",  "not-available", "unknown", "errors",
                                                  "layout"};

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

std::string IdText(uint32_t id, bool extended) {
  char b[24];
  std::snprintf(b, sizeof b, extended ? "0x%08X" : "0x%03X", id);
  return b;
}

}  // namespace

const char* RuleName(TCheckRule rule) { return rule >= 0 && rule < crRuleCount ? kRuleNames[rule] : "?"; }

bool RuleByName(const std::string& name, TCheckRule* rule) {
  for (int i = 0; i < crRuleCount; ++i)
    if (name == kRuleNames[i]) return *rule = static_cast<TCheckRule>(i), true;
  return false;
}

TCheckResult CheckBus(const TBusMonitor& monitor, const TCheckOptions& o) {
  TCheckResult r;
  const auto& messages = monitor.Database().Messages();
  size_t current = 0;  // the message the findings below are about
  const auto add = [&](TCheckRule rule, const std::string& message, const std::string& signal, std::string text) {
    if (o.enabled[rule])
      r.findings.push_back({rule, message, message.empty() ? -1 : static_cast<int>(current), signal, std::move(text)});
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
      if (st.intervals < 1) {
        add(crPeriod, m.name, "", "only one frame seen: no period measured (the database says " +
                                      Ms(m.cycle_ms) + ")");
      } else {
        const double period = st.PeriodMs();
        if (std::abs(period - m.cycle_ms) > o.period_tolerance * m.cycle_ms)
          add(crPeriod, m.name, "",
              "period " + Ms(period) + " (jitter " + Ms(st.JitterMs()) + "); the database says " + Ms(m.cycle_ms) +
                  " (tolerance " + Num(o.period_tolerance * 100) + " %)");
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
