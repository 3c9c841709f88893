/*
 * Parses the simulator's temperature profile texts and MODULE:CHANNEL references, and keeps each
 * module's channel states so that a profile and the time since it was set give a true temperature.
 * TProfile::Parse splits the text at ':', checks the part count, numbers, durations and sensor
 * range, and only then returns a profile. Set stores it with its start time and reseeds the
 * channel's generator, and Temperatures evaluates every channel of a module at one moment. Every
 * TScenario member except the constructor holds FLock, so profiles can be changed while another
 * thread reads temperatures.
 */
#include "Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kelo::sim {

namespace {

// Empty parts are kept: "ramp::5" gives "ramp", "" and "5", and an empty text gives one empty
// part, so parts[0] always exists for Parse.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(sep, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

// Only a text that strtod consumes entirely and that is finite counts, so "12abc", "inf" and "nan"
// give nothing.
std::optional<double> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "60s", "500ms", "2m", "1.5" (seconds).
std::optional<double> Seconds(const std::string& text) {
  double scale = 1;
  std::string number = text;
  // The text must be longer than the suffix, so a bare "s" or "ms" keeps its letters and then
  // fails as a number.
  auto ends = [&](const char* suffix) {
    const std::string s = suffix;
    return number.size() > s.size() && number.compare(number.size() - s.size(), s.size(), s) == 0;
  };
  // "ms" is tested before "s" because it also ends in "s": "500ms" gives 500 * 0.001 = 0.5 and
  // "2m" gives 120.
  if (ends("ms")) {
    scale = 0.001;
    number.resize(number.size() - 2);
  } else if (ends("s")) {
    number.resize(number.size() - 1);
  } else if (ends("m")) {
    scale = 60;
    number.resize(number.size() - 1);
  }
  const auto v = Number(number);
  // Zero passes here; the caller decides whether a duration must be above zero.
  if (!v || *v < 0) return std::nullopt;
  return *v * scale;
}

std::string Range() { return "the sensor's range -273.15 to 1400 °C"; }

bool InRange(double c) { return c >= kSensorMin_C && c <= kSensorMax_C; }

}  // namespace

std::optional<TProfile> TProfile::Parse(const std::string& text, std::string* error) {
  // Writes the message through error, so error must not be null whenever parsing can fail.
  auto fail = [&](const std::string& why) -> std::optional<TProfile> {
    *error = "temperature profile '" + text + "': " + why;
    return std::nullopt;
  };
  TProfile p;
  p.text = text;
  const auto parts = Split(text, ':');
  const std::string& kind = parts[0];
  // Only converts; the range check comes after all parts are read, so a malformed part is reported
  // before an out-of-range one.
  auto temp = [&](size_t i, const char* what, double* out) -> bool {
    const auto v = Number(parts[i]);
    if (!v) {
      fail(std::string(what) + " '" + parts[i] + "' is no number");
      return false;
    }
    *out = *v;
    return true;
  };
  auto need = [&](size_t n, const char* form) -> bool {
    if (parts.size() == n) return true;
    fail(std::string("needs the form ") + form);
    return false;
  };
  // A sine period must be above zero because Temperatures divides by it, while a ramp or step of 0
  // seconds is accepted.
  auto duration = [&](size_t i, const char* what, bool positive) -> bool {
    const auto s = Seconds(parts[i]);
    if (!s || (positive && *s <= 0)) {
      fail(std::string(what) + " '" + parts[i] + "' is no duration (60s, 500ms, 2m" + (positive ? ", above 0)" : ")"));
      return false;
    }
    p.seconds = *s;
    return true;
  };
  auto check = [&](double c, const char* what) -> bool {
    if (InRange(c)) return true;
    std::ostringstream s;
    s << what << " " << c << " °C is outside " << Range();
    fail(s.str());
    return false;
  };
  // A bare number such as "25" is a constant; "25:3" has two parts, so it falls through and fails
  // as an unknown kind.
  if (parts.size() == 1 && Number(kind)) {
    p.kind = pkConstant;
    p.a = *Number(kind);
    if (!check(p.a, "the temperature")) return std::nullopt;
  } else if (kind == "const") {
    if (!need(2, "const:CELSIUS") || !temp(1, "the temperature", &p.a) || !check(p.a, "the temperature")) return std::nullopt;
    p.kind = pkConstant;
  } else if (kind == "ramp") {
    if (!need(4, "ramp:FROM:TO:DURATION") || !temp(1, "FROM", &p.a) || !temp(2, "TO", &p.b) ||
        !duration(3, "DURATION", false) || !check(p.a, "FROM") || !check(p.b, "TO"))
      return std::nullopt;
    p.kind = pkRamp;
  } else if (kind == "sine") {
    if (!need(4, "sine:MEAN:AMPLITUDE:PERIOD") || !temp(1, "MEAN", &p.a) || !temp(2, "AMPLITUDE", &p.b) ||
        !duration(3, "PERIOD", true))
      return std::nullopt;
    // Both extremes are checked, and fabs allows a negative amplitude: mean 20 with amplitude -5
    // checks 15 and 25.
    if (!check(p.a - std::fabs(p.b), "MEAN - AMPLITUDE") || !check(p.a + std::fabs(p.b), "MEAN + AMPLITUDE"))
      return std::nullopt;
    p.kind = pkSine;
  } else if (kind == "step") {
    if (!need(4, "step:BEFORE:AFTER:AT") || !temp(1, "BEFORE", &p.a) || !temp(2, "AFTER", &p.b) ||
        !duration(3, "AT", false) || !check(p.a, "BEFORE") || !check(p.b, "AFTER"))
      return std::nullopt;
    p.kind = pkStep;
  } else if (kind == "noise") {
    // Without a fourth part the seed keeps its default of 1.
    if (parts.size() != 3 && parts.size() != 4) return fail("needs the form noise:MEAN:SIGMA[:SEED]");
    if (!temp(1, "MEAN", &p.a) || !temp(2, "SIGMA", &p.b) || !check(p.a, "MEAN")) return std::nullopt;
    if (p.b < 0) return fail("SIGMA must not be negative");
    if (parts.size() == 4) {
      uint32_t seed = 0;
      const auto& t = parts[3];
      // from_chars for uint32_t takes no sign and reports values above 4294967295 as an error.
      const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), seed);
      if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return fail("SEED '" + t + "' is no whole number");
      p.seed = seed;
    }
    p.kind = pkNoise;
  } else if (kind == "broken") {
    if (!need(1, "broken")) return std::nullopt;
    p.kind = pkBroken;
  } else {
    return fail("unknown kind '" + kind + "' (a number, const, ramp, sine, step, noise or broken)");
  }
  return p;
}

std::optional<TChannelRef> ParseChannelRef(const std::string& text, std::string* error) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    *error = "'" + text + "' is no MODULE:CHANNEL (e.g. 1:2B)";
    return std::nullopt;
  }
  const std::string m = text.substr(0, colon), c = text.substr(colon + 1);
  int module = -1;
  const auto [ptr, ec] = std::from_chars(m.data(), m.data() + m.size(), module);
  // from_chars rejects a leading "+", and IDs above 15 are refused.
  if (m.empty() || ec != std::errc() || ptr != m.data() + m.size() || module < 0 || module > 15) {
    *error = "'" + text + "': module '" + m + "' is no module ID 0-15";
    return std::nullopt;
  }
  const auto channel = ChannelByName(c);
  if (!channel) {
    *error = "'" + text + "': unknown channel '" + c + "' (1A, 1B, 1Ref ... 4A, 4B, 4Ref)";
    return std::nullopt;
  }
  return TChannelRef{static_cast<uint8_t>(module), *channel};
}

// Each channel keeps the default constant profile of 20 °C; its text is set to "20" so that
// Describe shows it.
TScenario::TScenario(const std::vector<uint8_t>& modules) {
  for (const uint8_t m : modules) {
    auto& channels = FModules[m];
    for (int c = 0; c < kChannels; ++c) {
      channels[static_cast<size_t>(c)].profile.text = "20";
      channels[static_cast<size_t>(c)].since = Clock::now();
    }
  }
}

// A module already present is fully reset, including its generator, which goes back to seed 1.
void TScenario::AddModule(uint8_t module) {
  std::lock_guard g(FLock);
  auto& channels = FModules[module];
  for (int c = 0; c < kChannels; ++c) {
    channels[static_cast<size_t>(c)] = TChannelState{};
    channels[static_cast<size_t>(c)].profile.text = "20";
    channels[static_cast<size_t>(c)].since = Clock::now();
  }
}

bool TScenario::HasModule(uint8_t module) const {
  std::lock_guard g(FLock);
  return FModules.count(module) != 0;
}

// An unknown module is created here by operator[]. The seed mixes the profile seed, module and
// channel, so equal SEEDs on different channels give different sequences: seed 1, module 1,
// channel 2 gives 131 + 17 + 2 = 150.
void TScenario::Set(const TChannelRef& ref, const TProfile& profile, Clock::time_point since) {
  std::lock_guard g(FLock);
  auto& st = FModules[ref.module][static_cast<size_t>(ref.channel)];
  st.profile = profile;
  st.since = since;
  st.rng.seed(profile.seed * 131u + ref.module * 17u + static_cast<uint32_t>(ref.channel));
}

// This is not const because noise draws advance the channel generators, and an unknown module
// gives all channels empty.
std::array<std::optional<double>, kChannels> TScenario::Temperatures(uint8_t module, Clock::time_point now) {
  std::array<std::optional<double>, kChannels> out;
  std::lock_guard g(FLock);
  const auto it = FModules.find(module);
  if (it == FModules.end()) return out;
  for (int c = 0; c < kChannels; ++c) {
    auto& st = it->second[static_cast<size_t>(c)];
    const TProfile& p = st.profile;
    // A now earlier than since counts as 0 seconds.
    const double t = std::max(0.0, std::chrono::duration<double>(now - st.since).count());
    double v = p.a;
    switch (p.kind) {
      case TProfile::pkConstant: break;
      // For ramp:20:160:60s at t = 15 s, this gives 20 + 140 * 15 / 60 = 55, and from 60 s on it
      // gives 160.
      case TProfile::pkRamp: v = p.seconds <= 0 || t >= p.seconds ? p.b : p.a + (p.b - p.a) * t / p.seconds; break;
      case TProfile::pkSine: v = p.a + p.b * std::sin(2 * M_PI * t / p.seconds); break;
      // At exactly t == AT the value is already AFTER.
      case TProfile::pkStep: v = t < p.seconds ? p.a : p.b; break;
      case TProfile::pkNoise: {
        // A SIGMA of 0 is replaced by a tiny deviation because normal_distribution needs a
        // positive one; the draw is then clamped to the sensor's range.
        std::normal_distribution<double> noise(p.a, p.b > 0 ? p.b : 1e-12);
        v = std::clamp(noise(st.rng), kSensorMin_C, kSensorMax_C);
        break;
      }
      // Skipping the assignment leaves the channel's entry empty, which means broken.
      case TProfile::pkBroken: continue;
    }
    out[static_cast<size_t>(c)] = v;
  }
  return out;
}

// This gives an empty string for an unknown module.
std::string TScenario::Describe(uint8_t module) const {
  std::lock_guard g(FLock);
  const auto it = FModules.find(module);
  if (it == FModules.end()) return {};
  std::string s;
  for (int c = 0; c < kChannels; ++c)
    s += (c ? " " : "") + ChannelName(c) + "=" + it->second[static_cast<size_t>(c)].profile.text;
  return s;
}

}  // namespace kelo::sim
