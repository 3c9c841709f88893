/*
 * Holds the built-in timing tables and turns raw bit timings into derived values and display
 * texts. TDroxBitrateInfo is the calculating record: every Initialize overload resets it, fills
 * type, timing and sample count, and ends in Calc, which derives the bit rate, sample point and
 * validity. TDroxBitrate stores only type, timing, triple-sampling flag and caption, and builds a
 * fresh TDroxBitrateInfo whenever a derived value or text is asked for. TDroxBitratePreset pairs a
 * nominal and a data TDroxBitrate and keeps their parameter texts, so that edits can be reverted.
 */
#include "DroxBitrate.h"
#include "TextHelpers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "NumberReaders.h"
#include "NumberText.h"
#include "Registry.h"

namespace kelo::bitrates {
namespace {

// Version tags for the table rows, major in the high byte: V12 is 1 << 8 | 2 = 258.
constexpr uint16_t V10 = MakeVersion(1, 0), V11 = MakeVersion(1, 1), V12 = MakeVersion(1, 2), V20 = MakeVersion(2, 0),
                   V21 = MakeVersion(2, 1);

// Round half to even: the bit-rate tables are computed with that rounding.
double RoundBankers(double v) { return std::nearbyint(v); }

// Formats into a 256-byte stack buffer; snprintf cuts longer output to fit.
std::string Printf(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

// Splits the two bytes again: 258 gives "1.2".
std::string VersionText(uint16_t version) { return Printf("%u.%u", unsigned(version >> 8), unsigned(version & 0xFF)); }


// The unknown type maps to nothing, which makes TimingConstOf return null and IsAllowedClock and
// ValidateParameters return false.
std::optional<platform::TTimingKind> TimingKindOf(TDroxBitrateType type) {
  switch (type) {
    case btSJA1000: return platform::TTimingKind::tkSja1000;
    case btNominal: return platform::TTimingKind::tkNominal;
    case btData: return platform::TTimingKind::tkData;
    default: return std::nullopt;
  }
}

const platform::TBitTimingLimits* TimingConstOf(TDroxBitrateType type) {
  const auto kind = TimingKindOf(type);
  return kind ? &platform::LimitsOf(*kind) : nullptr;
}

bool IsAllowedClock(TDroxBitrateType type, uint32_t clock) {
  const auto kind = TimingKindOf(type);
  return kind && platform::IsAllowedClock(*kind, clock);
}

// Every SJA1000 row uses the 8 MHz clock, the one that text parsing and the text helpers below
// treat as SJA1000 timing.
const std::vector<TDefaultBitrateRow>& DefaultSJA1000Bitrates() {
  static const std::vector<TDefaultBitrateRow> rows = {
      {{8000000, 1, 5, 2, 1}, V10, nullptr},   {{8000000, 1, 7, 2, 1}, V10, nullptr},   {{8000000, 1, 13, 2, 1}, V10, nullptr},
      {{8000000, 2, 13, 2, 1}, V10, nullptr},  {{8000000, 2, 15, 4, 4}, V11, nullptr},  {{8000000, 4, 13, 2, 1}, V10, nullptr},
      {{8000000, 4, 16, 3, 2}, V10, nullptr},  {{8000000, 4, 15, 5, 4}, V10, nullptr},  {{8000000, 6, 12, 3, 3}, V10, nullptr},
      {{8000000, 8, 16, 3, 2}, V10, nullptr},  {{8000000, 21, 5, 2, 1}, V10, nullptr},  {{8000000, 10, 15, 4, 4}, V11, nullptr},
      {{8000000, 12, 16, 3, 3}, V10, nullptr}, {{8000000, 20, 16, 3, 2}, V10, nullptr}, {{8000000, 40, 16, 3, 2}, V10, nullptr},
      {{8000000, 64, 16, 8, 2}, V10, nullptr},
  };
  return rows;
}

// Rows without a name show their computed bit-rate text; named rows keep a fixed caption. The same
// timing {M80, 1, 127, 32, 32} appears twice, with different versions and names, as two separate
// rows.
const std::vector<TDefaultBitrateRow>& DefaultNominalBitrates() {
  constexpr uint32_t M20 = 20000000, M24 = 24000000, M30 = 30000000, M40 = 40000000, M60 = 60000000, M80 = 80000000;
  static const std::vector<TDefaultBitrateRow> rows = {
      {{M20, 5, 2, 1, 1}, V10, nullptr},     {{M20, 5, 5, 2, 2}, V10, nullptr},     {{M20, 5, 12, 3, 3}, V10, nullptr},
      {{M24, 3, 5, 2, 2}, V10, nullptr},     {{M24, 3, 7, 2, 2}, V10, nullptr},     {{M24, 3, 13, 2, 2}, V10, nullptr},
      {{M24, 6, 13, 2, 2}, V10, nullptr},    {{M24, 12, 13, 2, 2}, V10, nullptr},   {{M24, 12, 16, 3, 3}, V10, nullptr},
      {{M24, 12, 15, 5, 5}, V10, nullptr},   {{M24, 18, 12, 3, 3}, V10, nullptr},   {{M24, 24, 16, 3, 3}, V10, nullptr},
      {{M24, 63, 5, 2, 2}, V10, nullptr},    {{M24, 36, 16, 3, 3}, V10, nullptr},   {{M24, 60, 16, 3, 3}, V10, nullptr},
      {{M24, 120, 16, 3, 3}, V10, nullptr},  {{M24, 192, 16, 8, 8}, V10, nullptr},  {{M30, 6, 3, 1, 1}, V10, nullptr},
      {{M30, 12, 3, 1, 1}, V10, nullptr},    {{M30, 12, 7, 2, 2}, V10, nullptr},    {{M40, 5, 5, 2, 2}, V10, nullptr},
      {{M40, 5, 11, 4, 4}, V10, nullptr},    {{M40, 10, 11, 4, 4}, V10, nullptr},   {{M60, 5, 8, 3, 3}, V10, nullptr},
      {{M60, 12, 7, 2, 2}, V10, nullptr},    {{M60, 24, 7, 2, 2}, V10, nullptr},    {{M80, 10, 5, 2, 2}, V10, nullptr},
      {{M80, 10, 12, 3, 3}, V10, nullptr},   {{M80, 20, 12, 3, 3}, V10, nullptr},   {{M80, 10, 7, 2, 1}, V12, nullptr},
      {{M80, 20, 15, 4, 4}, V12, nullptr},   {{M80, 40, 13, 2, 1}, V12, nullptr},   {{M80, 40, 16, 3, 2}, V12, nullptr},
      {{M80, 40, 15, 5, 4}, V12, nullptr},   {{M80, 60, 12, 3, 3}, V12, nullptr},   {{M80, 80, 16, 3, 2}, V12, nullptr},
      {{M80, 210, 5, 2, 1}, V12, nullptr},   {{M80, 100, 15, 4, 4}, V12, nullptr},  {{M80, 120, 16, 3, 3}, V12, nullptr},
      {{M80, 200, 16, 3, 2}, V12, nullptr},  {{M80, 400, 16, 3, 2}, V12, nullptr},  {{M80, 640, 16, 8, 2}, V12, nullptr},
      {{M80, 2, 63, 16, 16}, V11, "500 kbit/s, SAE J2284-4"},
      {{M80, 1, 127, 32, 32}, V11, "500 kbit/s, SAE J2284-5"},
      {{M80, 1, 63, 16, 16}, V20, "1 Mbit/s, CiA 1301 Nom-0"},
      {{M80, 1, 79, 20, 20}, V20, "800 kbit/s, CiA 1301 Nom-1"},
      {{M80, 1, 127, 32, 32}, V20, "500 kbit/s, CiA 1301 Nom-2"},
      {{M80, 1, 255, 64, 64}, V20, "250 kbit/s, CiA 1301 Nom-3"},
  };
  return rows;
}

// Data-phase rows; the named ones carry the bit rate in their caption, for example {M80, 1, 11, 4,
// 4} is named "5 Mbit/s".
const std::vector<TDefaultBitrateRow>& DefaultDataBitrates() {
  constexpr uint32_t M20 = 20000000, M24 = 24000000, M30 = 30000000, M40 = 40000000, M60 = 60000000, M80 = 80000000;
  static const std::vector<TDefaultBitrateRow> rows = {
      {{M20, 2, 3, 1, 1}, V10, nullptr},   {{M20, 1, 2, 2, 1}, V10, nullptr},  {{M24, 2, 4, 1, 1}, V10, nullptr},
      {{M24, 1, 1, 2, 1}, V10, nullptr},   {{M30, 3, 3, 1, 1}, V10, nullptr},  {{M30, 1, 2, 2, 1}, V10, nullptr},
      {{M40, 4, 3, 1, 1}, V10, nullptr},   {{M40, 1, 7, 2, 1}, V10, nullptr},  {{M40, 1, 2, 2, 1}, V10, nullptr},
      {{M40, 1, 1, 2, 1}, V10, nullptr},   {{M60, 3, 7, 2, 1}, V10, nullptr},  {{M60, 3, 3, 1, 1}, V10, nullptr},
      {{M60, 2, 3, 1, 1}, V10, nullptr},   {{M60, 1, 3, 2, 1}, V10, nullptr},  {{M60, 1, 2, 2, 1}, V10, nullptr},
      {{M80, 4, 7, 2, 1}, V10, nullptr},   {{M80, 2, 7, 2, 1}, V10, nullptr},  {{M80, 1, 7, 2, 1}, V10, nullptr},
      {{M80, 1, 5, 2, 1}, V10, nullptr},
      {{M80, 2, 15, 4, 4}, V11, "2 Mbit/s, SAE J2284-4"},
      {{M80, 1, 11, 4, 4}, V11, "5 Mbit/s, SAE J2284-5"},
      {{M80, 1, 29, 10, 10}, V20, "2 Mbit/s, CiA 1301 Data-1"},
      {{M80, 1, 13, 6, 6}, V21, "4 Mbit/s, CiA 1301 Data-2"},
      {{M80, 1, 9, 6, 6}, V20, "5 Mbit/s, CiA 1301 Data-3"},
      {{M80, 1, 5, 4, 4}, V20, "8 Mbit/s, CiA 1301 Data-4"},
      {{M80, 1, 4, 3, 3}, V20, "10 Mbit/s, CiA 1301 Data-5"},
  };
  return rows;
}

// An unknown type gets a static empty list, so callers can loop over the result without a null
// check.
const std::vector<TDefaultBitrateRow>& DefaultBitrates(TDroxBitrateType type) {
  static const std::vector<TDefaultBitrateRow> none;
  switch (type) {
    case btSJA1000: return DefaultSJA1000Bitrates();
    case btNominal: return DefaultNominalBitrates();
    case btData: return DefaultDataBitrates();
    default: return none;
  }
}

// Each preset pairs a nominal and a data row; the last field is the preset's own version, separate
// from the V10 in its inner rows.
const std::vector<TDefaultPresetRow>& DefaultPresets() {
  constexpr uint32_t M80 = 80000000;
  static const std::vector<TDefaultPresetRow> rows = {
      {"SAE J2284-4 (500k/2M)", {{M80, 2, 63, 16, 16}, V10, nullptr}, {{M80, 2, 15, 4, 4}, V10, nullptr}, V10},
      {"SAE J2284-5 (500k/5M)", {{M80, 1, 127, 32, 32}, V10, nullptr}, {{M80, 1, 11, 4, 4}, V10, nullptr}, V10},
      {"CiA 1301 Pair-03 (1M/5M)", {{M80, 1, 63, 16, 16}, V10, nullptr}, {{M80, 1, 9, 6, 6}, V10, nullptr}, V11},
      {"CiA 1301 Pair-21 (500k/2M)", {{M80, 1, 127, 32, 32}, V10, nullptr}, {{M80, 1, 29, 10, 10}, V10, nullptr}, V11},
      {"CiA 1301 Pair-31 (250k/2M)", {{M80, 1, 255, 64, 64}, V10, nullptr}, {{M80, 1, 29, 10, 10}, V10, nullptr}, V11},
  };
  return rows;
}

// ---------------------------------------------------------------------------------------------
// TDroxBitrateInfo

void TDroxBitrateInfo::Reset() { *this = TDroxBitrateInfo{}; }

// Reads an SJA1000 register word; a set triple-sampling bit gives a sample count of 3, otherwise
// 1.
void TDroxBitrateInfo::Initialize(uint16_t word) {
  Reset();
  type = btSJA1000;
  timing = platform::TimingOfBtr(word);
  sampleCount = platform::BtrTripleSampling(word) ? 3 : 1;
  Calc();
}

// btr0 is the high byte: btr0 0x12 and btr1 0x34 give the word 0x1234.
void TDroxBitrateInfo::Initialize(uint8_t btr0, uint8_t btr1) { Initialize(static_cast<uint16_t>(btr0 << 8 | btr1)); }

// The FD types must have a sample count of 0, because ValidateParameters rejects any other count
// for them; SJA1000 callers set their own count after this call.
void TDroxBitrateInfo::Initialize(TDroxBitrateType t, const platform::TBitTiming& bit) {
  Reset();
  type = t;
  timing = bit;
  sampleCount = 0;
  Calc();
}

// SJA1000 table rows always mean single sampling, so the count that the shared path left at 0 is
// set to 1 and the values are derived again.
void TDroxBitrateInfo::Initialize(const TDefaultBitrateRow& row, TDroxBitrateType t) {
  Initialize(t, row.timing);
  if (t == btSJA1000) {
    sampleCount = 1;
    Calc();
  }
}

// The item's triple-sampling flag counts only for the SJA1000 type; the FD types keep a sample
// count of 0.
void TDroxBitrateInfo::Initialize(const TDroxBitrate& item) {
  Initialize(item.m_type, item.m_timing);
  if (item.m_type == btSJA1000) {
    sampleCount = item.m_sam ? 3 : 1;
    Calc();
  }
}

// The requested type can be overridden: a text whose clock is 8 MHz always becomes SJA1000. Each
// plain field is replaced by the matching field of the type's own section when that field is set;
// SJA1000 and unknown types use no section.
void TDroxBitrateInfo::Initialize(std::string_view text, TDroxBitrateType t) {
  Reset();
  const auto r = platform::ReadTimingText(text, platform::TTimingTextRule::trLenient);
  // An 8 MHz clock is the SJA1000's: its fields are the plain ones.
  if (r->clock_hz == kSJA1000Clock_Hz) t = btSJA1000;
  type = t;
  // The plain fields, and those of the type; the other type's are passed over.
  platform::TTimingFields f = r->plain;
  const platform::TTimingFields& own = t == btNominal ? r->nominal : t == btData ? r->data : platform::TTimingFields{};
  for (auto [field, mine] : {std::pair{&f.brp, &own.brp}, {&f.tseg1, &own.tseg1}, {&f.tseg2, &own.tseg2}, {&f.sjw, &own.sjw}})
    if (*mine) *field = *mine;
  timing = r->Of(f);
  sampleCount = t == btSJA1000 ? (f.sam.value_or(0) > 0 ? 3 : 1) : 0;
  Calc();
}

// Example: clock 80 MHz, brp 2 and Nq 80 give tq = 25 ns and bit rate 80e6 / 160 = 500000; with
// tseg1 63 the sample point is 64 / 80 = 80 %. A zero clock returns before any division, and a
// zero brp skips the bit-rate division.
void TDroxBitrateInfo::Calc() {
  isValid = false;
  if (timing.clock_hz == 0) return;
  tq = static_cast<double>(timing.brp) / timing.clock_hz;
  Nq = timing.Quanta();
  tBit = Nq * tq;
  if (timing.brp != 0)
    bitrate = RoundBankers(static_cast<double>(timing.clock_hz) / (static_cast<double>(timing.brp) * Nq));
  samplePoint = static_cast<double>(timing.tseg1 + 1) / Nq * 100.0;
  syncJumpWidthPercent = static_cast<double>(timing.sjw) / Nq * 100.0;
  // Clock cycles from the start of the bit to the sample point, for data timing only: brp 1, Nq 16
  // and a sample point of 75 % give 12.
  sspOffset = type == btData ? static_cast<uint32_t>(RoundBankers(Nq * static_cast<double>(timing.brp) * samplePoint / 100.0)) : 0;
  isValid = ValidateParameters() && bitrate > 0;
}

// Valid means within the type's limits, sjw no larger than tseg2, a sample count of 0 for the FD
// types, and a sample point of at least 50 %: tseg1 3 with Nq 10 gives 40 % and fails.
bool TDroxBitrateInfo::ValidateParameters() const {
  const auto kind = TimingKindOf(type);
  if (!kind || !platform::WithinLimits(timing, *kind)) return false;
  if (timing.tseg2 < timing.sjw) return false;
  if (type != btSJA1000 && sampleCount != 0) return false;
  return (timing.tseg1 + 1) * 100.0 / timing.Quanta() >= kSamplePointFloor_pct;
}

// Below 1,000,000 bit/s the text is in kbit/s, from there on in Mbit/s, so exactly 1,000,000 gives
// the Mbit/s form.
std::string BitrateTextOf(double bps, char sep) {
  if (bps < 1000000) return platform::FormatG15(bps / 1000.0, sep) + " kbit/s";
  return platform::FormatG15(bps / 1000000.0, sep) + " Mbit/s";
}

// Integer division drops the fraction: 24,500,000 Hz is shown as "24 MHz".
std::string ClockTextOf(uint32_t clock) { return Printf("%u MHz", clock / 1000000u); }

// At the SJA1000 clock the sample point is a whole number, rounded half to even (87.5 gives "88",
// 86.5 gives "86"), so no separator is needed. Other clocks get one decimal, with the '.' replaced
// by the locale's separator.
std::string SamplePointTextOf(double sp, uint32_t clock) {
  if (clock == kSJA1000Clock_Hz) return Printf("%.0f", RoundBankers(sp));
  // One decimal, halves rounded away from zero (81.25 -> 81.3).
  std::string s = Printf("%.1f", std::round(sp * 10.0) / 10.0);
  const char sep = platform::LocaleDecimalSeparator();
  std::replace(s.begin(), s.end(), '.', sep);
  return s;
}

std::string TDroxBitrateInfo::BitrateText() const { return BitrateTextOf(bitrate, platform::LocaleDecimalSeparator()); }
std::string TDroxBitrateInfo::BitrateText(char sep) const { return BitrateTextOf(bitrate, sep); }

// The 8 MHz SJA1000 texts leave out the clock, since that clock is fixed.
std::string TDroxBitrateInfo::BitrateTextLong() const {
  if (timing.clock_hz == kSJA1000Clock_Hz) return BitrateText() + ", " + SamplePointTextWithUnit();
  return BitrateText() + " @ " + ClockText() + ", " + SamplePointTextWithUnit();
}

std::string TDroxBitrateInfo::BitrateTextKBit() const {
  return platform::FormatG15(bitrate / 1000.0, platform::LocaleDecimalSeparator());
}

std::string TDroxBitrateInfo::ClockText() const { return ClockTextOf(timing.clock_hz); }

// Times below 1000 ns are shown in ns; from 1000 ns up the value is divided by 1000 and shown with
// the larger unit.
std::string TDroxBitrateInfo::TqText() const {
  const double ns = tq * 1e9;
  const char sep = platform::LocaleDecimalSeparator();
  if (ns < 1000) return platform::FormatGeneral(ns, 5, sep, -5) + " ns";
  return platform::FormatGeneral(ns / 1000.0, 5, sep, -5) + " \xC2\xB5s";
}

std::string TDroxBitrateInfo::SamplePointText() const { return SamplePointTextOf(samplePoint, timing.clock_hz); }
std::string TDroxBitrateInfo::SamplePointTextWithUnit() const { return SamplePointText() + " %"; }

// Any sample count above 1 sets the register's triple-sampling flag.
uint16_t TDroxBitrateInfo::BTR0BTR1() const { return platform::BtrOf(timing, sampleCount > 1); }

// Only SJA1000 records with a sample count carry the sampling flag in the text; the FD types use
// the plain form with no flag.
std::string TDroxBitrateInfo::ParameterText() const {
  using platform::TTimingTextForm;
  if (type == btSJA1000 && sampleCount != 0) return platform::TimingText(timing, TTimingTextForm::ttPlain, sampleCount > 1);
  return platform::TimingText(timing, TTimingTextForm::ttPlain);
}

// SJA1000 timing has no nominal form, so it falls back to the plain text.
std::string TDroxBitrateInfo::ParameterTextNominal() const {
  if (type == btSJA1000) return ParameterText();
  return platform::TimingText(timing, platform::TTimingTextForm::ttNominal);
}

std::string TDroxBitrateInfo::ParameterTextData() const {
  return platform::TimingText(timing, platform::TTimingTextForm::ttData);
}

std::string TDroxBitrateInfo::ParameterTextDataNoClock() const {
  return platform::TimingText(timing, platform::TTimingTextForm::ttDataNoClock);
}

// Compares with platform SameBit and, unless ignore_sjw is set, also requires the same sync jump
// width.
bool TDroxBitrateInfo::IsEqual(const TDroxBitrateInfo& o, bool ignore_sjw) const {
  return timing.SameBit(o.timing) && (ignore_sjw || timing.sjw == o.timing.sjw);
}

double TDroxBitrateInfo::GetDifference(double bps) const { return std::fabs(bps - bitrate); }

// Keeps brp and segments and derives everything again, so doubling the clock doubles the bit rate.
void TDroxBitrateInfo::SetClock(uint32_t c) {
  timing.clock_hz = c;
  Calc();
}

// ---------------------------------------------------------------------------------------------
// TDroxBitrate

TDroxBitrateInfo TDroxBitrate::Info() const {
  // Builds a new record on every call, so each derived getter such as Bitrate() does the whole
  // calculation again.
  TDroxBitrateInfo info;
  info.Initialize(*this);
  return info;
}

// Decodes the word through a temporary record, turns this item into SJA1000 type whatever its type
// was, and fires the change event.
void TDroxBitrate::SetBTR0BTR1(uint16_t word) {
  TDroxBitrateInfo info;
  info.Initialize(word);
  m_type = btSJA1000;
  m_timing = info.timing;
  m_sam = info.sampleCount > 1;
  Changed();
}

// The unknown and SJA1000 types both take the plain form.
std::string TDroxBitrate::ParameterText() const {
  const auto info = Info();
  switch (m_type) {
    case btNominal: return info.ParameterTextNominal();
    case btData: return info.ParameterTextData();
    default: return info.ParameterText();
  }
}

// Checks the type's limits only; Info().isValid also demands sjw no larger than tseg2, the
// sample-point floor and a positive bit rate.
bool TDroxBitrate::IsValid() const {
  const auto kind = TimingKindOf(m_type);
  return kind && platform::WithinLimits(m_timing, *kind);
}

std::string TDroxBitrate::DisplayName() const { return m_strCaption.empty() ? BitrateText() : m_strCaption; }

// Commas become dots before the comparison, so "83,333 kbit/s" matches a computed "83.333 kbit/s".
// A name equal to the computed text is not stored, which lets the shown text follow later timing
// changes.
void TDroxBitrate::SetDisplayName(const std::string& name) {
  std::string dotted = name;
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  if (dotted == Info().BitrateText('.'))
    m_strCaption.clear();
  else
    m_strCaption = name;
  Changed();
}

// A custom caption that differs from the bit-rate text, ignoring ASCII case, is returned
// unchanged; otherwise the clock (left out at 8 MHz) and the sample point are added.
std::string TDroxBitrate::DisplayNameLong() const {
  if (!m_strCaption.empty() && platform::AsciiLower(m_strCaption) != platform::AsciiLower(BitrateText())) return m_strCaption;
  if (m_timing.clock_hz == kSJA1000Clock_Hz) return DisplayName() + ", " + SamplePointTextWithUnit();
  return DisplayName() + " @ " + ClockText() + ", " + SamplePointTextWithUnit();
}

// Orders temporary user entries first, then user entries, then defaults. Within a kind the bit
// rate rises, except for data entries, where it falls (5 Mbit/s comes before 2 Mbit/s); equal bit
// rates are ordered by clock in the same direction.
int TDroxBitrate::Compare(const TDroxBitrate& o) const {
  auto kindRank = [](TDroxBitrateKind k) { return k == bkUserTemp ? 0 : k == bkUser ? 1 : 2; };
  if (kindRank(m_kind) != kindRank(o.m_kind)) return kindRank(m_kind) < kindRank(o.m_kind) ? -1 : 1;
  const int dir = m_type == btData ? -1 : 1;
  const double a = Bitrate(), b = o.Bitrate();
  if (a != b) return (a < b ? -1 : 1) * dir;
  if (m_timing.clock_hz != o.m_timing.clock_hz) return (m_timing.clock_hz < o.m_timing.clock_hz ? -1 : 1) * dir;
  return 0;
}

// The triple-sampling flag and the caption are not compared; the optional name filter is a
// case-sensitive substring match on the display name.
bool TDroxBitrate::HasSameParameters(const TDroxBitrate& o, const std::string& name_substring) const {
  if (m_kind != o.m_kind || m_timing != o.m_timing) return false;
  return name_substring.empty() || DisplayName().find(name_substring) != std::string::npos;
}

// Type and timing are set before the caption, because the computed BitrateText fallback reads
// them.
void TDroxBitrate::Initialize(const TDefaultBitrateRow& row, TDroxBitrateType type) {
  m_kind = bkDefault;
  m_type = type;
  m_timing = row.timing;
  m_sam = false;
  m_strCaption = row.name ? row.name : BitrateText();
  Changed();
}

// Caption and kind stay as they were; only the timing side is taken over.
void TDroxBitrate::Initialize(const TDroxBitrateInfo& info) {
  m_type = info.type;
  m_timing = info.timing;
  m_sam = info.type == btSJA1000 && info.sampleCount > 1;
  Changed();
}

// The change handler is not copied; this item's own handler fires.
void TDroxBitrate::Initialize(const TDroxBitrate& other) {
  m_strCaption = other.m_strCaption;
  m_kind = other.m_kind;
  m_type = other.m_type;
  m_timing = other.m_timing;
  m_sam = other.m_sam;
  Changed();
}

void TDroxBitrate::Initialize(std::string_view parameters, TDroxBitrateType type) {
  TDroxBitrateInfo info;
  info.Initialize(parameters, type);
  Initialize(info);
}

// ---------------------------------------------------------------------------------------------
// TDroxBitratePreset

TDroxBitratePreset::TDroxBitratePreset() {
  // A new preset starts with the platform's default FD nominal and data timings.
  TDroxBitrateInfo nominal, data;
  nominal.Initialize(btNominal, platform::kDefaultFdNominal);
  data.Initialize(btData, platform::kDefaultFdData);
  m_nomBitrate.Initialize(nominal);
  m_dataBitrate.Initialize(data);
}

// Copies through operator=, so the new preset's modified event stays empty.
TDroxBitratePreset::TDroxBitratePreset(const TDroxBitratePreset& o) { *this = o; }

// The two bit-rate items are copied through Initialize, so each keeps its own change handler and
// fires it.
TDroxBitratePreset& TDroxBitratePreset::operator=(const TDroxBitratePreset& o) {
  if (this == &o) return *this;
  m_caption = o.m_caption;
  m_prefix = o.m_prefix;
  m_kind = o.m_kind;
  m_nomBitrate.Initialize(o.m_nomBitrate);
  m_dataBitrate.Initialize(o.m_dataBitrate);
  m_strOriginalNomBitrate = o.m_strOriginalNomBitrate;
  m_strOriginalDataBitrate = o.m_strOriginalDataBitrate;
  m_fIsModified = o.m_fIsModified;
  m_fIsNew = o.m_fIsNew;
  return *this;  // the event belongs to the owner of each object and is not copied
}

// The prefix stops at the first space or '(': "CiA 1301 Pair-03 (1M/5M)" gives "CiA".
void TDroxBitratePreset::SetDisplayName(const std::string& name) {
  m_caption = name;
  const size_t sep = name.find_first_of(" (");
  m_prefix = name.substr(0, sep);
  SetModified(true);
}

// "CiA 1301 Pair-03 (1M/5M)" gives "CiA 1301 Pair-03"; a caption with no '(' or only blanks before
// it is returned whole.
std::string TDroxBitratePreset::BaseName() const {
  const size_t paren = m_caption.find('(');
  if (paren == std::string::npos) return m_caption;
  const std::string base(platform::TrimBlanks(std::string_view(m_caption).substr(0, paren)));
  return base.empty() ? m_caption : base;
}

// The nominal text, then the data text after its first comma; a data text without a comma adds
// nothing after the joining comma.
std::string TDroxBitratePreset::ParameterText() const {
  const std::string data = m_dataBitrate.ParameterText();
  const size_t comma = data.find(',');
  return m_nomBitrate.ParameterText() + "," + (comma == std::string::npos ? std::string() : data.substr(comma + 1));
}

// The event fires only when the flag actually changes.
void TDroxBitratePreset::SetModified(bool value) {
  if (m_fIsModified == value) return;
  m_fIsModified = value;
  if (m_OnSetModified) m_OnSetModified(*this);
}

// Parses the stored texts back into the two bit rates; an empty stored text leaves its bit rate as
// it is. A new preset stays marked as modified after the revert.
void TDroxBitratePreset::RevertChanges() {
  if (!m_fIsModified) return;
  if (!m_strOriginalNomBitrate.empty()) m_nomBitrate.Initialize(m_strOriginalNomBitrate, btNominal);
  if (!m_strOriginalDataBitrate.empty()) m_dataBitrate.Initialize(m_strOriginalDataBitrate, btData);
  if (!m_fIsNew) SetModified(false);
}

// These texts are what RevertChanges parses back in.
void TDroxBitratePreset::RememberOriginals() {
  m_strOriginalNomBitrate = m_nomBitrate.ParameterText();
  m_strOriginalDataBitrate = m_dataBitrate.ParameterText();
}

// The row captions are cleared so that the items show their computed texts. The flags are set
// directly rather than through SetModified, so no modified event fires.
void TDroxBitratePreset::Initialize(const TDefaultPresetRow& row) {
  m_kind = bkDefault;
  m_nomBitrate.Initialize(row.nominal, btNominal);
  m_dataBitrate.Initialize(row.data, btData);
  m_nomBitrate.m_strCaption.clear();
  m_dataBitrate.m_strCaption.clear();
  m_nomBitrate.m_kind = m_dataBitrate.m_kind = bkDefault;
  m_caption = row.name;
  m_prefix = m_caption.substr(0, m_caption.find_first_of(" ("));
  RememberOriginals();
  m_fIsModified = false;
  m_fIsNew = false;
}

}  // namespace kelo::bitrates
