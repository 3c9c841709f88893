/*
 * Models the LED page's temperature ranges as views on curve points that it does not own.
 * TLedSettings builds one TLedItems for each curve definition, up to eight; each holds a chain of
 * ranges linked both ways. A range's bounds are the X values of its points, and its mode is their
 * Y value. Disabling a range writes 0 into the points, while FLastMode keeps the mode for
 * re-enabling. Editing a bound through the locale setters also moves the touching bound of the
 * neighbour.
 */
#include "LED.Data.h"

#include <array>
#include <cmath>

#include "Kelo.Localization.Format.h"
#include "NumberText.h"

namespace kelo::model {

namespace names = localization::names;
using localization::TLocalizerHelper;

TLedItem::TLedItem(TCurvePoint* from, TCurvePoint* to, std::string unit_text, std::string text_format)
    : FTextFormat(std::move(text_format)), FTextUnit(std::move(unit_text)), FPointFrom(from), FPointTo(to) {
  // The mode found at construction becomes the remembered mode, so a later disable and enable
  // restores it.
  FLastMode = ModeOfPoint(from ? from : to);
}

int TLedItem::ModeOfPoint(const TCurvePoint* p) {
  if (!p || !std::isfinite(p->Y())) return 0;
  // Truncated toward zero; only the low three bits count (-1 gives 7).
  const double t = std::trunc(p->Y());
  // Huge values give mode 0, which also keeps the cast to int64_t in range. For example, y 2.9
  // gives 2, y 9 gives 1 and y -1 gives 7.
  if (t > 1e9 || t < -1e9) return 0;
  return static_cast<int>(static_cast<int64_t>(t) & 7);
}

std::optional<double> TLedItem::TemperatureFrom() const {
  return FPointFrom ? std::optional<double>(FPointFrom->X()) : std::nullopt;
}
std::optional<double> TLedItem::TemperatureTo() const { return FPointTo ? std::optional<double>(FPointTo->X()) : std::nullopt; }
std::string TLedItem::TemperatureFromString() const { return FPointFrom ? FPointFrom->StringX() : std::string(); }
std::string TLedItem::TemperatureToString() const { return FPointTo ? FPointTo->StringX() : std::string(); }
std::string TLedItem::TemperatureFromText() const { return FPointFrom ? FPointFrom->TextX() : std::string(); }
std::string TLedItem::TemperatureToText() const { return FPointTo ? FPointTo->TextX() : std::string(); }

void TLedItem::SetTempFromAsString(const std::string& text) {
  if (FPointFrom) FPointFrom->SetStringX(text);
}
void TLedItem::SetTempToAsString(const std::string& text) {
  if (FPointTo) FPointTo->SetStringX(text);
}

void TLedItem::SetTemperatureFromText(const std::string& text) {
  if (FUpdating || !FPointFrom) return;
  auto v = platform::ReadNumberLocale(TrimText(text));
  if (!v) return;
  // FUpdating stops the echo: the neighbour's setter calls back into this item, which then returns
  // at once.
  FUpdating = true;
  double value = *v;
  // The lower bound may not fall below the previous range's lower bound. If that is 20, entering
  // 15 stores 20, and 20 is also written as the previous range's upper bound.
  if (FPrevious && FPrevious->TemperatureFrom() && value < *FPrevious->TemperatureFrom()) value = *FPrevious->TemperatureFrom();
  FPointFrom->SetX(value);
  if (FPrevious) FPrevious->SetTemperatureToText(platform::FloatToLocaleText(value));
  FUpdating = false;
}

void TLedItem::SetTemperatureToText(const std::string& text) {
  if (FUpdating || !FPointTo) return;
  auto v = platform::ReadNumberLocale(TrimText(text));
  if (!v) return;
  FUpdating = true;
  double value = *v;
  // This mirrors the lower-bound setter: the upper bound is capped at the next range's upper bound
  // and copied as its lower bound.
  if (FNext && FNext->TemperatureTo() && value > *FNext->TemperatureTo()) value = *FNext->TemperatureTo();
  FPointTo->SetX(value);
  if (FNext) FNext->SetTemperatureFromText(platform::FloatToLocaleText(value));
  FUpdating = false;
}

std::string TLedItem::TemperatureText() const {
  std::vector<localization::TFormatArg> args;
  if (FPointFrom) args.emplace_back(FPointFrom->TextX());
  if (FPointTo) args.emplace_back(FPointTo->TextX());
  if (args.empty()) return {};
  // There is one %s per existing bound: "%s ... %s " with the texts 20 and 30 gives "20 ... 30 ",
  // followed by the unit.
  return localization::FormatText(FTextFormat, args) + FTextUnit;
}

void TLedItem::WriteMode(int value) {
  if (FPointFrom) FPointFrom->SetY(value);
  if (FPointTo) FPointTo->SetY(value);
}

void TLedItem::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  // Disabling writes 0 into the points but keeps FLastMode, so enabling again writes the earlier
  // mode back.
  WriteMode(enabled ? FLastMode : 0);
}

int TLedItem::ModeAsInteger() const {
  // A disabled range's points hold 0, so the remembered mode is returned instead.
  if (!FEnabled) return FLastMode;
  return ModeOfPoint(FPointFrom ? FPointFrom : FPointTo);
}

void TLedItem::SetModeAsInteger(int value) {
  if (value < 0 || value > 7) return;
  WriteMode(value);
  if (FEnabled) FLastMode = value;
}

void TLedItem::SetModeValue(int value, bool enabled) {
  FEnabled = enabled;
  // An enabled range writes the mode into its points; a disabled one only remembers the mode and
  // leaves the points untouched.
  if (enabled)
    SetModeAsInteger(value);
  else if (value >= 0 && value <= 7)
    FLastMode = value;
}

std::string TLedItem::ModeTextOf(int mode) {
  static constexpr std::array<std::string_view, 7> kNames = {
      names::PageLed_TextModeOff,    names::PageLed_TextModeOn,     names::PageLed_TextModeSlow,  names::PageLed_TextModeFast,
      names::PageLed_TextModeSingle, names::PageLed_TextModeDouble, names::PageLed_TextModeTriple};
  // Only modes 0 to 6 have names, so the error mode 7 and any other value give an empty text.
  return mode >= 0 && mode < 7 ? TLocalizerHelper::GetText(kNames[static_cast<size_t>(mode)]) : std::string();
}

std::string TLedItem::ModeText() const {
  if (FEnabled && !FPointFrom && !FPointTo) return {};
  return ModeTextOf(ModeAsInteger());
}

void TLedItem::CalcTemperatureRange(TMeasureUnitType old_unit, TMeasureUnitType new_unit) {
  if (old_unit == new_unit) return;
  // The error range keeps its value. The mode is read from the points: a disabled range's points
  // carry 0, its remembered mode still decides.
  if (ModeAsInteger() == kLedErrorMode) return;
  if (FPointFrom) FPointFrom->SetX(TMeasurement::Convert(FPointFrom->X(), old_unit, new_unit));
  if (FPointTo) FPointTo->SetX(TMeasurement::Convert(FPointTo->X(), old_unit, new_unit));
}

// ---------------------------------------------------------------------------------------------

TLedItem* TLedItems::AddItem(TCurvePoint* from, TCurvePoint* to, const std::string& unit_text, const std::string& text_format) {
  auto item = std::make_unique<TLedItem>(from, to, unit_text, text_format);
  if (!FItems.empty()) {
    // Each new range is linked both ways to the last one; the locale setters use these links to
    // keep adjacent bounds equal.
    item->FPrevious = FItems.back().get();
    FItems.back()->FNext = item.get();
  }
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

bool TLedItems::Enabled() const {
  for (const auto& i : FItems)
    if (!i->IsEnabled()) return false;
  return true;
}

void TLedItems::SetEnabled(bool enabled) {
  for (const auto& i : FItems) i->SetEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------

const char* TLedSettings::LedName(int index) {
  static constexpr const char* kNames[kLedCount] = {"Led_1A", "Led_1B", "Led_2A", "Led_2B", "Led_3A", "Led_3B", "Led_4A", "Led_4B"};
  return index >= 0 && index < kLedCount ? kNames[index] : "";
}

TLedItems* TLedSettings::Find(const std::string& name) const {
  for (const auto& l : FItems)
    if (SameTextAscii(l->Name(), name)) return l.get();
  return nullptr;
}

void TLedSettings::AssignFrom(const TCurveDefinitions& definitions, const std::string& unit_text) {
  FItems.clear();
  const std::string error = TLocalizerHelper::GetText(names::SLocalize_LedErrorRange);
  for (int d = 0; d < definitions.Count() && d < kLedCount; ++d) {
    const TCurveDefinition* def = definitions.Items(d);
    // The definition's points are used as follows. Point 0 is the first range's upper bound. Pairs
    // 1–2, 3–4 and 5–6 bound the middle ranges. Point 7 is the top range's lower bound. Point 8
    // holds the error range, whose text has no unit.
    auto p = [def](int i) { return def->GetDefPoint(i); };
    auto led = std::make_unique<TLedItems>(LedName(d));
    led->AddItem(nullptr, p(0), unit_text, "< %s ");
    led->AddItem(p(1), p(2), unit_text, "%s ... %s ");
    led->AddItem(p(3), p(4), unit_text, "%s ... %s ");
    led->AddItem(p(5), p(6), unit_text, "%s ... %s ");
    led->AddItem(p(7), nullptr, unit_text, "> %s ");
    led->AddItem(p(8), nullptr, "", error)->MarkErrorRange();
    FItems.push_back(std::move(led));
  }
}

void TLedSettings::AssignUnit(const std::string& unit_text) {
  for (const auto& l : FItems)
    for (int i = 0; i < l->Count(); ++i)
      if (!l->Items(i)->IsErrorRange()) l->Items(i)->SetTextUnit(unit_text);
}

void TLedSettings::ReArrangeRanges(TMeasureUnitType old_unit, TMeasureUnitType new_unit) {
  if (old_unit == new_unit) return;
  for (const auto& l : FItems)
    for (int i = 0; i < l->Count(); ++i) l->Items(i)->CalcTemperatureRange(old_unit, new_unit);
}

}  // namespace kelo::model
