/*
 * Keeps a bounded, slot-averaged line of values over time, and turns an LED curve and its input
 * into a blink mode and that mode's lit phases. TSeries merges samples per fixed slot and drops
 * old points; LedMode and LedLit are independent functions without state.
 */
#include "Monitor.Live.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelo::monitor {

// Forces the span to at least 1 us and the slot to span / max_points, at least 1: ten minutes
// (600,000,000 us) over 1200 points gives 500,000 us slots.
TSeries::TSeries(int64_t span_us, size_t max_points)
    : FnSpan_us(span_us > 0 ? span_us : 1),
      FnSlot_us(std::max<int64_t>(1, FnSpan_us / static_cast<int64_t>(max_points < 2 ? 2 : max_points))) {}

void TSeries::Add(int64_t time_us, double value) {
  if (!std::isfinite(value)) return;
  if (!FPoints.empty() && time_us < FPoints.back().time_us) return;
  // Slots are counted from time 0, so that a line drawn again later falls into the same slots.
  const auto slot = [this](int64_t t) { return t >= 0 ? t / FnSlot_us : (t - FnSlot_us + 1) / FnSlot_us; };
  if (!FPoints.empty() && slot(FPoints.back().time_us) == slot(time_us)) {
    TPoint& p = FPoints.back();
    ++p.samples;
    // Running mean: after three samples with a mean of 4, a fourth sample of 8 gives 4 + (8 - 4) /
    // 4 = 5.
    p.value += (value - p.value) / p.samples;
    p.time_us = time_us;
  } else {
    FPoints.push_back({time_us, value, 1});
  }
  while (!FPoints.empty() && FPoints.front().time_us < time_us - FnSpan_us) FPoints.pop_front();
  ++FnRevision;
}

void TSeries::Clear() {
  FPoints.clear();
  ++FnRevision;
}


TLedMode LedMode(const std::vector<std::pair<double, double>>& points, std::optional<double> input, double factor,
                 double offset) {
  if (points.empty()) return lmOff;
  double y;
  if (!input || !std::isfinite(*input)) {
    y = points.back().second;
  } else {
    y = points.front().second;
    for (const auto& [px, py] : points)
      if (px <= *input) y = py;
  }
  const double v = y * factor + offset;
  // The 9e18 bound keeps the truncation within int64_t. The & 7 on a negative value takes its
  // two's-complement low bits, so -1 gives 7, lmError.
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return lmError;
  return static_cast<TLedMode>(static_cast<int64_t>(std::trunc(v)) & 7);
}

bool LedLit(TLedMode mode, int64_t at_ms) {
  // Folds any time, negative ones too, into 0..999: -250 gives 750.
  const int64_t t = ((at_ms % 1000) + 1000) % 1000;
  switch (mode) {
    case lmOff: return false;
    case lmOn: return true;
    case lmSlow: return t < 500;
    case lmFast: return t % 250 < 125;
    case lmSingle: return t < 100;
    case lmDouble: return t < 100 || (t >= 200 && t < 300);
    case lmTriple: return t < 100 || (t >= 200 && t < 300) || (t >= 400 && t < 500);
    case lmError: return t % 500 < 250;
  }
  return false;
}

}  // namespace kelo::monitor
