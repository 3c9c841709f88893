// A line of decoded values for a picture: thinned to what a picture's width can show without losing a
// minimum, a maximum or a break. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelo::monitor {

// Points over time: t in µs, v the value; a NaN value is a break (Not Available, frames missing).
struct TPlotPoints {
  std::vector<int64_t> t;
  std::vector<float> v;
  size_t Size() const { return t.size(); }
};

// `in` (in time order) thinned to `columns` columns over [t0, t1]: of each column's points its first,
// lowest, highest and last, in time order; a column that holds a break keeps one after its points. A
// line of at most four points per column stays as it is.
TPlotPoints ThinPoints(const TPlotPoints& in, int64_t t0, int64_t t1, int columns);

// `in` with a break inserted where more than `most_us` pass between two points (frames missing).
TPlotPoints BreakGaps(const TPlotPoints& in, int64_t most_us);

}  // namespace kelo::monitor
