#include "Monitor.Csv.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "NumberWriters.h"

namespace kelo::monitor {

void AppendCsvField(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

TCsvTable::TCsvTable(const TBusDatabase& db, int64_t resample_us) : FDb(db), FnResample_us(resample_us) {
  // The headers; those that two files share name their file (its name, or its path where two
  // files of one name share it).
  std::vector<std::string> names;
  std::vector<const std::string*> sources;
  std::map<std::string, std::vector<size_t>> same;
  for (const TDbMessage& m : db.Messages()) {
    FFirst.push_back(FnColumns);
    for (const TDbSignal& s : m.signals) {
      names.push_back(m.name + "." + s.name + (s.unit.empty() ? "" : " [" + s.unit + "]"));
      sources.push_back(&m.source);
      same[names.back()].push_back(FnColumns);
      ++FnColumns;
    }
  }
  for (const auto& [name, columns] : same) {
    if (columns.size() < 2) continue;
    std::map<std::string, int> short_names;
    for (const size_t c : columns) ++short_names[std::filesystem::path(*sources[c]).filename().string()];
    for (const size_t c : columns) {
      const std::string short_name = std::filesystem::path(*sources[c]).filename().string();
      names[c] += " (" + (short_names[short_name] > 1 ? *sources[c] : short_name) + ")";
    }
  }
  FsHeader = FnResample_us > 0 ? "time_s" : "time_s,id,message";
  for (const auto& n : names) {
    FsHeader += ',';
    AppendCsvField(FsHeader, n);
  }
  FsHeader += "\r\n";
  FLatest.assign(FnColumns, std::string());
  FRow.assign(FnColumns, std::string());
}

void TCsvTable::Frame(int index, const TBusMonitor& mon, int64_t time_us, const drox::TFrame& frame, std::string* out) {
  if (index < 0 || (frame.type & drox::mtRtr)) return;
  const auto i = static_cast<size_t>(index);
  const TDbMessage& m = FDb.Messages()[i];
  if (FnResample_us > 0) {
    // A time more than an interval before the interval at hand (a second log after the first; a
    // frame a little late stays in the interval at hand) ends the run of rows with its last row
    // and starts a new run at that time.
    if (FfStarted && time_us < FnEnd_us - 2 * FnResample_us) {
      Row(FnEnd_us, FLatest, out);
      if (FBackStepTimes.size() < kStepsKept) FBackStepTimes.push_back(time_us);
      ++FnBackSteps;
      FfStarted = false;
      for (auto& c : FLatest) c.clear();
    }
    if (!FfStarted) {
      FfStarted = true;
      FnEnd_us = (time_us >= 0 ? time_us / FnResample_us + 1 : time_us / FnResample_us) * FnResample_us;
    }
    // Rows for every interval that ended before this frame. A silence of more than kMostFilled
    // intervals (a log's time that jumps far ahead) is left out and counted, instead of rows
    // without end.
    if (time_us >= FnEnd_us) {
      Row(FnEnd_us, FLatest, out);
      FnEnd_us += FnResample_us;
      const int64_t silent = time_us >= FnEnd_us ? (time_us - FnEnd_us) / FnResample_us : 0;
      if (silent > kMostFilled) {
        FnLeftOut += static_cast<uint64_t>(silent);
        FnEnd_us += silent * FnResample_us;
      }
      while (time_us >= FnEnd_us) {
        Row(FnEnd_us, FLatest, out);
        FnEnd_us += FnResample_us;
      }
    }
    Values(m, FFirst[i], mon, &FLatest);
    return;
  }
  char b[40];
  out->append(b, static_cast<size_t>(platform::WriteTime(b, time_us) - b));
  std::snprintf(b, sizeof b, frame.type & drox::mtExtended ? ",0x%08X," : ",0x%03X,", frame.id);
  *out += b;
  AppendCsvField(*out, m.name);
  for (size_t c = 0; c < FnColumns; ++c) FRow[c].clear();
  Values(m, FFirst[i], mon, &FRow);
  for (size_t c = 0; c < FnColumns; ++c) {
    *out += ',';
    *out += FRow[c];
  }
  *out += "\r\n";
}

void TCsvTable::Finish(std::string* out) {
  if (FnResample_us > 0 && FfStarted) Row(FnEnd_us, FLatest, out);
  FfStarted = false;
}

void TCsvTable::Values(const TDbMessage& m, size_t first, const TBusMonitor& mon, std::vector<std::string>* cells) {
  const auto& decoded = mon.Decoded();
  for (size_t k = 0; k < decoded.size() && k < m.signals.size(); ++k) {
    const auto& d = decoded[k];
    if (!d.present) continue;
    std::string& cell = (*cells)[first + k];
    cell.clear();
    if (!d.available) continue;
    const TDbSignal& s = m.signals[k];
    if (const std::string* text = s.enumerated ? s.ValueText(d.raw) : nullptr) {
      AppendCsvField(cell, *text);
      continue;
    }
    char b[platform::kNumberTextMax];
    cell.assign(b, static_cast<size_t>(platform::WriteNumber(b, d.value) - b));
  }
}

void TCsvTable::Row(int64_t end_us, const std::vector<std::string>& cells, std::string* out) {
  char b[platform::kNumberTextMax];
  out->append(b, static_cast<size_t>(platform::WriteTime(b, end_us) - b));
  for (const auto& c : cells) {
    *out += ',';
    *out += c;
  }
  *out += "\r\n";
}

}  // namespace kelo::monitor
