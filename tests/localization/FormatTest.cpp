// Type-safe formatting: what the printf family would print for matching arguments, and a sound
// text (never a crash or garbage) for mismatched or missing ones.
#include <gtest/gtest.h>

#include <climits>

#include "Kelo.Localization.Format.h"
#include "Kelo.Localization.Helpers.h"

using namespace kelo::localization;

namespace {

template <class... Args>
std::string F(std::string_view format, const Args&... args) {
  const std::array<TFormatArg, sizeof...(Args)> list{TFormatArg(args)...};
  return FormatText(format, list);
}

TEST(FormatText, MatchingArgumentsPrintLikePrintf) {
  EXPECT_EQ(F("Detection failed (state %d)", -3), "Detection failed (state -3)");
  EXPECT_EQ(F("%u of %u", 7u, 4294967295u), "7 of 4294967295");
  EXPECT_EQ(F("ID %X h, %08x", 0x7E7, 0x1Cu), "ID 7E7 h, 0000001c");
  EXPECT_EQ(F("%g / %.3f / %e", 0.0625, 2.5, 1000.0), "0.0625 / 2.500 / 1.000000e+03");
  EXPECT_EQ(F("Response from module '%s'", std::string("Kalvo")), "Response from module 'Kalvo'");
  EXPECT_EQ(F("%s|%-6s|%6s|%.2s", "a", "left", "right", "cut"), "a|left  | right|cu");
  EXPECT_EQ(F("%lld %ld %hu %zu", LLONG_MIN, 5L, static_cast<unsigned short>(9), size_t{3}),
            "-9223372036854775808 5 9 3");
  EXPECT_EQ(F("100%% done, %c", 'x'), "100% done, x");
  EXPECT_EQ(F("%c", 0xE4), "ä");
}

TEST(FormatText, MismatchesAndMissingArgumentsStaySound) {
  struct TCase {
    std::string sFormat;
    std::vector<TFormatArg> Args;
    std::string sExpected;
  };
  const std::vector<TCase> cases = {
      {"%d", {std::string("text")}, "text"},                // text for a number
      {"%s", {42}, "42"},                                   // number for a text
      {"%s", {2.5}, "2.5"},
      {"%d", {2.5}, "2.5"},                                 // floating point for an integer
      {"%f", {3}, "3.000000"},                              // integer for floating point
      {"%u", {-1}, "-1"},                                   // negative for unsigned shows its value
      {"%x", {-1}, "ffffffff"},                             // as printf does for int
      {"%s and %s", {std::string("one")}, "one and %s"},    // missing argument stays as written
      {"%d", {}, "%d"},
      {"no placeholders", {1, 2}, "no placeholders"},       // surplus arguments ignored
      {"%n %q %", {5}, "%n %q %"},                          // no conversion: shown as written
      {"%999999999d", {1}, "%999999999d"},                  // absurd width refused
      {"%#d", {5}, "5"},
      {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.sFormat, c.Args), c.sExpected) << c.sFormat;
}

TEST(FindPlaceholders, ListsConversionsInOrder) {
  const auto found = FindPlaceholders("%d%% of '%s' at %-8.2f, %lu and %Xh");
  std::vector<std::string> specs;
  for (const auto& p : found) specs.push_back(p.sSpec);
  EXPECT_EQ(specs, (std::vector<std::string>{"%d", "%s", "%-8.2f", "%lu", "%X"}));
}

TEST(LocalizerHelper, FormatTurnsBackslashNIntoLineBreaksAfterFormatting) {
  // The argument's own backslash-n pair is a line break too, as in every message of the wizard.
  EXPECT_EQ(TLocalizerHelper::Format(names::SFileFormat_DbcNotSavedFrmt, "disk\\nfull"),
            "The selected DBC file could not be saved\n\nReason:\ndisk\nfull");
  EXPECT_EQ(TLocalizerHelper::Format(names::Communication_SendStarted, 5),
            "Transmitting configuration to module with ID 5 ...");
  EXPECT_EQ(TLocalizerHelper::Format(names::SOutput_FormatCount, 1, 2u, 3LL), "1 Hint(s), 2 Warning(s), 3 Error(s)");
}

}  // namespace
