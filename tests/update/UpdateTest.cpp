#include <gtest/gtest.h>

#include "KeloUpdate.h"

using kelo::update::ParseVersionParts;
using kelo::update::ProgramIsCurrent;

TEST(UpdateVersion, ProgramIsCurrentAgainstLatestTexts) {
  const int program[4] = {1, 2, 0, 0};
  struct Case {
    const char* latest;
    bool current;
  } cases[] = {
      {"1.2", true},        {"1.1", true},          {"1.3", false},       {"2.0", false},
      {"1.2.0", true},      {"1.2.1", false},       {"1.2.0.0", true},    {"1.2.0.1", false},
      {"0.9.9.9", true},    {"1.10", false},        {"1.x", true},        {"1", true},
      {"", true},           {"1.2.3.4.5", true},    {"1..2", true},       {" 1.3", true},
      {"1.3 ", true},       {"-1.3", true},         {"99999999999.1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramIsCurrent(program, c.latest), c.current) << "'" << c.latest << "'";
}

TEST(UpdateVersion, PartsSplitIntoTwoToFourIntegers) {
  EXPECT_EQ(*ParseVersionParts("1.2"), (std::vector<long long>{1, 2}));
  EXPECT_EQ(*ParseVersionParts("10.20.30.40"), (std::vector<long long>{10, 20, 30, 40}));
  EXPECT_FALSE(ParseVersionParts("1.2."));
  EXPECT_FALSE(ParseVersionParts(".1.2"));
  EXPECT_FALSE(ParseVersionParts("1.2a"));
}

using kelo::update::ReadVersionText;

TEST(UpdateVersionText, LinesNamesAndEncodings) {
  struct Case {
    std::string body;
    const char* version;
    const char* history;
  } cases[] = {
      {"version=1.2.3.4\r\nhistoryURL=https://h/x\r\n", "1.2.3.4", "https://h/x"},
      {"VERSION = 2.0\nHistoryUrl= https://h \n", "2.0", "https://h"},
      {"historyURL=a\rversion=3.1\rversion=9.9", "3.1", "a"},  // the first matching line counts
      {"name=x\nother=y\n", "", ""},                           // no version line
      {"version=\nhistoryURL=https://h", "", "https://h"},
      {"\xEF\xBB\xBFversion=1.5\r\n", "1.5", ""},
      {std::string("\xFF\xFE" "v\0e\0r\0s\0i\0o\0n\0=\0" "1\0.\0" "6\0", 24), "1.6", ""},
      {std::string("\xFE\xFF" "\0v\0e\0r\0s\0i\0o\0n\0=\0" "1\0.\0" "7", 24), "1.7", ""},
      {"version=1.0\nhistoryURL=https://h/\xE4nderungen\n", "1.0", "https://h/\xC3\xA4nderungen"},  // Windows-1252
      {"", "", ""},
      {"<html><body>Not found</body></html>", "", ""},
  };
  for (const auto& c : cases) {
    const auto t = ReadVersionText(c.body);
    EXPECT_EQ(t.Version, c.version) << c.body;
    EXPECT_EQ(t.HistoryURL, c.history) << c.body;
  }
}

TEST(UpdateDates, DaysSince1899AndTheirBytes) {
  using namespace std::chrono;
  const auto y2k = sys_days{year{2000} / January / 1};
  EXPECT_DOUBLE_EQ(kelo::update::ToDateTime(y2k), 36526.0);
  EXPECT_DOUBLE_EQ(kelo::update::ToDateTime(y2k + hours(18)), 36526.75);
  EXPECT_EQ(duration_cast<seconds>(kelo::update::FromDateTime(36526.75) - y2k).count(), 18 * 3600);
  const std::string bytes = kelo::update::DateTimeBytes(36526.75);
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(*kelo::update::DateTimeFromBytes(bytes), 36526.75);
  EXPECT_FALSE(kelo::update::DateTimeFromBytes("1234567"));
  EXPECT_FALSE(kelo::update::DateTimeFromBytes(std::string(7, '\0') + "\x7F\xF0"));  // 9 bytes
}

TEST(UpdateDates, OncePerDay) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  EXPECT_FALSE(kelo::update::OncePerDayDue(now, now - hours(23), true));
  EXPECT_TRUE(kelo::update::OncePerDayDue(now, now - hours(24), true));
  EXPECT_TRUE(kelo::update::OncePerDayDue(now, now, false));  // no version received yet
}
