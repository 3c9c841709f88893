// What a temperature module measures and sends: the measuring program read from the configuration
// text it runs (transmit messages with their variables, signals, temperature sensors, LED curves),
// the evaluation of the true sensor temperatures into signal values and LED modes, and the packing
// of the signal values into the bytes of its CAN messages. Pure logic, no threads, no bus.
//
// The chain inside the module, per measurement:
//   sensor channel (°C)  --sensor scaling: unit value = °C * factor + offset-->  temperature signal
//   temperature signal   --LED curve (step curve, see Evaluate)-->               LED signal
//   LED signal           --truncated, low three bits-->                          blink mode 0..7
//   signal               --variable: raw = (value - offset) / factor-->          bits of a CAN message
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelo::sim {

// The twelve temperature channels of a module: sensor s (0..3) has channels A, B and the reference
// temperature at 3s, 3s+1, 3s+2. Names "1A", "1B", "1Ref" ... "4Ref".
inline constexpr int kSensors = 4;
inline constexpr int kChannels = 3 * kSensors;
inline constexpr int kLeds = 2 * kSensors;  // 1A, 1B, 2A, ... 4B
std::string ChannelName(int channel);
std::optional<int> ChannelByName(const std::string& name);  // ASCII case ignored
std::string LedName(int led);

// The sensors measure from absolute zero up to 1400 °C.
inline constexpr double kSensorMin_C = -273.15;
inline constexpr double kSensorMax_C = 1400.0;

enum class TPackType { ptUnsigned, ptSigned, ptFloat, ptDouble };

// The raw value of the "Not Available" entry of the value tables the exports write: 32767 for
// signed variables ("errSigned"), 65535 for all others ("errUnsigned", which the exports also give
// float and double variables, written there as unsigned fields). A broken sensor sends it.
inline constexpr int64_t kNotAvailableSigned = 32767;
inline constexpr int64_t kNotAvailableUnsigned = 65535;

struct TPackedVariable {
  std::string name;         // the source signal's name (the name the exports give the signal)
  int start_bit = 0;        // conventional numbering: byte * 8 + bit; Intel: the lowest bit, Motorola: the highest
  int length = 1;           // bits
  bool motorola = false;
  TPackType type = TPackType::ptUnsigned;
  double factor = 1.0, offset = 0.0;
  int signal = -1;          // index into the signal list
};

struct TPackedMessage {
  std::string name;
  uint32_t id = 0;
  bool extended = false, fd = false, brs = false;
  int length = 8;           // bytes
  int64_t period_us = 0;    // 0: not sent cyclically
  std::vector<TPackedVariable> variables;
};

struct TScaling {
  double factor = 1.0, offset = 0.0;
  int signal = -1;
};

struct TLedCurve {
  int input = -1, output = -1;               // signal indices
  std::vector<std::pair<double, double>> points;  // (x, y) in the definition's order
};

// One measurement: every signal's value (NaN: not available) and the eight LED modes.
struct TMeasurementState {
  std::vector<double> signals;
  std::array<int, kLeds> leds{};          // 0..7; 7 is the error range
  std::array<double, kLeds> led_input{};  // the temperature each LED's curve saw, in the unit
};

// What packing one variable gave: the raw field value and the physical value it stands for.
struct TPackedValue {
  std::string name;
  bool not_available = false;
  int64_t raw_int = 0;      // integer types; float/double: the field's bits
  double raw_real = 0;      // float/double: the number in the field
  double physical = NAN;    // raw * factor + offset as a decoder gets it; NaN when not available
  double meant = NAN;       // the value the module meant to send (the signal's value); NaN when not available
  bool saturated = false;   // the value lay beyond what the field carries and was held at its limit
  int signal = -1;
};

class TModuleProgram {
 public:
  // Reads the configuration text as the module does (the caller checked it before it was taken).
  // Nothing, with *error naming the message and variable, when its messages cannot be packed
  // faithfully: a variable outside its message, a length its data type cannot have, two variables
  // sharing bits, a factor of 0, a variable without a signal.
  static std::optional<TModuleProgram> Build(const std::vector<uint8_t>& text, std::string* error);

  const std::vector<TPackedMessage>& Messages() const { return FMessages; }
  size_t SignalCount() const { return FStartup.size(); }
  // The unit text of the temperatures: the temperature signals' unit, else the one the sensors'
  // scaling stands for ("°C", "°F", "K"), else empty.
  const std::string& UnitText() const { return FsUnit; }
  // Sensor channel of a signal (0..11), -1 when no temperature channel writes it.
  int ChannelOfSignal(int signal) const;
  // The unit value of a Celsius temperature on a channel, by that channel's sensor scaling.
  double UnitValue(int channel, double celsius) const;
  bool LedPresent(int led) const { return FLedSignal[static_cast<size_t>(led)].signal >= 0; }

  // Evaluates the chain for the true temperatures (°C; nothing: the sensor is broken). A broken
  // channel's signal is not available; an LED curve whose input is not available gives the y of
  // its last point (the error range). The curves are step curves: the y of the last point whose x
  // is at most the input, the first point's y below it; so an LED range's lower bound belongs to it.
  TMeasurementState Evaluate(const std::array<std::optional<double>, kChannels>& celsius) const;

  // Packs a message from the signal values. `values` receives one entry per variable.
  static std::vector<uint8_t> Pack(const TPackedMessage& message, const std::vector<double>& signals,
                                   std::vector<TPackedValue>* values);
  // One variable's raw field value for a physical value (NaN: not available), saturated at the
  // field's coded limit: the highest (lowest) raw value that is not the "Not Available" code,
  // which is kept for broken sensors.
  static TPackedValue Encode(const TPackedVariable& v, double value);
  // Writes the low `length` bits of `raw` into the field.
  static void PutBits(std::vector<uint8_t>& data, int start_bit, int length, bool motorola, uint64_t raw);

 private:
  std::vector<TPackedMessage> FMessages;
  std::vector<double> FStartup;                  // signals' start-up values
  std::array<TScaling, kChannels> FChannels{};   // temperature channel -> scaling and signal
  std::array<TScaling, kLeds> FLedSignal{};      // LED -> the signal it shows
  std::vector<TLedCurve> FCurves;
  std::string FsUnit;
};

// "Off", "On", "Slow Blinking", ... "Triple Flash"; "Error" for 7.
std::string LedModeText(int mode);

}  // namespace kelo::sim
