/*
 * Exercises the module's bit-rate tables, the custom timing texts and the bus record in the order
 * a user meets them: looking up rows, switch positions and CAN FD sets, reading and writing custom
 * timings, building display texts, choosing the rate a connection uses and checking a connected
 * rate against the configured one. Most tests change one TBusData or TCustomBitrate step by step,
 * so each expectation depends on the state the previous lines left behind. The fixture sets the
 * locale decimal separator before each test because display texts are compared with literal
 * strings.
 */
#include <string>

#include <gtest/gtest.h>

#include "Bitrates.Classes.h"
#include "Bitrates.Helper.h"
#include "Bus.Classes.h"
#include "NumberText.h"

using namespace kelo::bitrates;
using namespace kelo::model;
using kelo::platform::TCanProtocol;

namespace {

// SetUp sets the separator to '.' so texts such as "500 kbit/s" compare exactly, and TearDown sets
// it back to '\0' so no other test inherits it.
class BusData : public ::testing::Test {
 protected:
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }
};

// Default-constructs an item and then initialises it from a key=value parameter text of the given
// timing type.
TDroxBitrate Item(const std::string& params, TDroxBitrateType type) {
  TDroxBitrate b;
  b.Initialize(params, type);
  return b;
}

TEST_F(BusData, ModuleLookUps) {
  const auto& hw = THardwareBitrates::Tables();
  EXPECT_EQ(hw.IndexOf(static_cast<uint16_t>(0x001C)), 1);
  // The same 500 kbit/s with another register word (another sample point) is no table row.
  EXPECT_EQ(hw.IndexOf(Item("f_clock=8000000,brp=1,tseg1=11,tseg2=4,sjw=1", btSJA1000)), -1);
  EXPECT_EQ(hw.IndexOfBitrate(500000), 1);
  // 1/127/32/32 with 1/29/10/10 is CiA pair 21, whatever clock the items carry.
  for (const char* clock : {"80000000", "40000000"}) {
    const auto nom = Item(std::string("f_clock=") + clock + ",brp=1,tseg1=127,tseg2=32,sjw=32", btNominal);
    const auto data = Item(std::string("f_clock=") + clock + ",brp=1,tseg1=29,tseg2=10,sjw=10", btData);
    EXPECT_EQ(TBitratesHelper::GetFdHardwareIndexCANopen(nom, data), 121);
  }
  EXPECT_EQ(hw.IndexOf(Item("f_clock=80000000,brp=1,tseg1=63,tseg2=16,sjw=16", btNominal),
                       Item("f_clock=80000000,brp=1,tseg1=9,tseg2=6,sjw=6", btData)),
            103);
  EXPECT_EQ(hw.FindSet(121)->FsName, "CiA 1301 Pair-21");
  EXPECT_EQ(hw.FindSet(2, 1)->FnIndex, 121);
  EXPECT_EQ(hw.IndexOf(1000000.0, std::nullopt), 108);  // nominal-only CiA 1301-0
  EXPECT_EQ(hw.IndexOf(500000.0, 2000000.0), 0);
  TCustomBitrate n(btNominal, 80000000, 1, 127, 32, 32), d(btData, 80000000, 1, 29, 10, 10);
  EXPECT_EQ(hw.IndexOf(&n, &d), 121);
  TDroxBitratePreset preset;
  EXPECT_EQ(hw.IndexOf(preset), 0);  // a new preset is the first module set

  // Switch positions.
  EXPECT_EQ(hw.IndexOfMap(2, -5), 1);
  EXPECT_EQ(hw.IndexOfMap(7, -5), -5);
  EXPECT_EQ(hw.IndexOfMap(-2, -5), -5);
  EXPECT_EQ(hw.IndexOfMap(static_cast<uint16_t>(0x0016)), 1);
  // TranslateIndex writes its result into pos, setting -1 and returning false when the index has
  // no position.
  int pos = 0;
  EXPECT_TRUE(hw.TranslateIndex(6, pos));
  EXPECT_EQ(pos, 6);
  EXPECT_FALSE(hw.TranslateIndex(14, pos));
  EXPECT_EQ(pos, -1);
}

TEST_F(BusData, CustomTimingTexts) {
  // One object runs through every case, so a rejected text leaves the previous case's fields in
  // place.
  TCustomBitrate c(btNominal);
  struct Case {
    const char* text;
    bool taken;
    const char* after;
  } cases[] = {
      {"2;63;16;16", true, "2;63;16;16"},
      {"600;63;16;16", false, "2;63;16;16"},  // brp above the module's 512
      {"2;63;16", false, "2;63;16;16"},       // three fields change nothing
      {"x;31;8;8", true, "2;31;8;8"},         // a part that is no integer keeps its value
      {"1;2;3;4;5", false, "2;31;8;8"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.SetAsText(btNominal, k.text), k.taken) << k.text;
    EXPECT_EQ(c.GetAsText(), k.after) << k.text;
  }
  EXPECT_EQ(c.GetAsText(true), "f_clock=80000000,brp=2,tseg1=31,tseg2=8,sjw=8");
  // A text with too few fields yields the given default instead of a parameter text.
  EXPECT_EQ(TCustomBitrate::TranslateParams(80000000, "1;2;3", "dflt"), "dflt");
  TCustomBitrate data(btData);
  EXPECT_FALSE(data.SetAsText(btData, "33;7;2;1"));  // data brp limit 32
}

TEST_F(BusData, DisplayTexts) {
  // Each step mutates this bus, so an expectation reflects every protocol, kind and set change
  // made before it.
  TBusData bus(TCanProtocol::cpCanClassic, TBitrateFdKind::bfkNone);
  EXPECT_EQ(TBitratesHelper::GetDisplayText(bus), "500 kbit/s");
  bus.SetCanProtocol(TCanProtocol::cpCanFD);
  EXPECT_EQ(TBitratesHelper::GetDisplayText(bus), "");  // CAN FD with kind none
  EXPECT_FALSE(bus.ValidateTargetBitrate("f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16", true, false));
  bus.SetBitrateKind(TBitrateFdKind::bfkSet);
  bus.FnBitrateSet = 121;
  EXPECT_EQ(TBitratesHelper::GetDisplayText(bus), "500 kbit/s / 2 Mbit/s");
  bus.SetBitrateKind(TBitrateFdKind::bfkCustom);
  EXPECT_EQ(TBitratesHelper::GetDisplayText(bus), "500 kbit/s / 2 Mbit/s");  // the default custom set
  bus.SetCustomUseData(false);
  EXPECT_EQ(TBitratesHelper::GetDisplayText(bus), "500 kbit/s");
  bus.FnBitrateSet = 999;
  bus.SetBitrateKind(TBitrateFdKind::bfkSet);
  EXPECT_EQ(TBitratesHelper::GetDisplayText(bus), "");

  // "28" is decimal and "$1C" is hex for the same register word, 28 = 0x1C, so both give 500
  // kbit/s.
  EXPECT_EQ(TBitratesHelper::GetDisplayText("28", false), "500 kbit/s");
  EXPECT_EQ(TBitratesHelper::GetDisplayText("$1C", false), "500 kbit/s");
  EXPECT_EQ(TBitratesHelper::GetDisplayText("abc", false), "");
  EXPECT_EQ(TBitratesHelper::GetDisplayText(
                "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=15,"
                "data_tseg2=4,data_sjw=4",
                true),
            "500 kbit/s / 2 Mbit/s");
}

TEST_F(BusData, ConnectionBitrateIsTheModulesTableRateOrNothing) {
  // Only a table row or module set produces a connection rate; index 99 and a custom timing
  // produce none.
  TBusData bus(TCanProtocol::cpCanClassic, TBitrateFdKind::bfkNone);
  bus.FnBitrate = 2;
  ASSERT_TRUE(bus.ConnectionBitrate());
  EXPECT_EQ(bus.ConnectionBitrate()->RateText(), "250k");
  bus.FnBitrate = 99;
  EXPECT_FALSE(bus.ConnectionBitrate());
  bus.SetCanProtocol(TCanProtocol::cpCanFD);
  bus.SetBitrateKind(TBitrateFdKind::bfkSet);
  bus.FnBitrateSet = TBitrate::FdSetIndexOfRates(500000, 5000000);
  ASSERT_TRUE(bus.ConnectionBitrate());
  EXPECT_EQ(bus.ConnectionBitrate()->RateText(), "500k/5M");
  // A custom timing has no table record a connection could follow to (not a stand-in bit rate).
  bus.SetBitrateKind(TBitrateFdKind::bfkCustom);
  EXPECT_FALSE(bus.ConnectionBitrate());
}

TEST_F(BusData, ValidateTargetBitrate) {
  // Nominal: 80 MHz / (2 × (1+63+16)) = 500 kbit/s. Data: 80 MHz / (2 × (1+15+4)) = 2 Mbit/s.
  const std::string fd500_2 =
      "f_clock=80000000,nom_brp=2,nom_tseg1=63,nom_tseg2=16,nom_sjw=16,data_brp=2,data_tseg1=15,data_tseg2=4,data_sjw=4";
  // Nominal is 80 MHz / (10 × 16) = 500 kbit/s as well, but data is 80 MHz / (2 × (1+7+2)) = 4
  // Mbit/s, so it differs only when the data phase is compared.
  const std::string fd500_4 =
      "f_clock=80000000,nom_brp=10,nom_tseg1=12,nom_tseg2=3,nom_sjw=1,data_brp=2,data_tseg1=7,data_tseg2=2,data_sjw=1";
  TBusData fd(TCanProtocol::cpCanFD, TBitrateFdKind::bfkCustom);  // 500 kbit/s / 2 Mbit/s
  struct Case {
    std::string connected;
    bool checkData;
    bool expected;
  } cases[] = {
      {fd500_2, true, true},
      {fd500_4, false, true},  // the data phase is not compared
      {fd500_4, true, false},
      {"garbage", true, true},  // nothing to compare
      {"f_clock=80000000,nom_brp=1,nom_tseg1=63,nom_tseg2=16,nom_sjw=16", false, false},  // 1 Mbit/s
  };
  for (const auto& c : cases) EXPECT_EQ(fd.ValidateTargetBitrate(c.connected, true, c.checkData), c.expected) << c.connected;

  TBusData classic(TCanProtocol::cpCanClassic, TBitrateFdKind::bfkNone);
  EXPECT_TRUE(classic.ValidateTargetBitrate("28", false, false));
  EXPECT_TRUE(classic.ValidateTargetBitrate("0x001C", false, false));
  // 8 MHz / (1 × (1+11+4)) = 500 kbit/s, so a timing with no table row still matches by rate.
  EXPECT_TRUE(classic.ValidateTargetBitrate("f_clock=8000000,brp=1,tseg1=11,tseg2=4,sjw=1", false, false));
  EXPECT_FALSE(classic.ValidateTargetBitrate("$011C", false, false));  // 250 kbit/s
  EXPECT_TRUE(classic.ValidateTargetBitrate("not a number", false, false));
  // With an index outside the table, there is no configured rate left that a connected word can
  // match.
  classic.FnBitrate = 42;
  EXPECT_FALSE(classic.ValidateTargetBitrate("28", false, false));
}

TEST_F(BusData, SettersIgnoreWhatTheyCannotTake) {
  TBusData bus(TCanProtocol::cpCanClassic, TBitrateFdKind::bfkNone);
  // An implausible clock leaves 80 in place, while 40000000 is taken and also reaches the custom
  // nominal timing.
  bus.SetClock(true, 24);
  EXPECT_EQ(bus.GetClock(true), 80u);
  bus.SetClock(false, 40000000);
  EXPECT_EQ(bus.GetClock(false), 40000000u);
  EXPECT_EQ(bus.CustomNominal()->timing.clock_hz, 40000000u);
  bus.SetCanProtocolAsString("can fd");
  EXPECT_EQ(bus.CanProtocolAsString(), "CAN FD");
  bus.SetCanProtocolAsString("CAN 3");
  EXPECT_EQ(bus.CanProtocolAsString(), "CAN FD");
  bus.SetBitrateKindAsString("CUSTOM");
  EXPECT_EQ(bus.BitrateKindAsString(), "Custom");
  bus.SetBitrateKindAsString("?");
  EXPECT_EQ(bus.BitrateKindAsString(), "Custom");
  // A prescaler of 600 is rejected, so the default custom nominal text remains.
  bus.SetCustomNominalAsString("600;1;1;1");
  EXPECT_EQ(bus.CustomNominalAsString(), "10;12;3;1");
  // CRLF is stored as LF; GetInfoText(false) joins the lines with a space and GetInfoText(true)
  // restores CRLF.
  bus.ChangeInfo("a\r\nb");
  EXPECT_EQ(bus.FsInfoText, "a\nb");
  EXPECT_EQ(bus.GetInfoText(false), "a b");
  EXPECT_EQ(bus.GetInfoText(true), "a\r\nb");

  TBusData copy(bus);
  EXPECT_EQ(copy.CustomNominalAsString(), bus.CustomNominalAsString());
  EXPECT_EQ(copy.GetClock(false), 40000000u);
  // Clear resets the info text and clocks but keeps protocol and kind.
  copy.Clear();
  EXPECT_EQ(copy.FsInfoText, "");
  EXPECT_EQ(copy.GetClock(true), 80u);
  EXPECT_EQ(copy.CanProtocolAsString(), "CAN FD");  // protocol and kind stay

  std::vector<std::pair<std::string, const TDroxBitrate*>> items;
  // brp 1, tseg1 13, tseg2 2 packs to 0x001C, a table row, so this item survives.
  const auto ok = Item("f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1", btSJA1000);
  const auto unsupported = Item("f_clock=8000000,brp=1,tseg1=11,tseg2=4,sjw=1", btSJA1000);
  const auto fdItem = Item("f_clock=80000000,brp=1,tseg1=63,tseg2=16,sjw=16", btNominal);
  // Only "b" is dropped: the CAN FD item and the null entry stay, leaving a, c, d.
  items = {{"a", &ok}, {"b", &unsupported}, {"c", &fdItem}, {"d", nullptr}};
  TBitratesHelper::RemoveNotSupportedClassic(items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].first, "c");
}

}  // namespace
