#include "Monitor.Live.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelo::monitor {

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

void TSampleLog::Add(int64_t time_us, size_t channel, std::optional<double> value) {
  TSample s;
  s.time_us = time_us;
  s.channel = static_cast<uint16_t>(channel);
  s.available = value.has_value() && std::isfinite(*value);
  s.value = s.available ? *value : 0;
  FSamples.push_back(s);
  while (FSamples.size() > FnMax) {
    FSamples.pop_front();
    ++FnDropped;
  }
}

namespace {

// A field of a CSV row: quoted when it holds a comma, a quote or a line break.
void AppendField(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string TSampleLog::Csv(const std::vector<std::string>& channels, const std::string& unit) const {
  std::string out = "time_s,channel,value,unit\r\n";
  out.reserve(out.size() + FSamples.size() * 40);
  char b[48];
  for (const TSample& s : FSamples) {
    // Seconds with six decimals, written from the integer so that no rounding changes a time.
    int64_t us = s.time_us;
    if (us < 0) {
      out += '-';
      us = -us;
    }
    auto [p, ec] = std::to_chars(b, b + sizeof b, us / 1000000);
    *p++ = '.';
    int64_t frac = us % 1000000;
    for (int i = 5; i >= 0; --i) p[i] = static_cast<char>('0' + frac % 10), frac /= 10;
    out.append(b, static_cast<size_t>(p + 6 - b));
    out += ',';
    AppendField(out, s.channel < channels.size() ? channels[s.channel] : std::to_string(s.channel));
    out += ',';
    if (s.available) {
      auto [q, ec2] = std::to_chars(b, b + sizeof b, s.value);
      out.append(b, static_cast<size_t>(q - b));
    } else {
      out += "Not Available";
    }
    out += ',';
    AppendField(out, unit);
    out += "\r\n";
  }
  return out;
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
  if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return lmError;
  return static_cast<TLedMode>(static_cast<int64_t>(std::trunc(v)) & 7);
}

bool LedLit(TLedMode mode, int64_t at_ms) {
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
