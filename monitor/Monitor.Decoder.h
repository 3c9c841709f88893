// Frames decoded against a database, with what a monitor shows of each message: count, measured
// period and jitter, the age of the last frame, and per signal its last value, minimum and
// maximum, "Not Available" and out-of-range counts; unknown identifiers and error frames counted.
// One frame at a time, no allocation per frame.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Drox.Types.h"
#include "Monitor.Database.h"

namespace kelo::monitor {

// Whether a signal lies inside a frame of `len` bytes (at most 64): a start bit from 0, a length of 1
// to 64 bits, and its last bit within the frame, in its byte order.
bool SignalFits(const TDbSignal& s, int len);
// The raw bits of a signal in the data; false when the signal does not fit in `len` bytes (nothing
// outside them is read).
bool ExtractRaw(const uint8_t* data, int len, const TDbSignal& s, uint64_t* raw);

struct TDecodedSignal {
  double value = 0;        // physical
  int64_t raw = 0;         // sign-extended for signed signals; the bits for float and double
  bool present = false;    // in the frame (fits, and its multiplexer value is the one sent)
  bool available = false;  // present and not the "Not Available" value
};

// Decodes one signal of a frame.
TDecodedSignal DecodeSignal(const uint8_t* data, int len, const TDbSignal& s);

// How a signal is read from a frame, worked out once from its layout: the fewest bytes that hold
// it, and where a single 64-bit load of the frame's data (little-endian for Intel, big-endian for
// Motorola) carries all of its bits. A signal no load holds whole is read bit by bit.
struct TSignalPlan {
  int need = 65;        // the signal lies in a frame of at least this many bytes (65: in none)
  bool single = false;  // one load holds it: raw = (load at `base` >> shift) & mask
  bool motorola = false;
  bool integer = false;  // a signed or unsigned integer (not a float or double)
  uint8_t base = 0;      // the first byte of the load (base + 8 <= 64)
  uint8_t shift = 0;
  uint64_t mask = 0;
  uint64_t sign = 0;     // of a signed signal shorter than 64 bits, its sign bit
  // The coded limits of a measured value: the highest raw value (and, for a signed signal, the
  // lowest) that is not the "Not Available" value, for an integer signal of 8 bits or more that no
  // value table enumerates. A value sent there is pinned at what the signal can carry.
  bool limits = false;
  int64_t raw_low = 0, raw_high = 0;
};
// The raw values a signal can carry: 0 to 2^n - 1, or -2^(n-1) to 2^(n-1) - 1 for a signed one of
// n bits, less its "Not Available" value where that lies at either end. False for floats.
bool CodedRawRange(const TDbSignal& s, int64_t* low, int64_t* high);
TSignalPlan PlanSignal(const TDbSignal& s);
// As DecodeSignal, through the signal's plan; `data` is the whole 64-byte data of a frame.
TDecodedSignal DecodeSignal(const uint8_t* data, int len, const TDbSignal& s, const TSignalPlan& plan);

struct TSignalStats {
  double last = std::numeric_limits<double>::quiet_NaN();
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  bool last_available = false;
  uint64_t count = 0;           // frames in which it was present
  uint64_t not_available = 0;   // of them "Not Available"
  uint64_t out_of_range = 0;    // outside the database's range
  uint64_t not_in_table = 0;    // of an enumerated signal, a value its table does not list
  double first_out_of_range = 0;
  int64_t first_out_of_range_us = 0;
  int64_t first_not_available_us = 0;
  uint64_t at_limit = 0;        // values sent at the signal's coded limit (TSignalPlan::limits)
  int64_t first_at_limit_raw = 0;
  int64_t first_at_limit_us = 0;
};

struct TMessageStats {
  uint64_t count = 0;
  int64_t first_us = 0, last_us = 0;
  // Intervals between frames (Welford's running mean and variance), and their extremes.
  uint64_t intervals = 0;
  double mean_us = 0, m2 = 0;
  double min_interval_us = 0, max_interval_us = 0;
  int64_t max_interval_end_us = 0;  // the frame that ended the longest interval
  // Of a message with a cycle time: the last frames' times, and per k (2..kMaxSenders) how often
  // the frame k places before lay one cycle time back (checks) and how often it did within 15 %
  // (hits): frames of k senders at the cycle time, interleaved, arrive so.
  static constexpr int kMaxSenders = 8;
  std::array<int64_t, kMaxSenders> recent_us{};
  std::array<uint32_t, kMaxSenders + 1> phase_hits{}, phase_checks{};
  uint64_t wrong_length = 0, wrong_format = 0, wrong_fd = 0, wrong_brs = 0;
  uint64_t remote = 0;     // remote frames asking for it (not decoded, not in the intervals)
  uint64_t backwards = 0;  // frames whose time stamp lies before the previous one's (no interval)
  int last_length = -1;
  uint8_t last_type = 0;
  std::vector<TSignalStats> signals;
  // Of a message with a cycle time: an interval of about k cycle times (k >= 2, rounded) holds
  // k - 1 missing frames. The intervals as cycles: their number (`cycles`), the
  // intervals of about one cycle, and the mean and spread of each interval divided by its cycles.
  static constexpr size_t kMissingKept = 4;
  uint64_t missing = 0;
  std::array<int64_t, kMissingKept> missing_at_us{};  // when the first missing frames were due
  uint64_t cycles = 0, one_cycle_intervals = 0;
  double cycle_sum_us = 0, cycle_mean_us = 0, cycle_m2 = 0;

  // The mean period in ms (NaN before two frames) and the standard deviation of the intervals.
  double PeriodMs() const { return intervals ? mean_us / 1000.0 : std::numeric_limits<double>::quiet_NaN(); }
  double JitterMs() const {
    return intervals > 1 ? std::sqrt(m2 / static_cast<double>(intervals - 1)) / 1000.0
                         : intervals ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  }
  // The period that missing frames do not move: where frames are missing and most intervals are
  // about one cycle, the cycle that fits the frames' times (the time they span over the cycles
  // they span) and the spread of the intervals per cycle; otherwise the mean period and jitter.
  bool MissingFramesFitted() const { return missing > 0 && intervals && one_cycle_intervals * 2 >= intervals; }
  double CyclePeriodMs() const { return MissingFramesFitted() ? cycle_sum_us / static_cast<double>(cycles) / 1000.0 : PeriodMs(); }
  double CycleJitterMs() const {
    if (!MissingFramesFitted()) return JitterMs();
    return intervals > 1 ? std::sqrt(cycle_m2 / static_cast<double>(intervals - 1)) / 1000.0 : 0.0;
  }
};

// Why a frame of a known identifier was not decoded as its message.
enum TFrameMismatch { fmNone, fmFormat, fmFdFrame, fmClassicFrame, fmLength };
// "a CAN FD frame where the database says CAN 2.0", "a frame of 12 bytes where the database says 8
// (CAN FD)"; empty for fmNone.
std::string MismatchText(TFrameMismatch mismatch, const TDbMessage& m, const drox::TFrame& f);

class TBusMonitor {
 public:
  // How each signal is read (TSignalPlan) is worked out from `db` here and by Reset(); a database
  // that gains messages or signals later is planned anew, one whose signals change otherwise needs
  // a Reset().
  explicit TBusMonitor(const TBusDatabase& db);
  // Takes one frame received at `time_us`. Returns the message's index in the database, or -1 for
  // an identifier the database does not know; the signals of the frame are then in Decoded(). A
  // frame whose identifier format, kind (CAN FD or classic) or length differs from its message's
  // is counted as that message's but not decoded (no signal present): Mismatch() says why.
  int Take(const drox::TFrame& frame, int64_t time_us);
  TFrameMismatch Mismatch() const { return FeMismatch; }
  // Frames of known identifiers that were not decoded for their kind or length.
  uint64_t NotDecoded() const { return FnNotDecoded; }
  void TakeErrorFrames(uint64_t count) { FnErrorFrames += count; }
  // With false, Take decodes and counts frames and unknown identifiers, but keeps no statistics of
  // messages and signals (Stats() stays as after Reset): for a reader of Decoded() alone, such as
  // a stream of decoded frames, which then spends nothing on periods, jitter and ranges.
  void KeepStatistics(bool keep) { FfStatistics = keep; }
  void TakeLostFrames(uint64_t count) { FnLost += count; }
  void Reset();

  const TBusDatabase& Database() const { return FDb; }
  const TMessageStats& Stats(size_t message) const { return FStats[message]; }
  const std::vector<TDecodedSignal>& Decoded() const { return FDecoded; }
  uint64_t Frames() const { return FnFrames; }
  uint64_t Unknown() const { return FnUnknown; }
  uint64_t ErrorFrames() const { return FnErrorFrames; }
  uint64_t LostFrames() const { return FnLost; }
  // Frames whose time stamp lies before the previous frame of their message.
  uint64_t BackwardsTimes() const { return FnBackwards; }
  // Unknown identifiers with their counts (identifier | 0x80000000 for extended ones); at most
  // kUnknownKept different identifiers are told apart, the rest only counted.
  const std::map<uint32_t, uint64_t>& UnknownIds() const { return FUnknownIds; }
  static constexpr size_t kUnknownKept = 256;
  int64_t FirstTime() const { return FnFirst_us; }
  int64_t LastTime() const { return FnLast_us; }

 private:
  void Plan();

  const TBusDatabase& FDb;
  std::vector<std::vector<TSignalPlan>> FPlans;  // per message, per signal
  std::vector<int> FStandardIndex;               // standard identifier -> message, -1 none
  std::vector<TMessageStats> FStats;
  std::vector<TDecodedSignal> FDecoded;
  std::map<uint32_t, uint64_t> FUnknownIds;
  uint64_t FnFrames = 0, FnUnknown = 0, FnErrorFrames = 0, FnLost = 0, FnBackwards = 0;
  int64_t FnFirst_us = 0, FnLast_us = 0;
  bool FfStatistics = true;
  TFrameMismatch FeMismatch = fmNone;
  uint64_t FnNotDecoded = 0;
};

}  // namespace kelo::monitor
