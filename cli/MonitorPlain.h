// kalvo monitor's plain output: one line per frame, and the summary table (one row per message, its
// signals under it) that the end of a plain run and the full-screen view show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BusTraffic.h"
#include "Monitor.Decoder.h"

namespace kelo::cli {

// The value of a decoded signal in words: the table's text, "Not Available", or the number and unit.
std::string ValueText(const monitor::TDbSignal& s, const monitor::TDecodedSignal& d);
// One frame as a line on stdout (names safe for a terminal).
void PlainLine(int index, const monitor::TBusMonitor& mon, const TTrafficFrame& t);
// Text cut to `width` bytes of display, ending in "~" when cut (whole UTF-8 characters only).
std::string Fit(const std::string& text, size_t width);
// One row per message (count, period, jitter, cycle time, age), its signals under it. `columns`:
// the width to fit (a terminal's), 0 for none; the message names give way first, so that the age
// column stays on a line of 80 columns.
std::vector<std::string> SummaryLines(const monitor::TBusMonitor& mon, int64_t now_us, const std::string& filter,
                                      int columns = 0);

}  // namespace kelo::cli
