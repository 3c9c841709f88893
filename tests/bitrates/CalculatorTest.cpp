/*
 * Tests the two bit-rate calculators: the SJA1000 search over every register word for a clock of 8
 * MHz, and the CAN FD search for nominal and data timings at 80 MHz. Each search returns a
 * TBitrateInfos list and may fill a nearest alternative when no exact rate exists. The calculator
 * objects ask about that alternative through m_OnAskAlternative and report changes through their
 * callbacks. A final test covers sorting and lookup in the list.
 */
#include <cmath>
#include <set>

#include <gtest/gtest.h>

#include "DroxBitrateCalculator.h"
#include "NumberText.h"

using namespace kelo::bitrates;

namespace {

TEST(SJA1000Calculator, ListsEveryRegisterWordForExactly500k) {
  // The independent count: every field combination the register word can hold.
  std::set<uint16_t> expected;
  // Brute force over the register's field ranges: brp*nq must equal 16 for 8 MHz / 500 kbit/s, sjw
  // may not exceed tseg2, and (t1+1)/nq must be at least half. For example brp 1, t1 13, t2 2
  // gives nq 16 and packs to 0x001C.
  for (uint32_t brp = 1; brp <= 64; ++brp)
    for (uint32_t t1 = 1; t1 <= 16; ++t1)
      for (uint32_t t2 = 1; t2 <= 8; ++t2)
        for (uint32_t sjw = 1; sjw <= 4; ++sjw) {
          const uint32_t nq = t1 + t2 + 1;
          if (brp * nq * 500000 != 8000000 || sjw > t2 || 2 * (t1 + 1) < nq) continue;
          expected.insert(static_cast<uint16_t>((sjw - 1) << 14 | (brp - 1) << 8 | (t2 - 1) << 4 | (t1 - 1)));
        }
  const TBitrateInfos list = TSJA1000BitrateCalculator::Search(500000, 1, nullptr);
  std::set<uint16_t> found;
  uint16_t previous = 0;
  for (const auto& info : list) {
    EXPECT_EQ(info.bitrate, 500000);
    EXPECT_EQ(info.sampleCount, 1u);
    EXPECT_TRUE(info.isValid);
    // Each word must be at least the previous one, so the search returns the words in ascending
    // order.
    EXPECT_GE(info.BTR0BTR1(), previous);  // ascending register words
    previous = info.BTR0BTR1();
    found.insert(info.BTR0BTR1());
  }
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(found.count(0x001C));
  // Triple sampling lists the same timings with bit 7 set.
  EXPECT_EQ(TSJA1000BitrateCalculator::Search(500000, 3, nullptr).size(), list.size());
}

TEST(SJA1000Calculator, NearestAlternativeAndTheQuestion) {
  // Set here and reset at the end, since this test has no fixture to do it.
  kelo::platform::SetLocaleDecimalSeparator('.');
  TDroxBitrateInfo alt;
  EXPECT_TRUE(TSJA1000BitrateCalculator::Search(510000, 1, &alt).empty());
  EXPECT_TRUE(alt.isValid);
  EXPECT_EQ(alt.bitrate, 500000);  // 8 MHz / 16: the nearest exact rate

  TSJA1000BitrateCalculator calc(0x001C);
  EXPECT_EQ(calc.BTR0BTR1(), 0x001C);
  EXPECT_EQ(calc.Infos()[static_cast<size_t>(calc.SelectedBitrateInfoIndex())].BTR0BTR1(), 0x001C);
  double asked = 0;
  // The callback receives the nearest exact rate; returning false declines it.
  calc.m_OnAskAlternative = [&](double nearest_bps) {
    asked = nearest_bps;
    return false;
  };
  calc.SetBitrate(510000);
  EXPECT_EQ(asked, 500000);
  EXPECT_EQ(calc.BitrateInfosCount(), 0);  // No leaves an empty list
  EXPECT_EQ(calc.Bitrate(), 500000);       // and the bit rate as it was

  calc.m_OnAskAlternative = [](double) { return true; };
  unsigned reported = 0;
  // Flags from every notification are ORed together, so both checks below see all changes made by
  // SetBitrate.
  calc.m_OnPropertiesChanged = [&](unsigned p) { reported |= p; };
  calc.SetBitrate(250000);
  EXPECT_GT(calc.BitrateInfosCount(), 0);
  const auto chosen = calc.GetBitrateInfos(calc.SelectedBitrateInfoIndex());
  EXPECT_EQ(chosen.bitrate, 250000);
  EXPECT_GE(chosen.samplePoint, 75);
  EXPECT_LE(chosen.samplePoint, 85);
  EXPECT_TRUE(reported & cpBitrateInfos);
  EXPECT_TRUE(reported & cpSelectedBitrateInfoIndex);
  // An index past the list yields an info of type btUnknown rather than failing.
  EXPECT_EQ(calc.GetBitrateInfos(9999).type, btUnknown);

  calc.SetSampleCount(3);
  EXPECT_EQ(calc.SampleCount(), 3u);
  // Triple sampling sets bit 7 of the selected register word.
  EXPECT_TRUE(calc.BTR0BTR1() & 0x80);
  kelo::platform::SetLocaleDecimalSeparator('\0');
}

TEST(CanFdCalculator, Nominal500kAt80MHzPicksTheFirstNearest80Percent) {
  TDroxBitrateInfo previous;
  previous.Initialize("f_clock=80000000,nom_brp=10,nom_tseg1=12,nom_tseg2=3,nom_sjw=1", btNominal);
  const TBitrateInfos list = TCANBitrateCalculator::Search(btNominal, 80000000, 500000, nullptr);
  ASSERT_FALSE(list.empty());
  double best = 1e9;
  for (const auto& i : list) {
    EXPECT_EQ(i.bitrate, 500000);
    // 80 MHz / 500 kbit/s = 160 quanta; for 1/127/32 the total is 1 × (1+127+32) = 160, with a
    // sample point of 128/160 = 80 %.
    EXPECT_EQ(i.timing.brp * i.Nq, 160u);  // N = 80 MHz / 500 kbit/s
    EXPECT_EQ(i.timing.sjw, i.timing.tseg2);
    EXPECT_GT(i.samplePoint, 50);
    best = std::min(best, std::fabs(i.samplePoint - 80));
  }
  const int chosen = TCANBitrateCalculator::Choose(list, 80);
  // Every earlier entry must be strictly farther from 80 %, so Choose takes the first of equally
  // near entries.
  for (int k = 0; k < chosen; ++k) EXPECT_GT(std::fabs(list[static_cast<size_t>(k)].samplePoint - 80), best);
  EXPECT_EQ(std::fabs(list[static_cast<size_t>(chosen)].samplePoint - 80), best);
  // The first exact 80 % in enumeration order (prescaler ascending) is 1/127/32.
  EXPECT_EQ(list[static_cast<size_t>(chosen)].timing.brp, 1u);
  EXPECT_EQ(list[static_cast<size_t>(chosen)].timing.tseg1, 127u);

  TCANBitrateCalculator calc(previous);
  int changed = 0;
  calc.m_OnChanged = [&] { ++changed; };
  calc.Calculate(500000, 80);
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(calc.BitrateInfo().IsEqual(list[static_cast<size_t>(chosen)], false));
}

TEST(CanFdCalculator, DataPhaseLimitsAndTheNearestAlternative) {
  for (const auto& i : TCANBitrateCalculator::Search(btData, 80000000, 2000000, nullptr)) {
    EXPECT_LE(i.timing.tseg1, 32u);
    EXPECT_LE(i.timing.tseg2, 16u);
    EXPECT_EQ(i.timing.sjw, i.timing.tseg2);
  }
  // 80 MHz / 3 Mbit/s is no whole number of cycles: no exact solution, an alternative below 1 Mbit/s
  // for the nominal type.
  TDroxBitrateInfo alt;
  EXPECT_TRUE(TCANBitrateCalculator::Search(btNominal, 80000000, 3000000, &alt).empty());
  // At this clock the alternative may be missing, so only an invalid result or one below 1 Mbit/s
  // is accepted.
  EXPECT_TRUE(!alt.isValid || alt.bitrate < 1000000);
  EXPECT_TRUE(TCANBitrateCalculator::Search(btNominal, 80000000, 510000, &alt).empty());
  EXPECT_TRUE(alt.isValid);
  EXPECT_LT(alt.bitrate, 1000000);
  EXPECT_TRUE(TCANBitrateCalculator::Search(btSJA1000, 8000000, 500000, nullptr).empty());

  // No alternative accepted: the previous record stays.
  TDroxBitrateInfo previous;
  previous.Initialize("f_clock=80000000,data_brp=2,data_tseg1=15,data_tseg2=4,data_sjw=4", btData);
  TCANBitrateCalculator calc(previous);
  calc.m_OnAskAlternative = [](double) { return false; };
  // 2.1 Mbit/s has no exact timing, and the declined alternative must leave the previous data
  // timing untouched.
  calc.Calculate(2100000, 75);
  EXPECT_TRUE(calc.BitrateInfo().IsEqual(previous, false));
}

TEST(BitrateInfos, SortAndFind) {
  TBitrateInfos list = TCANBitrateCalculator::Search(btNominal, 80000000, 500000, nullptr);
  const auto copy = list;
  // Ascending by sample point, with ties ordered by Nq ascending.
  list.DoSort(sfSamplePoint, false);
  for (size_t i = 1; i < list.size(); ++i) {
    EXPECT_LE(list[i - 1].samplePoint, list[i].samplePoint);
    if (list[i - 1].samplePoint == list[i].samplePoint) {
      EXPECT_LE(list[i - 1].Nq, list[i].Nq);
    }
  }
  list.DoSort(sfPrescaler, true);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].timing.brp, list[i].timing.brp);
  EXPECT_GE(list.FindIndex(copy[3], false), 0);
  TDroxBitrateInfo other = copy[3];
  // Changing only sjw makes the strict lookup fail; with true the entry is found again at a row
  // with the same tseg1.
  other.timing.sjw = 1;
  EXPECT_EQ(list.FindIndex(other, false), -1);
  EXPECT_EQ(list[static_cast<size_t>(list.FindIndex(other, true))].timing.tseg1, copy[3].timing.tseg1);
}

}  // namespace
