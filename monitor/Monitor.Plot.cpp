/*
 * Reduces plot points for drawing. ThinPoints keeps, per pixel column, the first, lowest, highest
 * and last finite sample. BreakGaps inserts NaN points where samples lie too far apart, so the
 * line breaks there. Both return new point sets and walk the input in order.
 */
#include "Monitor.Plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelo::monitor {

TPlotPoints ThinPoints(const TPlotPoints& in, int64_t t0, int64_t t1, int columns) {
  const size_t n = in.Size();
  // Returns the input unchanged when there are no columns or an empty span, or at most four points
  // per column, since thinning would gain nothing then.
  if (columns < 1 || n <= static_cast<size_t>(columns) * 4 || t1 <= t0) return in;
  TPlotPoints out;
  out.t.reserve(static_cast<size_t>(columns) * 5);
  out.v.reserve(static_cast<size_t>(columns) * 5);
  const double width = static_cast<double>(t1 - t0) / columns;
  const auto column_of = [&](size_t k) { return static_cast<int64_t>(static_cast<double>(in.t[k] - t0) / width); };
  size_t k = 0;
  size_t keep[4];
  while (k < n) {
    const int64_t column = column_of(k);
    size_t end = k, lo = SIZE_MAX, hi = SIZE_MAX, first = SIZE_MAX, last = SIZE_MAX;
    bool broken = false;
    // Only consecutive samples of one column form a group, so times out of order would split a
    // column into several groups.
    for (; end < n && column_of(end) == column; ++end) {
      if (std::isnan(in.v[end])) {
        broken = true;
        continue;
      }
      if (first == SIZE_MAX) first = end;
      last = end;
      if (lo == SIZE_MAX || in.v[end] < in.v[lo]) lo = end;
      if (hi == SIZE_MAX || in.v[end] > in.v[hi]) hi = end;
    }
    size_t count = 0;
    if (first != SIZE_MAX) {
      // Sorting the kept indices restores time order, and unique drops repeats, as when the first
      // sample is also the lowest. This gives at most four points per column, plus a NaN.
      keep[count++] = first, keep[count++] = lo, keep[count++] = hi, keep[count++] = last;
      std::sort(keep, keep + count);
      count = static_cast<size_t>(std::unique(keep, keep + count) - keep);
    }
    for (size_t i = 0; i < count; ++i) {
      out.t.push_back(in.t[keep[i]]);
      out.v.push_back(in.v[keep[i]]);
    }
    // A column that held any NaN ends with a NaN at its last sample's time, so the drawn line
    // breaks after it.
    if (broken) {
      out.t.push_back(in.t[end - 1]);
      out.v.push_back(std::numeric_limits<float>::quiet_NaN());
    }
    k = end;
  }
  return out;
}

TPlotPoints BreakGaps(const TPlotPoints& in, int64_t most_us) {
  TPlotPoints out;
  out.t.reserve(in.Size());
  out.v.reserve(in.Size());
  for (size_t k = 0; k < in.Size(); ++k) {
    if (k && in.t[k] - in.t[k - 1] > most_us) {
      // Puts the NaN 1 us after the earlier sample: with most_us 100000 and samples at 0 and
      // 250000, it goes at 1.
      out.t.push_back(in.t[k - 1] + 1);
      out.v.push_back(std::numeric_limits<float>::quiet_NaN());
    }
    out.t.push_back(in.t[k]);
    out.v.push_back(in.v[k]);
  }
  return out;
}

}  // namespace kelo::monitor
