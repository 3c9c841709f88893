// The LED settings the LED page edits: per LED (Led_1A ... Led_4B) six temperature ranges that are
// views on the points of the LED's curve definition. A range's mode is the y of its points.
//
// The ranges point into curve definitions of a project without owning them: rebuild the settings
// (AssignFrom) or Clear them before those definitions are freed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Measure.Classes.h"
#include "Services.Classes.h"

namespace kelo::model {

enum class TTemperatureMode { tmOff, tmOn, tmSlow, tmFast, tmSingle, tmDouble, tmTriple };
inline constexpr int kLedErrorMode = 7;

class TLedItem {
 public:
  TLedItem(TCurvePoint* from, TCurvePoint* to, std::string unit_text, std::string text_format);

  TCurvePoint* PointFrom() const { return FPointFrom; }
  TCurvePoint* PointTo() const { return FPointTo; }
  TLedItem* Next() const { return FNext; }
  TLedItem* Previous() const { return FPrevious; }

  bool TemperatureFromExists() const { return FPointFrom != nullptr; }
  bool TemperatureToExists() const { return FPointTo != nullptr; }
  std::optional<double> TemperatureFrom() const;
  std::optional<double> TemperatureTo() const;
  std::string TemperatureFromString() const;  // file form; empty without the point
  std::string TemperatureToString() const;
  std::string TemperatureFromText() const;  // locale form
  std::string TemperatureToText() const;
  // File form, no neighbour adjustment; texts that are no number change nothing.
  void SetTempFromAsString(const std::string& text);
  void SetTempToAsString(const std::string& text);
  // Locale form with neighbour adjustment: the lower bound is raised to the previous range's lower
  // bound and copied to its upper bound; the upper bound is lowered to the next range's upper
  // bound and copied to its lower bound.
  void SetTemperatureFromText(const std::string& text);
  void SetTemperatureToText(const std::string& text);
  // The format filled with the existing bounds' locale texts, then the unit; empty without bounds.
  std::string TemperatureText() const;

  bool IsEnabled() const { return FEnabled; }
  // On a change: enabling writes the remembered mode into the points, disabling writes 0.
  void SetEnabled(bool enabled);
  // y of the From point (else the To point) truncated, low three bits; 0 without points; the
  // remembered mode for a disabled item.
  int ModeAsInteger() const;
  // Values above 7 (or negative) are ignored.
  void SetModeAsInteger(int value);
  TTemperatureMode Mode() const { return static_cast<TTemperatureMode>(ModeAsInteger() & 7); }
  void SetMode(TTemperatureMode mode) { SetModeAsInteger(static_cast<int>(mode)); }
  void SetModeValue(int value, bool enabled);
  // The localized mode name; empty for an enabled item without points and for 7.
  std::string ModeText() const;
  static std::string ModeTextOf(int mode);
  // Converts the existing bounds from `old_unit` to `new_unit` unless the mode is the error mode.
  void CalcTemperatureRange(TMeasureUnitType old_unit, TMeasureUnitType new_unit);

  const std::string& TextUnit() const { return FTextUnit; }
  void SetTextUnit(const std::string& unit) { FTextUnit = unit; }
  const std::string& TextFormat() const { return FTextFormat; }
  // The error range: its text carries no unit, its bound is never converted.
  bool IsErrorRange() const { return FErrorRange; }
  void MarkErrorRange() { FErrorRange = true; }

 private:
  friend class TLedItems;
  static int ModeOfPoint(const TCurvePoint* p);
  void WriteMode(int value);

  bool FUpdating = false;
  bool FErrorRange = false;
  bool FEnabled = true;
  std::string FTextFormat;
  std::string FTextUnit;
  int FLastMode = 0;
  TCurvePoint* FPointFrom;
  TCurvePoint* FPointTo;
  TLedItem* FNext = nullptr;
  TLedItem* FPrevious = nullptr;
};

class TLedItems {
 public:
  explicit TLedItems(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TLedItem* Items(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
  }
  // Appends a range linked to the previous one.
  TLedItem* AddItem(TCurvePoint* from, TCurvePoint* to, const std::string& unit_text, const std::string& text_format);
  // All ranges enabled (true without ranges); setting applies to every range.
  bool Enabled() const;
  void SetEnabled(bool enabled);

 private:
  std::string FName;
  std::vector<std::unique_ptr<TLedItem>> FItems;
};

class TLedSettings {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TLedItems* Items(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
  }
  TLedItems* Find(const std::string& name) const;
  void Clear() { FItems.clear(); }
  // Rebuilds the LEDs from the first eight curve definitions.
  void AssignFrom(const TCurveDefinitions& definitions, const std::string& unit_text);
  void AssignUnit(const std::string& unit_text);
  void ReArrangeRanges(TMeasureUnitType old_unit, TMeasureUnitType new_unit);

  static constexpr int kLedCount = 8;
  static const char* LedName(int index);

 private:
  std::vector<std::unique_ptr<TLedItems>> FItems;
};

}  // namespace kelo::model
