// The bit-rate records: the timing value record with its derived values, checks and texts, the
// named list item and preset of the definition files, and the composite bit rate that a connection
// or a page holds. A bit rate is always described by its timing parameters; the bit rate in bit/s,
// the sample point and every text are derived from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BitTiming.h"

namespace kelo::platform {
class TRegistry;
}

namespace kelo::bitrates {

enum TDroxBitrateType : uint8_t { btUnknown = 0, btSJA1000 = 1, btNominal = 2, btData = 3 };
enum TDroxBitrateKind : uint8_t { bkDefault, bkUser, bkUserTemp };

// Versions of the definition sets: major in the high byte, minor in the low byte (1.2 = 258).
constexpr uint16_t MakeVersion(unsigned major, unsigned minor) { return static_cast<uint16_t>(major << 8 | minor); }
std::string VersionText(uint16_t version);  // "%u.%u"

inline constexpr uint32_t kSJA1000Clock_Hz = platform::kSja1000Clock_Hz;

// The controller whose limits (platform::LimitsOf) a type's timing keeps: the SJA1000 at 8 MHz, the
// nominal and data phase of the CAN FD interface. Nothing for an unknown type.
std::optional<platform::TTimingKind> TimingKindOf(TDroxBitrateType type);
// The limits of `type`; null for an unknown type.
const platform::TBitTimingLimits* TimingConstOf(TDroxBitrateType type);

// The sample point a search prefers, in percent of the bit: the SJA1000 calculator takes the
// first solution from the middle of its list whose sample point lies in this window.
inline constexpr double kSamplePointWindowLow_pct = 75.0;
inline constexpr double kSamplePointWindowHigh_pct = 85.0;
// No timing samples before half of the bit: a valid record has its sample point at least here;
// the CAN FD search offers only sample points above it.
inline constexpr double kSamplePointFloor_pct = 50.0;
// The highest bit rates the CAN FD search offers as the nearest alternative (below, not at them).
inline constexpr double kNominalBitrateMax_bps = 1000000.0;
inline constexpr double kDataBitrateMax_bps = 12000000.0;

bool IsAllowedClock(TDroxBitrateType type, uint32_t clock_Hz);

// A row of the built-in tables.
struct TDefaultBitrateRow {
  platform::TBitTiming timing;
  uint16_t version;
  const char* name;  // nullptr: the row shows its bit-rate text
};
struct TDefaultPresetRow {
  const char* name;
  TDefaultBitrateRow nominal, data;
  uint16_t version;
};
const std::vector<TDefaultBitrateRow>& DefaultSJA1000Bitrates();
const std::vector<TDefaultBitrateRow>& DefaultNominalBitrates();
const std::vector<TDefaultBitrateRow>& DefaultDataBitrates();
const std::vector<TDefaultBitrateRow>& DefaultBitrates(TDroxBitrateType type);
const std::vector<TDefaultPresetRow>& DefaultPresets();

class TDroxBitrate;

// The timing value record, copied freely.
struct TDroxBitrateInfo {
  TDroxBitrateType type = btUnknown;
  platform::TBitTiming timing;
  uint32_t sampleCount = 0;  // SJA1000: 1 or 3; 0 for the FD types
  double samplePoint = 0;    // percent
  double syncJumpWidthPercent = 0;
  uint32_t Nq = 0;    // time quanta per bit
  double tq = 0;      // seconds
  double tBit = 0;    // seconds
  uint32_t sspOffset = 0;  // clock cycles, data timing only
  double bitrate = 0;      // bit/s
  bool isValid = false;

  void Reset();
  void Initialize(uint16_t btr0btr1);
  void Initialize(uint8_t btr0, uint8_t btr1);
  void Initialize(TDroxBitrateType type, const platform::TBitTiming& timing);
  void Initialize(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1, uint32_t tseg2, uint32_t sjw) {
    Initialize(type, platform::TBitTiming{clock, brp, tseg1, tseg2, sjw});
  }
  void Initialize(const TDefaultBitrateRow& row, TDroxBitrateType type);
  void Initialize(const TDroxBitrate& item);
  void Initialize(std::string_view parameters, TDroxBitrateType type);
  void Calc();
  bool ValidateParameters() const;

  // Texts use the user's decimal separator unless one is given.
  std::string BitrateText() const;
  std::string BitrateText(char decimal_separator) const;
  std::string BitrateTextLong() const;
  std::string BitrateTextKBit() const;
  std::string ClockText() const;
  std::string TqText() const;
  std::string SamplePointText() const;
  std::string SamplePointTextWithUnit() const;

  uint16_t BTR0BTR1() const;
  std::string ParameterText() const;
  std::string ParameterTextNominal() const;
  std::string ParameterTextData() const;
  std::string ParameterTextDataNoClock() const;

  bool IsEqual(const TDroxBitrateInfo& other, bool ignore_sync_jump_width) const;
  double GetDifference(double bitrate_bps) const;
  void SetClock(uint32_t clock_Hz);
};

// Texts of a bit rate in bit/s: "500 kbit/s", "83.333 kbit/s", "2 Mbit/s".
std::string BitrateTextOf(double bitrate_bps, char decimal_separator);
std::string ClockTextOf(uint32_t clock_Hz);  // "%d MHz"
std::string SamplePointTextOf(double sample_point, uint32_t clock_Hz);

// An entry of the bit-rate definitions.
class TDroxBitrate {
 public:
  std::string m_strCaption;  // custom display name, may be empty
  TDroxBitrateKind m_kind = bkUser;
  TDroxBitrateType m_type = btUnknown;
  platform::TBitTiming m_timing;
  bool m_sam = false;  // triple sampling, SJA1000 only
  std::function<void()> m_OnChanged;  // the owning collection's "item changed"

  TDroxBitrateInfo Info() const;
  double Bitrate() const { return Info().bitrate; }
  std::string BitrateText() const { return Info().BitrateText(); }
  std::string BitrateTextKBit() const { return Info().BitrateTextKBit(); }
  std::string ClockText() const { return Info().ClockText(); }
  double SamplePoint() const { return Info().samplePoint; }
  std::string SamplePointText() const { return Info().SamplePointText(); }
  std::string SamplePointTextWithUnit() const { return Info().SamplePointTextWithUnit(); }
  double Tq() const { return Info().tq; }
  std::string TqText() const { return Info().TqText(); }
  uint32_t TimeQuanta() const { return m_timing.Quanta(); }
  uint16_t BTR0BTR1() const { return Info().BTR0BTR1(); }
  void SetBTR0BTR1(uint16_t word);
  std::string ParameterText() const;
  bool IsValid() const;

  std::string DisplayName() const;
  void SetDisplayName(const std::string& name);
  std::string DisplayNameLong() const;
  bool HasCustomDisplayName() const { return !m_strCaption.empty(); }
  // List order: negative when this entry comes first.
  int Compare(const TDroxBitrate& other) const;
  bool HasSameParameters(const TDroxBitrate& other, const std::string& name_substring = {}) const;

  void Initialize(const TDefaultBitrateRow& row, TDroxBitrateType type);
  void Initialize(const TDroxBitrateInfo& info);
  void Initialize(const TDroxBitrate& other);
  void Initialize(std::string_view parameters, TDroxBitrateType type);
  void AssignTo(TDroxBitrate& dest) const { dest.Initialize(*this); }

 private:
  void Changed() {
    if (m_OnChanged) m_OnChanged();
  }
};

// A named pair of a nominal and a data bit rate.
class TDroxBitratePreset {
 public:
  TDroxBitratePreset();
  TDroxBitratePreset(const TDroxBitratePreset& other);
  TDroxBitratePreset& operator=(const TDroxBitratePreset& other);

  std::string m_caption;
  std::string m_prefix;  // caption up to the first separator character
  TDroxBitrateKind m_kind = bkUser;
  TDroxBitrate m_nomBitrate;
  TDroxBitrate m_dataBitrate;
  std::string m_strOriginalNomBitrate;
  std::string m_strOriginalDataBitrate;
  bool m_fIsModified = false;
  bool m_fIsNew = false;
  std::function<void(TDroxBitratePreset&)> m_OnSetModified;

  const std::string& DisplayName() const { return m_caption; }
  void SetDisplayName(const std::string& name);
  std::string BaseName() const;
  std::string ParameterText() const;
  uint32_t Clock() const { return m_nomBitrate.m_timing.clock_hz; }
  void SetModified(bool value);
  void RevertChanges();
  void RememberOriginals();
  void Initialize(const TDefaultPresetRow& row);
};

}  // namespace kelo::bitrates
