// The cells of the Temperatures page through TValueDataHelper: what each column shows, the write
// rules with their refusals, and the unit change that moves the LED limits.
#include <gtest/gtest.h>

#include <algorithm>

#include "Config.Classes.h"
#include "Files.Classes.h"
#include "LED.Data.h"
#include "NumberText.h"
#include "Symbols.Classes.h"
#include "Value.Data.Helper.h"

using namespace kelo::model;

namespace {

class ValueData : public ::testing::Test {
 protected:
  void SetUp() override {
    kelo::platform::SetLocaleDecimalSeparator('.');
    FConfig.ResetToDefault(TBoardTypes::Embedded());
  }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }
  std::vector<TGridRowData> Rows(bool fd) {
    FConfig.SetSelectedProtocol(fd ? TCanProtocol::cpCanFD : TCanProtocol::cpCanClassic);
    return TValueDataHelper::BuildRows(FConfig.Project(), fd);
  }
  TValueDataHelper& H() { return FHelper; }

  TConfiguration FConfig;
  TFilesHelper FFiles;
  TValueDataHelper FHelper{FConfig, FFiles};
};

}  // namespace

TEST_F(ValueData, MessageCellsBelongToTheFirstRowOfEachMessage) {
  auto classic = Rows(false);
  ASSERT_EQ(classic.size(), 12u);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(!H().GetText(classic[r], ectCanID).empty(), r % 4 == 0) << r;
  EXPECT_EQ(H().GetText(classic[0], ectCanID), "100h");
  EXPECT_EQ(H().GetText(classic[0], ectNo), "1A");
  EXPECT_EQ(H().GetText(classic[0], ectBitrateSwitch), "-");  // a classic message
  EXPECT_FALSE(H().CanEdit(classic[0], ectBitrateSwitch));
  EXPECT_FALSE(H().CanEdit(classic[1], ectPeriod));
  EXPECT_EQ(H().GetText(classic[0], ectPeriod), "300");
  auto fd = Rows(true);
  ASSERT_EQ(fd.size(), 12u);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(!H().GetText(fd[r], ectCanID).empty(), r == 0) << r;
  EXPECT_NE(H().GetText(fd[0], ectBitrateSwitch), "-");
}

TEST_F(ValueData, WritesTakeWhatTheModelTakesAndRefuseTheRest) {
  auto rows = Rows(false);
  struct Case {
    int row;
    TGridColumnType column;
    const char* text;
    bool taken;
    const char* shown;  // what the cell shows afterwards
  } cases[] = {
      {0, ectCanID, "123", true, "123h"},
      {0, ectCanID, "7", true, "007h"},
      {0, ectCanID, "7FFh", true, "7FFh"},
      {0, ectCanID, "800", false, "7FFh"},  // would need an extended message
      {0, ectCanID, "xyz", false, "7FFh"},
      {0, ectPeriod, "100", true, "100"},
      {0, ectPeriod, "300001", false, "100"},
      {0, ectPeriod, "1.5", false, "100"},
      {0, ectScale, "0.0625", true, "0.0625"},
      {0, ectScale, "abc", false, "0.0625"},
      {0, ectOffset, "-40", true, "-40"},
      {1, ectDataType, "Unsigned", true, "Unsigned"},
      {1, ectDataType, "Float", false, "Unsigned"},  // the column offers Unsigned and Signed only
      {1, ectDataFormat, "Motorola", true, "Motorola"},
      {1, ectDataFormat, "Big", false, "Motorola"},
      {0, ectExtended, "Yes", true, "Yes"},
      {0, ectExtended, "maybe", false, "Yes"},
      {1, ectCanID, "123", false, ""},  // not the message's first row
  };
  for (const auto& c : cases) {
    FFiles.SetModified(false);
    EXPECT_EQ(H().SetValue(rows[size_t(c.row)], c.column, c.text), c.taken) << c.text;
    EXPECT_EQ(H().GetText(rows[size_t(c.row)], c.column), c.shown) << c.text;
    EXPECT_EQ(FFiles.Modified(), c.taken) << c.text;
  }
  // An extended message takes eight digits.
  EXPECT_TRUE(H().SetValue(rows[0], ectCanID, "1ABC"));
  EXPECT_EQ(H().GetText(rows[0], ectCanID), "00001ABCh");
  EXPECT_EQ(H().GetEditText(rows[0], ectCanID), "00001ABC");
  EXPECT_TRUE(H().SetValue(rows[0], ectCanID, "7"));
  EXPECT_EQ(H().GetText(rows[0], ectCanID), "00000007h");
  EXPECT_TRUE(H().SetValue(rows[0], ectExtended, "No"));
  EXPECT_EQ(H().GetText(rows[0], ectCanID), "007h");
  EXPECT_EQ(H().GetEditText(rows[0], ectCanID), "7");
}

TEST_F(ValueData, RangeFollowsTypeLengthScalingAndUnit) {
  auto rows = Rows(false);
  ASSERT_TRUE(H().SetValue(rows[0], ectDataType, "Signed"));
  ASSERT_TRUE(H().SetValue(rows[0], ectScale, "0.0625"));
  ASSERT_TRUE(H().SetValue(rows[0], ectOffset, "0"));
  EXPECT_EQ(H().GetText(rows[0], ectRange), "-2048 ... 2047.875 °C");
  // A subscriber may veto a write, as long as its subscription lives.
  {
    const auto veto =
        H().SubscribeDataChanging([](const TGridRowData&, TGridColumnType, const std::string&) { return false; });
    EXPECT_FALSE(H().SetValue(rows[0], ectScale, "2"));
  }
  EXPECT_TRUE(H().SetValue(rows[0], ectScale, "2"));
}

TEST_F(ValueData, UnitChangeMovesTheLedLimitsAndTellsTheListeners) {
  Rows(false);
  auto& leds = FConfig.LedSettings();
  ASSERT_EQ(leds.Count(), 8);
  TLedItems* led = leds.Items(0);
  ASSERT_NE(led, nullptr);
  std::vector<std::string> before, after;
  for (int i = 0; i < led->Count(); ++i) before.push_back(led->Items(i)->TemperatureToString());
  std::string heard;
  double heard_factor = 0, heard_offset = 0;
  const auto unit = H().SubscribeMeasureUnit([&](const std::string& text, double offset, double factor) {
    heard = text;
    heard_offset = offset;
    heard_factor = factor;
  });
  EXPECT_TRUE(H().SetMeasureUnit(TMeasureUnitType::mutFahrenheit));
  EXPECT_EQ(heard, "°F");
  EXPECT_DOUBLE_EQ(heard_factor, 1.8);
  EXPECT_DOUBLE_EQ(heard_offset, 32);
  EXPECT_TRUE(FFiles.Modified());
  for (int i = 0; i < led->Count(); ++i) after.push_back(led->Items(i)->TemperatureToString());
  EXPECT_NE(std::find(before.begin(), before.end(), "150"), before.end());
  // 5 °C -> 41 °F, 150 °C -> 302 °F; the error point keeps its value.
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == "5") {
      EXPECT_EQ(after[i], "41");
    }
    if (before[i] == "150") {
      EXPECT_EQ(after[i], "302");
    }
    if (before[i] == "100000") {
      EXPECT_EQ(after[i], "100000");
    }
  }
  EXPECT_FALSE(H().SetMeasureUnit(TMeasureUnitType::mutFahrenheit));  // no change
}

// The sensors take the unit's scaling before any subscriber hears of the unit: a page that shows or
// exports the configuration then already sees it as the module will get it.
TEST_F(ValueData, AnnouncingTheUnitScalesTheSensorsFirst) {
  Rows(false);
  auto& config = FConfig;
  const TScaledSignal& channel = config.KoTcSensors().Items(0)->TempChanneA();
  double factor_heard = 0;
  std::string unit_heard;
  const auto unit = H().SubscribeMeasureUnit([&](const std::string&, double, double) {
    factor_heard = channel.Factor();
    unit_heard = channel.SourceUnit();
  });
  ASSERT_TRUE(H().SetMeasureUnit(TMeasureUnitType::mutKelvin));
  EXPECT_DOUBLE_EQ(factor_heard, 1.0);
  EXPECT_EQ(unit_heard, "K");
  ASSERT_TRUE(H().SetMeasureUnit(TMeasureUnitType::mutFahrenheit));
  EXPECT_DOUBLE_EQ(factor_heard, 1.8);
  EXPECT_EQ(unit_heard, "°F");
  // Announced again after a load: the file names only the unit; the sensors get its scaling.
  config.AssignScaling(1.0, 0.0, "");
  H().UpdateCurrentMeasureUnit();
  EXPECT_DOUBLE_EQ(channel.Factor(), 1.8);
  EXPECT_DOUBLE_EQ(channel.Offset(), 32.0);
  EXPECT_EQ(channel.SourceUnit(), "°F");
}
