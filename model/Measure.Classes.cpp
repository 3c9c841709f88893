/*
 * Holds the names, display texts, scaling and conversions for the three temperature units, with
 * Celsius as the fallback in every switch. StringToUnit is built on UnitToString, so reading and
 * writing use the same unit names.
 */
#include "Measure.Classes.h"

#include <cmath>

#include "Symbols.Collections.h"

namespace kelo::model {

std::string TMeasurement::UnitToString(TMeasureUnitType unit) {
  switch (unit) {
    case TMeasureUnitType::mutFahrenheit: return "Fahrenheit";
    case TMeasureUnitType::mutKelvin: return "Kelvin";
    default: return "Celcius";
  }
}

// Trims the text and compares it, ignoring ASCII case, with each unit's file name in turn. So "
// kelvin " gives Kelvin and "Celcius" gives Celsius; any other text, including an empty one, gives
// default_unit.
TMeasureUnitType TMeasurement::StringToUnit(const std::string& text, TMeasureUnitType default_unit) {
  for (auto u : {TMeasureUnitType::mutCelsius, TMeasureUnitType::mutFahrenheit, TMeasureUnitType::mutKelvin})
    if (SameTextAscii(TrimText(text), UnitToString(u))) return u;
  return default_unit;
}

std::string TMeasurement::DisplayText(TMeasureUnitType unit) {
  switch (unit) {
    case TMeasureUnitType::mutFahrenheit: return "°F";
    case TMeasureUnitType::mutKelvin: return "K";
    default: return "°C";
  }
}

bool TMeasurement::GetScaling(TMeasureUnitType unit, double& factor, double& offset) {
  switch (unit) {
    case TMeasureUnitType::mutFahrenheit: factor = 1.8, offset = 32; break;
    case TMeasureUnitType::mutKelvin: factor = 1, offset = 273.15; break;
    default: factor = 1, offset = 0; break;
  }
  // Each branch assigns finite constants, so the result is true for every unit handled here.
  return !std::isnan(factor) && !std::isnan(offset);
}

double TMeasurement::Convert(double x, TMeasureUnitType from, TMeasureUnitType to) {
  using U = TMeasureUnitType;
  if (from == to) return x;
  // Any target other than Fahrenheit is treated as Kelvin here: 100 °C gives 100 * 1.8 + 32 = 212
  // °F, or 373.15 K.
  if (from == U::mutCelsius) return to == U::mutFahrenheit ? x * 1.8 + 32 : x + 273.15;
  // 32 °F gives (32 - 32) / 1.8 = 0 °C, or (32 + 459.67) / 1.8 = 273.15 K.
  if (from == U::mutFahrenheit) return to == U::mutCelsius ? (x - 32) / 1.8 : (x + 459.67) / 1.8;
  // Reached when the source is Kelvin: 273.15 K gives 0 °C, or 273.15 * 1.8 - 459.67 = 32 °F.
  return to == U::mutCelsius ? x - 273.15 : x * 1.8 - 459.67;
}

// The lower limit is absolute zero: -273.15 °C, -459.67 °F or 0 K. The upper limit, 1400 °C, is
// 2552 °F or 1673.15 K.
double TMeasurement::GetMinTemperature(TMeasureUnitType unit) { return Convert(0, TMeasureUnitType::mutKelvin, unit); }
double TMeasurement::GetMaxTemperature(TMeasureUnitType unit) { return Convert(1400, TMeasureUnitType::mutCelsius, unit); }

}  // namespace kelo::model
