// The steps of one module's transmission that kalvo transmit and kalvo station share: the
// transmit session (send, follow the module to its new bit rate, read back, judge) run on the
// command's loop, and the check of the module's messages after it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BusCommand.h"
#include "Config.Classes.h"
#include "Monitor.Report.h"
#include "TransmitSession.h"

namespace kelo::cli {

// Whether kalvo may take the bus to the module's new bit rate: it came through the hardware (not a
// net chosen by name), and no other node is left on its net once the module moved.
bool MayFollow(const TDroxConnection& c, const TBusOptions& bus, std::string* why);

// Where the session's messages and progress go.
struct TSessionSink {
  std::function<void(const std::string& text, TReport::TMessageKind kind)> message;
  std::function<void(int percent)> progress;  // -1: the progress ends
};
// The sink of a command's report.
TSessionSink ReportSink(TReport& report);

struct TSessionRun {
  bool started = false;  // false: the configuration could not be prepared (nothing was sent)
  communication::TTransmitOutcome outcome;
  Clock::time_point start;
  // The job's steps as they began: "transfer", "module reset wait", "failure register read".
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  // The session's steps as they began (send, follow, read back, judge).
  std::vector<std::pair<communication::TTransmitStep, Clock::time_point>> steps;
  bool TransferBegun() const {
    for (const auto& [name, at] : marks)
      if (name == "transfer") return true;
    return false;
  }
};

// Runs one transmit session to its end on the loop. `cancel` is asked at every turn (about every
// 20 ms) with what is known so far; true ends the session where it is (outcome.cancelled). `report`
// hears what became of the driver after a failed exchange; the session's own messages go to `sink`.
TSessionRun RunTransmitSession(communication::TCommunication& comm, communication::TLoopDispatcher& loop,
                               TDroxConnection& connection, const TBusOptions& bus, TReport& report,
                               const TSessionSink& sink,
                               int module, model::TProject& project, bool verify,
                               const std::function<bool(const TSessionRun&)>& cancel);

// A module's check after its transmission: the database of the configuration sent, the statistics
// of its listening and the verdict.
struct TModuleCheck {
  std::unique_ptr<monitor::TBusDatabase> db;
  std::unique_ptr<monitor::TBusMonitor> monitor;
  monitor::TJudged run;
};

struct TCheckResult {
  int code = ecOk;  // ecOk passed, bus_mismatch, or why the listening failed or was interrupted
  std::string reason, text;
  std::unique_ptr<TModuleCheck> check;  // the verdict, when one was reached
};

// Listens `check_ms` (stretched to the least that judges every rule of the slowest message, which
// is said) where the connection now runs and judges the module's messages against the configuration
// (`file`: its file's name, for the findings), as kalvo check judges them: only the configuration's
// own messages; frames of other identifiers are information. `print`: the verdict's table on stdout.
TCheckResult CheckModuleMessages(const model::TConfiguration& config, const std::string& file,
                                 const TDroxConnection& connection, int module, long long check_ms,
                                 const monitor::TCheckOptions& options, TReport& report, bool print);

}  // namespace kelo::cli
