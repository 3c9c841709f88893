// The bus against its database, as a production line checks it: every message present, in the
// identifier format, length and frame kind (CAN FD, bit-rate switch) that the database says, at its
// cycle time within a tolerance, without a gap longer than a few cycle times, from the start of the
// listening to its end, as many frames as the time allows, from one sender; every signal inside its
// range, in its value table and not "Not Available"; no unknown identifiers, no error frames; every
// signal inside its frame (a database whose signal lies outside its message's length cannot judge
// that message); no value pinned at its signal's coded limit. Each rule can be switched off but
// one: a check that saw no frame of the messages it judges never passes.
//
// A verdict is exactly as strict as the bus: a rule that the window cannot answer for a message (too
// short for its cycle time) is not judged for it and says so; frames missing between others are
// counted as missing, not folded into the period; the messages of other nodes are information
// for a check of one module's messages, not its failure.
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
  crLimit,
  crLoad,  // off unless a highest load is asked
  crSeen,  // cannot be switched off
  crRuleCount
};

// "presence", "format", "length", "fd", "period", "gap", "count", "senders", "range", "table",
// "not-available", "unknown", "errors", "layout", "limit", "load", "seen".
const char* RuleName(TCheckRule rule);
bool RuleByName(const std::string& name, TCheckRule* rule);
// Whether --skip may switch the rule off (every rule but "seen").
bool RuleCanBeSkipped(TCheckRule rule);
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
  // The identifiers judged (ranges, both ends included); empty: every message of the database. A
  // message outside them is judged by no rule, presence included.
  std::vector<std::pair<uint32_t, uint32_t>> ids;
  // The rule "load": the highest bus load of a whole second allowed, in percent of the bit rate;
  // negative: the rule is off (it is off unless asked).
  double max_load_percent = -1;
  // One module's messages judged on a bus it shares: frames of identifiers the database does not
  // know are other nodes' and said as information, never a finding.
  bool others_are_information = false;
  bool InScope(uint32_t id) const;
};

// Why a rule cannot judge a message, or 0 where it can: the least window (µs) the rule needs for the
// message with these options (the message's first frame within a cycle time for presence and the
// edges of gap; two cycles for period and count; three for senders, which tells interleaved
// senders apart), or -1 where the rule needs a cycle time that the database does not give. Rules
// that judge each frame (format, length, fd, range, table, not-available, limit) need none.
int64_t LeastWindowUs(const TDbMessage& message, TCheckRule rule, const TCheckOptions& options);
// The least window that judges every rule switched on for every message judged, and the message
// that needs it (-1: none needs one).
int64_t LeastWindowUs(const TBusDatabase& db, const TCheckOptions& options, int* slowest = nullptr);

struct TCheckFinding {
  TCheckRule rule = crPresence;
  std::string message;     // the message's name ("" for the bus as a whole)
  int message_index = -1;  // in the database; -1 for the bus as a whole
  std::string signal;      // the signal's name, where one is meant
  std::string text;        // what is wrong, in words
  std::string source;      // the database file of the message
  // When it happened, in seconds from the start of the listening window; NaN when it is no moment.
  double at_s = std::numeric_limits<double>::quiet_NaN();
  // Of a finding about a time without frames (a gap, a late start, a stop) or a second of too much
  // load: how long, ending at at_s (a stop: starting at at_s); NaN otherwise.
  double span_s = std::numeric_limits<double>::quiet_NaN();
};

// A rule that was not judged for a message, or information that is no finding (frames missing
// within the limits of gap and count, other nodes' messages): the rule, the message (empty for the
// bus) and the words.
struct TCheckNote {
  TCheckRule rule = crPresence;
  std::string message;
  int message_index = -1;
  std::string text;
  std::string source;
  double at_s = std::numeric_limits<double>::quiet_NaN();
};

struct TCheckResult {
  std::vector<TCheckFinding> findings;
  std::vector<TCheckNote> not_judged;  // rules the window or the database could not answer
  std::vector<TCheckNote> notes;       // information
  int64_t window_start_us = 0, window_end_us = 0;  // the window judged
  uint64_t judged_frames = 0;                      // frames of the messages judged
  bool Passed() const { return findings.empty(); }
  bool NotJudged(int message_index, TCheckRule rule) const;
};

// How far the window start may lie before a message's first frame (and its end after the last):
// one cycle time with its tolerance, and this for the delivery of frames.
inline constexpr int64_t kWindowSlack_us = 20000;

// The bus load measured over the window, for the rule "load": the highest load of a whole second
// in percent (negative: no whole second measured) and the end of that second on the frames' clock;
// bitrate_known false where the bus's bit rate is not known (a log read without one).
struct TLoadPeak {
  bool bitrate_known = false;
  double percent = -1;
  int64_t end_us = 0;
};
TCheckResult CheckBus(const TBusMonitor& monitor, const TCheckOptions& options, const TLoadPeak& load = {});

// A message's verdict in a check's result: "failed" (a finding names it), "not judged" (outside
// --id, a rule the window could not answer, or not seen with presence off) or "ok".
const char* MessageVerdict(const TBusMonitor& monitor, const TCheckOptions& options, const TCheckResult& result,
                           size_t message);

}  // namespace kelo::monitor
