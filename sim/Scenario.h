// The true temperatures of the simulated sensors: one profile per module and channel, changed
// while the simulator runs. Time counts from the moment a profile was set.
//
// Profiles (temperatures in °C, durations as 60s, 500ms, 2m or plain seconds):
//   CELSIUS                        constant (also const:CELSIUS)
//   ramp:FROM:TO:DURATION          straight from FROM to TO in DURATION, then TO
//   sine:MEAN:AMPLITUDE:PERIOD     MEAN + AMPLITUDE * sin(2 pi t / PERIOD)
//   step:BEFORE:AFTER:AT           BEFORE until AT, AFTER from then on
//   noise:MEAN:SIGMA[:SEED]        MEAN plus normal noise of standard deviation SIGMA, kept within
//                                  the sensor's range; the same SEED gives the same values
//   broken                         the sensor is broken: the module sends "Not Available"
// Every temperature a profile can reach must lie within the sensor's range, -273.15..1400 °C.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Measurement.h"

namespace kelo::sim {

struct TProfile {
  enum TKind { pkConstant, pkRamp, pkSine, pkStep, pkNoise, pkBroken } kind = pkConstant;
  double a = 20.0, b = 0.0;  // constant: a; ramp: from a to b; sine: mean a, amplitude b; step: a then b; noise: mean a, sigma b
  double seconds = 0;        // ramp duration, sine period, step time
  uint32_t seed = 1;
  std::string text;          // as given

  // Parses a profile text. Nothing, with *error naming the text and what is wrong.
  static std::optional<TProfile> Parse(const std::string& text, std::string* error);
};

// "MODULE:CHANNEL" as on the command line (module: the ID given with --module).
struct TChannelRef {
  uint8_t module = 0;
  int channel = 0;
};
std::optional<TChannelRef> ParseChannelRef(const std::string& text, std::string* error);

class TScenario {
 public:
  using Clock = std::chrono::steady_clock;
  TScenario() = default;
  // Every channel of these modules starts at 20 °C.
  explicit TScenario(const std::vector<uint8_t>& modules);

  bool HasModule(uint8_t module) const;
  // A module plugged in: every channel at 20 °C again.
  void AddModule(uint8_t module);
  void Set(const TChannelRef& ref, const TProfile& profile, Clock::time_point since = Clock::now());
  // The true temperatures of a module's channels now (nothing: broken).
  std::array<std::optional<double>, kChannels> Temperatures(uint8_t module, Clock::time_point now = Clock::now());
  // "1A=20 1B=ramp:20:160:60s ..." of a module.
  std::string Describe(uint8_t module) const;

 private:
  struct TChannelState {
    TProfile profile;
    Clock::time_point since;
    std::mt19937 rng{1};
  };
  mutable std::mutex FLock;
  std::map<uint8_t, std::array<TChannelState, kChannels>> FModules;
};

}  // namespace kelo::sim
