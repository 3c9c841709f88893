#include <string>

#include <gtest/gtest.h>

#include "Utf8.h"

using namespace kelo::platform;

namespace {

TEST(Utf8, InvalidBytesBecomeReplacementCharactersAndAreCounted) {
  struct TCase {
    std::string in, out;
    size_t replaced;
  };
  const TCase cases[] = {
      {"plain", "plain", 0},
      {"\xC2\xB0" "C", "\xC2\xB0" "C", 0},                       // °C stays
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", 1},                     // a byte that starts nothing
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},               // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // a surrogate
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD", 2},         // a sequence cut at the end
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", 0},                       // a genuine U+FFFD
  };
  for (const auto& c : cases) {
    size_t replaced = 0;
    EXPECT_EQ(ValidUtf8(c.in, &replaced), c.out) << c.in;
    EXPECT_EQ(replaced, c.replaced) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.replaced == 0) << c.in;
  }
}

TEST(Utf8, TerminalSafeTextEscapesControlsAndShortens) {
  struct TCase {
    std::string in;
    size_t most;
    bool keep_lines;
    std::string out;
  };
  const TCase cases[] = {
      {"Temperatur \xC2\xB0" "C", 200, false, "Temperatur \xC2\xB0" "C"},
      {"\x1B[31mred", 200, false, "\\x1B[31mred"},
      {"bell\x07 del\x7F", 200, false, "bell\\x07 del\\x7F"},
      {"c1\xC2\x9B" "2J", 200, false, "c1\\xC2\\x9B2J"},  // CSI as a C1 control
      {"bad\xFF", 200, false, "bad\\xFF"},
      {"two\nlines\tx", 200, false, "two\\x0Alines\\x09x"},
      {"two\nlines\tx", 200, true, "two\nlines\tx"},
      {"abcdefghij", 4, false, "abcd... (10 bytes)"},
      {"ab\xC2\xB0" "cd", 3, false, "ab... (6 bytes)"},  // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in, c.most, c.keep_lines), c.out) << c.in;
}

}  // namespace
