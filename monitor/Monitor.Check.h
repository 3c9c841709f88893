// The bus against its database, as a production line checks it: every message present, in the
// identifier format, length and frame kind (CAN FD, bit-rate switch) that the database says, at its
// cycle time within a tolerance, without a gap longer than a few cycle times, from the start of the
// listening to its end, as many frames as the time allows, from one sender; every signal inside its
// range, in its value table and not "Not Available"; no unknown identifiers, no error frames; every
// signal inside its frame (a database whose signal lies outside its message's length cannot judge
// that message). Each rule can be switched off.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Monitor.Decoder.h"

namespace kelo::monitor {

enum TCheckRule {
  crPresence,
  crFormat,
  crLength,
  crFrameKind,
  crPeriod,
  crGap,
  crCount,
  crSenders,
  crRange,
  crTable,
  crNotAvailable,
  crUnknown,
  crErrors,
  crLayout,
  crRuleCount
};

// "presence", "format", "length", "fd", "period", "gap", "count", "senders", "range", "table",
// "not-available", "unknown", "errors", "layout".
const char* RuleName(TCheckRule rule);
bool RuleByName(const std::string& name, TCheckRule* rule);
// Every rule's name, what it holds and its default, as a Markdown table (`kalvo help rules`; the
// README shows the same table).
std::string RulesMarkdown();
// The rules' names, separated by ", ".
std::string RuleNames();

struct TCheckOptions {
  TCheckOptions() {
    for (bool& e : enabled) e = true;
  }
  bool enabled[crRuleCount];
  double period_tolerance = 0.10;  // of the cycle time
  double max_gap_factor = 2.5;     // the longest gap between two frames, in cycle times
  // The listening window (µs on the frames' clock); both 0: from the first to the last frame seen.
  int64_t window_start_us = 0, window_end_us = 0;
};

struct TCheckFinding {
  TCheckRule rule = crPresence;
  std::string message;     // the message's name ("" for the bus as a whole)
  int message_index = -1;  // in the database; -1 for the bus as a whole
  std::string signal;      // the signal's name, where one is meant
  std::string text;        // what is wrong, in words
  std::string source;      // the database file of the message
  // When it happened, in seconds from the start of the listening window; NaN when it is no moment.
  double at_s = std::numeric_limits<double>::quiet_NaN();
};

struct TCheckResult {
  std::vector<TCheckFinding> findings;
  int64_t window_start_us = 0, window_end_us = 0;  // the window judged
  bool Passed() const { return findings.empty(); }
};

// How far the window start may lie before a message's first frame (and its end after the last):
// one cycle time with its tolerance, and this for the delivery of frames.
inline constexpr int64_t kWindowSlack_us = 20000;

TCheckResult CheckBus(const TBusMonitor& monitor, const TCheckOptions& options);

}  // namespace kelo::monitor
