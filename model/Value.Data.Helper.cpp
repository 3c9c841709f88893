/*
 * Feeds a grid of transmitted-message signals. BuildRows maps grid rows onto the project's
 * transmit symbols and their variables, GetText and GetEditText render each cell, and SetValue
 * parses typed text back into the model. SetValue first lets the data-changing subscribers veto
 * the edit. It then writes through the symbol or variable setter and counts the edit as taken only
 * when the value reads back as intended; a taken edit marks the files modified. The measure-unit
 * methods change or reapply the configuration's unit and pass the unit text, offset and factor to
 * the unit subscribers.
 */
#include "Value.Data.Helper.h"

#include "NumberReaders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Config.Classes.h"
#include "Files.Classes.h"
#include "Kelo.Localization.Helpers.h"
#include "NumberText.h"
#include "Project.Classes.h"
#include "Symbols.Classes.h"
#include "TextHelpers.h"

namespace kelo::model {


namespace loc = kelo::localization;

namespace {

std::string Trim(const std::string& s) { return std::string(platform::TrimBlanks(s)); }

// A floating-point number in the user's locale, nothing else ("1,5" with a German separator).
bool ReadLocaleFloat(const std::string& text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char sep = platform::LocaleDecimalSeparator();
  if (sep != '.') {
    // Where the separator is a comma, a '.' is refused rather than read as a decimal point ("1.5"
    // fails, "1,5" gives 1.5). The separator then becomes '.', the only form from_chars reads.
    if (t.find('.') != std::string::npos) return false;
    std::replace(t.begin(), t.end(), sep, '.');
  }
  const char* end = t.data() + t.size();
  const char* begin = t.data();
  // The text is known to be non-empty, so reading *begin is allowed; from_chars would reject the
  // '+'.
  if (*begin == '+') ++begin;
  double v = 0;
  const auto r = std::from_chars(begin, end, v);
  // Trailing characters fail, and so do infinity and NaN, which parse but are not finite.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// The localized data type and byte order texts, and back to the file forms.
std::string DataTypeText(const TVariable& v) {
  switch (v.DataType()) {
    case TSignalDataType::sdtSigned: return loc::LoadResString("SLocalize_Signed");
    case TSignalDataType::sdtUnsigned: return loc::LoadResString("SLocalize_Unsigned");
    case TSignalDataType::sdtFloat: return loc::LoadResString("SLocalize_Float");
    case TSignalDataType::sdtDouble: return loc::LoadResString("SLocalize_Double");
  }
  // Reached only for a data type outside the four cases.
  return {};
}

// Matches either the localized name or the file name, ignoring case, and returns the file name; an
// empty result means no match, which SetValue treats as a refusal.
std::string FileFormOfDataType(const std::string& text) {
  // The column offers the two integer types only.
  for (const auto& [name, file] : {std::pair{"SLocalize_Unsigned", "Unsigned"}, std::pair{"SLocalize_Signed", "Signed"}})
    if (loc::SameTextIgnoringCase(text, loc::LoadResString(name)) || loc::SameTextIgnoringCase(text, file)) return file;
  return {};
}

std::string FileFormOfDataFormat(const std::string& text) {
  if (loc::SameTextIgnoringCase(text, loc::LoadResString("SLocalize_Motorola")) || loc::SameTextIgnoringCase(text, "Motorola"))
    return "Motorola";
  if (loc::SameTextIgnoringCase(text, loc::LoadResString("SLocalize_Intel")) || loc::SameTextIgnoringCase(text, "Intel"))
    return "Intel";
  return {};
}

// These cells describe the message, not the signal, so they appear only on a row whose
// MessageCells flag is set.
bool IsMessageColumn(TGridColumnType c) {
  return c == ectCanID || c == ectExtended || c == ectBitrateSwitch || c == ectPeriod;
}

}  // namespace

// Outside FD mode, every four rows share one transmit symbol (row 5 is symbol 1, variable 1); in
// FD mode, row r is variable r of symbol 0. The first missing symbol or variable ends the list, so
// there can be fewer than kRowCount rows.
std::vector<TGridRowData> TValueDataHelper::BuildRows(TProject& project, bool is_fd) {
  std::vector<TGridRowData> rows;
  for (int r = 0; r < kRowCount; ++r) {
    TSymbol* message = project.Symbols().GetXmtSymbol(is_fd ? 0 : r / 4);
    if (!message) break;
    TVariable* signal = message->Variables().Items(is_fd ? r : r % 4);
    if (!signal) break;
    TGridRowData row;
    row.Message = message;
    row.Signal = signal;
    row.Row = r;
    // Only the first row of each message carries its message cells.
    row.MessageCells = is_fd ? r == 0 : r % 4 == 0;
    rows.push_back(row);
  }
  return rows;
}

// The raw range comes from BitLen clamped to 1..64: signed 8 bits gives -128..127, unsigned 8 bits
// gives 0..255. For example, unsigned 8 bits with factor 0.5 and offset 10 gives 10..137. Min and
// max keep low ≤ high when the factor is negative.
bool TValueDataHelper::CodedRange(const TVariable& signal, double* low, double* high) {
  const int n = std::clamp(signal.BitLen(), 1, 64);
  double raw_low = 0, raw_high = 0;
  if (signal.DataType() == TSignalDataType::sdtSigned) {
    raw_low = -std::ldexp(1.0, n - 1);
    raw_high = std::ldexp(1.0, n - 1) - 1;
  } else {
    raw_high = std::ldexp(1.0, n) - 1;
  }
  // The highest raw value is left out of the range.
  const double a = raw_low * signal.Factor() + signal.Offset(), b = (raw_high - 1) * signal.Factor() + signal.Offset();
  *low = std::min(a, b);
  *high = std::max(a, b);
  // Float and double signals return false, although low and high are still written.
  return signal.DataType() == TSignalDataType::sdtSigned || signal.DataType() == TSignalDataType::sdtUnsigned;
}

// Uses the same bounds as CodedRange but without min and max, so a negative factor puts the larger
// value first. Signed 4 bits with factor 1 and offset 0 shows "-8 ... 6" followed by the unit.
std::string TValueDataHelper::RangeText(const TVariable& signal, const std::string& unit_text) {
  const int n = std::clamp(signal.BitLen(), 1, 64);
  double low = 0, high = 0;
  if (signal.DataType() == TSignalDataType::sdtSigned) {
    low = -std::ldexp(1.0, n - 1);
    high = std::ldexp(1.0, n - 1) - 1;
  } else {
    high = std::ldexp(1.0, n) - 1;
  }
  // The highest raw value is left out of the range.
  const double lo = low * signal.Factor() + signal.Offset();
  const double hi = (high - 1) * signal.Factor() + signal.Offset();
  return platform::FloatToLocaleText(lo) + " ... " + platform::FloatToLocaleText(hi) + " " + unit_text;
}

// A row without a message or signal gives empty text, and so does a message column on any row but
// a message's first.
std::string TValueDataHelper::GetText(const TGridRowData& row, TGridColumnType column) const {
  if (!row.Message || !row.Signal) return {};
  if (IsMessageColumn(column) && !row.MessageCells) return {};
  const TSymbol& m = *row.Message;
  const TVariable& v = *row.Signal;
  switch (column) {
    case ectNo: {
      const std::string name = v.SourceName();
      // The first four characters of the source name are dropped ("Temp12" shows "12"); a name of
      // four characters or fewer shows nothing.
      return name.size() > 4 ? name.substr(4) : std::string();
    }
    // Always shown as true, matching SetValue, which takes only a true value for this column.
    case ectEnabled: return loc::TLocalizerHelper::GetBooleanAsString(true);
    case ectCanID: return m.CanIdAsHex();
    case ectExtended: return loc::TLocalizerHelper::GetBooleanAsString(m.IsExtended());
    // A "-" here and in the period column makes CanEdit refuse the cell.
    case ectBitrateSwitch: return m.IsFD() ? loc::TLocalizerHelper::GetBooleanAsString(m.BRS()) : "-";
    case ectPeriod: return m.CycleTime(true) < 0 ? "-" : std::to_string(m.CycleTime(true));
    case ectDataType: return DataTypeText(v);
    case ectDataFormat: return loc::TLocalizerHelper::GetDataFormatAsString(v.MotFrmt());
    case ectScale: return platform::FloatToLocaleText(v.Factor());
    case ectOffset: return platform::FloatToLocaleText(v.Offset());
    case ectRange: return RangeText(v, MeasureUnitText());
    case ectNone:
    case ectRTR: break;
  }
  return {};
}

// Drops the trailing 'h' from the CAN ID text. An extended identifier is rewritten as eight hex
// digits, and a standard one loses its leading zeros: "07Bh" edits as "7B", "000h" as "0".
std::string TValueDataHelper::GetEditText(const TGridRowData& row, TGridColumnType column) const {
  std::string text = GetText(row, column);
  if (column == ectCanID && !text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    text.pop_back();
    if (row.Message->IsExtended()) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(row.Message->CanId()));
      text = buf;
    } else {
      // As few digits as needed.
      size_t first = text.find_first_not_of('0');
      text = first == std::string::npos ? "0" : text.substr(first);
    }
  }
  return text;
}

// Needs a message but not a signal, so the signal columns still depend on GetText returning empty
// for a missing signal.
bool TValueDataHelper::CanEdit(const TGridRowData& row, TGridColumnType column) const {
  if (!row.Message || column == ectNo || column == ectRange || column == ectNone || column == ectRTR) return false;
  if (IsMessageColumn(column) && !row.MessageCells) return false;
  return !loc::SameTextIgnoringCase(GetText(row, column), "-");
}

// Returns true only when the model kept the value. A parse failure, a veto by a data-changing
// subscriber, or a setter that did not keep the value all return false.
bool TValueDataHelper::SetValue(TGridRowData& row, TGridColumnType column, const std::string& typed) {
  if (!CanEdit(row, column)) return false;
  const std::string text = Trim(typed);
  // Subscribers see the trimmed text and can refuse it before anything in the model changes.
  if (!FDataChanging.AllAgree(row, column, text)) return false;
  TSymbol& m = *row.Message;
  TVariable& v = *row.Signal;
  bool taken = false;
  bool notify = false;
  switch (column) {
    case ectCanID: {
      // Hex digits, with or without the "h" the grid writes.
      if (text.empty() || text.size() > 9) return false;
      // The nine-character limit allows eight hex digits plus an optional 'h'; ReadHex also caps
      // the value at FFFFFFFF.
      const auto read = platform::ReadHex(text, platform::hfBare | platform::hfSuffixH, 0xFFFFFFFF);
      if (!read) return false;
      const uint64_t id = *read;
      char buf[16];
      // This is the expected display form, eight digits for an extended message and three for a
      // standard one; a standard 1A0 expects "1A0h".
      std::snprintf(buf, sizeof buf, m.IsExtended() ? "%08llXh" : "%03llXh", static_cast<unsigned long long>(id));
      // Taken when the identifier reads back as written; otherwise the message stays as it was
      // (an identifier above 7FFh would turn a standard message extended).
      const int old_id = m.CanId();
      const TSymbolFormat old_format = m.SymFormat();
      m.SetCanId(static_cast<int64_t>(id));
      taken = m.CanIdAsHex() == buf;
      if (!taken) {
        m.SetSymFormat(old_format);
        m.SetCanId(old_id);
      }
      notify = taken;
      break;
    }
    case ectExtended: {
      bool ext = false;
      if (!loc::TLocalizerHelper::TryStringToBoolean(text, ext)) return false;
      // The message keeps its FD flavour; only standard versus extended changes.
      const TSymbolFormat f = m.IsFD() ? (ext ? TSymbolFormat::sfExtendedFD : TSymbolFormat::sfStandardFD)
                                       : (ext ? TSymbolFormat::sfExtended : TSymbolFormat::sfStandard);
      m.SetSymFormat(f);
      taken = m.SymFormat() == f;
      notify = taken;
      break;
    }
    case ectBitrateSwitch: {
      bool brs = false;
      if (!loc::TLocalizerHelper::TryStringToBoolean(text, brs)) return false;
      m.SetBRS(brs);
      taken = m.BRS() == brs;
      break;
    }
    case ectPeriod: {
      int64_t ms = 0;
      // Trimmed decimal digits only, with an optional '-'; whether a negative period is kept is up
      // to SetCycleTime.
      const auto r = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
      m.SetCycleTime(ms, true);
      taken = m.CycleTime(true) == ms;
      break;
    }
    case ectEnabled: {
      bool enabled = false;
      if (!loc::TLocalizerHelper::TryStringToBoolean(text, enabled)) return false;
      // Only true counts as taken; false parses but is refused, and the model is not touched
      // either way.
      taken = enabled;  // the temperature signals are always sent
      break;
    }
    case ectDataType: {
      // Only the two integer types are accepted here.
      const std::string file = FileFormOfDataType(text);
      if (file.empty()) return false;
      v.SetDataTypeAsString(file);
      taken = v.DataTypeAsString() == file;
      break;
    }
    case ectDataFormat: {
      const std::string file = FileFormOfDataFormat(text);
      if (file.empty()) return false;
      v.SetDataFormatAsString(file);
      taken = v.DataFormatAsString() == file;
      break;
    }
    case ectScale:
    case ectOffset: {
      double value = 0;
      if (!ReadLocaleFloat(text, value)) return false;
      if (column == ectScale)
        v.SetFactor(value);
      else
        v.SetOffset(value);
      // Taken only when the stored value equals the parsed double exactly, so a setter that
      // adjusts the value makes the edit fail.
      taken = (column == ectScale ? v.Factor() : v.Offset()) == value;
      break;
    }
    default: return false;
  }
  // Only CAN ID and extended-flag edits set notify, so other taken edits mark the row and files
  // changed without a data-changed notification.
  if (taken) {
    row.ValueChanged = true;
    FFiles.SetModify(true);
    if (notify) NotifyChanged(row, column);
  }
  return taken;
}

TMeasureUnitType TValueDataHelper::MeasureUnit() const { return FConfig.MeasureUnit(); }

std::string TValueDataHelper::MeasureUnitText() const { return TMeasurement::DisplayText(MeasureUnit()); }

// Returns false without notifying when the unit is unchanged. Otherwise subscribers are notified
// even if the configuration did not keep the unit, and only a kept unit marks the files modified.
bool TValueDataHelper::SetMeasureUnit(TMeasureUnitType unit) {
  auto& config = FConfig;
  if (unit == config.MeasureUnit()) return false;
  config.SetMeasureUnit(unit);  // the LED ranges and the sensors' scaling follow
  NotifyUnitSubscribers();
  const bool taken = config.MeasureUnit() == unit;
  if (taken) FFiles.SetModify(true);
  return taken;
}

// Reapplies and announces the configuration's current unit without changing it or marking the
// files modified.
void TValueDataHelper::UpdateCurrentMeasureUnit() { NotifyUnit(); }

void TValueDataHelper::NotifyUnit() {
  // The sensors measure in the unit the configuration names: their scaling goes first, so that
  // every subscriber sees the configuration as it will be sent and exported.
  FConfig.ApplyMeasureUnit();
  NotifyUnitSubscribers();
}

void TValueDataHelper::NotifyUnitSubscribers() {
  double factor = 1, offset = 0;
  TMeasurement::GetScaling(MeasureUnit(), factor, offset);
  // Subscribers receive the offset before the factor, the reverse of GetScaling's argument order.
  FUnitChanged.Notify(MeasureUnitText(), offset, factor);
}

void TValueDataHelper::NotifyChanged(const TGridRowData& row, TGridColumnType column) { FDataChanged.Notify(row, column); }

platform::TSubscription TValueDataHelper::SubscribeMeasureUnit(TMeasureUnitChanged handler) {
  return FUnitChanged.Subscribe(std::move(handler));
}

platform::TSubscription TValueDataHelper::SubscribeDataChanging(TDataChanging handler) {
  return FDataChanging.Subscribe(std::move(handler));
}

platform::TSubscription TValueDataHelper::SubscribeDataChanged(TDataChanged handler) {
  return FDataChanged.Subscribe(std::move(handler));
}

}  // namespace kelo::model
