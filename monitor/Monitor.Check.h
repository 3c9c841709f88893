// The bus against its database, as a production line checks it: every message present, in the
// identifier format, length and frame kind (CAN FD, bit-rate switch) that the database says, at its
// cycle time within a tolerance, every signal inside its range, in its value table and not "Not
// Available"; no unknown identifiers, no error frames; every signal inside its frame (a database
// whose signal lies outside its message's length cannot judge that message). Each rule can be
// switched off.
#pragma once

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
  crRange,
  crTable,
  crNotAvailable,
  crUnknown,
  crErrors,
  crLayout,
  crRuleCount
};

// "presence", "format", "length", "fd", "period", "range", "table", "not-available", "unknown",
// "errors", "layout".
const char* RuleName(TCheckRule rule);
bool RuleByName(const std::string& name, TCheckRule* rule);

struct TCheckOptions {
  TCheckOptions() {
    for (bool& e : enabled) e = true;
  }
  bool enabled[crRuleCount];
  double period_tolerance = 0.10;  // of the cycle time
};

struct TCheckFinding {
  TCheckRule rule = crPresence;
  std::string message;  // the message's name ("" for the bus as a whole)
  int message_index = -1;  // in the database; -1 for the bus as a whole
  std::string signal;   // the signal's name, where one is meant
  std::string text;     // what is wrong, in words
};

struct TCheckResult {
  std::vector<TCheckFinding> findings;
  bool Passed() const { return findings.empty(); }
};

TCheckResult CheckBus(const TBusMonitor& monitor, const TCheckOptions& options);

}  // namespace kelo::monitor
