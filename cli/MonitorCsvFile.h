// kalvo monitor --csv: the monitor's CSV table (monitor/Monitor.Csv) written to its file.
#pragma once

#include <string>

#include "BusTraffic.h"
#include "Files.h"
#include "Monitor.Csv.h"

namespace kelo::cli {

// The CSV table of the monitor's database (monitor/Monitor.Csv) written to its file: the file is put
// in place when the monitor ends; until then it is a temporary file beside it (or, for a FIFO or a
// device, written into as the rows come).
class TCsvWriter {
  using TBusDatabase = monitor::TBusDatabase;
  using TBusMonitor = monitor::TBusMonitor;

 public:
  TCsvWriter(const TBusDatabase& db, int64_t resample_us) : FTable(db, resample_us), FsBuffer(FTable.Header()) {}
  bool Open(const std::string& path, std::string* error) { return FFile.Open(path, error); }
  const monitor::TCsvTable& Table() const { return FTable; }

  void Frame(int index, const TBusMonitor& mon, const TTrafficFrame& t) {
    if (t.error_frame) return;
    FTable.Frame(index, mon, t.time_us, *t.frame, &FsBuffer);
    if (FsBuffer.size() >= (1u << 18)) Flush();
  }
  // The last interval's row, then the file in place.
  bool Finish(std::string* error) {
    FTable.Finish(&FsBuffer);
    Flush();
    if (!FsFailed.empty()) return *error = FsFailed, false;
    return FFile.Commit(error);
  }

 private:
  void Flush() {
    std::string error;
    if (FsFailed.empty() && !FsBuffer.empty() && !FFile.Write(FsBuffer, &error)) FsFailed = error;
    FsBuffer.clear();
  }

  monitor::TCsvTable FTable;
  std::string FsBuffer;
  std::string FsFailed;  // the first write that failed
  platform::TAtomicFile FFile;
};

}  // namespace kelo::cli
