// The LED settings on the default LED curves: ranges, texts, modes, neighbour adjustment, units.
#include <gtest/gtest.h>

#include "LED.Data.h"
#include "NumberText.h"
#include "Project.Classes.h"

using namespace kelo::model;

namespace {

// Fixture that builds eight identical curve definitions in a project and derives the LED settings
// from them, so each test starts from the same six ranges per LED.
class LedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelo::platform::SetLocaleDecimalSeparator('.');
    // Points pair up at equal x to mark range bounds and each y is that range's mode: the test
    // below expects ranges below -20, -20 to 5, 5 to 75, 75 to 150 and above 150 with modes 3, 0,
    // 1, 2, 4, and the ninth point gives the Error entry with x 100000 and mode 7.
    const double points[9][2] = {{-20, 3}, {-20, 0}, {5, 0}, {5, 1}, {75, 1}, {75, 2}, {150, 2}, {150, 4}, {100000, 7}};
    for (int d = 0; d < 8; ++d) {
      TCurveDefinition* def = project.Definitions().AddDefinition();
      def->SetCurvePoints(9);
      for (int i = 0; i < 9; ++i) {
        def->GetDefPoint(i)->SetX(points[i][0]);
        def->GetDefPoint(i)->SetY(points[i][1]);
      }
    }
    // AssignFrom rebuilds the LED list from the definitions; tests call it again after changing
    // the definitions.
    leds.AssignFrom(project.Definitions(), "°C");
  }
  void TearDown() override {
    leds.Clear();
    // Resetting the separator keeps a comma set by one test out of the next one.
    kelo::platform::SetLocaleDecimalSeparator('\0');
  }

  // Reads the current x values straight from the project, so tests can see what the LED setters
  // wrote back into the curve.
  std::vector<double> Xs(int definition) {
    std::vector<double> xs;
    const TCurveDefinition* def = project.Definitions()[definition];
    for (int i = 0; i < def->CurvePoints(); ++i) xs.push_back(def->GetDefPoint(i)->X());
    return xs;
  }
  std::vector<double> Ys(int definition) {
    std::vector<double> ys;
    const TCurveDefinition* def = project.Definitions()[definition];
    for (int i = 0; i < def->CurvePoints(); ++i) ys.push_back(def->GetDefPoint(i)->Y());
    return ys;
  }

  TProject project;
  TLedSettings leds;
};

TEST_F(LedTest, RangesFromTheDefaultCurvePoints) {
  ASSERT_EQ(leds.Count(), 8);
  const char* names[] = {"Led_1A", "Led_1B", "Led_2A", "Led_2B", "Led_3A", "Led_3B", "Led_4A", "Led_4B"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(leds.Items(i)->Name(), names[i]);
  // A lowercase name still finds "Led_1A", so the lookup ignores case.
  const TLedItems* led = leds.Find("led_1a");
  ASSERT_EQ(led->Count(), 6);
  const struct {
    const char* text;
    int mode;
    const char* mode_text;
  } ranges[] = {
      {"< -20 °C", 3, "Fast Blinking"}, {"-20 ... 5 °C", 0, "Off"},          {"5 ... 75 °C", 1, "On"},
      {"75 ... 150 °C", 2, "Slow Blinking"}, {"> 150 °C", 4, "Single Flash"}, {"Error", 7, ""},
  };
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(led->Items(i)->TemperatureText(), ranges[i].text) << i;
    EXPECT_EQ(led->Items(i)->ModeAsInteger(), ranges[i].mode) << i;
    EXPECT_EQ(led->Items(i)->ModeText(), ranges[i].mode_text) << i;
  }
  // The first range has no lower bound and the last open range has no upper bound, while the Error
  // entry takes its lower bound from the ninth point's x.
  EXPECT_FALSE(led->Items(0)->TemperatureFromExists());
  EXPECT_EQ(led->Items(1)->TemperatureFromString(), "-20");
  EXPECT_EQ(led->Items(5)->TemperatureFromString(), "100000");
  EXPECT_FALSE(led->Items(4)->TemperatureTo().has_value());
}

TEST_F(LedTest, DefinitionsWithFewPointsLeaveBoundsMissing) {
  // With three points only the second range keeps both bounds (points 1 and 2 give -20 and 5);
  // each later range reports no bounds, empty texts and mode 0.
  project.Definitions()[0]->SetCurvePoints(3);
  leds.AssignFrom(project.Definitions(), "°C");
  const TLedItems* led = leds.Items(0);
  EXPECT_EQ(led->Items(1)->TemperatureText(), "-20 ... 5 °C");
  for (int i = 2; i < 6; ++i) {
    EXPECT_FALSE(led->Items(i)->TemperatureFromExists()) << i;
    EXPECT_FALSE(led->Items(i)->TemperatureToExists()) << i;
    EXPECT_EQ(led->Items(i)->TemperatureText(), "") << i;
    EXPECT_EQ(led->Items(i)->ModeAsInteger(), 0) << i;
    EXPECT_EQ(led->Items(i)->ModeText(), "") << i;
  }
  // Fewer definitions give fewer LEDs.
  TProject small;
  // A definition with no points set still yields one LED.
  small.Definitions().AddDefinition();
  leds.AssignFrom(small.Definitions(), "K");
  EXPECT_EQ(leds.Count(), 1);
}

TEST_F(LedTest, DisablingWritesOffAndEnablingRestoresTheModes) {
  TLedItems* led = leds.Items(0);
  // Disabling writes y = 0 into all nine points but keeps each range's mode in memory.
  led->SetEnabled(false);
  EXPECT_FALSE(led->Enabled());
  EXPECT_EQ(Ys(0), std::vector<double>(9, 0));
  // A disabled range still reports its remembered mode.
  EXPECT_EQ(led->Items(0)->ModeAsInteger(), 3);
  EXPECT_EQ(led->Items(0)->ModeText(), "Fast Blinking");
  led->SetEnabled(true);
  // Enabling writes the remembered modes back, giving the original y values.
  EXPECT_EQ(Ys(0), (std::vector<double>{3, 0, 0, 1, 1, 2, 2, 4, 7}));
  // Other LEDs are untouched.
  EXPECT_EQ(Ys(1)[0], 3);
  // While disabled, a new mode is only remembered.
  led->Items(2)->SetModeValue(5, false);
  // Passing false only stores the mode, so point 3 keeps y = 1.
  EXPECT_EQ(Ys(0)[3], 1);
  EXPECT_EQ(led->Items(2)->ModeAsInteger(), 5);
  led->Items(2)->SetEnabled(true);
  // Range 2 spans points 3 and 4, so enabling it writes 5 into both.
  EXPECT_EQ(Ys(0)[3], 5);
  EXPECT_EQ(Ys(0)[4], 5);
  // The value 8 is rejected and the mode stays 5.
  led->Items(2)->SetModeAsInteger(8);
  EXPECT_EQ(led->Items(2)->ModeAsInteger(), 5);
  // y = -1 counts with its low three bits as 7.
  project.Definitions()[0]->GetDefPoint(7)->SetY(-1);
  // Point 7 carries the mode of range 4, the open range above 150.
  EXPECT_EQ(led->Items(4)->ModeAsInteger(), 7);
}

TEST_F(LedTest, BoundsAdjustTheirNeighbours) {
  TLedItems* led = leds.Items(0);
  // Adjacent ranges share a bound, so moving range 2's lower bound also moves range 1's upper
  // bound.
  led->Items(2)->SetTemperatureFromText("0");
  EXPECT_EQ(led->Items(2)->TemperatureFromText(), "0");
  EXPECT_EQ(led->Items(1)->TemperatureToText(), "0");
  EXPECT_EQ(led->Items(1)->TemperatureText(), "-20 ... 0 °C");
  led->Items(2)->SetTemperatureFromText("-30");  // raised to the previous lower bound
  EXPECT_EQ(led->Items(2)->TemperatureFromText(), "-20");
  EXPECT_EQ(led->Items(1)->TemperatureToText(), "-20");
  led->Items(2)->SetTemperatureToText("200");  // lowered to the next upper bound
  EXPECT_EQ(led->Items(2)->TemperatureToText(), "150");
  EXPECT_EQ(led->Items(3)->TemperatureFromText(), "150");
  // Text that does not parse as a number leaves the bound unchanged.
  led->Items(2)->SetTemperatureToText("warm");
  EXPECT_EQ(led->Items(2)->TemperatureToText(), "150");
  // File form: no neighbours.
  led->Items(3)->SetTempFromAsString("100");
  // SetTempFromAsString writes only x[5], the lower point of range 3, so range 2's upper bound in
  // x[4] stays 150.
  EXPECT_EQ(led->Items(2)->TemperatureToText(), "150");
  EXPECT_EQ(Xs(0)[5], 100);
  // A locale with a comma reads and writes with it.
  kelo::platform::SetLocaleDecimalSeparator(',');
  // With a comma separator "2,5" parses as 2.5, and the neighbour shows it with a comma.
  led->Items(1)->SetTemperatureToText("2,5");
  EXPECT_EQ(led->Items(2)->TemperatureFromText(), "2,5");
}

TEST_F(LedTest, UnitChangeConvertsTheBoundsButNotTheErrorValue) {
  // Each bound becomes x * 1.8 + 32, so -20 gives -4 and 150 gives 302, while the error x 100000
  // stays as it is; AssignUnit only changes the unit text.
  leds.ReArrangeRanges(TMeasureUnitType::mutCelsius, TMeasureUnitType::mutFahrenheit);
  leds.AssignUnit("°F");
  EXPECT_EQ(Xs(0), (std::vector<double>{-4, -4, 41, 41, 167, 167, 302, 302, 100000}));
  const TLedItems* led = leds.Items(0);
  EXPECT_EQ(led->Items(3)->TemperatureText(), "167 ... 302 °F");
  EXPECT_EQ(led->Items(5)->TemperatureText(), "Error");
  // And back; the same unit changes nothing.
  leds.ReArrangeRanges(TMeasureUnitType::mutFahrenheit, TMeasureUnitType::mutCelsius);
  leds.ReArrangeRanges(TMeasureUnitType::mutCelsius, TMeasureUnitType::mutCelsius);
  const auto xs = Xs(7);
  const double expected[] = {-20, -20, 5, 5, 75, 75, 150, 150, 100000};
  // Comparing within a tolerance allows for rounding in the round trip through the 1.8 factor.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(xs[static_cast<size_t>(i)], expected[i], 1e-9);
}

TEST(MeasurementTest, UnitsAndConversions) {
  using M = TMeasurement;
  using U = TMeasureUnitType;
  // "celcius" matches whatever its case (UnitToString returns "Celcius"), while "Celsius" does not
  // match and returns the fallback unit.
  EXPECT_EQ(M::StringToUnit("celcius", U::mutKelvin), U::mutCelsius);
  EXPECT_EQ(M::StringToUnit("Celsius", U::mutKelvin), U::mutKelvin);
  EXPECT_EQ(M::UnitToString(U::mutCelsius), "Celcius");
  double f = 0, o = 0;
  EXPECT_TRUE(M::GetScaling(U::mutFahrenheit, f, o));
  EXPECT_EQ(f, 1.8);
  EXPECT_EQ(o, 32);
  // 100 °F is (100 - 32) / 1.8 = 37.7778 °C, plus 273.15 gives 310.9278 K.
  EXPECT_NEAR(M::Convert(100, U::mutFahrenheit, U::mutKelvin), 310.927777, 1e-5);
  // 0 K is -273.15 °C, times 1.8 plus 32 gives -459.67 °F.
  EXPECT_NEAR(M::Convert(0, U::mutKelvin, U::mutFahrenheit), -459.67, 1e-9);
  // 2552 °F equals (2552 - 32) / 1.8 = 1400 °C.
  EXPECT_NEAR(M::GetMaxTemperature(U::mutFahrenheit), 2552, 1e-9);
  EXPECT_NEAR(M::GetMinTemperature(U::mutCelsius), -273.15, 1e-9);
}

}  // namespace
