// The module's own bit-rate tables: the classic bit rates it knows by index, its CAN FD sets by set
// index, and custom timings within its limits, with the look-ups that turn a chosen bit rate into
// what a project stores.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DroxBitrate.h"

namespace kelo::bitrates {

class TDroxBitrates;
class TDroxBitratePresets;

inline constexpr uint32_t kModuleFdClock_Hz = 80000000;

struct TClassicBitrate {
  std::string FsName;
  int FnIndex;          // the module's classic index
  uint16_t FwBTROBTR1;  // SJA1000 register word
  double FdValue;       // kbit/s
};

// A custom timing: what the configuration stores when no table row fits.
class TCustomBitrate {
 public:
  TDroxBitrateType type_ = btNominal;
  platform::TBitTiming timing{kModuleFdClock_Hz, 1, 1, 1, 1};

  TCustomBitrate() = default;
  explicit TCustomBitrate(TDroxBitrateType type) : type_(type) {}
  TCustomBitrate(TDroxBitrateType type, const platform::TBitTiming& t) : type_(type), timing(t) {}
  TCustomBitrate(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw)
      : type_(type), timing{clock, brp, tseg1, tseg2, sjw} {}

  // Within the module's limits for custom timings of the type (nominal or data); the clock is not judged.
  static bool Valid(TDroxBitrateType type, const platform::TBitTiming& t);
  bool IsValid() const { return Valid(type_, timing); }
  // The same prescaler, segments and jump width (whatever the clock).
  bool IsSame(const TDroxBitrate& b) const { return IsSameTiming(TCustomBitrate(type_, b.m_timing)); }
  bool IsSameTiming(const TCustomBitrate& o) const {
    return timing.brp == o.timing.brp && timing.tseg1 == o.timing.tseg1 && timing.tseg2 == o.timing.tseg2 &&
           timing.sjw == o.timing.sjw;
  }
  TDroxBitrateInfo Copy() const;  // the timing as a calculated record
  void Initialize(const TDroxBitrateInfo& info);
  int Compare(const TCustomBitrate& other) const;

  double Bitrate() const { return Copy().bitrate; }
  std::string BitrateText() const { return Copy().BitrateText(); }
  std::string ClockText() const { return ClockTextOf(timing.clock_hz); }
  double SamplePoint() const { return Copy().samplePoint; }
  std::string SamplePointText() const { return Copy().SamplePointText(); }
  std::string SamplePointTextWithUnit() const { return Copy().SamplePointTextWithUnit(); }
  std::string DisplayName() const { return BitrateText(); }
  std::string DisplayNameLong() const;

  // "%d;%d;%d;%d" (brp, tseg1, tseg2, sjw); formatted as a parameter text with this clock when asked.
  std::string GetAsText(bool as_param_formatted = false, const std::string& default_text = {}) const;
  // Exactly four ";" parts; integer parts replace the current values; taken only when valid.
  bool SetAsText(TDroxBitrateType type, const std::string& text);
  static std::string TranslateParams(uint32_t clock, const std::string& text, const std::string& default_text);
};

class TCustomBitrates : public std::vector<std::unique_ptr<TCustomBitrate>> {
 public:
  TCustomBitrate* AddBitrate(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1, uint32_t tseg2,
                             uint32_t sjw);
};

class TBaseBitrateSet {
 public:
  int FnIndex = -1;
  uint32_t FdwClock = kModuleFdClock_Hz;
  std::unique_ptr<TCustomBitrate> FNominal;
  std::unique_ptr<TCustomBitrate> FData;

  virtual ~TBaseBitrateSet() = default;
  void SetClock(uint32_t clock_Hz);
  uint32_t Clock() const { return FdwClock; }
  virtual bool UseData() const { return FData != nullptr; }
};

class TBitrateSet : public TBaseBitrateSet {
 public:
  bool FfUseData = true;

  TBitrateSet();
  static std::unique_ptr<TBitrateSet> CreateFromParams(int index, uint32_t clock, uint32_t nbrp, uint32_t ntseg1,
                                                       uint32_t ntseg2, uint32_t nsjw, uint32_t dbrp, uint32_t dtseg1,
                                                       uint32_t dtseg2, uint32_t dsjw);
  static std::unique_ptr<TBitrateSet> CreateFromObject(const TBaseBitrateSet& source);
  void Copy(const TBitrateSet& source);
  bool Compare(const TDroxBitratePreset& preset) const;
  bool UseData() const override { return FfUseData; }
  std::string GetAsText(TDroxBitrateType type) const;
  bool SetAsText(TDroxBitrateType type, const std::string& text);
  std::string UseDataAsString() const { return FfUseData ? "True" : "False"; }
  void SetUseDataAsString(const std::string& text);
};

class TBitrateSetCANopen : public TBaseBitrateSet {
 public:
  int FnNomIndex = -1;
  int FnDataIndex = -1;
  std::string FsName;
};

class THardwareBitratePresets : public std::vector<std::unique_ptr<TBitrateSetCANopen>> {
 public:
  TCustomBitrates FCustom;  // the distinct timings the rows use
  const TBitrateSetCANopen* Find(const TCustomBitrate& nominal, const TCustomBitrate* data) const;
};

// The module's bit-rate tables: constant, built once on first use.
class THardwareBitrates {
 public:
  static const THardwareBitrates& Tables();
  THardwareBitrates();

  std::vector<TClassicBitrate> Classics;
  std::vector<int> SwitchMap;  // classic index by switch position
  std::vector<std::unique_ptr<TBitrateSet>> BitrateSets;
  THardwareBitratePresets CANopenPresets;

  const TClassicBitrate* FindClassic(int bitrate_index) const;
  const TBitrateSetCANopen* FindSet(int nominal_index, int data_index) const;
  const TBitrateSetCANopen* FindSet(int preset_index) const;

  int IndexOf(uint16_t btr0btr1) const;
  int IndexOf(const TDroxBitrate& bitrate) const;
  int IndexOfBitrate(double bitrate_bps) const;
  int IndexOf(const TDroxBitrate& nominal, const TDroxBitrate& data) const;
  int IndexOf(const TCustomBitrate* nominal, const TCustomBitrate* data) const;
  int IndexOf(double nominal_bps, std::optional<double> data_bps) const;
  int IndexOf(const TDroxBitrateInfo& nominal, const TDroxBitrateInfo& data) const;
  int IndexOf(const TDroxBitratePreset& preset) const;
  int IndexOfMap(uint16_t btr0btr1) const;
  int IndexOfMap(const TDroxBitrate& bitrate) const;
  int IndexOfMap(int canopen_index, int default_value) const;
  bool TranslateIndex(int classic_index, int& canopen_index) const;
};

}  // namespace kelo::bitrates
