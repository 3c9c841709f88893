// A line thinned for a picture keeps what the eye must see: every column's lowest and highest value
// (so a spike of one frame stays), the first and the last point, and every break.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Monitor.Plot.h"

namespace kelo::monitor {
namespace {

TEST(MonitorPlot, ThinnedLinesKeepEveryColumnsExtremesAndBreaks) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 1);
  TPlotPoints line;
  const int64_t n = 1'000'000, step = 10'000;  // 10 ms for 10,000 s
  for (int64_t i = 0; i < n; ++i) {
    line.t.push_back(i * step);
    float v = 20 + noise(random);
    if (i == 123'456) v = 500;    // one frame's spike
    if (i == 654'321) v = -300;   // and one frame's dip
    if (i >= 800'000 && i < 800'010) v = std::numeric_limits<float>::quiet_NaN();  // Not Available
    line.v.push_back(v);
  }
  const int columns = 1000;
  const TPlotPoints thin = ThinPoints(line, 0, (n - 1) * step, columns);
  EXPECT_LE(thin.Size(), static_cast<size_t>(columns) * 5);
  EXPECT_EQ(thin.t.front(), line.t.front());
  EXPECT_EQ(thin.t.back(), line.t.back());
  // Each column's extremes are in the thinned line, and nothing that was not in the line.
  const double width = static_cast<double>((n - 1) * step) / columns;
  std::vector<float> lo(columns + 1, INFINITY), hi(columns + 1, -INFINITY), tlo(columns + 1, INFINITY), thi(columns + 1, -INFINITY);
  for (size_t k = 0; k < line.Size(); ++k) {
    if (std::isnan(line.v[k])) continue;
    const auto c = static_cast<size_t>(static_cast<double>(line.t[k]) / width);
    lo[c] = std::min(lo[c], line.v[k]), hi[c] = std::max(hi[c], line.v[k]);
  }
  size_t breaks = 0;
  for (size_t k = 0; k < thin.Size(); ++k) {
    if (std::isnan(thin.v[k])) {
      ++breaks;
      continue;
    }
    const auto c = static_cast<size_t>(static_cast<double>(thin.t[k]) / width);
    tlo[c] = std::min(tlo[c], thin.v[k]), thi[c] = std::max(thi[c], thin.v[k]);
    if (k) {
      EXPECT_GE(thin.t[k], thin.t[k - 1]);  // in time order
    }
  }
  for (size_t c = 0; c <= static_cast<size_t>(columns); ++c) {
    EXPECT_EQ(tlo[c], lo[c]) << c;
    EXPECT_EQ(thi[c], hi[c]) << c;
  }
  EXPECT_EQ(breaks, 1u);
  // A short line stays as it is.
  TPlotPoints few;
  few.t = {0, 1, 2};
  few.v = {1, 2, 3};
  EXPECT_EQ(ThinPoints(few, 0, 2, 100).v, few.v);
}

TEST(MonitorPlot, FramesMissingBreakTheLine) {
  TPlotPoints line;
  line.t = {0, 100, 200, 900, 1000};
  line.v = {1, 2, 3, 4, 5};
  const TPlotPoints broken = BreakGaps(line, 250);
  ASSERT_EQ(broken.Size(), 6u);
  EXPECT_TRUE(std::isnan(broken.v[3]));
  EXPECT_EQ(broken.t[3], 201);
  EXPECT_EQ(BreakGaps(line, 700).Size(), 5u);
}

}  // namespace
}  // namespace kelo::monitor
