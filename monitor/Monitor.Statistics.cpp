/*
 * Formats a bus's statistics as JUnit properties, as a one-line summary and as a terminal table
 * with one line per node. Each load value is written only when the nominal bit rate is not 0;
 * otherwise the properties leave it empty and the line prints "n/a".
 */
#include "Monitor.Statistics.h"

#include <cstdio>

#include "Utf8.h"

namespace kelo::monitor {

namespace {

std::string Fixed(double v, int decimals) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Lists only the kinds with a count above 0, as "name count" joined by ", "; without error frames
// it is empty and the line drops its parentheses.
std::string ErrorKinds(const drox::TBusStatistics& st) {
  std::string kinds;
  for (int k = 0; k < drox::bkKindCount; ++k)
    if (st.error_frames[k])
      kinds += (kinds.empty() ? "" : ", ") + std::string(drox::BusErrorKindName(static_cast<drox::TBusErrorKind>(k))) +
               " " + std::to_string(st.error_frames[k]);
  return kinds;
}

}  // namespace

// Unlike the line, the properties list every error kind, including those with a count of 0, so a
// suite always has the same property names.
std::vector<std::pair<std::string, std::string>> BusStatisticsProperties(const drox::TBusStatistics& st) {
  const bool known = st.nominal_bitrate != 0;
  std::vector<std::pair<std::string, std::string>> p = {
      {"bus_load_pct", known ? Fixed(st.LoadPercent(), 2) : ""},
      {"mean_bus_load_pct", known ? Fixed(st.MeanLoadPercent(), 2) : ""},
      {"frames_per_s", Fixed(st.FramesPerSecond(), 0)},
      {"mean_frames_per_s", Fixed(st.MeanFramesPerSecond(), 1)},
      {"frames", std::to_string(st.frames)},
      {"error_frames", std::to_string(st.ErrorFrames())}};
  for (int k = 0; k < drox::bkKindCount; ++k)
    p.emplace_back(std::string("error_frames_") + drox::BusErrorKindName(static_cast<drox::TBusErrorKind>(k)),
                   std::to_string(st.error_frames[k]));
  p.emplace_back("controller_overruns", std::to_string(st.controller_overruns));
  p.emplace_back("queue_overruns", std::to_string(st.queue_overruns));
  p.emplace_back("nominal_bitrate", std::to_string(st.nominal_bitrate));
  p.emplace_back("data_bitrate", std::to_string(st.data_bitrate));
  p.emplace_back("elapsed_s", Fixed(static_cast<double>(st.elapsed_ns) / 1e9, 3));
  return p;
}

std::string BusStatisticsLine(const drox::TBusStatistics& st) {
  std::string s = "load ";
  s += st.nominal_bitrate ? Fixed(st.LoadPercent(), 1) + " % (mean " + Fixed(st.MeanLoadPercent(), 1) + " %)"
                          : "n/a (no bit rate)";
  s += "  " + Fixed(st.FramesPerSecond(), 0) + " frames/s";
  s += "  error frames " + std::to_string(st.ErrorFrames());
  if (const std::string kinds = ErrorKinds(st); !kinds.empty()) s += " (" + kinds + ")";
  // The line shows one overrun count, the sum of controller and queue overruns.
  s += "  overruns " + std::to_string(st.controller_overruns + st.queue_overruns);
  return s;
}

std::string BusStatisticsTable(const drox::TBusStatistics& st) {
  std::string s = "bus: " + BusStatisticsLine(st) + "\n";
  for (const auto& n : st.nodes) {
    char b[160];
    // The name is made terminal-safe to 24 characters, and %-24.24s pads or cuts it to exactly 24
    // columns so that the node lines stay aligned.
    std::snprintf(b, sizeof b, "  node %-24.24s %-14s tec %3u rec %3u lost %u\n", platform::TerminalSafe(n.name, 24).c_str(),
                  drox::NodeStateName(n.state), n.tec, n.rec, n.lost);
    s += b;
  }
  return s;
}

}  // namespace kelo::monitor
