/*
 * Checks how a four-part program version is compared with a latest-version text, and how such
 * texts split into integer parts.
 */
#include <gtest/gtest.h>

#include "KeloUpdate.h"

using kelo::update::ParseVersionParts;
using kelo::update::ProgramIsCurrent;

// Any text that does not parse (such as "1", "1.x", " 1.3" or an oversized part) leaves the
// program current. Parts compare as numbers, so "1.10" is newer than 1.2, and missing parts count
// as zero.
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
  // An empty part at either end makes the parse fail.
  EXPECT_FALSE(ParseVersionParts("1.2."));
  EXPECT_FALSE(ParseVersionParts(".1.2"));
  EXPECT_FALSE(ParseVersionParts("1.2a"));
}
