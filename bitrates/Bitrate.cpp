/*
 * Holds a bit rate as three records, a classic SJA1000 one, a CAN FD nominal one and a data one,
 * plus two flags, m_isSJA1000 and m_hasDataBitrate, that say which records are in force. The
 * records are filled from parameter texts, register words, presets, timings, registry values or
 * table rows, while the records not in force keep their last values. IsValid checks only the
 * records in force. Every text form returns an empty string when the bit rate is not valid. Rates
 * given as numbers are matched to table rows and hardware sets by their value rounded to whole
 * bit/s.
 */
#include "Bitrate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "Bitrates.Classes.h"
#include "NumberReaders.h"
#include "TextHelpers.h"
#include "Registry.h"

namespace kelo::bitrates {

// Clear gives each record the first row of its default table and turns both flags off, so a new
// bit rate is a nominal-only one.
TBitrate::TBitrate() { Clear(); }

TBitrate::TBitrate(std::string_view parameters) {
  Clear();
  // An empty text keeps the defaults from Clear instead of being parsed.
  if (!parameters.empty()) Initialize(parameters);
}

void TBitrate::Clear() {
  // Whether each record is valid depends on its table's first row; the flags, not the records,
  // decide what is in force.
  m_SJA1000Bitrate.Initialize(DefaultSJA1000Bitrates().front(), btSJA1000);
  m_nominalBitrate.Initialize(DefaultNominalBitrates().front(), btNominal);
  m_dataBitrate.Initialize(DefaultDataBitrates().front(), btData);
  m_isSJA1000 = false;
  m_hasDataBitrate = false;
}

void TBitrate::ClearDataBitrate() { m_hasDataBitrate = false; }

void TBitrate::Initialize(const TDroxBitrate& item) { Initialize(item.Info()); }

// Only the record of the info's type is replaced and the others stay as they were; an unknown type
// changes nothing.
void TBitrate::Initialize(const TDroxBitrateInfo& info) {
  switch (info.type) {
    case btSJA1000:
      m_SJA1000Bitrate = info;
      m_isSJA1000 = true;
      break;
    case btNominal:
      m_nominalBitrate = info;
      m_isSJA1000 = false;
      break;
    case btData:
      m_dataBitrate = info;
      m_isSJA1000 = false;
      // A data rate counts only beside a valid nominal record; otherwise the data record is stored
      // but its flag is cleared.
      m_hasDataBitrate = m_nominalBitrate.isValid;
      break;
    default: break;
  }
}

// The word is decoded into an info, which then goes through the type switch above.
void TBitrate::InitializeBTR0BTR1(uint16_t word) {
  TDroxBitrateInfo info;
  info.Initialize(word);
  Initialize(info);
}

void TBitrate::Initialize(const TDroxBitratePreset& preset) {
  InitializeFD(preset.m_nomBitrate.Info(), preset.m_dataBitrate.Info());
}

void TBitrate::InitializeFD(const TDroxBitrateInfo& nominal, const TDroxBitrateInfo& data) {
  m_nominalBitrate = nominal;
  m_dataBitrate = data;
  m_isSJA1000 = false;
  // The data flag follows the nominal record's validity, as it does for btData above.
  m_hasDataBitrate = m_nominalBitrate.isValid;
}

// The old data record is kept but switched off, so a later SetHasDataBitrate(true) brings it back.
void TBitrate::InitializeDriverNominal(const TDroxBitrateInfo& nominal) {
  m_nominalBitrate = nominal;
  m_isSJA1000 = false;
  m_hasDataBitrate = false;
}

// The text is tried first as a classic timing; only a valid one at kSJA1000Clock_Hz makes the bit
// rate classic, and it is stored after decoding its register word again.
void TBitrate::Initialize(std::string_view parameters) {
  TDroxBitrateInfo sja;
  sja.Initialize(parameters, btSJA1000);
  if (sja.isValid && sja.timing.clock_hz == kSJA1000Clock_Hz) {
    m_SJA1000Bitrate.Initialize(sja.BTR0BTR1());
    m_isSJA1000 = true;
    return;
  }
  // Otherwise the same text is read once as nominal and once as data, and both records are
  // replaced even when invalid.
  TDroxBitrateInfo nominal, data;
  nominal.Initialize(parameters, btNominal);
  data.Initialize(parameters, btData);
  m_nominalBitrate = nominal;
  m_dataBitrate = data;
  // An invalid nominal record leaves m_isSJA1000 as it was, so a classic rate set earlier stays in
  // force.
  if (nominal.isValid) m_isSJA1000 = false;
  // Here the data flag follows the data record alone.
  m_hasDataBitrate = data.isValid;
}

void TBitrate::Initialize(std::string_view parameters, TDroxBitrateType type) {
  TDroxBitrateInfo info;
  info.Initialize(parameters, type);
  Initialize(info);
}

// Only values present in the registry are taken, so missing ones keep the current state; the flags
// are taken as stored, without a check against the records.
void TBitrate::ReadSettingsFromRegistry(const platform::TRegistry& reg) {
  if (const auto word = reg.ReadInteger("Btr0Btr1Bitrate")) m_SJA1000Bitrate.Initialize(static_cast<uint16_t>(*word));
  if (const auto text = reg.ReadString("NominalBitrate")) m_nominalBitrate.Initialize(*text, btNominal);
  if (const auto text = reg.ReadString("DataBitrate")) m_dataBitrate.Initialize(*text, btData);
  if (const auto v = reg.ReadBool("IsSJA1000")) m_isSJA1000 = *v;
  if (const auto v = reg.ReadBool("HasDataBitrate")) m_hasDataBitrate = *v;
}

void TBitrate::WriteSettingsToRegistry(platform::TRegistry& reg) const {
  // An invalid record deletes its value, so a later read keeps whatever record is current; both
  // flags are always written.
  if (m_SJA1000Bitrate.isValid)
    reg.WriteInteger("Btr0Btr1Bitrate", m_SJA1000Bitrate.BTR0BTR1());
  else
    reg.DeleteValue("Btr0Btr1Bitrate");
  if (m_nominalBitrate.isValid)
    reg.WriteString("NominalBitrate", m_nominalBitrate.ParameterText());
  else
    reg.DeleteValue("NominalBitrate");
  if (m_dataBitrate.isValid)
    reg.WriteString("DataBitrate", m_dataBitrate.ParameterText());
  else
    reg.DeleteValue("DataBitrate");
  reg.WriteBool("IsSJA1000", m_isSJA1000);
  reg.WriteBool("HasDataBitrate", m_hasDataBitrate);
}

// Classic needs only the SJA1000 record, nominal-only needs only the nominal record, and FD needs
// both nominal and data.
bool TBitrate::IsValid() const {
  if (m_isSJA1000) return m_SJA1000Bitrate.isValid;
  if (!m_hasDataBitrate) return m_nominalBitrate.isValid;
  return m_nominalBitrate.isValid && m_dataBitrate.isValid;
}

// Turning the flag on works only with a valid nominal record; otherwise the call changes nothing.
void TBitrate::SetHasDataBitrate(bool value) {
  if (!value)
    m_hasDataBitrate = false;
  else if (m_nominalBitrate.isValid)
    m_hasDataBitrate = true;
}

// An FD rate joins its nominal and data texts with " / ".
std::string TBitrate::AsString() const {
  if (!IsValid()) return {};
  if (m_isSJA1000) return m_SJA1000Bitrate.BitrateText();
  if (m_hasDataBitrate) return m_nominalBitrate.BitrateText() + " / " + m_dataBitrate.BitrateText();
  return m_nominalBitrate.BitrateText();
}

// data_word is the caller's label for the data phase; only FD rates get the long form.
std::string TBitrate::AsStringLong(const std::string& data_word) const {
  if (!IsValid()) return {};
  if (!m_isSJA1000 && m_hasDataBitrate)
    return "Nominal " + m_nominalBitrate.BitrateText() + ", " + data_word + " " + m_dataBitrate.BitrateText();
  return AsString();
}

// The data text is appended without its clock, after a comma.
std::string TBitrate::ParameterText() const {
  if (!IsValid()) return {};
  if (m_isSJA1000) return m_SJA1000Bitrate.ParameterText();
  std::string text = m_nominalBitrate.ParameterTextNominal();
  if (m_hasDataBitrate) text += "," + m_dataBitrate.ParameterTextDataNoClock();
  return text;
}


TBitrate TBitrate::DefaultClassic() { return OfBtr(0x001C); }

// Built through InitializeFD, so the data rate counts only if the default nominal record is valid.
TBitrate TBitrate::DefaultFd() {
  TDroxBitrateInfo nominal, data;
  nominal.Initialize(btNominal, platform::kDefaultFdNominal);
  data.Initialize(btData, platform::kDefaultFdData);
  TBitrate b;
  b.InitializeFD(nominal, data);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Text forms

namespace {

// For example, Refusal("--bitrate", "7k", "a classic bit rate") gives "--bitrate: '7k' is not a
// classic bit rate".
std::string Refusal(std::string_view option, std::string_view value, std::string_view what) {
  return std::string(option) + ": '" + std::string(value) + "' is not " + std::string(what);
}


// A bit-rate parameter text: every field known, none twice, every value a decimal number.
bool CheckParameterText(std::string_view option, std::string_view text, std::string* error) {
  // The text is read with the strict rule; the text itself is quoted in the message except when a
  // value was not decimal.
  platform::TTimingTextError refused;
  if (platform::ReadTimingText(text, platform::TTimingTextRule::trStrict, &refused)) return true;
  std::string why = std::string(option) + ": " + refused.Text();
  if (refused.kind != platform::TTimingTextError::teNotDecimal) why += " in '" + std::string(text) + "'";
  *error = why;
  return false;
}

// Rounds half up to whole bit/s, so 499999.6 becomes 500000; table lookups compare these rounded
// values.
uint32_t Rounded(const TDroxBitrateInfo& info) { return static_cast<uint32_t>(info.bitrate + 0.5); }


}  // namespace

// Whole megabits use M, whole kilobits use k, and anything else gets three decimals: 1000000 gives
// "1M" or "1 Mbit/s", 500000 gives "500k", 83333 gives "83.333k", and 0 gives "0k".
std::string TBitrate::RateTextOf(uint32_t bps, bool with_unit) {
  char buffer[48];
  const char* k = with_unit ? " kbit/s" : "k";
  if (bps >= 1000000 && bps % 1000000 == 0)
    std::snprintf(buffer, sizeof buffer, "%u%s", bps / 1000000, with_unit ? " Mbit/s" : "M");
  else if (bps % 1000 == 0)
    std::snprintf(buffer, sizeof buffer, "%u%s", bps / 1000, k);
  else
    std::snprintf(buffer, sizeof buffer, "%u.%03u%s", bps / 1000, bps % 1000, k);
  return buffer;
}

// A k/K suffix multiplies by 1000 and M/m by a million; the rest must be digits with at most one
// dot, and the dot may not come first. For example, "1M" gives 1000000 and "83.333k" gives 83333.
std::optional<uint32_t> TBitrate::ParseRate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double factor = 0;  // 0: a bare number
  std::string number(text);
  const char last = number.back();
  if (last == 'k' || last == 'K') {
    factor = 1000;
    number.pop_back();
  } else if (last == 'M' || last == 'm') {
    factor = 1000000;
    number.pop_back();
  }
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos || number.front() == '.' ||
      number.find('.') != number.rfind('.'))
    return std::nullopt;
  const double value = std::strtod(number.c_str(), nullptr);
  // A bare number with a dot is always taken as kbit/s, so "83.3" gives 83300.
  if (factor == 0) {
    // A bare number: kbit/s up to 1000 (500 is 500 kbit/s), bit/s from 5000 on (500000); between
    // them it would be a guess.
    if (number.find('.') != std::string::npos) factor = 1000;
    else if (value <= 1000) factor = 1000;
    else if (value >= 5000) factor = 1;
    else return std::nullopt;
  }
  // Zero is refused, as is anything above 10,000,000 bit/s; the result is rounded half up.
  if (!(value > 0) || value * factor > 10e6) return std::nullopt;
  return static_cast<uint32_t>(value * factor + 0.5);
}

// Accepts three forms: a parameter text containing '=', checked strictly and then read whole; a
// single classic rate; or a nominal/data pair. error is written only on failure.
std::optional<TBitrate> TBitrate::Parse(std::string_view text, bool fd, std::string_view option, std::string* error) {
  TBitrate b;
  if (text.find('=') != std::string_view::npos) {
    if (!CheckParameterText(option, text, error)) return std::nullopt;
    b.Initialize(text);
    if (!b.IsValid()) {
      *error = std::string(option) + ": the timing '" + std::string(text) +
               "' is not valid (clock, prescaler, segments or sample point)";
      return std::nullopt;
    }
    return b;
  }
  const auto slash = text.find('/');
  // A classic rate must equal a rounded SJA1000 table rate, so "500k" must match a row of exactly
  // 500000.
  if (!fd && slash == std::string_view::npos) {
    const auto bps = ParseRate(text);
    const TDroxBitrateInfo sja = bps ? TableRecord(btSJA1000, *bps) : TDroxBitrateInfo{};
    if (!sja.isValid) {
      *error = Refusal(option, text, "a classic bit rate (e.g. 500k, 250k, 1M, 500000)");
      return std::nullopt;
    }
    b.Initialize(sja);
    return b;
  }
  const auto nom = ParseRate(text.substr(0, slash));
  // Without a slash (only when fd is set) the whole text is the nominal rate and the data rate is
  // 2000000, so "500k" reads as 500k/2M.
  const auto data = slash == std::string_view::npos ? std::optional<uint32_t>(2000000) : ParseRate(text.substr(slash + 1));
  const TDroxBitrateInfo n = nom ? TableRecord(btNominal, *nom) : TDroxBitrateInfo{};
  const TDroxBitrateInfo d = data ? TableRecord(btData, *data) : TDroxBitrateInfo{};
  if (!n.isValid || !d.isValid) {
    *error = Refusal(option, text, "a CAN FD bit rate (e.g. 500k/2M, 1M/4M)");
    return std::nullopt;
  }
  b.InitializeFD(n, d);
  return b;
}

// Gives the short form, for example "500k" or "500k/2M", whose parts ParseRate reads back.
std::string TBitrate::RateText() const {
  if (!IsValid()) return {};
  if (m_isSJA1000) return RateTextOf(Rounded(m_SJA1000Bitrate));
  if (!m_hasDataBitrate) return RateTextOf(Rounded(m_nominalBitrate));
  return RateTextOf(Rounded(m_nominalBitrate)) + "/" + RateTextOf(Rounded(m_dataBitrate));
}

// A classic bit rate is given as its register word in four hex digits, such as "0x001C", a form
// ParseConnected reads back.
std::string TBitrate::ConnectedText() const {
  if (m_isSJA1000 && m_SJA1000Bitrate.isValid) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(m_SJA1000Bitrate.BTR0BTR1()));
    return buffer;
  }
  return ParameterText();
}

std::optional<TBitrate> TBitrate::ParseConnected(std::string_view text, bool fd) {
  TBitrate b;
  b.Clear();
  // The FD form reads both records from one text; m_isSJA1000 stays false from Clear, and data
  // counts only when both records are valid.
  if (fd) {
    TDroxBitrateInfo nominal, data;
    nominal.Initialize(text, btNominal);
    data.Initialize(text, btData);
    b.m_nominalBitrate = nominal;
    b.m_dataBitrate = data;
    b.m_hasDataBitrate = nominal.isValid && data.isValid;
    return b;
  }
  // Decimal, or hexadecimal as "$1C" or "0x1C".
  if (const auto v = platform::ReadUnsigned(text, platform::hfDollar | platform::hfPrefix0x, 0xFFFFFFFFu)) {
    // Values above 16 bits are refused instead of being cut down.
    if (*v > 0xFFFF) return std::nullopt;
    return OfBtr(static_cast<uint16_t>(*v));
  }
  // Any other text with '=' is stored as the classic record even when invalid, in which case
  // IsValid reports false.
  if (text.find('=') != std::string_view::npos) {
    TDroxBitrateInfo info;
    info.Initialize(text, btSJA1000);
    b.m_SJA1000Bitrate = info;
    b.m_isSJA1000 = true;
    return b;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The tables

TDroxBitrateInfo TBitrate::TableRecord(TDroxBitrateType type, uint32_t bps) {
  // Of the rows whose rounded rate equals bps, the first valid one is kept unless a later one runs
  // at kModuleFdClock_Hz. When no row matches, an invalid info comes back.
  TDroxBitrateInfo best;
  for (const auto& row : DefaultBitrates(type)) {
    TDroxBitrateInfo info;
    info.Initialize(row, type);
    if (!info.isValid || Rounded(info) != bps) continue;
    if (!best.isValid || (info.timing.clock_hz == kModuleFdClock_Hz && best.timing.clock_hz != kModuleFdClock_Hz)) best = info;
  }
  return best;
}

std::optional<TBitrate> TBitrate::OfClassicIndex(int classic_index) {
  const auto* row = THardwareBitrates::Tables().FindClassic(classic_index);
  if (!row) return std::nullopt;
  return OfBtr(row->FwBTROBTR1);
}

// A nominal-only rate is looked up by its unrounded bit rate; FD or invalid nominal records give
// -1.
int TBitrate::ClassicIndex() const {
  if (m_isSJA1000) return m_SJA1000Bitrate.isValid ? THardwareBitrates::Tables().IndexOf(m_SJA1000Bitrate.BTR0BTR1()) : -1;
  if (m_hasDataBitrate || !m_nominalBitrate.isValid) return -1;
  return ClassicIndexOfRate(m_nominalBitrate.bitrate);
}

int TBitrate::ClassicIndexOfRate(double bps) {
  return THardwareBitrates::Tables().IndexOfBitrate(bps);
}

// The first set with this index and a nominal record decides the result; a set without a used data
// record gives an invalid data info and so nullopt.
std::optional<TBitrate> TBitrate::OfFdSet(int set_index) {
  for (const auto& set : THardwareBitrates::Tables().BitrateSets) {
    if (set->FnIndex != set_index || !set->FNominal) continue;
    const TDroxBitrateInfo n = TableRecord(btNominal, static_cast<uint32_t>(set->FNominal->Bitrate() + 0.5));
    const TDroxBitrateInfo d = set->FData && set->UseData()
                                   ? TableRecord(btData, static_cast<uint32_t>(set->FData->Bitrate() + 0.5))
                                   : TDroxBitrateInfo{};
    if (!n.isValid || !d.isValid) return std::nullopt;
    TBitrate b;
    b.InitializeFD(n, d);
    return b;
  }
  return std::nullopt;
}

int TBitrate::FdSetIndex() const {
  if (m_isSJA1000 || !m_nominalBitrate.isValid) return -1;
  return FdSetIndexOfRates(Rounded(m_nominalBitrate),
                           m_hasDataBitrate ? std::optional<uint32_t>(Rounded(m_dataBitrate)) : std::nullopt);
}

// The nominal rates must match after rounding; with data given, the set must use a data record of
// that rounded rate, and without data, sets that use data are skipped. Returns -1 when no set
// matches.
int TBitrate::FdSetIndexOfRates(uint32_t nom, std::optional<uint32_t> data) {
  for (const auto& set : THardwareBitrates::Tables().BitrateSets) {
    if (!set->FNominal || static_cast<uint32_t>(set->FNominal->Bitrate() + 0.5) != nom) continue;
    if (data && (!set->FData || !set->UseData() || static_cast<uint32_t>(set->FData->Bitrate() + 0.5) != *data))
      continue;
    if (!data && set->UseData()) continue;
    return set->FnIndex;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Register words and timings

TBitrate TBitrate::OfBtr(uint16_t word) {
  TBitrate b;
  b.InitializeBTR0BTR1(word);
  return b;
}

std::optional<uint16_t> TBitrate::Btr() const {
  if (!m_isSJA1000 || !m_SJA1000Bitrate.isValid) return std::nullopt;
  return m_SJA1000Bitrate.BTR0BTR1();
}

drox::TTiming TBitrate::TimingOf(const TDroxBitrateInfo& info) {
  return info.timing;
}

drox::TTiming TBitrate::NominalTiming() const { return TimingOf(m_isSJA1000 ? m_SJA1000Bitrate : m_nominalBitrate); }

drox::TTiming TBitrate::NominalTimingAt(uint32_t clock_hz) const {
  return NominalTiming().At(clock_hz);
}

// Classic and nominal-only bit rates give an empty timing.
drox::TTiming TBitrate::DataTiming() const {
  return !m_isSJA1000 && m_hasDataBitrate ? TimingOf(m_dataBitrate) : drox::TTiming{};
}

TBitrate TBitrate::OfTimings(const drox::TTiming& nominal, const drox::TTiming& data, bool fd) {
  TBitrate b;
  b.m_nominalBitrate.Initialize(btNominal, nominal);
  b.m_isSJA1000 = false;
  // A data timing with brp 0, or fd false, means no data phase; the SJA1000 record keeps its
  // defaults.
  b.m_hasDataBitrate = fd && data.brp != 0;
  if (b.m_hasDataBitrate) b.m_dataBitrate.Initialize(btData, data);
  return b;
}

// State changes only when the net's rates differ, so a matching record keeps its exact timing; a
// classic net with a register word is rebuilt from that word unless the same classic word is
// already in force.
void TBitrate::TakeNetRates(bool fd, uint16_t btr, uint32_t nominal, uint32_t data) {
  if (!fd && btr != 0) {
    TDroxBitrateInfo info;
    info.Initialize(btr);
    if (!(m_isSJA1000 && m_SJA1000Bitrate.IsEqual(info, false))) InitializeBTR0BTR1(btr);
    return;
  }
  const auto same = [](const TDroxBitrateInfo& i, uint32_t bps) { return i.isValid && Rounded(i) == bps; };
  if (!fd) {
    // A classic net without a word keeps a matching nominal-only rate; otherwise an SJA1000 row is
    // used first, then a nominal row, and with neither nothing changes.
    if (!m_isSJA1000 && same(m_nominalBitrate, nominal)) {
      m_hasDataBitrate = false;
      return;
    }
    TDroxBitrateInfo sja = TableRecord(btSJA1000, nominal);
    if (sja.isValid)
      Initialize(sja);
    else if (TDroxBitrateInfo n = TableRecord(btNominal, nominal); n.isValid)
      InitializeDriverNominal(n);
    return;
  }
  // An FD net keeps matching records; otherwise both table rows must be found, or nothing changes.
  if (!m_isSJA1000 && m_hasDataBitrate && same(m_nominalBitrate, nominal) && same(m_dataBitrate, data)) return;
  const TDroxBitrateInfo n = TableRecord(btNominal, nominal);
  const TDroxBitrateInfo d = TableRecord(btData, data);
  if (n.isValid && d.isValid) InitializeFD(n, d);
}

uint32_t TBitrate::NominalRate() const { return Rounded(m_isSJA1000 ? m_SJA1000Bitrate : m_nominalBitrate); }

uint32_t TBitrate::DataRate() const {
  // Classic and nominal-only bit rates report the nominal rate for the data phase as well.
  return !m_isSJA1000 && m_hasDataBitrate ? Rounded(m_dataBitrate) : NominalRate();
}

}  // namespace kelo::bitrates
