// The bit timing of a CAN controller: one record of clock, prescaler, segments and jump width, the
// limits of each controller the suite knows in one table, the SJA1000 register word, and the
// parameter text ("f_clock=80000000,nom_brp=2,...") with the one reader that turns such a text into
// timings. droxd, its driver library and tool, the bit-rate components and the simulated module all
// count a bit rate with these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform {

// One bit timing: the controller's clock in Hz, the prescaler (clock cycles per time quantum), the
// time segments before and after the sample point and the synchronisation jump width, in time
// quanta. A bit lasts 1 + tseg1 + tseg2 time quanta.
struct TBitTiming {
  uint32_t clock_hz = 0;
  uint32_t brp = 0;
  uint32_t tseg1 = 0;
  uint32_t tseg2 = 0;
  uint32_t sjw = 0;

  uint32_t Quanta() const { return 1 + tseg1 + tseg2; }
  // bit/s, truncated; 0 when the prescaler or a segment is 0.
  uint32_t Bitrate() const;
  // The same bit at another clock that is a multiple of this one (the prescaler times the ratio);
  // unchanged when the clock is no multiple.
  TBitTiming At(uint32_t clock_hz) const;
  bool SameBit(const TBitTiming& o) const { return clock_hz == o.clock_hz && brp == o.brp && tseg1 == o.tseg1 && tseg2 == o.tseg2; }
  bool operator==(const TBitTiming&) const = default;
};

// The controllers: the SJA1000 (classic CAN, 8 MHz) and the two phases of the CAN FD interface.
enum class TTimingKind { tkSja1000, tkNominal, tkData };

// The limits a controller's register fields allow.
struct TBitTimingLimits {
  const char* name;
  uint32_t tseg1_min, tseg1_max;  // time quanta
  uint32_t tseg2_min, tseg2_max;  // time quanta
  uint32_t sjw_max;               // time quanta
  uint32_t brp_min, brp_max;      // clock cycles per time quantum
  uint32_t brp_inc;               // the prescaler's step
};
const TBitTimingLimits& LimitsOf(TTimingKind kind);

inline constexpr uint32_t kSja1000Clock_Hz = 8000000;
// The clocks a controller runs at: 8 MHz for the SJA1000; 20, 24, 30, 40, 60 or 80 MHz for the
// CAN FD interface.
bool IsAllowedClock(TTimingKind kind, uint32_t clock_hz);
// An allowed clock and every field within the controller's limits.
bool WithinLimits(const TBitTiming& t, TTimingKind kind);

// The SJA1000 register word, BTR0 in the high byte: BTR0 holds SJW-1 (2 bits) and BRP-1 (6 bits),
// BTR1 the triple sampling (1 bit), TSEG2-1 (3 bits) and TSEG1-1 (4 bits). The timing is at 8 MHz.
TBitTiming TimingOfBtr(uint16_t word);
inline bool BtrTripleSampling(uint16_t word) { return (word & 0x80) != 0; }
// Fields beyond the register's width are left 0.
uint16_t BtrOf(const TBitTiming& t, bool triple_sampling);

// The parameter texts of a timing: "f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1" (plain, with
// ",sam=0|1" when `sam` is given), "f_clock=80000000,nom_brp=2,nom_tseg1=63,..." (nominal),
// "f_clock=...,data_brp=..." (data) and "data_brp=..." without the clock (to follow a nominal text).
enum class TTimingTextForm { ttPlain, ttNominal, ttData, ttDataNoClock };
std::string TimingText(const TBitTiming& t, TTimingTextForm form, std::optional<bool> sam = std::nullopt);
// A CAN FD pair: the nominal text and the data fields.
std::string FdTimingText(const TBitTiming& nominal, const TBitTiming& data);

// The default bit rate of a CAN FD bus: 500 kbit/s nominal, 2 Mbit/s data, at 80 MHz.
inline constexpr TBitTiming kDefaultFdNominal{80000000, 2, 63, 16, 16};
inline constexpr TBitTiming kDefaultFdData{80000000, 2, 15, 4, 4};

// What a parameter text says. Fields are "key=value" separated by commas, blanks around either
// ignored, keys in any case: f_clock (Hz) or f_clock_mhz; brp, tseg1, tseg2, sjw, sam (the plain
// timing), nom_brp ... nom_sjw, nom_sam (the nominal one), data_brp ... data_sjw (the data one).
struct TTimingFields {
  std::optional<uint32_t> brp, tseg1, tseg2, sjw, sam;
  bool Complete() const { return brp && tseg1 && tseg2 && sjw; }
  bool Any() const { return brp || tseg1 || tseg2 || sjw || sam; }
};
struct TTimingTextReading {
  std::optional<uint64_t> clock_hz;  // f_clock, else f_clock_mhz in Hz (it may exceed 32 bits)
  TTimingFields plain, nominal, data;
  // The timing of the fields at the clock (missing fields and a clock beyond 32 bits count 0).
  TBitTiming Of(const TTimingFields& f) const;
};
enum class TTimingTextRule {
  // Every field a known key with a decimal value, none twice, none empty.
  trStrict,
  // As the drivers read it: fields that are no "key=value" and unknown keys are passed over, a
  // later field wins, values may also be hexadecimal ("$1C", "0x1C"), and the reading ends at the
  // first value that is no number (what was read before it stays).
  trLenient,
};
// Why a strict text was refused: the first offending field.
struct TTimingTextError {
  enum TKind { teNone, teEmpty, teNoValue, teUnknownKey, teTwice, teNotDecimal } kind = teNone;
  std::string field;  // the whole field
  std::string key;    // in lower case
  std::string value;
  // "an empty field", "the field 'KEY' has no value (key=value)", "unknown field 'KEY'", "the field
  // 'KEY' is given twice", "the field 'KEY' has no decimal value ('VALUE')"
  std::string Text() const;
};
// A lenient reading always gives a reading; a strict one nothing, with *error, when a field breaks
// its rule.
std::optional<TTimingTextReading> ReadTimingText(std::string_view text, TTimingTextRule rule,
                                                 TTimingTextError* error = nullptr);

}  // namespace kelo::platform
