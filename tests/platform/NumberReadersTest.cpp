// The shared number readers and the mapped file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Files.h"
#include "MappedFile.h"
#include "NumberReaders.h"
#include "NumberText.h"

namespace kelo::platform {
namespace {

// ReadFastDecimal must give the same double as from_chars, bit for bit. Every accepted text here
// has at most 15 digits, counting zeros after the point. "1234567890123456" and
// "0.000000000000001", each with 16 digits, are refused.
TEST(NumberReadersTest, FastDecimalGivesTheFullConversionsDouble) {
  for (const char* text : {"0", "-0", "1", "-40", "0.25", "0.1", "123456.789", "999999999999999", "-0.00000000000001",
                           "3.14159265358979", "1.", ".5"}) {
    const auto fast = ReadFastDecimal(text);
    ASSERT_TRUE(fast.has_value()) << text;
    double full = 0;
    const std::string_view t(text);
    // from_chars provides the reference value, and EXPECT_EQ compares with no tolerance.
    std::from_chars(t.data(), t.data() + t.size(), full);
    EXPECT_EQ(*fast, full) << text;
  }
  // Anything else is left to the full conversion.
  for (const char* text : {"", "-", ".", "1e5", "1,5", "+1", "1.2.3", "0x10", "1234567890123456", "0.000000000000001", " 1"})
    EXPECT_FALSE(ReadFastDecimal(text).has_value()) << text;
}

// forms is a bit mask of the spellings allowed, and max is the largest value accepted. "$1C" with
// only hfBare fails, but with hfDollar it gives 0x1C (28). "10000" is 65536, one over 0xFFFF, so
// it is refused. Seventeen hex digits overflow 64 bits and are refused instead of wrapping.
TEST(NumberReadersTest, HexInTheFormsAsked) {
  const struct {
    const char* text;
    unsigned forms;
    uint64_t max;
    std::optional<uint64_t> want;
  } cases[] = {
      {"1C", hfBare, UINT64_MAX, 0x1C},
      {"001c", hfBare, 0xFFFF, 0x1C},
      {"$1C", hfBare, UINT64_MAX, std::nullopt},
      {"$1C", hfDollar, UINT64_MAX, 0x1C},
      {"0x1C", hfPrefix0x, UINT64_MAX, 0x1C},
      {"0X1c", hfPrefix0x, UINT64_MAX, 0x1C},
      {"0x", hfPrefix0x | hfBare, UINT64_MAX, std::nullopt},
      {"1Ch", hfSuffixH, UINT64_MAX, 0x1C},
      {"1Ch", hfBare, UINT64_MAX, std::nullopt},
      {"h", hfSuffixH, UINT64_MAX, std::nullopt},
      {"$", hfDollar, UINT64_MAX, std::nullopt},
      {"FFFF", hfBare, 0xFFFF, 0xFFFF},
      {"10000", hfBare, 0xFFFF, std::nullopt},
      {"FFFFFFFFFFFFFFFF", hfBare, UINT64_MAX, UINT64_MAX},
      {"10000000000000000", hfBare, UINT64_MAX, std::nullopt},
      {"-1", hfBare, UINT64_MAX, std::nullopt},
      {" 1", hfBare, UINT64_MAX, std::nullopt},
      {"1G", hfBare, UINT64_MAX, std::nullopt},
      {"", hfBare | hfDollar | hfPrefix0x | hfSuffixH, UINT64_MAX, std::nullopt},
  };
  // Comparing two optionals checks presence and value together, so a wrong refusal and a wrong
  // number both fail.
  for (const auto& c : cases) EXPECT_EQ(ReadHex(c.text, c.forms, c.max), c.want) << c.text;
}

// Bare digits are read as decimal even when hfBare is allowed. Hex needs a marker that is among
// the allowed forms, so "0x10" with only hfDollar is refused.
TEST(NumberReadersTest, UnsignedIsDecimalUnlessMarkedHex) {
  EXPECT_EQ(ReadUnsigned("500000", hfDollar | hfPrefix0x, UINT32_MAX), 500000u);
  EXPECT_EQ(ReadUnsigned("10", hfBare | hfDollar), 10u);  // bare digits are decimal
  EXPECT_EQ(ReadUnsigned("$10", hfDollar), 16u);
  EXPECT_EQ(ReadUnsigned("0x10", hfPrefix0x), 16u);
  EXPECT_EQ(ReadUnsigned("0x10", hfDollar), std::nullopt);
  // 4294967295 equals UINT32_MAX and is accepted, while one more is refused.
  EXPECT_EQ(ReadUnsigned("4294967295", 0, UINT32_MAX), 4294967295u);
  EXPECT_EQ(ReadUnsigned("4294967296", 0, UINT32_MAX), std::nullopt);
  // "1A" has no hex marker, so it is read as decimal and the letter makes it fail.
  EXPECT_EQ(ReadUnsigned("1A", hfDollar), std::nullopt);
}

// Only bases 2 to 16 are accepted, since base 1 and base 17 are refused. A digit at or above the
// base fails the whole text, as "102" in base 2 and "FF" in base 10 show. "18446744073709551615"
// is UINT64_MAX, and one more overflows.
TEST(NumberReadersTest, DigitsOfABase) {
  const struct {
    const char* text;
    unsigned base;
    uint64_t max;
    std::optional<uint64_t> want;
  } cases[] = {
      {"101", 2, UINT64_MAX, 5},       {"102", 2, UINT64_MAX, std::nullopt}, {"777", 8, UINT64_MAX, 0777},
      {"ff", 16, UINT64_MAX, 0xFF},    {"FF", 10, UINT64_MAX, std::nullopt}, {"255", 10, 255, 255},
      {"256", 10, 255, std::nullopt},  {"", 10, UINT64_MAX, std::nullopt},   {"-1", 10, UINT64_MAX, std::nullopt},
      {"18446744073709551615", 10, UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", 10, UINT64_MAX, std::nullopt},
      {"1", 1, UINT64_MAX, std::nullopt}, {"1", 17, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDigits(c.text, c.base, c.max), c.want) << c.text << " base " << c.base;
}

// The model's number texts keep their forms on the shared digit reader: a sign after "$" or
// before the digits of "h", binary with "b", decimal with "#".
TEST(NumberReadersTest, NumberTextFormsReadThroughTheDigitReader) {
  // A sign may come after "$" or before hex digits that end in "h". Only a lowercase "0x" prefix
  // is read. A lone "$" is one character, so it reads as its character code, 36.
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"$1F", 31},   {"$-1F", -31}, {"0x1F", 31}, {"0X1F", std::nullopt}, {"1Fh", 31}, {"-1Fh", -31},
      {"101b", 5},   {"#12", 12},   {"#-12", -12}, {"$", 36 /* one character: its code */}, {"$1G", std::nullopt},
      {"$FFFFFFFFFFFFFFFFF", std::nullopt},
  };
  // The second argument passes '.' as the decimal separator.
  for (const auto& c : cases) EXPECT_EQ(ReadNumber(c.text, '.'), c.want) << c.text;
}

TEST(MappedFileTest, MapsPlainFilesOnly) {
  // The folder name includes the process id, so runs in parallel do not share files.
  const std::string dir = (std::filesystem::temp_directory_path() / ("kelo-map-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteFileAtomic(dir + "/a.txt", "hello\r\n"));
  ASSERT_TRUE(WriteFileAtomic(dir + "/empty.txt", ""));
  const auto map = TMappedFile::Map(dir + "/a.txt");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->View(), "hello\r\n");
  // An empty file gives no mapping, just like a missing file or a folder, so a caller must read
  // such a file some other way.
  EXPECT_FALSE(TMappedFile::Map(dir + "/empty.txt"));  // nothing to map: the caller reads it
  EXPECT_FALSE(TMappedFile::Map(dir + "/missing.txt"));
  EXPECT_FALSE(TMappedFile::Map(dir));  // a folder
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelo::platform
