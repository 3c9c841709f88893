// Decoded values as CSV that spreadsheets and pandas read as they are, the one CSV form of the
// suite (kalvo monitor --csv and the wizard's Save as CSV): a column per signal of the database
// ("MESSAGE.SIGNAL [UNIT]"; where two database files give the same header, each names its file:
// "MESSAGE.SIGNAL [UNIT] (FILE)"), numbers in plain decimals, texts of value tables quoted, an
// empty cell where a signal has no value ("Not Available", or not in the frame), RFC 4180 with CRLF
// line ends. One row per frame (time_s, id, message, then the signals of that frame), or with a
// resampling interval one row per interval (time_s at its end, then every signal's latest value up to
// it). No file, no bus: the rows are appended to a text that the caller writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Monitor.Decoder.h"

namespace kelo::monitor {

class TCsvTable {
 public:
  // resample_us 0: a row per frame.
  TCsvTable(const TBusDatabase& db, int64_t resample_us);

  // The header line (with its CRLF).
  const std::string& Header() const { return FsHeader; }
  // The rows of one frame just taken by `mon` (Take returned `index`), appended to `out`: a row of
  // its values, or with resampling the rows of the intervals that ended before it. Unknown
  // identifiers, error frames and remote frames give no row.
  void Frame(int index, const TBusMonitor& mon, int64_t time_us, const drox::TFrame& frame, std::string* out);
  // The last interval's row (with resampling), appended to `out`.
  void Finish(std::string* out);

  // Intervals of a long silence that got no row.
  uint64_t LeftOut() const { return FnLeftOut; }
  // Times the frames' time stepped back by more than an interval (two logs one after the other): each
  // starts a new run of rows; the times where they did, at most kStepsKept.
  uint64_t BackSteps() const { return FnBackSteps; }
  const std::vector<int64_t>& BackStepTimes() const { return FBackStepTimes; }
  static constexpr size_t kStepsKept = 8;
  static constexpr int64_t kMostFilled = 100000;

 private:
  void Values(const TDbMessage& m, size_t first, const TBusMonitor& mon, std::vector<std::string>* cells);
  void Row(int64_t end_us, const std::vector<std::string>& cells, std::string* out);

  const TBusDatabase& FDb;
  const int64_t FnResample_us;
  std::string FsHeader;
  std::vector<size_t> FFirst;  // per message: the column of its first signal
  size_t FnColumns = 0;
  std::vector<std::string> FLatest, FRow;
  bool FfStarted = false;
  int64_t FnEnd_us = 0;  // the end of the interval at hand
  uint64_t FnLeftOut = 0;
  uint64_t FnBackSteps = 0;
  std::vector<int64_t> FBackStepTimes;
};

// A text as one CSV field: quoted where it holds a comma, a quote or a line end.
void AppendCsvField(std::string& out, const std::string& text);

}  // namespace kelo::monitor
