// Bit-timing calculation: find the timing parameters for a typed bit rate. The SJA1000 calculator
// searches all 65,536 register words at 8 MHz; the CAN FD calculator searches prescaler and segment
// combinations at a given clock. Both list every exact solution, pick one by a sample-point rule and,
// when no exact solution exists, offer the nearest possible bit rate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DroxBitrate.h"

namespace kelo::bitrates {


// The nearest possible bit rate that a calculation offered for a typed one that no timing gives.
struct TBitrateAlternative {
  double requested_bps = 0;
  double nearest_bps = 0;
  double error_bps = 0;  // nearest - requested
  bool taken = false;    // the calculator took it (without prompts always; with them when accepted)
};

enum TBitrateInfoSortField { sfSamplePoint, sfTimeQuanta, sfTseg1, sfTseg2, sfPrescaler };

class TBitrateInfos : public std::vector<TDroxBitrateInfo> {
 public:
  void Add(uint16_t btr0btr1);
  void Add(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw);
  void DoSort(TBitrateInfoSortField field, bool descending);
  int FindIndex(const TDroxBitrateInfo& info, bool ignore_sync_jump_width) const;
};

// A search for a typed bit rate: every exact timing, or else the nearest valid one and its error.
struct TBitrateSearchResult {
  double requested_bps = 0;
  TBitrateInfos exact;       // in the order of the search; empty when no timing gives the rate
  TDroxBitrateInfo nearest;  // when `exact` is empty: the nearest valid timing (isValid false: none)
  bool Exact() const { return !exact.empty(); }
  // The nearest rate's distance from the requested one, in bit/s and in percent of it.
  double Error_bps() const { return nearest.isValid ? nearest.bitrate - requested_bps : 0; }
  double Error_pct() const { return nearest.isValid && requested_bps > 0 ? Error_bps() * 100.0 / requested_bps : 0; }
};

class TBitrateCalculatorBase {
 public:
  virtual ~TBitrateCalculatorBase() = default;
  // The question whether the nearest possible bit rate (bit/s) may be taken for a typed one that no
  // timing gives; asked only when prompts are allowed. Without it the answer is No. The front end
  // asks it in its own words.
  std::function<bool(double nearest_bps)> m_OnAskAlternative;
  bool AllowPrompts() const { return m_allowPrompts; }
  void SetAllowPrompts(bool value) { m_allowPrompts = value; }
  const TBitrateInfos& Infos() const { return m_infos; }
  // The nearest rate the last calculation offered (none when the typed rate was exact).
  const std::optional<TBitrateAlternative>& Alternative() const { return m_alternative; }

 protected:
  // Records the alternative `nearest` to `requested_bps`; false (nothing recorded) when it is not valid.
  bool NoteAlternative(double requested_bps, const TDroxBitrateInfo& nearest);
  std::optional<TBitrateAlternative> m_alternative;
  // The nearest-rate question; without prompts the alternative is accepted silently.
  bool AcceptAlternative(double bitrate_bps) const;
  TBitrateInfos m_infos;
  bool m_allowPrompts = false;
};

enum TSJA1000BitrateCalculatorProperty : unsigned {
  cpBitrate = 1u << 0,
  cpBTR0 = 1u << 1,
  cpBTR1 = 1u << 2,
  cpSampleCount = 1u << 3,
  cpBitrateInfos = 1u << 4,
  cpSelectedBitrateInfoIndex = 1u << 5,
};

class TSJA1000BitrateCalculator : public TBitrateCalculatorBase {
 public:
  explicit TSJA1000BitrateCalculator(uint16_t btr0btr1);

  // Every register word giving exactly `bitrate_bps` with the given sample count, ascending, and
  // the nearest valid alternative when there is none.
  static TBitrateInfos Search(double bitrate_bps, uint32_t sample_count, TDroxBitrateInfo* alternative);
  // The same as one result: the exact solutions, or the nearest rate and its error.
  static TBitrateSearchResult Find(double bitrate_bps, uint32_t sample_count);

  double Bitrate() const { return m_bitrate; }
  void SetBitrate(double bitrate_bps);
  uint16_t BTR0BTR1() const { return m_btr0btr1; }
  void SetBTR0BTR1(uint16_t word);
  uint8_t BTR0() const { return static_cast<uint8_t>(m_btr0btr1 >> 8); }
  uint8_t BTR1() const { return static_cast<uint8_t>(m_btr0btr1 & 0xFF); }
  void SetBTR0(uint8_t value);
  void SetBTR1(uint8_t value);
  uint32_t SampleCount() const { return m_sampleCount; }
  void SetSampleCount(uint32_t value);
  int SelectedBitrateInfoIndex() const { return m_selectedBitrateInfoIndex; }
  void SetSelectedBitrateInfoIndex(int index);
  std::string BitrateTextKBit() const;
  int BitrateInfosCount() const { return static_cast<int>(m_infos.size()); }
  TDroxBitrateInfo GetBitrateInfos(int index) const;

  void SelectBestBTR0BTR1();
  void SelectCurrentBTR0BTR1();

  std::function<void(unsigned properties)> m_OnPropertiesChanged;

 private:
  void Recalculate(double bitrate_bps);
  void Choose(int index);
  void Report(unsigned properties);

  double m_bitrate = 0;
  uint16_t m_btr0btr1 = 0;
  uint32_t m_sampleCount = 1;
  int m_selectedBitrateInfoIndex = -1;
};

class TCANBitrateCalculator : public TBitrateCalculatorBase {
 public:
  // The type (nominal or data) and the clock come from the record the calculator starts from.
  explicit TCANBitrateCalculator(const TDroxBitrateInfo& previous);

  // Exact solutions for `bitrate_bps` (clock / bit rate cycles per bit, then one less, then one
  // more), in enumeration order, and the nearest valid alternative below the type's ceiling.
  static TBitrateInfos Search(TDroxBitrateType type, uint32_t clock_Hz, double bitrate_bps,
                              TDroxBitrateInfo* alternative);
  // The same as one result: the exact solutions, or the nearest rate and its error.
  static TBitrateSearchResult Find(TDroxBitrateType type, uint32_t clock_Hz, double bitrate_bps);
  // The entry whose sample point is nearest to `sample_point` (the earlier one on a tie); -1 when empty.
  static int Choose(const TBitrateInfos& infos, double sample_point);

  void Calculate(double bitrate_bps, double sample_point);
  const TDroxBitrateInfo& BitrateInfo() const { return m_bitrateInfo; }

  std::function<void()> m_OnChanged;

 private:
  TDroxBitrateInfo m_bitrateInfo;
  TDroxBitrateType m_bitrateType;
  uint32_t m_clock;
  TDroxBitrateInfo m_previousBitrateInfo;
};

}  // namespace kelo::bitrates
