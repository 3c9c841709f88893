/*
 * Holds the module's bit-rate tables and the records they are built from: TCustomBitrate is one
 * timing (prescaler, segments, jump width at a clock) with text forms, the set classes pair a
 * nominal with a data timing under one clock, and THardwareBitrates builds, once, the classic
 * register-word table, its switch map, the four firmware sets and the preset list. Lookups run
 * linearly over these lists and return the first match, or -1 or nullptr. Presets register their
 * timings in CANopenPresets.FCustom, which keeps each distinct timing only once.
 */
#include "Bitrates.Classes.h"
#include "TextHelpers.h"

#include <cstdio>

#include "NumberText.h"

namespace kelo::bitrates {
namespace {

// A plain decimal integer (optional sign, surrounding blanks allowed).
std::optional<long long> ParseInt(std::string_view text) {
  // Texts longer than 12 characters are refused, so std::stoll cannot overflow; "+5" and " -3 "
  // are accepted, while "", "-" and "1e3" are not.
  std::string s(text);
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty() || s.size() > 12) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  return std::stoll(s);
}

using TTiming = platform::TBitTiming;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCustomBitrate

bool TCustomBitrate::Valid(TDroxBitrateType type, const platform::TBitTiming& t) {
  // The module's own limits: below the interface's for the prescaler.
  static constexpr platform::TBitTimingLimits kModuleNominal = {"module nominal", 1, 256, 1, 128, 128, 1, 512, 1};
  static constexpr platform::TBitTimingLimits kModuleData = {"module data", 1, 32, 1, 16, 16, 1, 32, 1};
  // Any other type, such as btSJA1000, is never valid against these limits.
  if (type != btNominal && type != btData) return false;
  const platform::TBitTimingLimits& c = type == btNominal ? kModuleNominal : kModuleData;
  return t.brp >= c.brp_min && t.brp <= c.brp_max && t.tseg1 >= c.tseg1_min && t.tseg1 <= c.tseg1_max &&
         t.tseg2 >= c.tseg2_min && t.tseg2 <= c.tseg2_max && t.sjw >= 1 && t.sjw <= c.sjw_max;
}

TDroxBitrateInfo TCustomBitrate::Copy() const {
  TDroxBitrateInfo info;
  // Builds the record from this timing's own type and clock.
  info.Initialize(type_, timing);
  return info;
}

// Only the segments and prescaler are taken; the clock stays the one SetClock gave, so a record at
// another clock cannot desynchronize a set.
void TCustomBitrate::Initialize(const TDroxBitrateInfo& info) {
  const uint32_t clock = timing.clock_hz;
  timing = info.timing;
  timing.clock_hz = clock;
}

int TCustomBitrate::Compare(const TCustomBitrate& o) const {
  const double a = Bitrate(), b = o.Bitrate();
  if (a == b) return 0;
  const int r = a < b ? -1 : 1;
  // Data rates sort in reverse: 500k against 1M gives -1 as nominal rates but 1 as data rates, so
  // the fastest data phase comes first.
  return type_ == btData ? -r : r;
}

std::string TCustomBitrate::DisplayNameLong() const {
  // At the SJA1000 clock the clock is left out of the name.
  if (timing.clock_hz == kSJA1000Clock_Hz) return DisplayName() + ", " + SamplePointTextWithUnit();
  return DisplayName() + " @ " + ClockText() + ", " + SamplePointTextWithUnit();
}

std::string TCustomBitrate::GetAsText(bool as_param_formatted, const std::string& default_text) const {
  char buf[64];
  // Timing 2/63/16/16 gives "2;63;16;16"; with the parameter form and a clock of 80000000
  // TranslateParams makes "f_clock=80000000,brp=2,tseg1=63,tseg2=16,sjw=16".
  std::snprintf(buf, sizeof buf, "%u;%u;%u;%u", timing.brp, timing.tseg1, timing.tseg2, timing.sjw);
  if (!as_param_formatted) return buf;
  return TranslateParams(timing.clock_hz, buf, default_text);
}

std::string TCustomBitrate::TranslateParams(uint32_t clock, const std::string& text, const std::string& default_text) {
  const auto parts = platform::SplitText(text, ';');
  // Anything other than four fields that each parse as an integer yields default_text unchanged.
  if (parts.size() != 4) return default_text;
  long long v[4];
  for (int i = 0; i < 4; ++i) {
    const auto n = ParseInt(parts[static_cast<size_t>(i)]);
    if (!n) return default_text;
    v[i] = *n;
  }
  char buf[128];
  std::snprintf(buf, sizeof buf, "f_clock=%d,brp=%lld,tseg1=%lld,tseg2=%lld,sjw=%lld", static_cast<int>(clock), v[0],
                v[1], v[2], v[3]);
  return buf;
}

bool TCustomBitrate::SetAsText(TDroxBitrateType type, const std::string& text) {
  const auto parts = platform::SplitText(text, ';');
  if (parts.size() != 4) return false;
  // A field that is blank, non-numeric or outside 0..UINT32_MAX keeps the current value, so
  // "4;;8;2" changes the prescaler, tseg2 and sjw but keeps tseg1; the clock is never taken from
  // the text.
  uint32_t v[4] = {timing.brp, timing.tseg1, timing.tseg2, timing.sjw};
  for (int i = 0; i < 4; ++i)
    if (const auto n = ParseInt(parts[static_cast<size_t>(i)]); n && *n >= 0 && *n <= UINT32_MAX)
      v[i] = static_cast<uint32_t>(*n);
  const platform::TBitTiming t{timing.clock_hz, v[0], v[1], v[2], v[3]};
  // Only the combined timing is checked; on failure neither the type nor the timing changes.
  if (!Valid(type, t)) return false;
  type_ = type;
  timing = t;
  return true;
}

TCustomBitrate* TCustomBitrates::AddBitrate(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1,
                                            uint32_t tseg2, uint32_t sjw) {
  // The match includes the clock, so one timing at two clocks gives two entries; an existing entry
  // is returned, and its pointer stays valid as the list grows because each entry is owned
  // separately.
  for (const auto& b : *this)
    if (b->type_ == type && b->timing == platform::TBitTiming{clock, brp, tseg1, tseg2, sjw}) return b.get();
  push_back(std::make_unique<TCustomBitrate>(type, clock, brp, tseg1, tseg2, sjw));
  return back().get();
}

// ---------------------------------------------------------------------------------------------
// Sets

void TBaseBitrateSet::SetClock(uint32_t clock) {
  FdwClock = clock;
  // Both records follow the set's clock so that IsSame comparisons and rate calculations use the
  // same clock as FdwClock.
  if (FNominal) FNominal->timing.clock_hz = clock;
  if (FData) FData->timing.clock_hz = clock;
}

TBitrateSet::TBitrateSet() {
  // Both records always exist for this class, which Copy and Compare dereference without checks.
  FNominal = std::make_unique<TCustomBitrate>(btNominal);
  FData = std::make_unique<TCustomBitrate>(btData);
}

std::unique_ptr<TBitrateSet> TBitrateSet::CreateFromParams(int index, uint32_t clock, uint32_t nbrp, uint32_t ntseg1,
                                                           uint32_t ntseg2, uint32_t nsjw, uint32_t dbrp,
                                                           uint32_t dtseg1, uint32_t dtseg2, uint32_t dsjw) {
  auto set = std::make_unique<TBitrateSet>();
  set->FnIndex = index;
  *set->FNominal = TCustomBitrate(btNominal, clock, nbrp, ntseg1, ntseg2, nsjw);
  *set->FData = TCustomBitrate(btData, clock, dbrp, dtseg1, dtseg2, dsjw);
  // The assignments above leave FdwClock unset; this call sets it and keeps it equal to the
  // records' clock.
  set->SetClock(clock);
  return set;
}

std::unique_ptr<TBitrateSet> TBitrateSet::CreateFromObject(const TBaseBitrateSet& source) {
  auto set = std::make_unique<TBitrateSet>();
  // A full set is copied whole, including FfUseData.
  if (const auto* full = dynamic_cast<const TBitrateSet*>(&source)) {
    set->Copy(*full);
    return set;
  }
  set->FnIndex = source.FnIndex;
  // From a base set only a valid nominal is taken, and the data phase only when it is valid too;
  // with an invalid nominal both records stay default and FfUseData keeps its initial value.
  if (source.FNominal && source.FNominal->IsValid()) {
    *set->FNominal = *source.FNominal;
    const bool dataValid = source.FData && source.FData->IsValid();
    if (dataValid) *set->FData = *source.FData;
    set->FfUseData = dataValid;
  }
  set->SetClock(source.FdwClock);
  return set;
}

// Copies the records' values into this set's own records rather than sharing them.
void TBitrateSet::Copy(const TBitrateSet& source) {
  FnIndex = source.FnIndex;
  *FNominal = *source.FNominal;
  *FData = *source.FData;
  FfUseData = source.FfUseData;
  SetClock(source.FdwClock);
}

bool TBitrateSet::Compare(const TDroxBitratePreset& p) const {
  // Both preset records must be at exactly this set's clock before the timings are compared.
  return FdwClock == p.m_nomBitrate.m_timing.clock_hz && FdwClock == p.m_dataBitrate.m_timing.clock_hz && FNominal->IsSame(p.m_nomBitrate) &&
         FData->IsSame(p.m_dataBitrate);
}

std::string TBitrateSet::GetAsText(TDroxBitrateType type) const {
  const TCustomBitrate* b = type == btData ? FData.get() : FNominal.get();
  return b ? b->GetAsText() : std::string("none");
}

bool TBitrateSet::SetAsText(TDroxBitrateType type, const std::string& text) {
  TCustomBitrate* b = type == btData ? FData.get() : FNominal.get();
  return b && b->SetAsText(type, text);
}

void TBitrateSet::SetUseDataAsString(const std::string& text) {
  const std::string l = platform::AsciiLower(text);
  // Matching ignores case, and "-1" also counts as true; any other text leaves FfUseData as it
  // was.
  if (l == "true" || l == "1" || l == "-1")
    FfUseData = true;
  else if (l == "false" || l == "0")
    FfUseData = false;
}

const TBitrateSetCANopen* THardwareBitratePresets::Find(const TCustomBitrate& nominal, const TCustomBitrate* data) const {
  for (const auto& s : *this) {
    if (!s->FNominal || !s->FNominal->IsSameTiming(nominal)) continue;
    // A null data argument matches only nominal-only presets, and a data argument only presets
    // with a data phase; the first match in list order wins.
    if ((data == nullptr) != (s->FData == nullptr)) continue;
    if (data && !s->FData->IsSameTiming(*data)) continue;
    return s.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// THardwareBitrates

const THardwareBitrates& THardwareBitrates::Tables() {
  // One instance, built on the first call and shared read-only afterwards.
  static const THardwareBitrates tables;
  return tables;
}

THardwareBitrates::THardwareBitrates() {
  // Each row holds a name, the module's classic index, the SJA1000 register word and the rate in
  // kbit/s; the rows are in rate order, not index order.
  Classics = {
      {"1 MBit/sec", 0, 0x0014, 1000}, {"800 kBit/sec", 12, 0x0016, 800}, {"500 kBit/sec", 1, 0x001C, 500},
      {"250 kBit/sec", 2, 0x011C, 250}, {"200 kBit/sec", 14, 0xC13E, 200}, {"125 kBit/sec", 3, 0x031C, 125},
      {"100 kBit/sec", 4, 0x432F, 100}, {"95.2 kBit/sec", 11, 0xC34E, 95.2}, {"83.3 kBit/sec", 8, 0x852B, 83.3},
      {"50 kBit/sec", 5, 0x472F, 50},   {"47.6 kBit/sec", 10, 0x1414, 47.6}, {"40 kBit/sec", 13, 0xC93E, 40},
      {"33.3 kBit/sec", 9, 0x8B2F, 33.3}, {"20 kBit/sec", 6, 0x532F, 20},   {"10 kBit/sec", 7, 0x672F, 10},
  };
  // Position to classic index: positions 0 to 6 give 1M, 800k, 500k, 250k, 125k, 50k and 20k, so
  // 200k (index 14) has no position.
  SwitchMap = {0, 12, 1, 2, 3, 5, 6};

  constexpr uint32_t clk = kModuleFdClock_Hz;
  // The four firmware sets; their list position equals their index, which IndexOf(preset) returns.
  BitrateSets.push_back(TBitrateSet::CreateFromParams(0, clk, 2, 63, 16, 16, 2, 15, 4, 4));
  BitrateSets.push_back(TBitrateSet::CreateFromParams(1, clk, 1, 127, 32, 32, 1, 11, 4, 4));
  BitrateSets.push_back(TBitrateSet::CreateFromParams(2, clk, 1, 127, 32, 1, 1, 7, 2, 1));
  BitrateSets.push_back(TBitrateSet::CreateFromParams(3, clk, 1, 127, 32, 1, 1, 5, 2, 1));

  auto add = [&](int index, int nomIndex, int dataIndex, const std::string& name, TTiming nom,
                 std::optional<TTiming> data) {
    auto s = std::make_unique<TBitrateSetCANopen>();
    s->FnIndex = index;
    s->FnNomIndex = nomIndex;
    s->FnDataIndex = dataIndex;
    s->FsName = name;
    s->FNominal = std::make_unique<TCustomBitrate>(btNominal, nom);
    // The timings are also kept in the shared custom list, deduplicated there.
    CANopenPresets.FCustom.AddBitrate(btNominal, nom.clock_hz, nom.brp, nom.tseg1, nom.tseg2, nom.sjw);
    if (data) {
      s->FData = std::make_unique<TCustomBitrate>(btData, *data);
      CANopenPresets.FCustom.AddBitrate(btData, data->clock_hz, data->brp, data->tseg1, data->tseg2, data->sjw);
    }
    CANopenPresets.push_back(std::move(s));
  };
  // The sets of the first firmware, indices 0 to 3.
  add(0, -1, 0, "SAE J2284-4", {clk, 2, 63, 16, 16}, TTiming{clk, 2, 15, 4, 4});
  add(1, -1, 1, "SAE J2284-5", {clk, 1, 127, 32, 32}, TTiming{clk, 1, 11, 4, 4});
  add(2, -1, 2, "", {clk, 1, 127, 32, 1}, TTiming{clk, 1, 7, 2, 1});
  add(3, -1, 3, "", {clk, 1, 127, 32, 1}, TTiming{clk, 1, 5, 2, 1});
  // The CiA 1301 pairs: set index 100 + 10 * nominal index + data index.
  const TTiming firstNominal[4] = {{clk, 2, 31, 8, 8}, {clk, 2, 39, 10, 10}, {clk, 2, 63, 16, 16}, {clk, 2, 127, 32, 32}};
  const TTiming otherNominal[4] = {{clk, 1, 63, 16, 16}, {clk, 1, 79, 20, 20}, {clk, 1, 127, 32, 32}, {clk, 1, 255, 64, 64}};
  const TTiming dataPhase[6] = {{clk, 2, 31, 8, 8}, {clk, 1, 29, 10, 10}, {clk, 1, 13, 6, 6}, {clk, 1, 9, 6, 6}, {clk, 1, 5, 4, 4}, {clk, 1, 4, 3, 3}};
  for (int n = 0; n < 4; ++n)
    for (int d = 0; d < 6; ++d) {
      char name[32];
      std::snprintf(name, sizeof name, "CiA 1301 Pair-%d%d", n, d);
      // Pair n=2, d=3 gets set index 123, name "CiA 1301 Pair-23", nominal 1/127/32/32 and data
      // 1/9/6/6; d=0 takes the prescaler-2 nominal to match its prescaler-2 data, so every pair
      // shares one prescaler.
      add(100 + 10 * n + d, n, d, name, d == 0 ? firstNominal[n] : otherNominal[n], dataPhase[d]);
    }
  const TTiming pair4Data[3] = {{clk, 2, 31, 8, 8}, {clk, 2, 13, 6, 6}, {clk, 2, 6, 3, 3}};
  for (int d = 0; d < 3; ++d) add(140 + d, 4, d, "CiA 1301 Pair-4" + std::to_string(d), {clk, 2, 255, 64, 64}, pair4Data[d]);
  // Nominal-only timings: set index 100 + 10 * nominal index + 8.
  const TTiming nominalOnly[7] = {{clk, 1, 63, 16, 16},   {clk, 1, 79, 20, 20},   {clk, 1, 127, 32, 32}, {clk, 2, 127, 32, 32},
                                  {clk, 4, 127, 32, 32},  {clk, 10, 127, 32, 32}, {clk, 25, 127, 32, 32}};
  // Nominal index 6 gives set index 168 and name "CiA 1301-6", with no data record.
  for (int n = 0; n < 7; ++n)
    add(100 + 10 * n + 8, n, 8, "CiA 1301-" + std::to_string(n), nominalOnly[n], std::nullopt);
}

const TClassicBitrate* THardwareBitrates::FindClassic(int index) const {
  for (const auto& c : Classics)
    if (c.FnIndex == index) return &c;
  return nullptr;
}

const TBitrateSetCANopen* THardwareBitrates::FindSet(int nominal_index, int data_index) const {
  for (const auto& s : CANopenPresets)
    if (s->FnNomIndex == nominal_index && s->FnDataIndex == data_index) return s.get();
  return nullptr;
}

const TBitrateSetCANopen* THardwareBitrates::FindSet(int preset_index) const {
  for (const auto& s : CANopenPresets)
    if (s->FnIndex == preset_index) return s.get();
  return nullptr;
}

int THardwareBitrates::IndexOf(uint16_t word) const {
  for (const auto& c : Classics)
    if (c.FwBTROBTR1 == word) return c.FnIndex;
  return -1;
}

int THardwareBitrates::IndexOf(const TDroxBitrate& b) const {
  return b.m_type == btSJA1000 ? IndexOf(b.BTR0BTR1()) : -1;
}

int THardwareBitrates::IndexOfBitrate(double bps) const {
  for (const auto& c : Classics) {
    TDroxBitrateInfo info;
    info.Initialize(c.FwBTROBTR1);
    // The rate is computed from each register word and compared exactly, so a caller must pass the
    // computed rate rather than the rounded 83.3 kbit/s of the name.
    if (info.bitrate == bps) return c.FnIndex;
  }
  return -1;
}

int THardwareBitrates::IndexOf(const TDroxBitrate& nominal, const TDroxBitrate& data) const {
  for (const auto& s : CANopenPresets) {
    // Presets without a data phase are skipped here.
    if (!s->FNominal || !s->FData || !s->FNominal->IsValid() || !s->FData->IsValid()) continue;
    if (s->FNominal->IsSame(nominal) && s->FData->IsSame(data)) return s->FnIndex;
  }
  return -1;
}

int THardwareBitrates::IndexOf(const TCustomBitrate* nominal, const TCustomBitrate* data) const {
  // With a shared prescaler the match is by timing, and a miss returns -1 without trying the
  // rates; otherwise the rates decide.
  if (nominal && data && nominal->timing.brp == data->timing.brp) {
    const auto* s = CANopenPresets.Find(*nominal, data);
    return s ? s->FnIndex : -1;
  }
  if (!nominal) return -1;
  return IndexOf(nominal->Bitrate(), data ? std::optional<double>(data->Bitrate()) : std::nullopt);
}

int THardwareBitrates::IndexOf(double nominal_bps, std::optional<double> data_bps) const {
  for (const auto& s : CANopenPresets) {
    if (!s->FNominal) continue;
    // With a data rate only presets with a data phase and both rates equal match; without one only
    // nominal-only presets do.
    if (data_bps) {
      if (s->FData && s->FData->Bitrate() == *data_bps && s->FNominal->Bitrate() == nominal_bps) return s->FnIndex;
    } else if (!s->FData && s->FNominal->Bitrate() == nominal_bps) {
      return s->FnIndex;
    }
  }
  return -1;
}

int THardwareBitrates::IndexOf(const TDroxBitrateInfo& nominal, const TDroxBitrateInfo& data) const {
  if (!nominal.isValid) return -1;
  // An invalid data record means a search for a set without a data phase.
  return IndexOf(nominal.bitrate, data.isValid ? std::optional<double>(data.bitrate) : std::nullopt);
}

int THardwareBitrates::IndexOf(const TDroxBitratePreset& preset) const {
  // Returns the list position of the matching set.
  for (size_t i = 0; i < BitrateSets.size(); ++i)
    if (BitrateSets[i]->Compare(preset)) return static_cast<int>(i);
  return -1;
}

int THardwareBitrates::IndexOfMap(uint16_t word) const {
  // Register word 0x001C is classic index 1, found at position 2; a word outside the table or off
  // the map gives -1.
  const int classic = IndexOf(word);
  if (classic < 0) return -1;
  for (size_t pos = 0; pos < SwitchMap.size(); ++pos)
    if (SwitchMap[pos] == classic) return static_cast<int>(pos);
  return -1;
}

int THardwareBitrates::IndexOfMap(const TDroxBitrate& b) const {
  return b.m_type == btSJA1000 ? IndexOfMap(b.BTR0BTR1()) : -1;
}

int THardwareBitrates::IndexOfMap(int position, int default_value) const {
  // Reverse of the map: position 1 gives index 12, an out-of-range position gives default_value.
  if (position < 0 || position >= static_cast<int>(SwitchMap.size())) return default_value;
  return SwitchMap[static_cast<size_t>(position)];
}

bool THardwareBitrates::TranslateIndex(int classic_index, int& canopen_index) const {
  for (size_t pos = 0; pos < SwitchMap.size(); ++pos)
    if (SwitchMap[pos] == classic_index) {
      canopen_index = static_cast<int>(pos);
      return true;
    }
  // An unmapped index sets the output to -1 as well as returning false.
  canopen_index = -1;
  return false;
}

}  // namespace kelo::bitrates
