/*
 * Tests conversion between the Windows-1252 code page and UTF-8 and UTF-16. Every one of the 256
 * bytes must come back unchanged, and the high range must map to the expected characters.
 * Unmappable or broken UTF-8 becomes the replacement byte and clears the lossless flag, and the
 * UTF-8 check must refuse overlong and surrogate forms.
 */
#include <string>

#include <gtest/gtest.h>

#include "CodePage.h"

using namespace kelo::platform;

namespace {

TEST(CodePage, AllBytesRoundTrip) {
  std::string all;
  // Every byte from 0 to 255 goes in, so each one must have a mapping that comes back to the same
  // byte.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  // The flag starts false, so a true result proves the converter set it rather than leaving it
  // alone.
  bool lossless = false;
  EXPECT_EQ(Utf8ToCp1252(utf8, '?', &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(CodePage, HighRangeMapsToWindowsCharacters) {
  struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "€"}, {0x8A, "Š"}, {0x96, "–"}, {0x99, "™"}, {0x9F, "Ÿ"},
      {0x81, "\xC2\x81"},  // undefined in the code page: the C1 control of the same number
      {0xB0, "°"}, {0xE4, "ä"}, {0xFF, "ÿ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), std::string(1, static_cast<char>(c.byte))) << int(c.byte);
  }
}

TEST(CodePage, UnmappableAndMalformedInputIsReplaced) {
  bool lossless = true;
  // The euro sign's three UTF-8 bytes become 0x80. The last character has no byte in the code
  // page, so it becomes '?'. The flag starts true here, so the false result proves it was cleared.
  EXPECT_EQ(Utf8ToCp1252("a\xE2\x82\xAC" "b\xE4\xB8\xAD", '?', &lossless), "a\x80" "b?");
  EXPECT_FALSE(lossless);
  EXPECT_EQ(Utf8ToCp1252("x\xC3", '?', &lossless), "x?");  // truncated sequence
  EXPECT_FALSE(lossless);
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));      // overlong NUL
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));   // a genuine U+FFFD
}

TEST(CodePage, Utf16RoundTrip) {
  const std::string text = "Temperatur 20 °C – 𝄞 Grüße";
  const std::u16string wide = Utf8ToUtf16(text);
  // "Temperatur 20 " is 14 UTF-16 units (indexes 0 to 13), so the degree sign, two bytes in UTF-8,
  // is the single unit at index 14.
  EXPECT_EQ(wide[14], u'°');
  EXPECT_EQ(Utf16ToUtf8(wide), text);
  // A high surrogate with no low one after it becomes U+FFFD, whose UTF-8 bytes are EF BF BD, and
  // the 'x' after it is kept.
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");  // lone surrogate
}

}  // namespace
