// The size rules of the data types are one table for the reader and the setters: a size the reader
// takes is one the setters take, and the reader names the first rule broken in the order of its
// errors. The error types are one table too: every type the reader reports has its description.
#include <gtest/gtest.h>

#include <string>

#include "Lexica.Rules.h"
#include "Lexica.SizeRules.h"
#include "Parser.Errors.h"

namespace kelo::lexica {
namespace {

using namespace sym;

constexpr TSymDataType kTypes[] = {dtNone, dtBit, dtChar, dtString, dtSigned, dtUnsigned, dtFloat, dtEnum, dtDouble, dtRaw};

// In a classic frame: the reader takes a variable exactly when the setters' rules take its size
// and its place (inside 64 bits, on a byte boundary where the type needs one).
TEST(SizeRules, ReaderAndSettersAgreeOnEverySize) {
  for (const TSymDataType type : kTypes)
    for (int start : {0, 1, 3, 8, 16, 40, 56, 63}) {
      for (int count = 0; count <= 72; ++count) {
        bool at_start = false;
        const bool reader = VariableSizeError(stStandard, type, start, count, &at_start) == peNone;
        const bool setters = CountSuitsType(type, count) && start + count <= 64 &&
                             !(TypeNeedsByteAlignment(type) && start % 8 != 0);
        EXPECT_EQ(reader, setters) << "type " << type << " start " << start << " count " << count;
      }
    }
}

TEST(SizeRules, ReaderNamesTheFirstRuleBroken) {
  struct TCase {
    TSymDataType type;
    int start, count;
    TParseErrorCode error;
    bool at_start;
  };
  const TCase cases[] = {
      {dtUnsigned, 0, 0, peVariableTooShort, false},
      {dtUnsigned, 64, 1, peStartAbove63, true},
      {dtUnsigned, 60, 8, peOutside64Bits, false},
      {dtBit, 0, 2, peBitTooManyBits, false},
      {dtChar, 0, 7, peCharBits, false},
      {dtSigned, 0, 1, peSignedTooFewBits, false},
      {dtFloat, 0, 16, peFloatBits, false},
      // String and raw data: the start before the count; a double: the count before the start.
      {dtString, 4, 12, peNotByteAligned, true},
      {dtString, 8, 12, peStringBits, false},
      {dtRaw, 4, 12, peNotByteAligned, true},
      {dtRaw, 0, 12, peRawBits, false},
      {dtDouble, 4, 32, peDoubleBits, false},
      {dtDouble, 0, 64, peNone, false},
      {dtEnum, 0, 64, peNone, false},
  };
  for (const TCase& c : cases) {
    bool at_start = false;
    EXPECT_EQ(VariableSizeError(stStandard, c.type, c.start, c.count, &at_start), c.error)
        << "type " << c.type << " start " << c.start << " count " << c.count;
    EXPECT_EQ(at_start, c.at_start) << "type " << c.type << " start " << c.start << " count " << c.count;
  }
}

TEST(SizeRules, SignalsTakeUpTo512BitsWhereTheTypeSetsNoLimit) {
  struct TCase {
    TSymDataType type;
    int count;
    TParseErrorCode error;
  };
  const TCase cases[] = {
      {dtUnsigned, 0, peSignalTooShort},    {dtUnsigned, 65, peSignalTooManyBits},
      {dtSigned, 1, peSignedTooFewBits},    {dtString, 512, peNone},
      {dtString, 520, peSignalTooManyBits}, {dtRaw, 12, peRawBits},
      {dtNone, 512, peNone},                {dtNone, 513, peSignalTooManyBits},
      {dtBit, 2, peBitTooManyBits},         {dtDouble, 64, peNone},
  };
  for (const TCase& c : cases) EXPECT_EQ(SignalSizeError(c.type, c.count), c.error) << c.type << " " << c.count;
}

// Every error type has its description in both languages, framed with its number.
TEST(ParseErrors, EveryTypeHasItsDescription) {
  int previous = 0;
  for (size_t i = 0; i < kParseErrorCount; ++i) {
    const int code = kParseErrors[i].eCode;
    EXPECT_GT(code, previous) << "the table is in ascending order";
    previous = code;
    const TSymError e{static_cast<TParseErrorCode>(code), 0, 0, 1, "x"};
    for (const int language : {9, 7}) {
      const std::string d = e.Description(language);
      EXPECT_FALSE(d.empty()) << code << " in language " << language;
      if (kParseErrors[i].eUserText != TUserText::utSystem) {
        EXPECT_NE(d.find(std::to_string(code)), std::string::npos) << d;
      }
    }
  }
  const TSymError none{static_cast<TParseErrorCode>(14), 0, 0, 1, "x"};  // no error type
  EXPECT_EQ(none.Description(9), "");
}

}  // namespace
}  // namespace kelo::lexica
