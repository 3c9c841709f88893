// TMeasurement: everything about temperature units (names in files, display texts, scaling,
// conversions, limits).
#pragma once

#include <string>

namespace kelo::model {

enum class TMeasureUnitType { mutCelsius, mutFahrenheit, mutKelvin };

class TMeasurement {
 public:
  // "Celcius" (spelled so in files), "Fahrenheit", "Kelvin".
  static std::string UnitToString(TMeasureUnitType unit);
  // The unit whose name equals the text (ASCII case ignored), else `default_unit`.
  static TMeasureUnitType StringToUnit(const std::string& text, TMeasureUnitType default_unit);
  // "°C", "°F", "K".
  static std::string DisplayText(TMeasureUnitType unit);
  // The module computes unit value = Celsius value * factor + offset. False only when either is no number.
  static bool GetScaling(TMeasureUnitType unit, double& factor, double& offset);
  static double Convert(double value, TMeasureUnitType from, TMeasureUnitType to);
  // 0 K and 1400 °C in the given unit.
  static double GetMinTemperature(TMeasureUnitType unit);
  static double GetMaxTemperature(TMeasureUnitType unit);
};

}  // namespace kelo::model
