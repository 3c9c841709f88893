// The figures of one bus, in one shape for every tool: droxd keeps them per hardware channel
// (TDroxSession::BusStatistics fetches them live, drox status shows them), and the same meter
// gives them for frames read from a log (kalvo's load of a log).
//
//   TBusLoadMeter meter(500000);              // the bus's bit rates
//   for each frame of the log:  meter.AddFrame(frame, time_us * 1000);   or AddErrorFrame(kind, ...)
//   TBusStatistics st;  meter.Fill(now_ns, &st);  st.LoadPercent() ...
//
// The load is the bus time that frames and error frames took, from each frame's bits on the wire
// with its stuff bits (FrameBits, Drox.BusTime.h), as a share of time. Time runs in whole seconds
// from the end of the first frame the meter saw: "the last second" is the last such second that is
// over (a second without a frame counts as idle).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Drox.ErrorFrames.h"
#include "Drox.Types.h"

namespace kelo::drox {

// A node on the bus: a client of droxd, whose controller has its own error counters.
struct TNodeStatistics {
  THandle client = 0;
  std::string name;
  THandle net = 0;
  uint32_t state = 0;  // 0 error active; drBusHeavy (warning), drBusPassive or drBusOff
  uint32_t tec = 0;    // transmit error counter
  uint32_t rec = 0;    // receive error counter
  uint32_t lost = 0;   // frames its receive queue lost (overruns) since it registered
  bool operator==(const TNodeStatistics&) const = default;
};

// "error active", "warning", "error passive", "bus off".
const char* NodeStateName(uint32_t state);

struct TBusStatistics {
  THandle hardware = 0;
  THandle net = 0;                // the net whose bit rates the bus runs at; 0: none
  uint32_t nominal_bitrate = 0;   // bit/s of that net
  uint32_t data_bitrate = 0;      // bit/s of its data phase (CAN FD), else 0
  uint64_t elapsed_ns = 0;        // from the end of the first frame seen to now; 0: none yet
  // The last whole second.
  uint64_t busy_ns_last_second = 0;   // bus time of frames and error frames
  uint32_t frames_last_second = 0;
  uint32_t error_frames_last_second = 0;
  // Since the first frame.
  uint64_t frames = 0;
  uint64_t busy_ns = 0;
  uint64_t wire_bits = 0;              // bits of the frames on the wire, stuff bits counted
  std::array<uint64_t, bkKindCount> error_frames{};  // by TBusErrorKind
  uint64_t controller_overruns = 0;    // frames the receivers' controllers lost (an overrun)
  uint64_t queue_overruns = 0;         // frames lost to full receive queues of clients
  std::vector<TNodeStatistics> nodes;  // droxd's clients on the bus; empty for a log

  // Bus time over the last whole second, in percent (100: the bus never idle).
  double LoadPercent() const { return static_cast<double>(busy_ns_last_second) / 1e7; }
  // Bus time since the first frame, in percent of the time elapsed.
  double MeanLoadPercent() const;
  double FramesPerSecond() const { return frames_last_second; }
  // Frames per second since the first frame.
  double MeanFramesPerSecond() const;
  uint64_t ErrorFrames() const;  // of every kind
  bool operator==(const TBusStatistics&) const = default;
};

// Counts a bus's frames and error frames by the second. Not thread-safe.
class TBusLoadMeter {
 public:
  // The bit rates that give a frame's bus time (data_bitrate: the data phase of CAN FD frames with
  // bit-rate switch; 0: the nominal rate).
  explicit TBusLoadMeter(uint32_t nominal_bitrate = 0, uint32_t data_bitrate = 0)
      : FnNominal(nominal_bitrate), FnData(data_bitrate) {}
  void SetBitrates(uint32_t nominal_bitrate, uint32_t data_bitrate) { FnNominal = nominal_bitrate, FnData = data_bitrate; }
  // A frame that ended on the bus at end_ns (any clock that runs in ns, e.g. a log's times * 1000);
  // busy_ns its bus time, or nothing for the time its bits on the wire take at the bit rates.
  void AddFrame(const TFrame& frame, uint64_t end_ns, std::optional<uint64_t> busy_ns = std::nullopt);
  // A disturbed transmission with its error frame, ended at end_ns; busy_ns its bus time, or nothing
  // for what a log holds (the disturbed bits are not known: the error frame's own bits,
  // kErrorFrameBits at the nominal rate).
  void AddErrorFrame(TBusErrorKind kind, uint64_t end_ns, std::optional<uint64_t> busy_ns = std::nullopt);
  void AddControllerOverruns(uint64_t frames) { FnControllerOverruns += frames; }
  void AddQueueOverruns(uint64_t frames) { FnQueueOverruns += frames; }
  // The figures as at now_ns (the last whole second before it, the totals); the nodes and the
  // hardware, net and bit rates are the caller's to fill. For a whole log: now_ns the end of its
  // last frame gives the mean load and rate over the log (MeanLoadPercent, MeanFramesPerSecond).
  void Fill(uint64_t now_ns, TBusStatistics* out) const;

 private:
  struct TSecond {
    uint64_t index = UINT64_MAX;  // whole seconds from the start
    uint64_t busy_ns = 0;
    uint32_t frames = 0, error_frames = 0;
  };
  void Add(uint64_t end_ns, uint64_t busy_ns, uint32_t frames, bool error, TBusErrorKind kind);
  uint32_t FnNominal, FnData;
  std::optional<uint64_t> FnStart_ns;
  std::array<TSecond, 4> FSeconds{};  // by index % 4
  uint64_t FnFrames = 0, FnBusy_ns = 0, FnWireBits = 0;
  std::array<uint64_t, bkKindCount> FErrors{};
  uint64_t FnControllerOverruns = 0, FnQueueOverruns = 0;
};

}  // namespace kelo::drox
