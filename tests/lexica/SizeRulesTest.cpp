// The size rules of the data types are one table for the reader and the setters: a size the reader
// takes is one the setters take, and the reader names the first rule broken in the order of its
// errors. The error types are one table too: every type the reader reports has its description.
#include <gtest/gtest.h>

#include <string>

#include "Lexica.Objects.h"
#include "Lexica.SizeRules.h"
#include "Parser.Errors.h"
#include "Parser.h"

namespace kelo::lexica {
namespace {

constexpr PsDataType kTypes[] = {psDataTypeNone,     psDataTypeBit,   psDataTypeChar,  psDataTypeString, psDataTypeSigned,
                                 psDataTypeUnsigned, psDataTypeFloat, psDataTypeEnum,  psDataTypeDouble, psDataTypeRaw};

// In a classic frame: the reader takes a variable exactly when the setters' rules take its size
// and its place (inside 64 bits, on a byte boundary where the type needs one).
TEST(SizeRules, ReaderAndSettersAgreeOnEverySize) {
  for (const PsDataType type : kTypes)
    for (int start : {0, 1, 3, 8, 16, 40, 56, 63}) {
      for (int count = 0; count <= 72; ++count) {
        bool at_start = false;
        const bool reader = VariableSizeError(nullptr, type, start, count, &at_start) == peNone;
        const bool setters = CountSuitsType(type, count) && start + count <= 64 &&
                             !(TypeNeedsByteAlignment(type) && start % 8 != 0);
        EXPECT_EQ(reader, setters) << "type " << type << " start " << start << " count " << count;
      }
    }
}

TEST(SizeRules, ReaderNamesTheFirstRuleBroken) {
  struct TCase {
    PsDataType type;
    int start, count;
    TParseErrorCode error;
    bool at_start;
  };
  const TCase cases[] = {
      {psDataTypeUnsigned, 0, 0, peVariableTooShort, false},
      {psDataTypeUnsigned, 64, 1, peStartAbove63, true},
      {psDataTypeUnsigned, 60, 8, peOutside64Bits, false},
      {psDataTypeBit, 0, 2, peBitTooManyBits, false},
      {psDataTypeChar, 0, 7, peCharBits, false},
      {psDataTypeSigned, 0, 1, peSignedTooFewBits, false},
      {psDataTypeFloat, 0, 16, peFloatBits, false},
      // String and raw data: the start before the count; a double: the count before the start.
      {psDataTypeString, 4, 12, peNotByteAligned, true},
      {psDataTypeString, 8, 12, peStringBits, false},
      {psDataTypeRaw, 4, 12, peNotByteAligned, true},
      {psDataTypeRaw, 0, 12, peRawBits, false},
      {psDataTypeDouble, 4, 32, peDoubleBits, false},
      {psDataTypeDouble, 0, 64, peNone, false},
      {psDataTypeEnum, 0, 64, peNone, false},
  };
  for (const TCase& c : cases) {
    bool at_start = false;
    EXPECT_EQ(VariableSizeError(nullptr, c.type, c.start, c.count, &at_start), c.error)
        << "type " << c.type << " start " << c.start << " count " << c.count;
    EXPECT_EQ(at_start, c.at_start) << "type " << c.type << " start " << c.start << " count " << c.count;
  }
}

TEST(SizeRules, SignalsTakeUpTo512BitsWhereTheTypeSetsNoLimit) {
  struct TCase {
    PsDataType type;
    int count;
    TParseErrorCode error;
  };
  const TCase cases[] = {
      {psDataTypeUnsigned, 0, peSignalTooShort},    {psDataTypeUnsigned, 65, peSignalTooManyBits},
      {psDataTypeSigned, 1, peSignedTooFewBits},    {psDataTypeString, 512, peNone},
      {psDataTypeString, 520, peSignalTooManyBits}, {psDataTypeRaw, 12, peRawBits},
      {psDataTypeNone, 512, peNone},                {psDataTypeNone, 513, peSignalTooManyBits},
      {psDataTypeBit, 2, peBitTooManyBits},         {psDataTypeDouble, 64, peNone},
  };
  for (const TCase& c : cases) EXPECT_EQ(SignalSizeError(c.type, c.count), c.error) << c.type << " " << c.count;
}

// Every error type has its description in both languages, framed with its number.
TEST(ParseErrors, EveryTypeHasItsDescription) {
  TComPtr<TSymbols> root(new TSymbols());
  TParseError& e = *root->ParseError();
  int previous = 0;
  for (size_t i = 0; i < kParseErrorCount; ++i) {
    const int code = kParseErrors[i].eCode;
    EXPECT_GT(code, previous) << "the table is in ascending order";
    previous = code;
    e.SetError(code, 0, 0, 1, "x");
    for (const int language : {9, 7}) {
      const std::string d = e.Description(language);
      EXPECT_FALSE(d.empty()) << code << " in language " << language;
      if (kParseErrors[i].eUserText != TUserText::utSystem) {
        EXPECT_NE(d.find(std::to_string(code)), std::string::npos) << d;
      }
    }
  }
  e.SetError(14, 0, 0, 1, "x");  // no error type
  EXPECT_EQ(e.Description(9), "");
}

}  // namespace
}  // namespace kelo::lexica
