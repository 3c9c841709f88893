// What a live view of a module keeps of the decoded traffic beyond the statistics of TBusMonitor:
// each channel's values over the last minutes as a bounded line, and the mode an LED shows by the
// module's step-curve rule (what it saves is monitor/Monitor.Csv's). No Qt, no bus, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::monitor {

// A line of values over time, bounded in span and in points: samples that fall into the same slot
// of span / max_points are merged into their mean, so ten minutes of a 10 ms period stay at most
// max_points points, while the newest slot always holds the newest samples. Points older than the
// span before the newest sample are dropped.
class TSeries {
 public:
  struct TPoint {
    int64_t time_us = 0;  // the time of the slot's last sample
    double value = 0;     // the mean of the slot's samples
    uint32_t samples = 0;
  };
  // span_us > 0, max_points >= 2.
  TSeries(int64_t span_us, size_t max_points);
  // Takes a sample; a value that is not finite (Not Available) and a time before the newest one are
  // not taken.
  void Add(int64_t time_us, double value);
  void Clear();
  const std::deque<TPoint>& Points() const { return FPoints; }
  // Changes with every sample taken: a view redraws only what changed.
  uint64_t Revision() const { return FnRevision; }
  int64_t SlotUs() const { return FnSlot_us; }

 private:
  int64_t FnSpan_us;
  int64_t FnSlot_us;
  std::deque<TPoint> FPoints;
  uint64_t FnRevision = 0;
};

// The blink modes of a module's LEDs (the values the LED signal carries, low three bits).
enum TLedMode { lmOff = 0, lmOn, lmSlow, lmFast, lmSingle, lmDouble, lmTriple, lmError };

// The mode an LED shows for the input of its curve, as the module evaluates it: the curve is a step
// curve, the y of the last point whose x is at most the input (the first point's y below the first
// point; so a range's lower bound belongs to it); an input that is not available gives the last
// point's y (the error range). The curve's value then passes the LED signal's scaling
// (value * factor + offset), is truncated, and its low three bits are the mode; a value that is not
// finite is lmError. No points: lmOff.
TLedMode LedMode(const std::vector<std::pair<double, double>>& points, std::optional<double> input, double factor = 1,
                 double offset = 0);

// The lit and dark phases of a blink mode: true while the LED is lit `at_ms` into its pattern.
// Slow blinking 1 Hz, fast blinking 4 Hz, single, double and triple flashes of 100 ms each second;
// the error mode blinks at 2 Hz.
bool LedLit(TLedMode mode, int64_t at_ms);

}  // namespace kelo::monitor
