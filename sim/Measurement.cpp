/*
 * Turns a module's configuration text into a measuring program and then runs that program on
 * temperatures. Build reads the layout through ReadConfigLayout. It keeps the enabled transmit
 * messages and checks that every variable fits its message and shares no bit with another. It also
 * records the sensor scalings, LED signals and step curves. Evaluate runs Celsius readings through
 * the scalings and curves into signal values and LED modes. Pack turns those values into message
 * bytes with Encode and PutBits. Build's overlap check and PutBits both place bits through
 * BitPosition, so the check and the packing always agree on where a bit lies.
 */
#include "Measurement.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <mutex>

#include "NumberText.h"
#include "SimConfigText.h"

namespace kelo::sim {

namespace {

constexpr const char* kModeTexts[] = {"Off", "On", "Slow Blinking", "Fast Blinking", "Single Flash",
                                      "Double Flash", "Triple Flash", "Error"};

// Compares two texts of equal length letter by letter through std::tolower, so only the case of
// single-byte letters is ignored.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Bit i (0 = least significant) of a field: its position in conventional numbering.
int BitPosition(int start_bit, int i, int length, bool motorola) {
  // Intel fields count upwards from the start bit, e.g. start 12, length 4 gives bits 12..15;
  // Build rejects a field that runs past the message.
  if (!motorola) return start_bit + i;
  // Motorola: the start bit holds the most significant bit; lower bits follow towards bit 0 of
  // the byte, then continue at bit 7 of the next byte.
  const int from_msb = length - 1 - i;
  // Example: start bit 7 with length 16 gives the MSB seq 0 at position 7 and the LSB seq 15 at
  // position 8, so the field fills bits 7..0 of byte 0 and then bits 7..0 of byte 1.
  const int seq = (start_bit / 8) * 8 + (7 - start_bit % 8) + from_msb;  // sequence numbering
  return (seq / 8) * 8 + (7 - seq % 8);
}

}  // namespace

std::string ChannelName(int channel) {
  static constexpr const char* kKinds[] = {"A", "B", "Ref"};
  // Three channels per sensor, e.g. channel 4 gives sensor 4 / 3 + 1 = 2 and kind 4 % 3 = 1, so
  // "2B".
  return std::to_string(channel / 3 + 1) + kKinds[channel % 3];
}

std::optional<int> ChannelByName(const std::string& name) {
  for (int c = 0; c < kChannels; ++c)
    if (SameText(name, ChannelName(c))) return c;
  return std::nullopt;
}

// Two LEDs per sensor, e.g. LED 5 gives "3B".
std::string LedName(int led) { return std::to_string(led / 2 + 1) + (led % 2 ? "B" : "A"); }

std::string LedModeText(int mode) { return mode >= 0 && mode <= 7 ? kModeTexts[mode] : "?"; }

std::optional<TModuleProgram> TModuleProgram::Build(const std::vector<uint8_t>& bytes, std::string* error) {
  TModuleProgram prog;
  // The module's own reading of the text (SimConfigText.h), not the program's.
  std::string why;
  const auto layout = ReadConfigLayout({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, &why);
  if (!layout) {
    *error = "configuration unreadable: " + why;
    return std::nullopt;
  }
  // One start-up value per layout signal in layout order, so a signal's index is also its position
  // in TMeasurementState::signals.
  for (const TLayoutSignal& signal : layout->signals) prog.FStartup.push_back(signal.startup);

  for (const TLayoutMessage& s : layout->transmit) {
    if (!s.enabled) continue;
    TPackedMessage msg;
    msg.name = s.name;
    msg.id = s.id;
    msg.extended = s.extended;
    msg.fd = s.fd;
    msg.brs = s.brs;
    msg.length = s.length;
    msg.period_us = s.cycle_us;
    const std::string where = "message " + msg.name;
    // Standard identifiers carry 11 bits and extended ones 29 bits.
    if (msg.id > (msg.extended ? 0x1FFFFFFFu : 0x7FFu)) {
      *error = where + ": identifier out of range";
      return std::nullopt;
    }
    // One flag per bit of the message, set as variables claim bits, so an overlap is found
    // whichever variable comes first.
    std::vector<bool> used(static_cast<size_t>(msg.length) * 8, false);
    for (size_t k = 0; k < s.variables.size(); ++k) {
      const TLayoutVariable& v = s.variables[k];
      if (!v.enabled) continue;
      TPackedVariable pv;
      pv.signal = v.scaled.signal;
      // "None" only names the variable in the error that follows.
      pv.name = pv.signal >= 0 ? layout->signals[static_cast<size_t>(pv.signal)].name : std::string("None");
      pv.start_bit = v.start_bit;
      pv.length = v.length;
      pv.motorola = v.motorola;
      pv.factor = v.scaled.factor;
      pv.offset = v.scaled.offset;
      static constexpr TPackType kTypes[] = {TPackType::ptUnsigned, TPackType::ptSigned, TPackType::ptFloat,
                                             TPackType::ptDouble};
      pv.type = kTypes[v.data_type];
      const std::string at = where + ", variable " + pv.name + " (" + std::to_string(k) + ")";
      if (pv.signal < 0) {
        *error = at + ": no signal";
        return std::nullopt;
      }
      // Float needs exactly 32 bits and double 64; signed needs 2..32 and unsigned 1..32.
      const bool length_ok = pv.type == TPackType::ptFloat    ? pv.length == 32
                             : pv.type == TPackType::ptDouble ? pv.length == 64
                             : pv.type == TPackType::ptSigned ? pv.length >= 2 && pv.length <= 32
                                                              : pv.length >= 1 && pv.length <= 32;
      if (!length_ok) {
        *error = at + ": " + std::to_string(pv.length) + " bits do not suit its data type";
        return std::nullopt;
      }
      // Encode divides by the factor, so a factor of 0 or a value that is not finite would give no
      // usable raw value.
      if (!std::isfinite(pv.factor) || pv.factor == 0 || !std::isfinite(pv.offset)) {
        *error = at + ": factor " + platform::FloatToFileString(pv.factor) + " and offset " + platform::FloatToFileString(pv.offset) + " give no raw value";
        return std::nullopt;
      }
      // Uses the same bit placement as PutBits, so a message that passes here is packed without
      // writing outside its bytes.
      for (int i = 0; i < pv.length; ++i) {
        const int pos = BitPosition(pv.start_bit, i, pv.length, pv.motorola);
        if (pos < 0 || pos >= msg.length * 8) {
          *error = at + ": bits beyond the message's " + std::to_string(msg.length) + " bytes";
          return std::nullopt;
        }
        if (used[static_cast<size_t>(pos)]) {
          *error = at + ": bit " + std::to_string(pos) + " shared with another variable";
          return std::nullopt;
        }
        used[static_cast<size_t>(pos)] = true;
      }
      msg.variables.push_back(pv);
    }
    prog.FMessages.push_back(std::move(msg));
  }

  for (int n = 0; n < kSensors; ++n) {
    const auto& sensor = layout->sensors[static_cast<size_t>(n)];
    // An absent sensor leaves its three channel scalings and two LED scalings at signal -1, which
    // Evaluate and LedPresent treat as unused.
    if (!sensor) continue;
    for (int c = 0; c < 3; ++c) {
      const TLayoutScaled& ch = (*sensor)[static_cast<size_t>(c)];
      prog.FChannels[static_cast<size_t>(3 * n + c)] = {ch.factor, ch.offset, ch.signal};
    }
    for (int c = 0; c < 2; ++c) {
      // Entries 3 and 4 of a sensor are its A and B LEDs, after the three temperature channels.
      const TLayoutScaled& led = (*sensor)[static_cast<size_t>(3 + c)];
      prog.FLedSignal[static_cast<size_t>(2 * n + c)] = {led.factor, led.offset, led.signal};
    }
  }
  for (const TLayoutCurve& curve : layout->curves) {
    TLedCurve c;
    c.input = curve.input;
    c.output = curve.output;
    c.points = curve.points;
    // Curves without an input, an output or points are dropped, so Evaluate can always read
    // front() and back() of the points.
    if (c.input >= 0 && c.output >= 0 && !c.points.empty()) prog.FCurves.push_back(std::move(c));
  }

  // The unit: what the temperature signals say, else what the sensors' scaling stands for.
  for (const auto& ch : prog.FChannels) {
    // Only the first channel that has a signal decides the unit; the loop stops after it even when
    // no unit was found.
    if (ch.signal < 0) continue;
    prog.FsUnit = layout->signals[static_cast<size_t>(ch.signal)].unit;
    if (prog.FsUnit.empty()) {
      // The scalings are compared exactly, so a factor that is only close to 1.8 leaves the unit
      // empty.
      if (ch.factor == 1 && ch.offset == 0) prog.FsUnit = "°C";
      else if (ch.factor == 1.8 && ch.offset == 32) prog.FsUnit = "°F";
      else if (ch.factor == 1 && ch.offset == 273.15) prog.FsUnit = "K";
    }
    break;
  }
  return prog;
}

int TModuleProgram::ChannelOfSignal(int signal) const {
  for (int c = 0; c < kChannels; ++c)
    if (signal >= 0 && FChannels[static_cast<size_t>(c)].signal == signal) return c;
  return -1;
}

double TModuleProgram::UnitValue(int channel, double celsius) const {
  const TScaling& s = FChannels[static_cast<size_t>(channel)];
  // Example: a factor of 1.8 and an offset of 32 turn 20 °C into 68.
  return celsius * s.factor + s.offset;
}

TMeasurementState TModuleProgram::Evaluate(const std::array<std::optional<double>, kChannels>& celsius) const {
  TMeasurementState st;
  // Signals that no channel or curve writes keep their start-up values.
  st.signals = FStartup;
  for (int c = 0; c < kChannels; ++c) {
    const TScaling& s = FChannels[static_cast<size_t>(c)];
    if (s.signal < 0) continue;
    const auto& t = celsius[static_cast<size_t>(c)];
    st.signals[static_cast<size_t>(s.signal)] = t ? *t * s.factor + s.offset : NAN;
  }
  std::vector<double> curve_input(st.signals.size(), NAN);
  // Curves run in definition order and read the current signals, so a curve can use the output of
  // an earlier one.
  for (const auto& curve : FCurves) {
    const double x = st.signals[static_cast<size_t>(curve.input)];
    double y;
    if (std::isnan(x)) {
      y = curve.points.back().second;  // the error range
    } else {
      y = curve.points.front().second;
      // Example with points (0,1), (50,2), (100,7): an input of 50 gives 2, an input of -5 gives
      // the first y, 1, and an input of 120 gives 7. Without a break the last matching point in
      // definition order wins.
      for (const auto& [px, py] : curve.points)
        if (px <= x) y = py;
    }
    st.signals[static_cast<size_t>(curve.output)] = y;
    // Recorded only for curve outputs; every other signal stays NaN, so an LED that shows a signal
    // that is not a curve output reports NaN as its input.
    curve_input[static_cast<size_t>(curve.output)] = x;
  }
  for (int led = 0; led < kLeds; ++led) {
    const TScaling& s = FLedSignal[static_cast<size_t>(led)];
    if (s.signal < 0) continue;
    const double v = st.signals[static_cast<size_t>(s.signal)] * s.factor + s.offset;
    // Example: 9.7 truncates to 9, and 9 & 7 gives 1 (On); -1 gives 7 in two's complement. A value
    // that is not finite gives 7, the error range. LEDs without a signal keep mode 0 and input 0.
    st.leds[static_cast<size_t>(led)] = std::isfinite(v) ? static_cast<int>(static_cast<int64_t>(std::trunc(v)) & 7) : 7;
    st.led_input[static_cast<size_t>(led)] = curve_input[static_cast<size_t>(s.signal)];
  }
  return st;
}

// Each bit is set or cleared, so bits outside the field keep their content. Bits of `raw` above
// `length` are never read, which is how negative signed values lose their upper ones.
void TModuleProgram::PutBits(std::vector<uint8_t>& data, int start_bit, int length, bool motorola, uint64_t raw) {
  for (int i = 0; i < length; ++i) {
    const int pos = BitPosition(start_bit, i, length, motorola);
    const auto byte = static_cast<size_t>(pos / 8);
    const auto mask = static_cast<uint8_t>(1u << (pos % 8));
    if ((raw >> i) & 1u) data[byte] |= mask;
    else data[byte] &= static_cast<uint8_t>(~mask);
  }
}

TPackedValue TModuleProgram::Encode(const TPackedVariable& v, double value) {
  TPackedValue r;
  r.name = v.name;
  r.signal = v.signal;
  r.meant = value;
  const bool is_signed = v.type == TPackType::ptSigned;
  const int64_t na = is_signed ? kNotAvailableSigned : kNotAvailableUnsigned;
  // Integer field limits (float and double fields carry the Not Available code as integer bits).
  const int bits = std::min(v.length, 64);
  // Example: a 16-bit signed field gives -32768..32767 and an 8-bit unsigned one gives 0..255.
  const double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0.0;
  const double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
  if (std::isnan(value)) {
    r.not_available = true;
    // A field too narrow for the code gets its greatest value.
    r.raw_int = static_cast<double>(na) <= hi ? na : static_cast<int64_t>(hi);
    r.raw_real = static_cast<double>(r.raw_int);
    return r;
  }
  const double exact = (value - v.offset) / v.factor;
  if (v.type == TPackType::ptFloat || v.type == TPackType::ptDouble) {
    double x = exact;
    if (v.type == TPackType::ptFloat) {
      // Beyond FLT_MAX the float is held at ±FLT_MAX and marked saturated; double fields take the
      // value as it is.
      r.saturated = std::fabs(x) > static_cast<double>(FLT_MAX);
      x = std::clamp(x, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
      const float f = static_cast<float>(x);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      r.raw_int = u;
      r.raw_real = f;
    } else {
      uint64_t u;
      std::memcpy(&u, &x, 8);
      r.raw_int = static_cast<int64_t>(u);
      r.raw_real = x;
    }
    // Computed from the stored float, so it shows the rounding a decoder sees.
    r.physical = r.raw_real * v.factor + v.offset;
    return r;
  }
  const double rounded = std::round(exact);
  // Saturated at the coded limit; a reading never takes the Not Available code by saturation.
  double top = hi, bottom = lo;
  // Example: a 16-bit unsigned field has hi 65535, which is the code, so readings stop at 65534. A
  // 40000 in a 16-bit signed field becomes 32766.
  if (static_cast<double>(na) == hi) top = hi - 1;
  const double raw = std::clamp(rounded, bottom, top);
  r.saturated = raw != rounded;
  r.raw_int = static_cast<int64_t>(raw);
  r.raw_real = raw;
  r.physical = raw * v.factor + v.offset;
  return r;
}

std::vector<uint8_t> TModuleProgram::Pack(const TPackedMessage& message, const std::vector<double>& signals,
                                          std::vector<TPackedValue>* values) {
  std::vector<uint8_t> data(static_cast<size_t>(message.length), 0);
  if (values) values->clear();
  for (const auto& v : message.variables) {
    // A variable whose signal lies outside `signals` is packed as Not Available.
    const double value = v.signal >= 0 && static_cast<size_t>(v.signal) < signals.size()
                             ? signals[static_cast<size_t>(v.signal)]
                             : NAN;
    TPackedValue pv = Encode(v, value);
    // A negative signed raw value is cast to its two's complement bits, e.g. -1 in 8 bits becomes
    // 0xFF.
    PutBits(data, v.start_bit, v.length, v.motorola, static_cast<uint64_t>(pv.raw_int));
    if (values) values->push_back(std::move(pv));
  }
  return data;
}

}  // namespace kelo::sim
