// What the live view of a module records, without Qt: the frames of the bus go through the decoder
// and statistics of monitor::TBusMonitor against the database of the configuration's own CANdb
// export; the recorder only says which decoded signal is which temperature channel and which LED
// curve reads which signal, as the configuration connects them, and keeps their values.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Drox.Types.h"
#include "Monitor.Csv.h"
#include "Monitor.Database.h"
#include "Monitor.Decoder.h"
#include "Monitor.Live.h"

namespace kelo::model {
class TProject;
}

namespace kelo::app {

// A place of a signal in the database: the message's and the signal's index.
struct TSignalPlace {
  int message = -1;
  int signal = -1;
};

// One temperature channel of a sensor ("1A", "1B", "1Ref", ... "4Ref") that the configuration's
// messages carry.
struct TLiveChannel {
  std::string name;
  std::string signal;                // the signal's name in the database
  std::vector<TSignalPlace> places;  // where it is sent; empty: in no message
  std::optional<double> last;        // the last value; none: Not Available (or none yet)
  bool seen = false;                 // a value or "Not Available" arrived
  std::unique_ptr<monitor::TSeries> line;
};

// One of the eight LEDs ("1A", "1B", "2A", ... "4B"): its curve and the signal the curve reads.
struct TLiveLed {
  std::string name;
  bool configured = false;                    // an enabled curve drives it
  std::vector<std::pair<double, double>> points;
  double factor = 1, offset = 0;              // the LED signal's scaling
  std::vector<TSignalPlace> input;            // where the curve's input is sent; empty: in no message
  std::optional<double> value;                // the input's last value; none: Not Available
  bool seen = false;
  monitor::TLedMode Mode() const;             // lmOff until the input was seen
};

class TLiveRecorder {
 public:
  static constexpr int64_t kSpan_us = 10LL * 60 * 1000000;  // the plot's ten minutes
  static constexpr size_t kLinePoints = 1200;                // per line: one point per 0.5 s
  static constexpr size_t kRowsKept = 500000;  // rows of CSV for saving (a frame each), the newest

  // The database of the project's CANdb export (CAN FD when `fd`), its channels and LEDs.
  TLiveRecorder(const model::TProject& project, bool fd);

  // Takes one frame received at `time_us` (droxd's monotonic clock); `wall_us` the same moment on
  // the wall clock (for saving). Returns the message's index, or -1 for an unknown identifier.
  int Take(const drox::TFrame& frame, int64_t time_us, int64_t wall_us);
  void TakeLostFrames(uint64_t count) { FMonitor.TakeLostFrames(count); }
  // Everything recorded is forgotten (the statistics too).
  void Reset();

  const monitor::TBusDatabase& Database() const { return *FDb; }
  const monitor::TBusMonitor& Monitor() const { return FMonitor; }
  const std::vector<TLiveChannel>& Channels() const { return FChannels; }
  const std::vector<TLiveLed>& Leds() const { return FLeds; }
  // The frames recorded for saving: rows kept, and rows that went to keep the newest.
  size_t Rows() const { return FRows.size(); }
  uint64_t RowsDropped() const { return FnRowsDropped; }
  // The unit of the temperature signals ("°C").
  const std::string& Unit() const { return FsUnit; }
  // The frames recorded, as kalvo monitor --csv writes them (monitor/Monitor.Csv: a column per
  // signal, one row per frame, time_s on the wall clock).
  std::string Csv() const;
  // The time of the first and the last frame taken (monotonic µs); 0 before any.
  int64_t FirstTime() const { return FMonitor.FirstTime(); }
  int64_t LastTime() const { return FMonitor.LastTime(); }
  // The longest configured cycle time of the messages, in ms; -1 when none is cyclic.
  int LongestCycleMs() const;

 private:
  std::unique_ptr<monitor::TBusDatabase> FDb;  // first: the monitor refers to it
  monitor::TBusMonitor FMonitor;
  std::vector<TLiveChannel> FChannels;
  std::vector<TLiveLed> FLeds;
  std::unique_ptr<monitor::TCsvTable> FCsv;
  std::deque<std::string> FRows;
  uint64_t FnRowsDropped = 0;
  std::vector<std::vector<int>> FChannelsOfMessage;  // per message: the channels it carries
  std::vector<std::vector<int>> FLedsOfMessage;      // per message: the LEDs whose input it carries
  std::string FsUnit;
};

}  // namespace kelo::app
