// A bus's statistics (drox::TBusStatistics: load, frames per second, error frames by kind, frames
// lost to overruns, each node's error state) in the forms kalvo shows them: a JSON object (monitor's
// statistics lines, check's document), one line for a full-screen footer, a table for a terminal,
// and the properties of a JUnit suite.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Drox.BusStatistics.h"

namespace kelo::monitor {

// The statistics as name and value pairs: "bus_load_pct", "mean_bus_load_pct", "frames_per_s",
// "mean_frames_per_s", "frames", "error_frames" and "error_frames_<kind>", "controller_overruns",
// "queue_overruns", "nominal_bitrate", "data_bitrate", "elapsed_s" (the loads empty where the bit
// rate is not known). The JUnit suite's properties.
std::vector<std::pair<std::string, std::string>> BusStatisticsProperties(const drox::TBusStatistics& st);

// "load 12.3 % (mean 11.8 %)  812 frames/s  error frames 3 (crc 2, stuff 1)  overruns 0"; the load
// "n/a" where the bit rate is not known.
std::string BusStatisticsLine(const drox::TBusStatistics& st);

// The line and then one line per node: its name, error state and counters, frames it lost.
std::string BusStatisticsTable(const drox::TBusStatistics& st);

// The statistics as a JSON object written into `j` (after its key): bus_load_pct and
// mean_bus_load_pct (null without a bit rate), frames_per_s, mean_frames_per_s, frames,
// error_frames {total, bit, stuff, form, crc, ack, other}, controller_overruns, queue_overruns,
// nominal_bitrate, data_bitrate, elapsed_s, nodes [{name, state, tec, rec, lost}].
template <class TWriter>
void WriteBusStatistics(TWriter& j, const drox::TBusStatistics& st) {
  const bool known = st.nominal_bitrate != 0;
  j.BeginObject();
  if (known) j.Key("bus_load_pct").Number(st.LoadPercent()).Key("mean_bus_load_pct").Number(st.MeanLoadPercent());
  else j.Key("bus_load_pct").Null().Key("mean_bus_load_pct").Null();
  j.Key("frames_per_s").Number(st.FramesPerSecond()).Key("mean_frames_per_s").Number(st.MeanFramesPerSecond());
  j.Key("frames").Int(static_cast<long long>(st.frames));
  j.Key("error_frames").BeginObject().Key("total").Int(static_cast<long long>(st.ErrorFrames()));
  for (int k = 0; k < drox::bkKindCount; ++k)
    j.Key(drox::BusErrorKindName(static_cast<drox::TBusErrorKind>(k))).Int(static_cast<long long>(st.error_frames[k]));
  j.EndObject();
  j.Key("controller_overruns").Int(static_cast<long long>(st.controller_overruns));
  j.Key("queue_overruns").Int(static_cast<long long>(st.queue_overruns));
  j.Key("nominal_bitrate").Int(st.nominal_bitrate).Key("data_bitrate").Int(st.data_bitrate);
  j.Key("elapsed_s").Number(static_cast<double>(st.elapsed_ns) / 1e9);
  j.Key("nodes").BeginArray();
  for (const auto& n : st.nodes) {
    j.BeginObject().Key("name").String(n.name).Key("state").String(drox::NodeStateName(n.state));
    j.Key("tec").Int(n.tec).Key("rec").Int(n.rec).Key("lost").Int(n.lost).EndObject();
  }
  j.EndArray();
  j.EndObject();
}

}  // namespace kelo::monitor
