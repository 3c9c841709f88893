// kalvo monitor: the bus (or a log) decoded against the database; and what monitor and check (and
// transmit's check) share: the database and the traffic opened from the options, frames taken into
// the statistics.
#pragma once

#include <string>
#include <vector>

#include "BusTraffic.h"
#include "Monitor.Decoder.h"
#include "Options.h"
#include "Report.h"

namespace kelo::cli {

std::string MonitorHelp();
int RunMonitor(const std::vector<std::string>& args);

// A figure of a table: "%g" with `digits` significant digits, "-" for NaN.
std::string Number(double v, int digits = 6);
// An identifier as the tables show it: 0x123, 0x12345678 when extended.
std::string IdText(uint32_t id, bool extended);

// The database, then the traffic: a CAN FD database listens on a CAN FD bus. ecOk or the command's end.
int OpenTraffic(const std::string& command, const std::vector<std::string>& args, const TOptions& o,
                const TBusTraffic::TOptionSets& sets, TReport& report, monitor::TBusDatabase* db, TBusTraffic* traffic);
// Signals that do not fit their frames (never decoded), named as warnings.
void WarnLayout(const monitor::TBusDatabase& db, TReport& report);
// The patterns of --signal (repeatable, each a comma-separated list).
std::vector<std::string> SignalPatterns(const TOptions& o);
// A frame into the statistics; the message's index, -1 for an unknown identifier or an error frame.
int TakeFrame(monitor::TBusMonitor& mon, const TTrafficFrame& t);

}  // namespace kelo::cli
