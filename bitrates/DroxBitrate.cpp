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

std::atomic<int> g_language{0};

constexpr uint16_t V10 = MakeVersion(1, 0), V11 = MakeVersion(1, 1), V12 = MakeVersion(1, 2), V20 = MakeVersion(2, 0),
                   V21 = MakeVersion(2, 1);

// An unsigned integer of a parameter text: decimal, or hexadecimal with "$" or "0x".
std::optional<uint32_t> ParseUnsigned(std::string_view s) {
  const auto v = platform::ReadUnsigned(s, platform::hfDollar | platform::hfPrefix0x, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Round half to even: the bit-rate tables are computed with that rounding.
double RoundBankers(double v) { return std::nearbyint(v); }

std::string Printf(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

std::string VersionText(uint16_t version) { return Printf("%u.%u", unsigned(version >> 8), unsigned(version & 0xFF)); }

void SetBitrateLanguage(int language) { g_language.store(language); }
int BitrateLanguage() { return g_language.load(); }

const TBitTimingConst* TimingConstOf(TDroxBitrateType type) {
  switch (type) {
    case btSJA1000: return &kSJA1000Timing;
    case btNominal: return &kNominalTiming;
    case btData: return &kDataTiming;
    default: return nullptr;
  }
}

TBitrateLimits InterfaceLimits(TDroxBitrateType type) {
  const TBitTimingConst* c = TimingConstOf(type);
  if (!c) return {0, 0, 0, 0};
  return {c->brp_max, c->tseg1_max, c->tseg2_max, c->sjw_max};
}

bool IsAllowedClock(TDroxBitrateType type, uint32_t clock) {
  if (type == btSJA1000) return clock == kSJA1000Clock_Hz;
  if (type == btNominal || type == btData) {
    for (const uint32_t mhz : {20u, 24u, 30u, 40u, 60u, 80u})
      if (clock == mhz * 1000000u) return true;
  }
  return false;
}

const std::vector<TDefaultBitrateRow>& DefaultSJA1000Bitrates() {
  static const std::vector<TDefaultBitrateRow> rows = {
      {8000000, 1, 5, 2, 1, V10, nullptr},   {8000000, 1, 7, 2, 1, V10, nullptr},   {8000000, 1, 13, 2, 1, V10, nullptr},
      {8000000, 2, 13, 2, 1, V10, nullptr},  {8000000, 2, 15, 4, 4, V11, nullptr},  {8000000, 4, 13, 2, 1, V10, nullptr},
      {8000000, 4, 16, 3, 2, V10, nullptr},  {8000000, 4, 15, 5, 4, V10, nullptr},  {8000000, 6, 12, 3, 3, V10, nullptr},
      {8000000, 8, 16, 3, 2, V10, nullptr},  {8000000, 21, 5, 2, 1, V10, nullptr},  {8000000, 10, 15, 4, 4, V11, nullptr},
      {8000000, 12, 16, 3, 3, V10, nullptr}, {8000000, 20, 16, 3, 2, V10, nullptr}, {8000000, 40, 16, 3, 2, V10, nullptr},
      {8000000, 64, 16, 8, 2, V10, nullptr},
  };
  return rows;
}

const std::vector<TDefaultBitrateRow>& DefaultNominalBitrates() {
  constexpr uint32_t M20 = 20000000, M24 = 24000000, M30 = 30000000, M40 = 40000000, M60 = 60000000, M80 = 80000000;
  static const std::vector<TDefaultBitrateRow> rows = {
      {M20, 5, 2, 1, 1, V10, nullptr},     {M20, 5, 5, 2, 2, V10, nullptr},     {M20, 5, 12, 3, 3, V10, nullptr},
      {M24, 3, 5, 2, 2, V10, nullptr},     {M24, 3, 7, 2, 2, V10, nullptr},     {M24, 3, 13, 2, 2, V10, nullptr},
      {M24, 6, 13, 2, 2, V10, nullptr},    {M24, 12, 13, 2, 2, V10, nullptr},   {M24, 12, 16, 3, 3, V10, nullptr},
      {M24, 12, 15, 5, 5, V10, nullptr},   {M24, 18, 12, 3, 3, V10, nullptr},   {M24, 24, 16, 3, 3, V10, nullptr},
      {M24, 63, 5, 2, 2, V10, nullptr},    {M24, 36, 16, 3, 3, V10, nullptr},   {M24, 60, 16, 3, 3, V10, nullptr},
      {M24, 120, 16, 3, 3, V10, nullptr},  {M24, 192, 16, 8, 8, V10, nullptr},  {M30, 6, 3, 1, 1, V10, nullptr},
      {M30, 12, 3, 1, 1, V10, nullptr},    {M30, 12, 7, 2, 2, V10, nullptr},    {M40, 5, 5, 2, 2, V10, nullptr},
      {M40, 5, 11, 4, 4, V10, nullptr},    {M40, 10, 11, 4, 4, V10, nullptr},   {M60, 5, 8, 3, 3, V10, nullptr},
      {M60, 12, 7, 2, 2, V10, nullptr},    {M60, 24, 7, 2, 2, V10, nullptr},    {M80, 10, 5, 2, 2, V10, nullptr},
      {M80, 10, 12, 3, 3, V10, nullptr},   {M80, 20, 12, 3, 3, V10, nullptr},   {M80, 10, 7, 2, 1, V12, nullptr},
      {M80, 20, 15, 4, 4, V12, nullptr},   {M80, 40, 13, 2, 1, V12, nullptr},   {M80, 40, 16, 3, 2, V12, nullptr},
      {M80, 40, 15, 5, 4, V12, nullptr},   {M80, 60, 12, 3, 3, V12, nullptr},   {M80, 80, 16, 3, 2, V12, nullptr},
      {M80, 210, 5, 2, 1, V12, nullptr},   {M80, 100, 15, 4, 4, V12, nullptr},  {M80, 120, 16, 3, 3, V12, nullptr},
      {M80, 200, 16, 3, 2, V12, nullptr},  {M80, 400, 16, 3, 2, V12, nullptr},  {M80, 640, 16, 8, 2, V12, nullptr},
      {M80, 2, 63, 16, 16, V11, "500 kbit/s, SAE J2284-4"},
      {M80, 1, 127, 32, 32, V11, "500 kbit/s, SAE J2284-5"},
      {M80, 1, 63, 16, 16, V20, "1 Mbit/s, CiA 1301 Nom-0"},
      {M80, 1, 79, 20, 20, V20, "800 kbit/s, CiA 1301 Nom-1"},
      {M80, 1, 127, 32, 32, V20, "500 kbit/s, CiA 1301 Nom-2"},
      {M80, 1, 255, 64, 64, V20, "250 kbit/s, CiA 1301 Nom-3"},
  };
  return rows;
}

const std::vector<TDefaultBitrateRow>& DefaultDataBitrates() {
  constexpr uint32_t M20 = 20000000, M24 = 24000000, M30 = 30000000, M40 = 40000000, M60 = 60000000, M80 = 80000000;
  static const std::vector<TDefaultBitrateRow> rows = {
      {M20, 2, 3, 1, 1, V10, nullptr},   {M20, 1, 2, 2, 1, V10, nullptr},  {M24, 2, 4, 1, 1, V10, nullptr},
      {M24, 1, 1, 2, 1, V10, nullptr},   {M30, 3, 3, 1, 1, V10, nullptr},  {M30, 1, 2, 2, 1, V10, nullptr},
      {M40, 4, 3, 1, 1, V10, nullptr},   {M40, 1, 7, 2, 1, V10, nullptr},  {M40, 1, 2, 2, 1, V10, nullptr},
      {M40, 1, 1, 2, 1, V10, nullptr},   {M60, 3, 7, 2, 1, V10, nullptr},  {M60, 3, 3, 1, 1, V10, nullptr},
      {M60, 2, 3, 1, 1, V10, nullptr},   {M60, 1, 3, 2, 1, V10, nullptr},  {M60, 1, 2, 2, 1, V10, nullptr},
      {M80, 4, 7, 2, 1, V10, nullptr},   {M80, 2, 7, 2, 1, V10, nullptr},  {M80, 1, 7, 2, 1, V10, nullptr},
      {M80, 1, 5, 2, 1, V10, nullptr},
      {M80, 2, 15, 4, 4, V11, "2 Mbit/s, SAE J2284-4"},
      {M80, 1, 11, 4, 4, V11, "5 Mbit/s, SAE J2284-5"},
      {M80, 1, 29, 10, 10, V20, "2 Mbit/s, CiA 1301 Data-1"},
      {M80, 1, 13, 6, 6, V21, "4 Mbit/s, CiA 1301 Data-2"},
      {M80, 1, 9, 6, 6, V20, "5 Mbit/s, CiA 1301 Data-3"},
      {M80, 1, 5, 4, 4, V20, "8 Mbit/s, CiA 1301 Data-4"},
      {M80, 1, 4, 3, 3, V20, "10 Mbit/s, CiA 1301 Data-5"},
  };
  return rows;
}

const std::vector<TDefaultBitrateRow>& DefaultBitrates(TDroxBitrateType type) {
  static const std::vector<TDefaultBitrateRow> none;
  switch (type) {
    case btSJA1000: return DefaultSJA1000Bitrates();
    case btNominal: return DefaultNominalBitrates();
    case btData: return DefaultDataBitrates();
    default: return none;
  }
}

const std::vector<TDefaultPresetRow>& DefaultPresets() {
  constexpr uint32_t M80 = 80000000;
  static const std::vector<TDefaultPresetRow> rows = {
      {"SAE J2284-4 (500k/2M)", {M80, 2, 63, 16, 16, V10, nullptr}, {M80, 2, 15, 4, 4, V10, nullptr}, V10},
      {"SAE J2284-5 (500k/5M)", {M80, 1, 127, 32, 32, V10, nullptr}, {M80, 1, 11, 4, 4, V10, nullptr}, V10},
      {"CiA 1301 Pair-03 (1M/5M)", {M80, 1, 63, 16, 16, V10, nullptr}, {M80, 1, 9, 6, 6, V10, nullptr}, V11},
      {"CiA 1301 Pair-21 (500k/2M)", {M80, 1, 127, 32, 32, V10, nullptr}, {M80, 1, 29, 10, 10, V10, nullptr}, V11},
      {"CiA 1301 Pair-31 (250k/2M)", {M80, 1, 255, 64, 64, V10, nullptr}, {M80, 1, 29, 10, 10, V10, nullptr}, V11},
  };
  return rows;
}

// ---------------------------------------------------------------------------------------------
// TDroxBitrateInfo

void TDroxBitrateInfo::Reset() { *this = TDroxBitrateInfo{}; }

void TDroxBitrateInfo::Initialize(uint16_t word) {
  Reset();
  type = btSJA1000;
  clock = kSJA1000Clock_Hz;
  brp = ((word >> 8) & 0x3F) + 1u;
  tseg1 = (word & 0x0F) + 1u;
  tseg2 = ((word >> 4) & 0x07) + 1u;
  sampleCount = (word & 0x80) ? 3 : 1;
  syncJumpWidth = ((word >> 14) & 0x03) + 1u;
  Calc();
}

void TDroxBitrateInfo::Initialize(uint8_t btr0, uint8_t btr1) { Initialize(static_cast<uint16_t>(btr0 << 8 | btr1)); }

void TDroxBitrateInfo::Initialize(TDroxBitrateType t, uint32_t c, uint32_t b, uint32_t t1, uint32_t t2, uint32_t sjw) {
  Reset();
  type = t;
  clock = c;
  brp = b;
  tseg1 = t1;
  tseg2 = t2;
  syncJumpWidth = sjw;
  sampleCount = 0;
  Calc();
}

void TDroxBitrateInfo::Initialize(const TDefaultBitrateRow& row, TDroxBitrateType t) {
  Initialize(t, row.clock_Hz, row.brp, row.tseg1, row.tseg2, row.sjw);
  if (t == btSJA1000) {
    sampleCount = 1;
    Calc();
  }
}

void TDroxBitrateInfo::Initialize(const TDroxBitrate& item) {
  Initialize(item.m_type, item.m_clock, item.m_brp, item.m_tseg1, item.m_tseg2, item.m_sjw);
  if (item.m_type == btSJA1000) {
    sampleCount = item.m_sam ? 3 : 1;
    Calc();
  }
}

void TDroxBitrateInfo::Initialize(std::string_view text, TDroxBitrateType t) {
  Reset();
  type = t;
  for (const std::string_view item : platform::SplitText(text, ',')) {
    const auto parts = platform::SplitText(item, '=');
    if (parts.size() != 2) continue;
    const std::string key = platform::AsciiLower(std::string(platform::TrimBlanks(parts[0])));
    const auto value = ParseUnsigned(platform::TrimBlanks(parts[1]));
    if (!value) break;  // a value that is no integer ends the parsing; what was read stays
    const uint32_t v = *value;
    if (key == "f_clock") {
      clock = v;
      if (v == kSJA1000Clock_Hz) type = btSJA1000;
      continue;
    }
    if (key == "f_clock_mhz") {
      clock = v * 1000000u;
      if (v == 8) type = btSJA1000;
      continue;
    }
    // Plain keys, and the keys of the current type; keys of another type are ignored.
    std::string_view plain = key;
    if (key.rfind("nom_", 0) == 0) {
      if (type != btNominal) continue;
      plain.remove_prefix(4);
    } else if (key.rfind("data_", 0) == 0) {
      if (type != btData) continue;
      plain.remove_prefix(5);
      if (plain == "sam") continue;
    }
    if (plain == "brp")
      brp = v;
    else if (plain == "tseg1")
      tseg1 = v;
    else if (plain == "tseg2")
      tseg2 = v;
    else if (plain == "sjw")
      syncJumpWidth = v;
    else if (plain == "sam" && type == btSJA1000)
      sampleCount = v > 0 ? 3 : 1;
  }
  if (type == btSJA1000 && sampleCount == 0) sampleCount = 1;
  if (type != btSJA1000) sampleCount = 0;
  Calc();
}

void TDroxBitrateInfo::Calc() {
  isValid = false;
  if (clock == 0) return;
  tq = static_cast<double>(brp) / clock;
  Nq = tseg1 + tseg2 + 1;
  tBit = Nq * tq;
  if (brp != 0) bitrate = RoundBankers(static_cast<double>(clock) / (static_cast<double>(brp) * Nq));
  samplePoint = static_cast<double>(tseg1 + 1) / Nq * 100.0;
  syncJumpWidthPercent = static_cast<double>(syncJumpWidth) / Nq * 100.0;
  sspOffset = type == btData ? static_cast<uint32_t>(RoundBankers(Nq * static_cast<double>(brp) * samplePoint / 100.0)) : 0;
  isValid = ValidateParameters() && bitrate > 0;
}

bool TDroxBitrateInfo::ValidateParameters() const {
  if (type == btUnknown) return false;
  if (!IsAllowedClock(type, clock)) return false;
  const TBitTimingConst& c = *TimingConstOf(type);
  if (brp < c.brp_min || brp > c.brp_max || (brp - c.brp_min) % c.brp_inc != 0 || tseg1 < c.tseg1_min ||
      tseg1 > c.tseg1_max || tseg2 < c.tseg2_min || tseg2 > c.tseg2_max || syncJumpWidth < 1 || syncJumpWidth > c.sjw_max)
    return false;
  if (tseg2 < syncJumpWidth) return false;
  if (type != btSJA1000 && sampleCount != 0) return false;
  const uint32_t nq = tseg1 + tseg2 + 1;
  return (tseg1 + 1) * 100.0 / nq >= kSamplePointFloor_pct;
}

std::string BitrateTextOf(double bps, char sep) {
  if (bps < 1000000) return platform::FormatG15(bps / 1000.0, sep) + " kbit/s";
  return platform::FormatG15(bps / 1000000.0, sep) + " Mbit/s";
}

std::string ClockTextOf(uint32_t clock) { return Printf("%u MHz", clock / 1000000u); }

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

std::string TDroxBitrateInfo::BitrateTextLong() const {
  if (clock == kSJA1000Clock_Hz) return BitrateText() + ", " + SamplePointTextWithUnit();
  return BitrateText() + " @ " + ClockText() + ", " + SamplePointTextWithUnit();
}

std::string TDroxBitrateInfo::BitrateTextKBit() const {
  return platform::FormatG15(bitrate / 1000.0, platform::LocaleDecimalSeparator());
}

std::string TDroxBitrateInfo::ClockText() const { return ClockTextOf(clock); }

std::string TDroxBitrateInfo::TqText() const {
  const double ns = tq * 1e9;
  const char sep = platform::LocaleDecimalSeparator();
  if (ns < 1000) return platform::FormatGeneral(ns, 5, sep, -5) + " ns";
  return platform::FormatGeneral(ns / 1000.0, 5, sep, -5) + " \xC2\xB5s";
}

std::string TDroxBitrateInfo::SamplePointText() const { return SamplePointTextOf(samplePoint, clock); }
std::string TDroxBitrateInfo::SamplePointTextWithUnit() const { return SamplePointText() + " %"; }

uint16_t TDroxBitrateInfo::BTR0BTR1() const {
  uint16_t w = 0;
  if (syncJumpWidth >= 1 && syncJumpWidth <= 4) w |= static_cast<uint16_t>((syncJumpWidth - 1) << 14);
  if (brp >= 1 && brp <= 64) w |= static_cast<uint16_t>((brp - 1) << 8);
  if (sampleCount > 1) w |= 0x80;
  if (tseg2 >= 1 && tseg2 <= 8) w |= static_cast<uint16_t>((tseg2 - 1) << 4);
  if (tseg1 >= 1 && tseg1 <= 16) w |= static_cast<uint16_t>(tseg1 - 1);
  return w;
}

std::string TDroxBitrateInfo::ParameterText() const {
  if (type == btSJA1000 && sampleCount != 0)
    return Printf("f_clock=%u,brp=%u,tseg1=%u,tseg2=%u,sjw=%u,sam=%u", clock, brp, tseg1, tseg2, syncJumpWidth,
                  sampleCount > 1 ? 1u : 0u);
  return Printf("f_clock=%u,brp=%u,tseg1=%u,tseg2=%u,sjw=%u", clock, brp, tseg1, tseg2, syncJumpWidth);
}

std::string TDroxBitrateInfo::ParameterTextNominal() const {
  if (type == btSJA1000) return ParameterText();
  return Printf("f_clock=%u,nom_brp=%u,nom_tseg1=%u,nom_tseg2=%u,nom_sjw=%u", clock, brp, tseg1, tseg2, syncJumpWidth);
}

std::string TDroxBitrateInfo::ParameterTextData() const {
  return Printf("f_clock=%u,data_brp=%u,data_tseg1=%u,data_tseg2=%u,data_sjw=%u", clock, brp, tseg1, tseg2,
                syncJumpWidth);
}

std::string TDroxBitrateInfo::ParameterTextDataNoClock() const {
  return Printf("data_brp=%u,data_tseg1=%u,data_tseg2=%u,data_sjw=%u", brp, tseg1, tseg2, syncJumpWidth);
}

bool TDroxBitrateInfo::IsEqual(const TDroxBitrateInfo& o, bool ignore_sjw) const {
  return clock == o.clock && brp == o.brp && tseg1 == o.tseg1 && tseg2 == o.tseg2 &&
         (ignore_sjw || syncJumpWidth == o.syncJumpWidth);
}

double TDroxBitrateInfo::GetDifference(double bps) const { return std::fabs(bps - bitrate); }

void TDroxBitrateInfo::SetClock(uint32_t c) {
  clock = c;
  Calc();
}

// ---------------------------------------------------------------------------------------------
// TDroxBitrate

TDroxBitrateInfo TDroxBitrate::Info() const {
  TDroxBitrateInfo info;
  info.Initialize(*this);
  return info;
}

void TDroxBitrate::SetBTR0BTR1(uint16_t word) {
  TDroxBitrateInfo info;
  info.Initialize(word);
  m_type = btSJA1000;
  m_clock = info.clock;
  m_brp = info.brp;
  m_tseg1 = info.tseg1;
  m_tseg2 = info.tseg2;
  m_sjw = info.syncJumpWidth;
  m_sam = info.sampleCount > 1;
  Changed();
}

std::string TDroxBitrate::ParameterText() const {
  const auto info = Info();
  switch (m_type) {
    case btNominal: return info.ParameterTextNominal();
    case btData: return info.ParameterTextData();
    default: return info.ParameterText();
  }
}

bool TDroxBitrate::IsValid() const {
  if (m_type == btUnknown || !IsAllowedClock(m_type, m_clock)) return false;
  const auto lim = InterfaceLimits(m_type);
  return m_brp >= 1 && m_brp <= lim.brpMax && m_tseg1 >= 1 && m_tseg1 <= lim.tseg1Max && m_tseg2 >= 1 &&
         m_tseg2 <= lim.tseg2Max && m_sjw >= 1 && m_sjw <= lim.sjwMax;
}

std::string TDroxBitrate::DisplayName() const { return m_strCaption.empty() ? BitrateText() : m_strCaption; }

void TDroxBitrate::SetDisplayName(const std::string& name) {
  std::string dotted = name;
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  if (dotted == Info().BitrateText('.'))
    m_strCaption.clear();
  else
    m_strCaption = name;
  Changed();
}

std::string TDroxBitrate::DisplayNameLong() const {
  if (!m_strCaption.empty() && platform::AsciiLower(m_strCaption) != platform::AsciiLower(BitrateText())) return m_strCaption;
  if (m_clock == kSJA1000Clock_Hz) return DisplayName() + ", " + SamplePointTextWithUnit();
  return DisplayName() + " @ " + ClockText() + ", " + SamplePointTextWithUnit();
}

int TDroxBitrate::Compare(const TDroxBitrate& o) const {
  auto kindRank = [](TDroxBitrateKind k) { return k == bkUserTemp ? 0 : k == bkUser ? 1 : 2; };
  if (kindRank(m_kind) != kindRank(o.m_kind)) return kindRank(m_kind) < kindRank(o.m_kind) ? -1 : 1;
  const int dir = m_type == btData ? -1 : 1;
  const double a = Bitrate(), b = o.Bitrate();
  if (a != b) return (a < b ? -1 : 1) * dir;
  if (m_clock != o.m_clock) return (m_clock < o.m_clock ? -1 : 1) * dir;
  return 0;
}

bool TDroxBitrate::HasSameParameters(const TDroxBitrate& o, const std::string& name_substring) const {
  if (m_kind != o.m_kind || m_clock != o.m_clock || m_brp != o.m_brp || m_tseg1 != o.m_tseg1 || m_tseg2 != o.m_tseg2 ||
      m_sjw != o.m_sjw)
    return false;
  return name_substring.empty() || DisplayName().find(name_substring) != std::string::npos;
}

void TDroxBitrate::Initialize(const TDefaultBitrateRow& row, TDroxBitrateType type) {
  m_kind = bkDefault;
  m_type = type;
  m_clock = row.clock_Hz;
  m_brp = row.brp;
  m_tseg1 = row.tseg1;
  m_tseg2 = row.tseg2;
  m_sjw = row.sjw;
  m_sam = false;
  m_strCaption = row.name ? row.name : BitrateText();
  Changed();
}

void TDroxBitrate::Initialize(const TDroxBitrateInfo& info) {
  m_type = info.type;
  m_clock = info.clock;
  m_brp = info.brp;
  m_tseg1 = info.tseg1;
  m_tseg2 = info.tseg2;
  m_sjw = info.syncJumpWidth;
  m_sam = info.type == btSJA1000 && info.sampleCount > 1;
  Changed();
}

void TDroxBitrate::Initialize(const TDroxBitrate& other) {
  m_strCaption = other.m_strCaption;
  m_kind = other.m_kind;
  m_type = other.m_type;
  m_clock = other.m_clock;
  m_brp = other.m_brp;
  m_tseg1 = other.m_tseg1;
  m_tseg2 = other.m_tseg2;
  m_sjw = other.m_sjw;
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
  m_nomBitrate.Initialize("f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16", btNominal);
  m_dataBitrate.Initialize("f_clock=80000000,data_brp=2,data_tseg1=15,data_tseg2=4,data_sjw=4", btData);
}

TDroxBitratePreset::TDroxBitratePreset(const TDroxBitratePreset& o) { *this = o; }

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

void TDroxBitratePreset::SetDisplayName(const std::string& name) {
  m_caption = name;
  const size_t sep = name.find_first_of(" (");
  m_prefix = name.substr(0, sep);
  SetModified(true);
}

std::string TDroxBitratePreset::BaseName() const {
  const size_t paren = m_caption.find('(');
  if (paren == std::string::npos) return m_caption;
  const std::string base(platform::TrimBlanks(std::string_view(m_caption).substr(0, paren)));
  return base.empty() ? m_caption : base;
}

std::string TDroxBitratePreset::ParameterText() const {
  const std::string data = m_dataBitrate.ParameterText();
  const size_t comma = data.find(',');
  return m_nomBitrate.ParameterText() + "," + (comma == std::string::npos ? std::string() : data.substr(comma + 1));
}

void TDroxBitratePreset::SetModified(bool value) {
  if (m_fIsModified == value) return;
  m_fIsModified = value;
  if (m_OnSetModified) m_OnSetModified(*this);
}

void TDroxBitratePreset::RevertChanges() {
  if (!m_fIsModified) return;
  if (!m_strOriginalNomBitrate.empty()) m_nomBitrate.Initialize(m_strOriginalNomBitrate, btNominal);
  if (!m_strOriginalDataBitrate.empty()) m_dataBitrate.Initialize(m_strOriginalDataBitrate, btData);
  if (!m_fIsNew) SetModified(false);
}

void TDroxBitratePreset::RememberOriginals() {
  m_strOriginalNomBitrate = m_nomBitrate.ParameterText();
  m_strOriginalDataBitrate = m_dataBitrate.ParameterText();
}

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
