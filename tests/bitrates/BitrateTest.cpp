/*
 * Checks the bit-rate records against worked timings. The built-in and module tables must give the
 * rates they stand for, register words and parameter texts must parse and pack back, the validity
 * limits must hold, and texts must follow the decimal separator. The composite TBitrate and the
 * preset must round-trip through text and the registry. Each test runs in EnglishLocale, which
 * forces '.' so the expected texts do not depend on the machine. Throughout, bit rate = clock /
 * (brp × (1 + tseg1 + tseg2)) and sample point = (1 + tseg1) / that bit length.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Bitrates.Classes.h"
#include "Bitrate.h"
#include "NumberText.h"
#include "Registry.h"
#include "TempDir.h"

using namespace kelo::bitrates;

namespace {

class EnglishLocale : public ::testing::Test {
 protected:
  // Texts switches to ',' within its own test; TearDown resets the separator with '\0' after every
  // test so nothing carries over.
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override {
    kelo::platform::SetLocaleDecimalSeparator('\0');
  }
};

// The bit rate each built-in row stands for, in table order.
const double kSJA1000Rates[] = {1000000, 800000, 500000, 250000, 200000, 125000, 100000, 95238,
                                83333,   50000,  47619,  40000,  33333,  20000,  10000,  5000};
// One rate per row of DefaultNominalBitrates, grouped by the clock named in the trailing comments;
// ExpectRows also checks that the row count matches.
const double kNominalRates[] = {
    1000000, 500000, 250000,                                                                       // 20 MHz
    1000000, 800000, 500000, 250000, 125000, 100000, 95238, 83333, 50000, 47619, 33333, 20000, 10000, 5000,  // 24
    1000000, 500000, 250000,                                                                       // 30 MHz
    1000000, 500000, 250000,                                                                       // 40 MHz
    1000000, 500000, 250000,                                                                       // 60 MHz
    1000000, 500000, 250000,                                                                       // 80 MHz 1.0
    800000,  200000, 125000, 100000, 95238, 83333, 50000, 47619, 40000, 33333, 20000, 10000, 5000,  // 80 MHz 1.2
    500000,  500000, 1000000, 800000, 500000, 250000,                                              // named
};
const double kDataRates[] = {2e6, 4e6, 2e6, 6e6, 2e6, 6e6, 2e6, 4e6, 8e6, 10e6, 2e6, 4e6, 6e6,
                             10e6, 12e6, 2e6, 4e6, 8e6, 10e6, 2e6, 5e6, 2e6, 4e6, 5e6, 8e6, 10e6};

// Builds each row into a TDroxBitrateInfo of the given type; SCOPED_TRACE puts the row's parameter
// text into any failure message, so a bad row can be found without its index.
void ExpectRows(const std::vector<TDefaultBitrateRow>& rows, TDroxBitrateType type, const double* rates, size_t n) {
  ASSERT_EQ(rows.size(), n);
  for (size_t i = 0; i < n; ++i) {
    TDroxBitrateInfo info;
    info.Initialize(rows[i], type);
    SCOPED_TRACE(info.ParameterText());
    EXPECT_TRUE(info.isValid);
    EXPECT_EQ(info.bitrate, rates[i]);
    if (rows[i].name) {
      // A named row's name starts with its bit-rate text.
      EXPECT_EQ(std::string(rows[i].name).rfind(info.BitrateText('.') + ",", 0), 0u) << rows[i].name;
    }
  }
}

TEST_F(EnglishLocale, EveryBuiltInRowGivesTheBitrateItStandsFor) {
  ExpectRows(DefaultSJA1000Bitrates(), btSJA1000, kSJA1000Rates, std::size(kSJA1000Rates));
  ExpectRows(DefaultNominalBitrates(), btNominal, kNominalRates, std::size(kNominalRates));
  ExpectRows(DefaultDataBitrates(), btData, kDataRates, std::size(kDataRates));
  // The nominal and data rate expected of each of the five default presets, in order.
  const std::pair<double, double> presetRates[] = {{500e3, 2e6}, {500e3, 5e6}, {1e6, 5e6}, {500e3, 2e6}, {250e3, 2e6}};
  ASSERT_EQ(DefaultPresets().size(), std::size(presetRates));
  for (size_t i = 0; i < DefaultPresets().size(); ++i) {
    TDroxBitrateInfo n, d;
    n.Initialize(DefaultPresets()[i].nominal, btNominal);
    d.Initialize(DefaultPresets()[i].data, btData);
    EXPECT_TRUE(n.isValid && d.isValid);
    EXPECT_EQ(n.bitrate, presetRates[i].first) << DefaultPresets()[i].name;
    EXPECT_EQ(d.bitrate, presetRates[i].second) << DefaultPresets()[i].name;
  }
}

TEST_F(EnglishLocale, ModuleTablesGiveTheirBitrates) {
  const auto& hw = THardwareBitrates::Tables();
  ASSERT_EQ(hw.Classics.size(), 15u);
  for (const auto& c : hw.Classics) {
    TDroxBitrateInfo info;
    info.Initialize(c.FwBTROBTR1);
    EXPECT_TRUE(info.isValid) << c.FsName;
    // FdValue is in kbit/s, so the computed rate is divided by 1000; 0.05 allows for rates that
    // are rounded in the table.
    EXPECT_NEAR(info.bitrate / 1000.0, c.FdValue, 0.05) << c.FsName;
  }
  for (const auto& s : hw.BitrateSets) {
    EXPECT_TRUE(s->FNominal->IsValid() && s->FData->IsValid());
    EXPECT_EQ(s->FNominal->Bitrate(), 500000) << s->FnIndex;
  }
  // Each CiA pair: the nominal rate by its tens digit, the data rate by its units digit.
  const double nominalByRow[] = {1e6, 800e3, 500e3, 250e3, 125e3};
  const double dataByColumn[] = {1e6, 2e6, 4e6, 5e6, 8e6, 10e6};
  int pairs = 0, nominalOnly = 0;
  for (const auto& s : hw.CANopenPresets) {
    ASSERT_TRUE(s->FNominal->Copy().isValid) << s->FsName;
    // Only indices 100–139 are pairs; e.g. nominal row 2 (500 kbit/s) with data column 1 (2
    // Mbit/s) has index 100 + 20 + 1 = 121. Sets 140–142 are checked separately below.
    if (s->FnIndex >= 100 && s->FnIndex < 140 && s->FData) {
      ++pairs;
      EXPECT_EQ(s->FnIndex, 100 + 10 * s->FnNomIndex + s->FnDataIndex);
      EXPECT_EQ(s->FNominal->Bitrate(), nominalByRow[s->FnNomIndex]) << s->FsName;
      EXPECT_EQ(s->FData->Bitrate(), dataByColumn[s->FnDataIndex]) << s->FsName;
    }
    if (!s->FData) ++nominalOnly;
  }
  EXPECT_EQ(pairs, 24);
  EXPECT_EQ(nominalOnly, 7);
  const double pair4Data[] = {1e6, 2e6, 4e6};
  for (int d = 0; d < 3; ++d) {
    const auto* s = hw.FindSet(140 + d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->FNominal->Bitrate(), 125000);
    EXPECT_EQ(s->FData->Bitrate(), pair4Data[d]);
  }
}

TEST_F(EnglishLocale, RegisterWord) {
  TDroxBitrateInfo info;
  // Worked: brp=1, 1 + 13 + 2 = 16 tq at 8 MHz gives 8e6 / 16 = 500 kbit/s, and (1 + 13) / 16 =
  // 87.5 %, shown rounded as 88 %.
  info.Initialize(static_cast<uint16_t>(0x001C));
  EXPECT_TRUE(info.isValid);
  EXPECT_EQ(info.bitrate, 500000);
  EXPECT_DOUBLE_EQ(info.samplePoint, 87.5);
  EXPECT_EQ(info.BitrateText(), "500 kbit/s");
  EXPECT_EQ(info.SamplePointTextWithUnit(), "88 %");
  EXPECT_EQ(info.BitrateTextLong(), "500 kbit/s, 88 %");
  EXPECT_EQ(info.BTR0BTR1(), 0x001C);
  EXPECT_EQ(info.ParameterText(), "f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1,sam=0");
  // Every word packs back into itself.
  for (uint32_t w = 0; w <= 0xFFFF; w += 7) {
    info.Initialize(static_cast<uint16_t>(w));
    ASSERT_EQ(info.BTR0BTR1(), w);
  }
  // A jump width of 5 cannot be expressed: its bits stay 0.
  info.Initialize(btSJA1000, 8000000, 1, 13, 2, 5);
  EXPECT_EQ(info.BTR0BTR1() & 0xC000, 0);
}

TEST_F(EnglishLocale, ParameterTexts) {
  const std::string nom = "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16";
  TDroxBitrateInfo info;
  // 80 MHz / (2 × 80 tq) = 500 kbit/s, and (1 + 63) / 80 = 80 %. The same nom_ text read as data
  // is not valid.
  info.Initialize(nom, btNominal);
  EXPECT_TRUE(info.isValid);
  EXPECT_EQ(info.bitrate, 500000);
  EXPECT_DOUBLE_EQ(info.samplePoint, 80);
  EXPECT_EQ(info.BitrateTextLong(), "500 kbit/s @ 80 MHz, 80.0 %");
  EXPECT_EQ(info.ParameterTextNominal(), nom);
  info.Initialize(nom, btData);
  EXPECT_FALSE(info.isValid);

  // An 8 MHz clock turns a nominal reading into an SJA1000 timing with single sampling.
  info.Initialize(" f_clock = 8000000 , brp=1,TSEG1=13,tseg2=2,sjw=1", btNominal);
  EXPECT_EQ(info.type, btSJA1000);
  EXPECT_EQ(info.sampleCount, 1u);
  EXPECT_EQ(info.bitrate, 500000);
  EXPECT_TRUE(info.isValid);

  // f_clock_mhz=80 means 80 MHz: 80e6 / (2 × 20 tq) = 2 Mbit/s.
  info.Initialize("f_clock_mhz=80,data_brp=2,data_tseg1=15,data_tseg2=4,data_sjw=4", btData);
  EXPECT_EQ(info.bitrate, 2000000);
  EXPECT_EQ(info.BitrateText(), "2 Mbit/s");
  EXPECT_EQ(info.sspOffset, 32u);  // 20 tq * 2 * 80 %

  // A value that is no integer ends the parsing; what was read so far stays.
  info.Initialize("f_clock=80000000,nom_brp=2,nom_tseg1=x,nom_tseg2=16", btNominal);
  EXPECT_EQ(info.timing.brp, 2u);
  EXPECT_EQ(info.timing.tseg1, 0u);
  EXPECT_EQ(info.timing.tseg2, 0u);
  EXPECT_FALSE(info.isValid);
  // Items without exactly one "=" are skipped.
  info.Initialize("garbage,f_clock=80000000,a=b=c,brp=2,tseg1=63,tseg2=16,sjw=16", btNominal);
  EXPECT_TRUE(info.isValid);
  // sam=1 selects three samples; the packed word differs from the single-sample 0x001C only in
  // 0x0080.
  info.Initialize("f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1,sam=1", btSJA1000);
  EXPECT_EQ(info.sampleCount, 3u);
  EXPECT_EQ(info.BTR0BTR1(), 0x009C);
}

TEST_F(EnglishLocale, Validity) {
  struct Case {
    TDroxBitrateType type;
    uint32_t clock, brp, tseg1, tseg2, sjw;
    bool valid;
  } cases[] = {
      {btNominal, 80000000, 2, 63, 16, 16, true},
      {btNominal, 80000000, 2, 63, 16, 17, false},  // tseg2 below sjw
      {btNominal, 80000000, 2, 5, 16, 1, false},    // sample point below 50 %
      {btNominal, 16000000, 2, 13, 2, 1, false},    // 16 MHz is never allowed
      {btData, 80000000, 1, 33, 4, 4, false},       // tseg1 above the data limit
      {btData, 80000000, 1, 32, 16, 16, true},
      {btSJA1000, 8000000, 65, 13, 2, 1, false},
      {btUnknown, 80000000, 2, 63, 16, 16, false},
      {btNominal, 0, 2, 63, 16, 16, false},
  };
  for (const auto& c : cases) {
    TDroxBitrateInfo info;
    // Worked for the first row: 80e6 / (2 × 80) = 500 kbit/s at 80 %. The third row samples at (1
    // + 5) / 22 ≈ 27 %; the valid data row runs at 80e6 / 49 ≈ 1.63 Mbit/s.
    info.Initialize(c.type, c.clock, c.brp, c.tseg1, c.tseg2, c.sjw);
    EXPECT_EQ(info.isValid, c.valid) << info.ParameterText();
  }
}

TEST_F(EnglishLocale, Texts) {
  TDroxBitrateInfo info;
  // 24e6 / (18 × 16) ≈ 83 333 bit/s; tq = 18 / 24 MHz = 750 ns; sample point 13 / 16 = 81.25 %,
  // shown as 81,3 once ',' is set.
  info.Initialize(btNominal, 24000000, 18, 12, 3, 3);
  EXPECT_EQ(info.BitrateText(), "83.333 kbit/s");
  EXPECT_EQ(info.TqText(), "750 ns");
  EXPECT_EQ(info.ClockText(), "24 MHz");
  info.Initialize(btNominal, 24000000, 192, 16, 8, 8);
  // 192 / 24 MHz = 8 µs; the escape is the UTF-8 micro sign.
  EXPECT_EQ(info.TqText(), "8 \xC2\xB5s");
  kelo::platform::SetLocaleDecimalSeparator(',');
  info.Initialize(btNominal, 24000000, 18, 12, 3, 3);
  EXPECT_EQ(info.BitrateText(), "83,333 kbit/s");
  EXPECT_EQ(info.SamplePointText(), "81,3");
  EXPECT_EQ(info.BitrateText('.'), "83.333 kbit/s");
}

TEST_F(EnglishLocale, DisplayNameStaysAutomaticForItsOwnBitrateText) {
  TDroxBitrate b;
  // A name equal to the record's own bit-rate text, even typed with ',' instead of '.', keeps the
  // name automatic. The second timing is 80e6 / (60 × 16) ≈ 83.333 kbit/s. Any extra text, as in
  // "… x", makes it custom.
  b.Initialize("f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16", btNominal);
  b.SetDisplayName("500 kbit/s");
  EXPECT_FALSE(b.HasCustomDisplayName());
  b.Initialize("f_clock=80000000,nom_brp=60,nom_tseg1=12,nom_tseg2=3,nom_sjw=3", btNominal);
  b.SetDisplayName("83,333 kbit/s");  // typed with a decimal comma
  EXPECT_FALSE(b.HasCustomDisplayName());
  EXPECT_EQ(b.DisplayName(), "83.333 kbit/s");
  b.SetDisplayName("My rate");
  EXPECT_EQ(b.DisplayName(), "My rate");
  EXPECT_EQ(b.DisplayNameLong(), "My rate");
  b.SetDisplayName("83.333 KBIT/S x");
  EXPECT_TRUE(b.HasCustomDisplayName());
}

TEST_F(EnglishLocale, ListOrder) {
  TDroxBitrate userFast, userSlow, builtIn, temp;
  // userFast is 500 kbit/s, userSlow 250 kbit/s. temp is a user-temporary copy of userFast and
  // sorts before userSlow despite its higher rate.
  userFast.Initialize("f_clock=80000000,brp=1,tseg1=63,tseg2=16,sjw=16", btNominal);
  userSlow.Initialize("f_clock=80000000,brp=2,tseg1=63,tseg2=16,sjw=16", btNominal);
  builtIn.Initialize(DefaultNominalBitrates()[0], btNominal);
  temp.Initialize(userFast);
  temp.m_kind = bkUserTemp;
  EXPECT_LT(temp.Compare(userSlow), 0);
  EXPECT_LT(userSlow.Compare(userFast), 0);  // ascending bit rate
  EXPECT_LT(userFast.Compare(builtIn), 0);   // user entries first
  TDroxBitrate dataFast, dataSlow;
  // Data records sort the other way: 8 Mbit/s before 4 Mbit/s.
  dataFast.Initialize("f_clock=80000000,brp=1,tseg1=7,tseg2=2,sjw=1", btData);
  dataSlow.Initialize("f_clock=80000000,brp=2,tseg1=7,tseg2=2,sjw=1", btData);
  EXPECT_LT(dataFast.Compare(dataSlow), 0);  // data: highest first
}

TEST_F(EnglishLocale, Composite) {
  const std::string text =
      "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=15,data_tseg2=4,data_sjw=4";
  TBitrate c(text);
  EXPECT_TRUE(c.IsValid());
  EXPECT_FALSE(c.m_isSJA1000);
  EXPECT_TRUE(c.HasDataBitrate());
  EXPECT_EQ(c.AsString(), "500 kbit/s / 2 Mbit/s");
  EXPECT_EQ(c.AsStringLong("Data"), "Nominal 500 kbit/s, Data 2 Mbit/s");
  EXPECT_EQ(c.AsStringLong("Daten"), "Nominal 500 kbit/s, Daten 2 Mbit/s");
  EXPECT_EQ(c.ParameterText(), text);
  // Parsing the produced text again gives the same text, so the parameter text is a lossless round
  // trip.
  EXPECT_EQ(TBitrate(c.ParameterText()).ParameterText(), text);

  TBitrate classic("f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1");
  EXPECT_TRUE(classic.m_isSJA1000);
  EXPECT_EQ(classic.AsString(), "500 kbit/s");
  EXPECT_EQ(classic.m_SJA1000Bitrate.BTR0BTR1(), 0x001C);

  TBitrate fresh;
  // A default TBitrate holds 1 Mbit/s in its SJA1000 record and a 20 MHz nominal clock, with
  // neither SJA1000 nor data mode selected.
  EXPECT_EQ(fresh.m_SJA1000Bitrate.bitrate, 1000000);
  EXPECT_EQ(fresh.m_nominalBitrate.timing.clock_hz, 20000000u);
  EXPECT_FALSE(fresh.m_isSJA1000 || fresh.m_hasDataBitrate);
  fresh.m_nominalBitrate.Reset();
  fresh.SetHasDataBitrate(true);  // no valid nominal record: not taken
  EXPECT_FALSE(fresh.HasDataBitrate());
  EXPECT_EQ(fresh.AsString(), "");
  EXPECT_EQ(fresh.ParameterText(), "");
}

TEST_F(EnglishLocale, CompositeInTheRegistry) {
  kelo::testing::TTempDir dir;
  ::setenv("KELO_REGISTRY_DIR", dir.Path().c_str(), 1);
  kelo::platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelo\\Kalvo Configuration\\1.0\\CAN", true));
  // 80e6 / (1 × 160) = 500 kbit/s nominal and 80e6 / 40 = 2 Mbit/s data.
  TBitrate fd(
      "f_clock=80000000,nom_brp=1,nom_tseg1=127,nom_tseg2=32,nom_sjw=32,data_brp=1,data_tseg1=29,data_tseg2=10,"
      "data_sjw=10");
  fd.WriteSettingsToRegistry(reg);
  TBitrate back;
  back.ReadSettingsFromRegistry(reg);
  EXPECT_EQ(back.ParameterText(), fd.ParameterText());
  EXPECT_EQ(back.AsString(), "500 kbit/s / 2 Mbit/s");
  EXPECT_EQ(reg.ReadInteger("Btr0Btr1Bitrate"), 0x0014);  // the default SJA1000 record travels too
  // An invalid record deletes its value.
  fd.m_dataBitrate.Reset();
  fd.WriteSettingsToRegistry(reg);
  EXPECT_FALSE(reg.ValueExists("DataBitrate"));
  ::unsetenv("KELO_REGISTRY_DIR");
}

TEST_F(EnglishLocale, Preset) {
  TDroxBitratePreset p;
  // A default preset is the 500 kbit/s / 2 Mbit/s pair at 80 MHz.
  EXPECT_EQ(p.ParameterText(),
            "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=15,data_tseg2=4,"
            "data_sjw=4");
  int fired = 0;
  p.m_OnSetModified = [&](TDroxBitratePreset&) { ++fired; };
  // Leading spaces and a trailing parenthesised part are dropped from the base name; a name that
  // is only a parenthesised part is kept whole.
  p.SetDisplayName("  My Pair (500k/2M)");
  EXPECT_EQ(p.BaseName(), "My Pair");
  p.SetDisplayName("(only)");
  EXPECT_EQ(p.BaseName(), "(only)");
  EXPECT_EQ(fired, 1);  // only on a change of the flag
  p.RememberOriginals();
  p.m_dataBitrate.Initialize("f_clock=80000000,data_brp=1,data_tseg1=7,data_tseg2=2,data_sjw=1", btData);
  // RevertChanges restores the data record remembered before, 2 Mbit/s, and clears the modified
  // flag.
  p.RevertChanges();
  EXPECT_EQ(p.m_dataBitrate.Bitrate(), 2000000);
  EXPECT_FALSE(p.m_fIsModified);
}

}  // namespace
