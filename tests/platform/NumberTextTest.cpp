/*
 * Tests the number text reader and the two number writers. ReadNumber takes hex, binary,
 * decimal-marked, single-character and exponent forms. The locale reader and writer follow a
 * process-wide separator that the test sets and then resets. FloatToFileString writes 8
 * significant digits, and FormatG15 writes the exports' 15-digit %g form. Text written in file
 * form must read back and write again to the same text.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "NumberText.h"

using namespace kelo::platform;

namespace {

// value is empty where the text must be refused.
struct ReadCase {
  const char* text;
  std::optional<double> value;
};

// "A" and "b" are single characters and read as their codes, 65 and 98. "12b" is refused because 2
// is no binary digit, yet "0b" gives 0. Leading spaces and "+" are accepted, while "1e999", "inf"
// and "nan" are refused.
TEST(NumberReader, AllNotations) {
  const ReadCase cases[] = {
      {"100h", 256},     {"0x1f", 31},        {"0X1F", std::nullopt}, {"1010b", 10},  {"#12", 12},
      {"$FF", 255},      {"A", 65},           {"'A'", 65},            {"1e3", 1000},  {"abc", std::nullopt},
      {"", std::nullopt}, {"7", 7},           {".", 46},              {"0.0625", 0.0625},
      {"-20", -20},      {"100000.13", 100000.13}, {"1.5E-6", 1.5e-6}, {"ffh", 255},  {"12b", std::nullopt},
      {"b", 98},         {"0x", std::nullopt}, {"0x7FF", 2047},        {"#-5", -5},    {"$", 36},
      {"#", 35},         {"1,5", std::nullopt}, {"1.5.2", std::nullopt}, {"1.", 1},    {"1.x", std::nullopt},
      {"  2.5", 2.5},    {"1e", std::nullopt}, {"e5", std::nullopt},   {"inf", std::nullopt},
      {"nan", std::nullopt}, {"1e999", std::nullopt}, {"'AB'", std::nullopt}, {"0b", 0}, {"xh", std::nullopt},
      {"$FFFFFFFFFFFFFFFFF", std::nullopt}, {"+3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = ReadNumber(c.text);
    // Presence is asserted first, so *v and *c.value are only read when both exist.
    // EXPECT_DOUBLE_EQ then allows a few units in the last place.
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value);
    }
  }
}

// The separator is process-wide state, so the test resets it to '\0' at the end to keep later
// tests unaffected.
TEST(NumberReader, LocaleSeparator) {
  SetLocaleDecimalSeparator(',');
  EXPECT_EQ(ReadNumberLocale("1,5"), 1.5);
  // With ',' as the separator, "1.5" is refused, while "2," reads as 2.
  EXPECT_EQ(ReadNumberLocale("1.5"), std::nullopt);  // last char a digit: decimal with ',' only
  EXPECT_EQ(ReadNumberLocale("2,"), 2.0);
  EXPECT_EQ(FloatToLocaleText(-2047.875), "-2047,875");
  SetLocaleDecimalSeparator('\0');
}

struct WriteCase {
  double value;
  // file is written with 8 significant digits, so 123456789 becomes 1.2345679E8 and 99999999.6
  // rounds to 100000000, written 1E8. 9.999999995e-6 rounds to 0.00001, which is in the fixed
  // range, so it is written fixed. -0.0 is written "0" in both forms.
  const char* file;  // 8 digits, "."
  const char* g15;   // the exports' %g
};

// NaN is written "Undefined" in file form but "NAN" in export form, while infinity is "INF" in
// both.
TEST(NumberWriter, FileFormAndExportForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WriteCase cases[] = {
      {0.0625, "0.0625", "0.0625"},
      {-20, "-20", "-20"},
      {100000.13, "100000.13", "100000.13"},
      {7.0219325, "7.0219325", "7.0219325"},
      {1e-5, "0.00001", "1E-5"},
      {123456789, "1.2345679E8", "123456789"},
      {nan, "Undefined", "NAN"},
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {1, "1", "1"},
      {12345678, "12345678", "12345678"},
      {99999999.6, "1E8", "99999999.6"},
      {0.1, "0.1", "0.1"},
      {1.0 / 3, "0.33333333", "0.333333333333333"},
      {9.5e-6, "9.5E-6", "9.5E-6"},
      {9.999999995e-6, "0.00001", "9.999999995E-6"},  // rounds up to the fixed range: fixed
      {0.000099999999999999995, "0.0001", "0.0001"},
      {1e15, "1E15", "1E15"},
      {999999999999999.0, "1E15", "999999999999999"},
      {0.0001, "0.0001", "0.0001"},
      {-1.5e-7, "-1.5E-7", "-1.5E-7"},
      {100000.126, "100000.13", "100000.126"},
      {std::numeric_limits<double>::infinity(), "INF", "INF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(FloatToFileString(c.value), c.file);
    EXPECT_EQ(FormatG15(c.value), c.g15);
  }
}

// Each value is written, read and written again, and the two texts must be equal. Values such as
// 123456789 lose digits on the first write, so only the text is compared, not the value.
TEST(NumberWriter, FileFormReadsBackToTheSameText) {
  // What the writer produces, the reader accepts, and writing again gives the same text.
  for (double v : {0.0625, -20.0, 100000.13, 7.0219325, 1e-5, 123456789.0, 3.4028235e38, -1e-30, 0.5}) {
    const std::string text = FloatToFileString(v);
    const auto back = ReadNumber(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(FloatToFileString(*back), text);
  }
}

// FormatG15 takes the decimal separator as an argument and does not read the process-wide setting.
TEST(NumberWriter, SymbolFileSeparator) { EXPECT_EQ(FormatG15(-2047.875, ','), "-2047,875"); }

}  // namespace
