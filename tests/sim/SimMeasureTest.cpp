// The measuring program of a module without the bus: packing of every data type and byte order,
// the LED curves, scenario profiles and the command line of temperatures.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Measurement.h"
#include "NumberText.h"
#include "Scenario.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "SimTestHelpers.h"

using namespace kelo;
using namespace kelo::sim;
using kelo::sim::testing::ConfigText;

namespace {

// Reads a field back as a decoder does, from the layout alone (conventional start bit numbering:
// Intel from the lowest bit upwards; Motorola from the highest bit, down to bit 0 of the byte and
// on at bit 7 of the next one).
uint64_t Field(const std::vector<uint8_t>& data, int start, int length, bool motorola) {
  uint64_t raw = 0;
  int byte = start / 8, bit = start % 8;
  for (int i = 0; i < length; ++i) {
    const bool set = data[static_cast<size_t>(byte)] >> bit & 1;
    if (motorola) {
      raw = raw << 1 | (set ? 1 : 0);
      if (bit == 0) {
        bit = 7;
        ++byte;
      } else {
        --bit;
      }
    } else {
      raw |= uint64_t{set} << i;
      if (++bit == 8) {
        bit = 0;
        ++byte;
      }
    }
  }
  return raw;
}

struct TPackCase {
  TPackType type;
  int length;
  bool motorola;
  int start;
  double factor, offset, value;
  double expected;  // the physical value a decoder gets
};

// Every data type in both byte orders: the bytes read back to the value within half a step.
TEST(SimMeasurement, PacksEveryDataTypeAndByteOrder) {
  const TPackCase cases[] = {
      {TPackType::ptSigned, 16, false, 0, 0.0625, 0, 21.37, 21.375},
      {TPackType::ptSigned, 16, true, 7, 0.0625, 0, -12.3, -12.3125},
      {TPackType::ptUnsigned, 16, false, 16, 0.1, -100, 70.55, 70.6},
      {TPackType::ptUnsigned, 12, true, 13, 0.5, 0, 1000.2, 1000.0},
      {TPackType::ptSigned, 16, false, 3, 0.0625, 0, 5000, 32766 * 0.0625},   // saturated, never the NA code
      {TPackType::ptUnsigned, 16, true, 23, 1, 0, -5, 0},                    // below the field: 0
      {TPackType::ptFloat, 32, false, 32, 1, 0, 98.6, static_cast<double>(98.6f)},
      {TPackType::ptFloat, 32, true, 39, 0.5, 10, 310.15, static_cast<double>(600.3f) * 0.5 + 10},
      {TPackType::ptDouble, 64, false, 0, 1, 0, 273.15, 273.15},
      {TPackType::ptDouble, 64, true, 7, 1, 0, -459.67, -459.67},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + (c.motorola ? " Motorola " : " Intel ") + std::to_string(c.value));
    TPackedMessage m;
    m.length = 8;
    TPackedVariable v;
    v.name = "t";
    v.type = c.type;
    v.length = c.length;
    v.motorola = c.motorola;
    v.start_bit = c.start;
    v.factor = c.factor;
    v.offset = c.offset;
    v.signal = 0;
    m.variables.push_back(v);
    std::vector<TPackedValue> values;
    const auto data = TModuleProgram::Pack(m, {c.value}, &values);
    const uint64_t raw = Field(data, c.start, c.length, c.motorola);
    double decoded;
    if (c.type == TPackType::ptFloat) {
      float f;
      const auto u = static_cast<uint32_t>(raw);
      std::memcpy(&f, &u, 4);
      decoded = f;
    } else if (c.type == TPackType::ptDouble) {
      std::memcpy(&decoded, &raw, 8);
    } else if (c.type == TPackType::ptSigned && (raw >> (c.length - 1) & 1)) {
      decoded = static_cast<double>(static_cast<int64_t>(raw) - (int64_t{1} << c.length));
    } else {
      decoded = static_cast<double>(raw);
    }
    decoded = decoded * c.factor + c.offset;
    EXPECT_NEAR(decoded, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected)));
    EXPECT_NEAR(values[0].physical, decoded, 1e-9 * std::max(1.0, std::fabs(decoded)));
    // Nothing outside the field is touched.
    std::vector<uint8_t> only(8, 0);
    TModuleProgram::PutBits(only, c.start, c.length, c.motorola, ~uint64_t{0});
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(data[i] & ~only[i], 0) << "byte " << i;
  }
}

// A value beyond the field is held at its coded limit (the highest or lowest raw value that is not
// "Not Available") and says so; one the field carries is rounded and is not saturated.
TEST(SimMeasurement, ValuesBeyondTheCodedLimitAreSaturated) {
  const struct {
    TPackType type;
    int length;
    double factor, value;
    int64_t raw;
    bool saturated;
  } cases[] = {
      {TPackType::ptSigned, 16, 0.0625, 2372, 32766, true},     // 1300 °C in °F
      {TPackType::ptSigned, 16, 0.0625, 2047.9, 32766, false},  // rounds onto the limit
      {TPackType::ptSigned, 16, 0.0625, -3000, -32768, true},
      {TPackType::ptUnsigned, 16, 0.1, 7000, 65534, true},      // 65535 is "Not Available"
      {TPackType::ptUnsigned, 16, 0.1, -1, 0, true},
      {TPackType::ptUnsigned, 8, 1, 300, 255, true},            // the code does not fit: the field's top
      {TPackType::ptSigned, 32, 1, 5e9, 2147483647, true},
      {TPackType::ptFloat, 32, 1, 1e300, 0, true},
      {TPackType::ptFloat, 32, 1, 1e30, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bits, " + std::to_string(c.value));
    TPackedVariable v;
    v.type = c.type;
    v.length = c.length;
    v.factor = c.factor;
    v.signal = 0;
    const TPackedValue p = TModuleProgram::Encode(v, c.value);
    EXPECT_EQ(p.saturated, c.saturated);
    EXPECT_EQ(p.meant, c.value);
    EXPECT_FALSE(p.not_available);
    if (c.type != TPackType::ptFloat) {
      EXPECT_EQ(p.raw_int, c.raw);
    }
  }
}

TEST(SimMeasurement, BrokenSensorSendsTheValueTablesNotAvailable) {
  const struct {
    TPackType type;
    int length;
    int64_t raw;
  } cases[] = {{TPackType::ptSigned, 16, 32767},  {TPackType::ptUnsigned, 16, 65535}, {TPackType::ptSigned, 32, 32767},
               {TPackType::ptFloat, 32, 65535},   {TPackType::ptDouble, 64, 65535},   {TPackType::ptSigned, 12, 2047}};
  for (const auto& c : cases) {
    TPackedVariable v;
    v.type = c.type;
    v.length = c.length;
    v.factor = 0.0625;
    const auto r = TModuleProgram::Encode(v, NAN);
    EXPECT_TRUE(r.not_available);
    EXPECT_EQ(r.raw_int, c.raw) << static_cast<int>(c.type) << " " << c.length;
  }
}

std::array<std::optional<double>, kChannels> All(double c) {
  std::array<std::optional<double>, kChannels> t;
  t.fill(c);
  return t;
}

// The default LED curves as five ranges: below -20 fast, -20..5 off, 5..75 on, 75..150 slow,
// above 150 single flash; a lower bound belongs to its range; a broken sensor shows the error range.
TEST(SimMeasurement, LedCurvesOfTheDefaultConfiguration) {
  std::string error;
  const auto prog = TModuleProgram::Build(ConfigText(platform::TCanProtocol::cpCanClassic, 1), &error);
  ASSERT_TRUE(prog) << error;
  EXPECT_EQ(prog->Messages().size(), 3u);
  EXPECT_EQ(prog->Messages()[0].period_us, 300000);
  EXPECT_EQ(prog->UnitText(), "°C");
  const struct {
    double c;
    int mode;
  } table[] = {{-273, 3}, {-20.01, 3}, {-20, 0}, {4.99, 0}, {5, 1}, {74.9, 1}, {75, 2}, {149.9, 2}, {150, 4}, {1400, 4}};
  for (const auto& row : table) {
    const auto st = prog->Evaluate(All(row.c));
    for (int led = 0; led < kLeds; ++led) EXPECT_EQ(st.leds[static_cast<size_t>(led)], row.mode) << row.c << " LED " << LedName(led);
  }
  auto broken = All(20);
  broken[4].reset();  // 2B
  const auto st = prog->Evaluate(broken);
  EXPECT_EQ(st.leds[3], 7);
  EXPECT_EQ(st.leds[2], 1);
  EXPECT_EQ(LedModeText(st.leds[3]), "Error");
}

// Two variables on the same bits cannot be packed faithfully: the module says so on its failure
// register line instead of sending mixed bytes.
TEST(SimMeasurement, OverlappingVariablesAreNotPacked) {
  auto text = ConfigText(platform::TCanProtocol::cpCanClassic, 2);
  std::string s(text.begin(), text.end());
  const auto at = s.find("[cansignal_1]");
  ASSERT_NE(at, std::string::npos);
  s.replace(s.find("bitpos=16", at), 9, "bitpos=8");
  text.assign(s.begin(), s.end());
  text = kelo::sim::testing::Edited(text, {}, true);
  std::string error;
  EXPECT_FALSE(TModuleProgram::Build(text, &error));
  EXPECT_NE(error.find("message tempCh12, variable temp1B"), std::string::npos) << error;
  EXPECT_NE(error.find("shared with another variable"), std::string::npos) << error;

  TSimModule module(2, TFirmware{}, "");
  std::string warning;
  ASSERT_TRUE(module.Load(&error, &warning));
  module.ReportMeasureFailure("message tempCh12, variable temp1B (1): bit 8 shared with another variable");
  EXPECT_EQ(module.FailureRegister().rfind("10 factory configuration cannot be measured: message tempCh12", 0), 0u)
      << module.FailureRegister();
}

TEST(SimMeasurement, ProfilesOverTime) {
  TScenario sc({1});
  std::string error;
  const auto t0 = TScenario::Clock::now();
  auto set = [&](const char* ch, const char* text) {
    const auto p = TProfile::Parse(text, &error);
    ASSERT_TRUE(p) << error;
    sc.Set({1, *ChannelByName(ch)}, *p, t0);
  };
  set("1A", "ramp:20:160:60s");
  set("1B", "step:10:90:500ms");
  set("1Ref", "sine:100:50:4s");
  set("2A", "const:-40");
  set("2B", "broken");
  set("2Ref", "noise:30:0");
  const auto at = [&](double s) { return sc.Temperatures(1, t0 + std::chrono::duration_cast<TScenario::Clock::duration>(std::chrono::duration<double>(s))); };
  EXPECT_NEAR(*at(30)[0], 90, 1e-9);
  EXPECT_NEAR(*at(600)[0], 160, 1e-9);
  EXPECT_EQ(*at(0.49)[1], 10);
  EXPECT_EQ(*at(0.5)[1], 90);
  EXPECT_NEAR(*at(1)[2], 150, 1e-9);
  EXPECT_EQ(*at(7)[3], -40);
  EXPECT_FALSE(at(1)[4]);
  EXPECT_NEAR(*at(1)[5], 30, 1e-6);
  EXPECT_EQ(*at(1)[6], 20);  // 3A untouched: the default
}

TEST(SimMeasurement, BadTemperaturesOnTheCommandLineAreNamed) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--temperature", "1:1A=1500"}, "1500 °C is outside the sensor's range -273.15 to 1400 °C"},
      {{"--temperature", "1:1A=-300"}, "outside the sensor's range"},
      {{"--temperature", "1:5A=20"}, "unknown channel '5A'"},
      {{"--temperature", "2:1A=20"}, "module 2 is no module of this run"},
      {{"--temperature", "1:1A=warm"}, "'warm' is no temperature"},
      {{"--temperature", "x:1A=20"}, "module 'x' is no module ID"},
      {{"--profile", "1:2B=ramp:20:1600:60s"}, "TO 1600 °C is outside"},
      {{"--profile", "1:2B=ramp:20:160"}, "needs the form ramp:FROM:TO:DURATION"},
      {{"--profile", "1:2B=ramp:20:160:soon"}, "DURATION 'soon' is no duration"},
      {{"--profile", "1:2B=sine:1390:20:10s"}, "MEAN + AMPLITUDE 1410 °C is outside"},
      {{"--profile", "1:2B=sine:20:5:0s"}, "PERIOD '0s' is no duration"},
      {{"--profile", "1:2B=noise:20:-1"}, "SIGMA must not be negative"},
      {{"--profile", "1:2B=fire"}, "unknown kind 'fire'"},
      {{"--broken", "1:7Ref"}, "unknown channel '7Ref'"},
      {{"--profile", "1:2B"}, "needs MODULE:CHANNEL=KIND"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--module", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string error;
    EXPECT_FALSE(ParseSimOptions(args, &error)) << c.args[1];
    EXPECT_NE(error.find(c.message), std::string::npos) << c.args[1] << ": " << error;
  }
  std::string error;
  const auto ok = ParseSimOptions({"--module", "1", "--temperature", "1:1ref=21.5", "--profile", "1:2B=ramp:20:160:60s",
                                   "--broken", "1:4A", "--truth", "t.jsonl"},
                                  &error);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(ok->profiles.size(), 3u);
  EXPECT_EQ(ok->profiles[0].first.channel, 2);
  EXPECT_EQ(ok->profiles[2].second.kind, TProfile::pkBroken);
  EXPECT_EQ(ok->truth_file, "t.jsonl");
}

}  // namespace
