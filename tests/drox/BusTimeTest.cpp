/*
 * Checks how long frames are in bits and in time, how bit timings come from register words and
 * from FD timing text, which frames CheckFrame refuses, and how result codes and device names
 * translate. FrameBits splits a frame into bits at the nominal rate and bits at the data rate.
 * FrameTimeNs then weighs each part with its own bit rate.
 */
#include <gtest/gtest.h>

#include "Drox.BusTime.h"
#include "Drox.Types.h"

using namespace kelo::drox;

namespace {

TEST(BusTime, ClassicFramesCountStuffBits) {
  // Without stuff bits a standard frame with 8 data bytes is 111 bits long (with the 3 bits of
  // interframe space); stuffing adds at most one bit per four after the first five.
  TFrame alternating;
  alternating.id = 0x555;
  alternating.len = 8;
  alternating.data.fill(0xAA);
  TFrame zeros;
  zeros.id = 0;
  zeros.len = 8;
  // For a classic frame every bit is nominal, so data_bits stays 0, as checked at the end of this
  // test.
  const uint32_t a = FrameBits(alternating).nominal_bits;
  const uint32_t z = FrameBits(zeros).nominal_bits;
  EXPECT_GE(a, 111u);
  EXPECT_LE(a, 111u + 4u);  // alternating bits stuff only around the CRC
  EXPECT_GE(z, a + 14u);    // 64 zero bits need a stuff bit every 4 bits
  EXPECT_LE(z, 111u + 24u);
  TFrame ext = zeros;
  ext.type = mtExtended;
  EXPECT_EQ(FrameBits(ext).nominal_bits - FrameBits(zeros).nominal_bits >= 20u, true);
  EXPECT_EQ(FrameBits(zeros).data_bits, 0u);
}

// Without bit rate switch the whole FD frame counts as nominal. With it, the data phase moves into
// data_bits, and the two parts still add up to the unswitched total.
TEST(BusTime, FdBitRateSwitchMovesTheDataPhase) {
  TFrame f;
  f.id = 0x123;
  f.type = mtFd;
  f.len = 64;
  const TFrameBits slow = FrameBits(f);
  f.type = mtFd | mtBrs;
  const TFrameBits fast = FrameBits(f);
  EXPECT_EQ(slow.data_bits, 0u);
  EXPECT_GT(fast.data_bits, 64u * 8u);  // data field, CRC-21 and fixed stuff bits
  EXPECT_EQ(slow.nominal_bits, fast.nominal_bits + fast.data_bits);
  // 500 kbit/s nominal, 2 Mbit/s data: the switched frame is far shorter in time.
  EXPECT_LT(FrameTimeNs(f, 500000, 2000000) * 2, FrameTimeNs(f, 500000, 500000));
}

TEST(BusTime, TimingTextsAndRegisterWords) {
  // Each register word must yield exactly the bit rate shown, so that BTR-based nets run at the
  // intended speed.
  EXPECT_EQ(TimingFromBtr(0x001C).Bitrate(), 500000u);
  EXPECT_EQ(TimingFromBtr(0x0014).Bitrate(), 1000000u);
  EXPECT_EQ(TimingFromBtr(0x031C).Bitrate(), 125000u);
  TTiming nom, data;
  std::string error;
  // Worked example, assuming one synchronization quantum per bit: 80 MHz divided by brp 2 gives 25
  // ns quanta. Nominal: 1+63+16 = 80 quanta, or 2 µs, which is 500 kbit/s. Data: 1+15+4 = 20
  // quanta, or 500 ns, which is 2 Mbit/s.
  ASSERT_TRUE(ParseFdBitrateText("f_clock_mhz=80, nom_brp=2, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=2, "
                                 "data_tseg1=15, data_tseg2=4, data_sjw=4",
                                 &nom, &data, &error))
      << error;
  EXPECT_EQ(nom.Bitrate(), 500000u);
  EXPECT_EQ(data.Bitrate(), 2000000u);
  struct TCase { const char* text; const char* why; };
  // Every text must be refused. The why field names the one thing that is wrong in each, and it is
  // printed if a text is accepted.
  const TCase bad[] = {
      {"", "empty"},
      {"f_clock_mhz=80, nom_brp=2", "missing keys"},
      {"f_clock_mhz=81, nom_brp=2, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=2, data_tseg1=15, data_tseg2=4, data_sjw=4", "clock"},
      {"f_clock_mhz=80, nom_brp=2, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=2, data_tseg1=33, data_tseg2=4, data_sjw=4", "data tseg1 > 32"},
      {"f_clock_mhz=80, nom_brp=x, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=2, data_tseg1=15, data_tseg2=4, data_sjw=4", "not a number"},
      {"f_clock_mhz=80, colour=2, nom_brp=2, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=2, data_tseg1=15, data_tseg2=4, data_sjw=4", "unknown key"},
  };
  for (const TCase& c : bad) EXPECT_FALSE(ParseFdBitrateText(c.text, &nom, &data, &error)) << c.why;
}

TEST(Types, FrameChecksAndResultTexts) {
  struct TCase { uint32_t id; uint8_t type; uint8_t len; uint32_t result; };
  // The cases cover the standard identifier limit of 0x7FF and classic lengths up to 8. FD frames
  // accept a length of 64 but not 10. RTR on FD, BRS without FD, and a status type are all refused
  // with drIllParamVal.
  const TCase cases[] = {
      {0x7FF, mtStandard, 8, drOk},       {0x800, mtStandard, 8, drIllParamVal},
      {0x7E7, mtStandard, 9, drIllParamVal}, {0x1FFFFFFF, mtExtended, 0, drOk},
      {0x123, mtFd, 64, drOk},            {0x123, mtFd, 10, drIllParamVal},
      {0x123, mtFd | mtRtr, 0, drIllParamVal}, {0x123, mtBrs, 8, drIllParamVal},
      {0x123, mtStatus, 4, drIllParamVal},
  };
  for (const TCase& c : cases) {
    TFrame f;
    f.id = c.id;
    f.type = c.type;
    f.len = c.len;
    EXPECT_EQ(CheckFrame(f), c.result) << std::hex << c.id << " type " << int(c.type) << " len " << std::dec << int(c.len);
  }
  // A combined code is printed as one name per flag it holds, separated by spaces, and zero prints
  // as OK.
  EXPECT_EQ(ResultText(0x0418), "BUSOFF BUSHEAVY HWINUSE");
  EXPECT_EQ(ResultText(0x1C00), "ILLCLIENT");
  EXPECT_EQ(ResultText(0), "OK");
  EXPECT_EQ(DeviceTypeByName("DROX_Virtual"), kDeviceTypeVirtual);
  // An unknown device name maps to 0 rather than to any device type.
  EXPECT_EQ(DeviceTypeByName("drox_unknown"), 0);
}

}  // namespace
