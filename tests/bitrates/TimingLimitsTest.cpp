// The controllers' limits as tables, and the searches' results as values: the SJA1000 search walks
// the table and must find what a walk over every register word finds (same list, same order, same
// nearest alternative); searches and calculators say the nearest rate and its error themselves.
#include <cmath>

#include <gtest/gtest.h>

#include "BitTiming.h"
#include "DroxBitrateCalculator.h"

using namespace kelo::bitrates;

namespace {

// Every 16-bit register word decoded, as the controller reads it.
TBitrateInfos EveryWordSearch(double x, uint32_t sample_count, TDroxBitrateInfo& alt) {
  TBitrateInfos list;
  alt.Initialize(static_cast<uint16_t>(0));
  double alt_diff = std::fabs(alt.bitrate - x);
  for (uint32_t w = 0; w <= 0xFFFF; ++w) {
    const uint32_t brp = ((w >> 8) & 0x3F) + 1, tseg1 = (w & 0x0F) + 1, tseg2 = ((w >> 4) & 0x07) + 1;
    const uint32_t sjw = ((w >> 14) & 0x03) + 1, samples = (w & 0x80) ? 3 : 1;
    const uint32_t nq = tseg1 + tseg2 + 1;
    if (samples != sample_count || tseg2 < sjw || 2 * (tseg1 + 1) < nq) continue;
    const double rate = std::nearbyint(8000000.0 / (brp * nq));
    if (rate == x) {
      list.Add(static_cast<uint16_t>(w));
    } else if (std::fabs(rate - x) < alt_diff) {
      alt_diff = std::fabs(rate - x);
      alt.Initialize(static_cast<uint16_t>(w));
    }
  }
  return list;
}

TEST(TimingLimits, SJA1000SearchOverTheTableFindsWhatEveryRegisterWordGives) {
  for (const double rate : {5000.0, 10000.0, 20000.0, 33333.0, 47619.0, 50000.0, 83333.0, 100000.0, 125000.0,
                            250000.0, 500000.0, 510000.0, 800000.0, 1000000.0, 2000000.0})
    for (const uint32_t samples : {1u, 3u, 2u}) {
      TDroxBitrateInfo want_alt, got_alt;
      const TBitrateInfos want = EveryWordSearch(rate, samples, want_alt);
      const TBitrateInfos got = TSJA1000BitrateCalculator::Search(rate, samples, &got_alt);
      ASSERT_EQ(got.size(), want.size()) << rate << " " << samples;
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].BTR0BTR1(), want[i].BTR0BTR1()) << rate;
      EXPECT_EQ(got_alt.BTR0BTR1(), want_alt.BTR0BTR1()) << rate << " " << samples;
      EXPECT_EQ(got_alt.isValid, want_alt.isValid);
    }
}

// Each type's records keep its controller's limits (the one table, platform::LimitsOf): a record
// at the limits is valid; one step past any of them is not.
TEST(TimingLimits, RecordsKeepTheirControllersLimits) {
  for (const TDroxBitrateType type : {btSJA1000, btNominal, btData}) {
    const kelo::platform::TBitTimingLimits* c = TimingConstOf(type);
    ASSERT_NE(c, nullptr);
    const uint32_t clock = type == btSJA1000 ? kSJA1000Clock_Hz : 80000000;
    TDroxBitrateInfo at;
    at.Initialize(type, clock, c->brp_max, c->tseg1_max, c->tseg2_max, c->sjw_max);
    EXPECT_TRUE(at.isValid) << c->name;
    TDroxBitrateInfo past;
    past.Initialize(type, clock, c->brp_max, c->tseg1_max + 1, c->tseg2_max, c->sjw_max);
    EXPECT_FALSE(past.isValid) << c->name;
    past.Initialize(type, clock, c->brp_max + c->brp_inc, c->tseg1_max, c->tseg2_max, c->sjw_max);
    EXPECT_FALSE(past.isValid) << c->name;
    past.Initialize(type, clock, c->brp_max, c->tseg1_max, c->tseg2_max, c->sjw_max + 1);
    EXPECT_FALSE(past.isValid) << c->name;
    // The driver checks a net's timing against the same table.
    EXPECT_TRUE(kelo::platform::WithinLimits(at.timing, *TimingKindOf(type))) << c->name;
    EXPECT_FALSE(kelo::platform::WithinLimits(past.timing, *TimingKindOf(type))) << c->name;
  }
  EXPECT_EQ(TimingConstOf(btUnknown), nullptr);
}

// The register word and the parameter texts read back to the timing they were made of.
TEST(TimingLimits, RegisterWordAndParameterTextsReadBack) {
  using namespace kelo::platform;
  for (uint32_t w = 0; w <= 0xFFFF; w += 0x0101) {
    const TBitTiming t = TimingOfBtr(static_cast<uint16_t>(w));
    EXPECT_EQ(BtrOf(t, BtrTripleSampling(static_cast<uint16_t>(w))), w);
  }
  const TBitTiming nominal = kDefaultFdNominal, data = kDefaultFdData;
  const std::string text = FdTimingText(nominal, data);
  EXPECT_EQ(text, "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=15,"
                  "data_tseg2=4,data_sjw=4");
  for (const auto rule : {TTimingTextRule::trStrict, TTimingTextRule::trLenient}) {
    const auto r = ReadTimingText(text, rule);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Of(r->nominal), nominal);
    EXPECT_EQ(r->Of(r->data), data);
    EXPECT_FALSE(r->plain.Any());
  }
  // What the strict rule refuses, and what the lenient one makes of it.
  const struct {
    const char* text;
    TTimingTextError::TKind kind;
    std::optional<uint32_t> lenient_brp;
  } cases[] = {
      {"f_clock=8000000,brp=1,,tseg1=13", TTimingTextError::teEmpty, 1},
      {"f_clock=8000000,brp", TTimingTextError::teNoValue, std::nullopt},
      {"f_clock=8000000,colour=2,brp=3", TTimingTextError::teUnknownKey, 3},
      {"f_clock=8000000,brp=1,BRP=2", TTimingTextError::teTwice, 2},
      {"f_clock=8000000,brp=0x10", TTimingTextError::teNotDecimal, 16},
      {"f_clock=8000000,tseg1=x,brp=4", TTimingTextError::teNotDecimal, std::nullopt},  // the reading ends there
  };
  for (const auto& c : cases) {
    TTimingTextError error;
    EXPECT_FALSE(ReadTimingText(c.text, TTimingTextRule::trStrict, &error)) << c.text;
    EXPECT_EQ(error.kind, c.kind) << c.text;
    const auto lenient = ReadTimingText(c.text, TTimingTextRule::trLenient);
    ASSERT_TRUE(lenient) << c.text;
    EXPECT_EQ(lenient->clock_hz, 8000000u) << c.text;
    EXPECT_EQ(lenient->plain.brp, c.lenient_brp) << c.text;
  }
}

TEST(TimingLimits, SearchesSayTheNearestRateAndItsError) {
  struct TCase {
    const char* what;
    TBitrateSearchResult result;
    bool exact;
    double nearest_bps;
  };
  const TCase cases[] = {
      {"SJA1000 500k", TSJA1000BitrateCalculator::Find(500000, 1), true, 0},
      {"SJA1000 510k", TSJA1000BitrateCalculator::Find(510000, 1), false, 500000},
      {"nominal 500k", TCANBitrateCalculator::Find(btNominal, 80000000, 500000), true, 0},
      {"nominal 510k", TCANBitrateCalculator::Find(btNominal, 80000000, 510000), false, 0},
      {"nominal 3M", TCANBitrateCalculator::Find(btNominal, 80000000, 3000000), false, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.result.Exact(), c.exact) << c.what;
    if (c.exact) {
      EXPECT_FALSE(c.result.nearest.isValid) << c.what;
      EXPECT_EQ(c.result.Error_bps(), 0) << c.what;
      continue;
    }
    if (c.result.nearest.isValid) {
      if (c.nearest_bps > 0) {
        EXPECT_EQ(c.result.nearest.bitrate, c.nearest_bps) << c.what;
      }
      EXPECT_DOUBLE_EQ(c.result.Error_bps(), c.result.nearest.bitrate - c.result.requested_bps) << c.what;
      EXPECT_DOUBLE_EQ(c.result.Error_pct(), c.result.Error_bps() * 100.0 / c.result.requested_bps) << c.what;
    }
  }
  // The CAN FD search offers nothing at or above the type's highest rate.
  const TBitrateSearchResult high = TCANBitrateCalculator::Find(btNominal, 80000000, 3000000);
  if (high.nearest.isValid) {
    EXPECT_LT(high.nearest.bitrate, kNominalBitrateMax_bps);
  }
}

TEST(TimingLimits, CalculatorsRecordTheAlternativeTheyTook) {
  TSJA1000BitrateCalculator sja(0x001C);
  sja.SetAllowPrompts(false);  // no question: the nearest rate is taken
  sja.SetBitrate(510000);
  ASSERT_TRUE(sja.Alternative().has_value());
  EXPECT_EQ(sja.Alternative()->requested_bps, 510000);
  EXPECT_EQ(sja.Alternative()->nearest_bps, 500000);
  EXPECT_EQ(sja.Alternative()->error_bps, -10000);
  EXPECT_TRUE(sja.Alternative()->taken);
  EXPECT_EQ(sja.Bitrate(), 500000);
  sja.SetBitrate(250000);  // exact: no alternative
  EXPECT_FALSE(sja.Alternative().has_value());

  TDroxBitrateInfo start;
  start.Initialize(btNominal, 80000000, 1, 127, 32, 32);
  TCANBitrateCalculator fd(start);
  fd.SetAllowPrompts(false);
  fd.Calculate(500000, 80);
  EXPECT_FALSE(fd.Alternative().has_value());
  fd.Calculate(499000, 80);
  if (fd.Alternative()) {
    EXPECT_EQ(fd.Alternative()->requested_bps, 499000);
    EXPECT_EQ(fd.Alternative()->error_bps, fd.Alternative()->nearest_bps - 499000);
    EXPECT_TRUE(fd.Alternative()->taken);
    EXPECT_EQ(fd.BitrateInfo().bitrate, fd.Alternative()->nearest_bps);
  }
}

}  // namespace
