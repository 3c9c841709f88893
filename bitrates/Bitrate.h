// TBitrate: the one bit-rate value of the suite, with every conversion between its forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DroxBitrate.h"
#include "Drox.Types.h"

namespace kelo::bitrates {

// The bit rate of a bus, as one value: what a connection, a wizard page, a command's option, a
// project's bus settings and a simulated module hold. A classic bus runs one timing (an SJA1000
// timing at 8 MHz, or a nominal timing of the CAN FD interface without a data phase); a CAN FD bus
// runs a nominal timing and, with bit-rate switching, a data timing. Every form a bit rate takes
// elsewhere is made here and read back here:
//
//   form                                     made by                 read by
//   "500k", "83.333k", "500k/2M"             RateText                Parse, ParseRate
//   "f_clock=80000000,nom_brp=2,..."         ParameterText           Parse, Initialize(parameters)
//   a connection's text ("0x001C" or the     ConnectedText           ParseConnected
//     parameter text)
//   "500 kbit/s / 2 Mbit/s"                  AsString                (display only)
//   the module's classic index               ClassicIndex            OfClassicIndex, ClassicIndexOfRate
//   the module's CAN FD set index            FdSetIndex              OfFdSet, FdSetIndexOfRates
//   the SJA1000 register word (BTR0 high)    Btr                     OfBtr, InitializeBTR0BTR1
//   a net's timings (drox::TTiming)          NominalTiming,          OfTimings
//                                            DataTiming
//   a net's reported rates                   -                       TakeNetRates
class TBitrate {
 public:
  TDroxBitrateInfo m_SJA1000Bitrate;
  TDroxBitrateInfo m_nominalBitrate;
  TDroxBitrateInfo m_dataBitrate;
  bool m_isSJA1000 = false;
  bool m_hasDataBitrate = false;

  TBitrate();  // the first built-in row of each table, both flags false
  explicit TBitrate(std::string_view parameters);

  void Clear();
  void ClearDataBitrate();
  void Initialize(const TBitrate& other) { *this = other; }
  void Initialize(const TDroxBitrate& item);
  void Initialize(const TDroxBitrateInfo& info);
  void InitializeBTR0BTR1(uint16_t word);
  void Initialize(const TDroxBitratePreset& preset);
  void InitializeFD(const TDroxBitrateInfo& nominal, const TDroxBitrateInfo& data);  // a driver FD record
  void InitializeDriverNominal(const TDroxBitrateInfo& nominal);                    // a driver nominal record
  void Initialize(std::string_view parameters);                                     // both types at once
  void Initialize(std::string_view parameters, TDroxBitrateType type);

  // The registry key must be open; a value that does not exist leaves its field unchanged.
  void ReadSettingsFromRegistry(const platform::TRegistry& registry);
  void WriteSettingsToRegistry(platform::TRegistry& registry) const;

  bool IsValid() const;
  bool HasDataBitrate() const { return m_hasDataBitrate; }
  void SetHasDataBitrate(bool value);
  std::string AsString() const;
  // "Nominal 500 kbit/s, <data_word> 2 Mbit/s" with a data phase, else AsString(); the front end
  // gives the word in its language ("Data", "Daten").
  std::string AsStringLong(const std::string& data_word) const;
  std::string ParameterText() const;

  // The bit rates a bus starts at when nothing else is known: classic 500 kbit/s (register word
  // 001Ch), CAN FD 500 kbit/s with 2 Mbit/s at the module's 80 MHz clock.
  static TBitrate DefaultClassic();
  static TBitrate DefaultFd();

  // --- Text forms ---------------------------------------------------------------------------------
  // A bit rate in bit/s from "500k", "1M", "83.333k", "500000" or "500" (a bare number is kbit/s up
  // to 1000 and bit/s from 5000 on; between them it would be a guess); at most 10 Mbit/s.
  static std::optional<uint32_t> ParseRate(std::string_view text);
  // An option's bit rate: "500k" (classic, unless `fd`), "500k/2M" (CAN FD; "500k" alone with `fd`
  // is 500k/2M) or a parameter text (every field known, none twice, every value a decimal number).
  // Rates take the built-in table's record. Nothing, and *error naming `option`, when it is none.
  static std::optional<TBitrate> Parse(std::string_view text, bool fd, std::string_view option, std::string* error);
  // "500k", "83.333k", "1M", "500k/2M": the text Parse reads back to the same rates.
  std::string RateText() const;
  // One rate in bit/s as "500k", "83.333k", "2M", or with its unit "500 kbit/s", "83.333 kbit/s",
  // "2 Mbit/s" (the decimals always after a dot, whatever the user's settings).
  static std::string RateTextOf(uint32_t bitrate_bps, bool with_unit = false);
  // What a connection hands over: the register word "0x001C" of a classic SJA1000 bus, else the
  // parameter text. ParseConnected reads it back, and also a decimal or "$" register word and an
  // SJA1000 parameter text.
  std::string ConnectedText() const;
  static std::optional<TBitrate> ParseConnected(std::string_view text, bool fd);

  // --- The built-in tables and the module's own --------------------------------------------------
  // The built-in record of the type with this bit rate (the module's 80 MHz clock preferred);
  // invalid when the table has none.
  static TDroxBitrateInfo TableRecord(TDroxBitrateType type, uint32_t bitrate_bps);
  // The classic bit rate of the module's index, as its register word; nothing for an unknown index.
  static std::optional<TBitrate> OfClassicIndex(int classic_index);
  // The module's classic index of this bit rate (-1: the module has none).
  int ClassicIndex() const;
  static int ClassicIndexOfRate(double bitrate_bps);  // exactly that bit rate
  // The CAN FD bit rate of the module's set, as the built-in records of its rates; nothing for an
  // unknown set or rates the tables do not hold.
  static std::optional<TBitrate> OfFdSet(int set_index);
  // The module's set with these rates (-1: none); no data rate: a set without a data phase.
  int FdSetIndex() const;
  static int FdSetIndexOfRates(uint32_t nominal_bps, std::optional<uint32_t> data_bps);

  // --- Register words and timings -----------------------------------------------------------------
  static TBitrate OfBtr(uint16_t btr0btr1);
  std::optional<uint16_t> Btr() const;  // a classic SJA1000 bus only
  static drox::TTiming TimingOf(const TDroxBitrateInfo& info);
  drox::TTiming NominalTiming() const;  // the SJA1000 timing on such a bus
  drox::TTiming DataTiming() const;     // all 0 without a data phase
  // The nominal timing counted at another clock: an SJA1000 timing of 8 MHz at a multiple of it
  // (the prescaler times the ratio), the same bit timing.
  drox::TTiming NominalTimingAt(uint32_t clock_hz) const;
  // A CAN FD bus of these timings (no data phase: `data` all 0), or a classic nominal one.
  static TBitrate OfTimings(const drox::TTiming& nominal, const drox::TTiming& data, bool fd);
  // A net's reported rates (its register word on a classic SJA1000 net, its nominal and data bit
  // rates) taken in: kept as they are when they already say the same, else the built-in records.
  void TakeNetRates(bool fd, uint16_t btr, uint32_t nominal_bps, uint32_t data_bps);
  uint32_t NominalRate() const;  // bit/s, rounded
  uint32_t DataRate() const;     // bit/s, rounded; the nominal one without a data phase
};


}  // namespace kelo::bitrates
