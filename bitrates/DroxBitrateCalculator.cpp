/*
 * Computes CAN bit-timing settings for a requested bit rate and keeps the chosen setting
 * consistent with the bit rate, register word and sample count. TBitrateInfos holds the matching
 * settings and can sort and search them. The SJA1000 calculator walks every register combination
 * allowed by the platform limits at its fixed clock. The CAN calculator tries prescaler and
 * segment splits of clock/rate cycles per bit, then one fewer, then one more. When no setting
 * matches exactly, both use the base class to record the nearest valid rate and to accept it,
 * silently or through a prompt callback.
 */
#include "DroxBitrateCalculator.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

#include "NumberText.h"

namespace kelo::bitrates {
// ---------------------------------------------------------------------------------------------

void TBitrateInfos::Add(uint16_t word) {
  TDroxBitrateInfo info;
  info.Initialize(word);
  push_back(info);
}

void TBitrateInfos::Add(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1, uint32_t tseg2,
                        uint32_t sjw) {
  TDroxBitrateInfo info;
  info.Initialize(type, clock, brp, tseg1, tseg2, sjw);
  push_back(info);
}

// Entries with equal keys are ordered by Nq when sorting by sample point, else by sample point.
// stable_sort keeps list order for entries that tie on both. Descending swaps the arguments, so
// the tie-breaks are reversed too.
void TBitrateInfos::DoSort(TBitrateInfoSortField field, bool descending) {
  auto key = [field](const TDroxBitrateInfo& i) -> double {
    switch (field) {
      case sfSamplePoint: return i.samplePoint;
      case sfTimeQuanta: return i.Nq;
      case sfTseg1: return i.timing.tseg1;
      case sfTseg2: return i.timing.tseg2;
      case sfPrescaler: return i.timing.brp;
    }
    // Reached only for a value outside the enum; every key is then 0, so the order comes from the
    // tie-break alone.
    return 0;
  };
  auto less = [&](const TDroxBitrateInfo& a, const TDroxBitrateInfo& b) {
    const double ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    if (field == sfSamplePoint) return a.Nq < b.Nq;
    return a.samplePoint < b.samplePoint;
  };
  if (descending)
    std::stable_sort(begin(), end(), [&](const auto& a, const auto& b) { return less(b, a); });
  else
    std::stable_sort(begin(), end(), less);
}

// Linear scan that returns the first equal entry, or -1 when none matches; ignore_sjw is passed on
// to IsEqual.
int TBitrateInfos::FindIndex(const TDroxBitrateInfo& info, bool ignore_sjw) const {
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i].IsEqual(info, ignore_sjw)) return static_cast<int>(i);
  return -1;
}

bool TBitrateCalculatorBase::NoteAlternative(double requested_bps, const TDroxBitrateInfo& nearest) {
  if (!nearest.isValid) return false;
  // The error is nearest minus requested, e.g. 444,444 for 450,000 gives -5,556. taken stays false
  // until the caller adopts the rate.
  m_alternative = TBitrateAlternative{requested_bps, nearest.bitrate, nearest.bitrate - requested_bps, false};
  return true;
}

bool TBitrateCalculatorBase::AcceptAlternative(double bitrate_bps) const {
  // With prompts on, a missing callback counts as No.
  if (!m_allowPrompts) return true;
  return m_OnAskAlternative && m_OnAskAlternative(bitrate_bps);
}

// ---------------------------------------------------------------------------------------------
// SJA1000

TBitrateInfos TSJA1000BitrateCalculator::Search(double x, uint32_t sample_count, TDroxBitrateInfo* alternative) {
  TBitrateInfos list;
  TDroxBitrateInfo alt;
  alt.Initialize(static_cast<uint16_t>(0));
  // alt starts as the decoding of word 0 and is replaced only by a strictly nearer rate, so among
  // equally near rates the first one enumerated wins.
  double altDiff = std::fabs(alt.bitrate - x);
  // Every combination the controller's limits allow, in the order of their register words (SJW,
  // prescaler, sampling, TSEG2, TSEG1 from the high bits down), so the list comes out ascending
  // and the first of equally near alternatives is the lowest word. Checked in integers first:
  // only exact solutions and better alternatives become records.
  const platform::TBitTimingLimits& c = platform::LimitsOf(platform::TTimingKind::tkSja1000);
  // Any other sample count skips the loops and returns an empty list with the initial alt.
  if (sample_count == 1 || sample_count == 3) {
    for (uint32_t sjw = 1; sjw <= c.sjw_max; ++sjw)
      for (uint32_t brp = c.brp_min; brp <= c.brp_max; brp += c.brp_inc)
        for (uint32_t tseg2 = std::max(c.tseg2_min, sjw); tseg2 <= c.tseg2_max; ++tseg2)
          for (uint32_t tseg1 = c.tseg1_min; tseg1 <= c.tseg1_max; ++tseg1) {
            // nq is the number of time quanta per bit, and (tseg1+1)/nq is the sample point; tseg1
            // 12 and tseg2 3 give nq 16 and 81.25 %.
            const uint32_t nq = tseg1 + tseg2 + 1;
            if ((tseg1 + 1) * 100.0 / nq < kSamplePointFloor_pct) continue;
            // Rounded to a whole bit/s, so a fractional x never matches exactly and can only get
            // an alternative. For example, a clock of 8,000,000 Hz with brp 1 and nq 16 gives
            // 500,000.
            const double rate = std::nearbyint(static_cast<double>(kSJA1000Clock_Hz) / (brp * nq));
            const uint16_t word = platform::BtrOf({kSJA1000Clock_Hz, brp, tseg1, tseg2, sjw}, sample_count == 3);
            if (rate == x) {
              list.Add(word);
            } else if (const double diff = std::fabs(rate - x); diff < altDiff) {
              altDiff = diff;
              alt.Initialize(word);
            }
          }
  }
  // Filled even when exact solutions were found.
  if (alternative) *alternative = alt;
  return list;
}

TBitrateSearchResult TSJA1000BitrateCalculator::Find(double bitrate_bps, uint32_t sample_count) {
  TBitrateSearchResult r;
  r.requested_bps = bitrate_bps;
  r.exact = Search(bitrate_bps, sample_count, &r.nearest);
  // Clearing nearest makes nearest.isValid false whenever the result is exact, so Error_bps and
  // Error_pct return 0.
  if (!r.exact.empty()) r.nearest = TDroxBitrateInfo{};
  return r;
}

// Prompts are switched on only at the end, so any alternative met while constructing is taken
// silently. An invalid word leaves m_infos empty, and the selection stays -1.
TSJA1000BitrateCalculator::TSJA1000BitrateCalculator(uint16_t word) {
  TDroxBitrateInfo info;
  info.Initialize(word);
  if (info.isValid) {
    m_btr0btr1 = word;
    m_bitrate = info.bitrate;
    m_sampleCount = info.sampleCount;
    Recalculate(m_bitrate);
    SelectCurrentBTR0BTR1();
  } else {
    m_sampleCount = 1;
    m_selectedBitrateInfoIndex = -1;
  }
  // A valid word that is not among the recalculated entries also falls back to the sample-point
  // rule.
  if (m_selectedBitrateInfoIndex < 0) SelectBestBTR0BTR1();
  m_allowPrompts = true;
}

void TSJA1000BitrateCalculator::Report(unsigned properties) {
  if (m_OnPropertiesChanged && properties) m_OnPropertiesChanged(properties);
}

// Leaves the selection at -1, so callers choose an entry afterwards. If there is no exact match
// and the alternative is declined, m_bitrate keeps its old value and the list stays empty. The
// change of infos is always reported.
void TSJA1000BitrateCalculator::Recalculate(double x) {
  m_alternative.reset();
  TDroxBitrateInfo alt;
  m_infos = Search(x, m_sampleCount, &alt);
  m_selectedBitrateInfoIndex = -1;
  if (!m_infos.empty()) {
    m_bitrate = x;
  } else if (NoteAlternative(x, alt) && AcceptAlternative(alt.bitrate)) {
    m_alternative->taken = true;
    m_bitrate = alt.bitrate;
    m_btr0btr1 = alt.BTR0BTR1();
    m_sampleCount = alt.sampleCount;
    // The first search found nothing exact, so the list is rebuilt for the adopted rate and sample
    // count.
    m_infos = Search(m_bitrate, m_sampleCount, nullptr);
    Report(cpBitrate);
  }
  Report(cpBitrateInfos);
}

void TSJA1000BitrateCalculator::Choose(int index) {
  // Out-of-range indices are ignored and change nothing.
  if (index < 0 || index >= BitrateInfosCount()) return;
  const auto& info = m_infos[static_cast<size_t>(index)];
  m_selectedBitrateInfoIndex = index;
  m_btr0btr1 = info.BTR0BTR1();
  m_bitrate = info.bitrate;
  m_sampleCount = info.sampleCount;
  Report(cpBitrate | cpBTR0 | cpBTR1 | cpSampleCount | cpSelectedBitrateInfoIndex);
}

// Starts at the middle entry (m = 3 for 7 entries), scans up to the first sample point at or above
// the window's low edge, and takes it if it is not above the high edge. Otherwise it scans down
// from the middle. If both scans fail, it takes the middle entry.
void TSJA1000BitrateCalculator::SelectBestBTR0BTR1() {
  const int n = BitrateInfosCount();
  if (n == 0) return;
  const int m = n / 2;
  auto sp = [&](int i) { return m_infos[static_cast<size_t>(i)].samplePoint; };
  int i = m;
  while (i < n && sp(i) < kSamplePointWindowLow_pct) ++i;
  if (i < n && sp(i) <= kSamplePointWindowHigh_pct) return Choose(i);
  i = m;
  while (i > 0 && sp(i) < kSamplePointWindowLow_pct) --i;
  // The downward scan can stop at index 0 with a sample point still below the window, so the
  // window is checked again.
  if (sp(i) >= kSamplePointWindowLow_pct && sp(i) <= kSamplePointWindowHigh_pct) return Choose(i);
  Choose(m);
}

void TSJA1000BitrateCalculator::SelectCurrentBTR0BTR1() {
  // Takes the first entry with the current word; with no match the selection is left as it was.
  for (int i = 0; i < BitrateInfosCount(); ++i)
    if (m_infos[static_cast<size_t>(i)].BTR0BTR1() == m_btr0btr1) return Choose(i);
}

void TSJA1000BitrateCalculator::SetBitrate(double x) {
  if (x != m_bitrate) {
    Recalculate(x);
    SelectBestBTR0BTR1();
  } else {
    // Same rate: only reported, nothing is recalculated, and the selection is kept.
    Report(cpBitrate);
  }
}

// Unlike SetBTR1, this does not rebuild the list, so the new word is found only if it is in the
// current list.
void TSJA1000BitrateCalculator::SetBTR0(uint8_t value) {
  if (value == BTR0()) return;
  TDroxBitrateInfo info;
  info.Initialize(value, BTR1());
  if (info.isValid) {
    m_btr0btr1 = info.BTR0BTR1();
    m_bitrate = info.bitrate;
    m_sampleCount = info.sampleCount;
  } else {
    // An invalid combination keeps the raw high byte with the current BTR1 but leaves the bit rate
    // and sample count unchanged.
    m_btr0btr1 = static_cast<uint16_t>(value << 8 | BTR1());
  }
  Report(cpBitrate);
  SelectCurrentBTR0BTR1();
  Report(cpBTR0);
}

void TSJA1000BitrateCalculator::SetBTR1(uint8_t value) {
  if (value == BTR1()) return;
  TDroxBitrateInfo info;
  info.Initialize(BTR0(), value);
  if (info.isValid) {
    m_btr0btr1 = info.BTR0BTR1();
    m_bitrate = info.bitrate;
    m_sampleCount = info.sampleCount;
  } else {
    m_btr0btr1 = static_cast<uint16_t>(BTR0() << 8 | value);
  }
  Report(cpBitrate | cpSampleCount);
  // BTR1 can change the sample count, so the list is rebuilt for the current rate and sample count
  // before the word is looked up.
  Recalculate(m_bitrate);
  SelectCurrentBTR0BTR1();
  Report(cpBTR1);
}

void TSJA1000BitrateCalculator::SetBTR0BTR1(uint16_t word) {
  TDroxBitrateInfo info;
  info.Initialize(word);
  m_btr0btr1 = word;
  m_bitrate = info.bitrate;
  if (info.isValid) {
    m_sampleCount = info.sampleCount;
    Recalculate(m_bitrate);
    SelectCurrentBTR0BTR1();
  } else {
    // There is no list to select from for an invalid word; all properties are reported because any
    // of them may now disagree with the view.
    m_infos.clear();
    m_selectedBitrateInfoIndex = -1;
    Report(cpBitrate | cpBTR0 | cpBTR1 | cpSampleCount | cpBitrateInfos);
  }
}

void TSJA1000BitrateCalculator::SetSampleCount(uint32_t value) {
  // Only 1 and 3 are accepted; the current value is a no-op.
  if ((value != 1 && value != 3) || value == m_sampleCount) return;
  m_sampleCount = value;
  Recalculate(m_bitrate);
  SelectBestBTR0BTR1();
  Report(cpSampleCount);
}

void TSJA1000BitrateCalculator::SetSelectedBitrateInfoIndex(int index) { Choose(index); }

std::string TSJA1000BitrateCalculator::BitrateTextKBit() const {
  // In kbit/s with the locale's decimal separator, so 125,000 bit/s becomes 125.
  return platform::FormatG15(m_bitrate / 1000.0, platform::LocaleDecimalSeparator());
}

TDroxBitrateInfo TSJA1000BitrateCalculator::GetBitrateInfos(int index) const {
  if (index < 0 || index >= BitrateInfosCount()) return {};
  return m_infos[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------------
// CAN FD

namespace {

// Alternatives must lie strictly below this per-type maximum.
double Ceiling(TDroxBitrateType type) { return type == btData ? kDataBitrateMax_bps : kNominalBitrateMax_bps; }

// n is the number of clock cycles per bit. Each prescaler that divides n gives nq = n/brp quanta,
// and each tseg1 fixes tseg2, with SJW set equal to tseg2. For example, n 80 and brp 2 give nq 40,
// and tseg1 29 gives tseg2 10 at a 75 % sample point.
void SearchWithN(TDroxBitrateType type, uint32_t clock, double x, uint32_t n, TBitrateInfos& list,
                 TDroxBitrateInfo& alt) {
  const platform::TBitTimingLimits& c = *TimingConstOf(type);
  for (uint32_t brp = c.brp_min; brp <= c.brp_max && brp <= n; brp += c.brp_inc) {
    if (n % brp != 0) continue;
    const uint32_t nq = n / brp;
    for (uint32_t tseg1 = c.tseg1_min; tseg1 <= c.tseg1_max; ++tseg1) {
      // tseg1 rises, so once tseg2 would drop below 1 every later tseg1 fails too. The break also
      // keeps nq - 1 - tseg1 from wrapping around.
      if (nq < tseg1 + 2) break;
      const uint32_t tseg2 = nq - 1 - tseg1;
      if (tseg2 < c.tseg2_min || tseg2 > c.tseg2_max) continue;
      // The floor itself is excluded here, while the SJA1000 search keeps a sample point equal to
      // it.
      if ((tseg1 + 1) * 100.0 / nq <= kSamplePointFloor_pct) continue;
      TDroxBitrateInfo info;
      info.Initialize(type, clock, brp, tseg1, tseg2, tseg2);
      if (!info.isValid) continue;
      if (info.bitrate == x)
        list.push_back(info);
      else if (std::fabs(info.bitrate - x) < std::fabs(alt.bitrate - x) && info.bitrate < Ceiling(type))
        alt = info;
    }
  }
}

}  // namespace

TBitrateInfos TCANBitrateCalculator::Search(TDroxBitrateType type, uint32_t clock, double x,
                                            TDroxBitrateInfo* alternative) {
  TBitrateInfos list;
  TDroxBitrateInfo alt;
  alt.type = type;
  // Other types, or a zero or negative rate or clock, return an empty list and an alt that has
  // only its type set.
  if ((type == btNominal || type == btData) && x > 0 && clock > 0) {
    // Truncated and capped to fit uint32_t; for example, 80,000,000 Hz at 500,000 bit/s gives n
    // 160, then 159 and 161 if needed.
    const auto n = static_cast<uint32_t>(std::min(static_cast<double>(clock) / x, 4.0e9));
    SearchWithN(type, clock, x, n, list, alt);
    if (list.empty() && n != 0) SearchWithN(type, clock, x, n - 1, list, alt);
    if (list.empty()) SearchWithN(type, clock, x, n + 1, list, alt);
  }
  if (alternative) *alternative = alt;
  return list;
}

TBitrateSearchResult TCANBitrateCalculator::Find(TDroxBitrateType type, uint32_t clock_Hz, double bitrate_bps) {
  TBitrateSearchResult r;
  r.requested_bps = bitrate_bps;
  r.exact = Search(type, clock_Hz, bitrate_bps, &r.nearest);
  if (!r.exact.empty()) r.nearest = TDroxBitrateInfo{};
  return r;
}

// The strict < keeps the earlier entry on a tie; an empty list returns -1.
int TCANBitrateCalculator::Choose(const TBitrateInfos& infos, double sp) {
  int best = -1;
  double bestDiff = 0;
  for (size_t i = 0; i < infos.size(); ++i) {
    const double d = std::fabs(infos[i].samplePoint - sp);
    if (best < 0 || d < bestDiff) {
      best = static_cast<int>(i);
      bestDiff = d;
    }
  }
  return best;
}

// The starting record is kept as the fallback when a calculation ends without a setting.
TCANBitrateCalculator::TCANBitrateCalculator(const TDroxBitrateInfo& previous)
    : m_bitrateInfo(previous), m_bitrateType(previous.type), m_clock(previous.timing.clock_hz), m_previousBitrateInfo(previous) {
  m_allowPrompts = true;
}

// An exact list gives the entry nearest to sp. Otherwise an accepted alternative is searched again
// at its own rate. m_OnChanged is called on every outcome.
void TCANBitrateCalculator::Calculate(double x, double sp) {
  m_alternative.reset();
  TDroxBitrateInfo alt;
  m_infos = Search(m_bitrateType, m_clock, x, &alt);
  bool taken = false;
  if (!m_infos.empty()) {
    m_bitrateInfo = m_infos[static_cast<size_t>(Choose(m_infos, sp))];
    taken = true;
  } else if (NoteAlternative(x, alt) && AcceptAlternative(alt.bitrate)) {
    m_infos = Search(m_bitrateType, m_clock, alt.bitrate, nullptr);
    if (!m_infos.empty()) {
      m_alternative->taken = true;
      m_bitrateInfo = m_infos[static_cast<size_t>(Choose(m_infos, sp))];
      taken = true;
    }
  }
  // Covers a missing or declined alternative, and an accepted one whose rate gives no exact entry.
  if (!taken) m_bitrateInfo = m_previousBitrateInfo;
  if (m_OnChanged) m_OnChanged();
}

}  // namespace kelo::bitrates
