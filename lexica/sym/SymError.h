// The one error value of Lexica: what ended a reading or a writing of a symbol file, as the
// error record of the library's interface (IParseError) reports it: its type, position and line,
// and the user text its description names. Nothing of Lexica throws it or keeps it in a global:
// the functions that can fail return it.
#pragma once

#include <string>

namespace kelo::lexica {

// The error types by name. The numbers are the error types that the error record
// (IParseError.ErrorType) reports and that callers and stored logs rely on: a code never changes
// its number.
enum TParseErrorCode : int {
  peNone = 0,
  peSyntax = 1,  // Syntax error; the user text follows
  peKeywordExpected = 2,
  peUnknownKeyword = 3,
  peKeywordNotAllowedHere = 4,
  peEqualsExpected = 5,
  peColonExpected = 6,
  peIntegerExpected = 7,
  peStringExpected = 8,
  peCanIdExpected = 9,
  peNameTooLong = 10,
  peNameExpected = 11,
  peReservedName = 12,  // "rtr" is no name
  peFormatNotSupported = 13,
  peMissingParameterValue = 15,
  peInvalidValue = 16,  // the user text follows
  peCanIdInUse = 20,
  peIdRangeNotReceiveOnly = 21,
  peTimeoutOnSendSymbol = 22,
  peCanIdMissing = 23,
  peCanIdRedefined = 24,
  peTypeDoesNotMatchId = 25,
  peBitsNotInBytes = 32,
  peInvalidMarker = 33,
  peBitGroupUndefined = 34,
  peBitGroupByteOrder = 35,
  peByteTooLarge = 40,
  peUserText = 41,  // the user text is the message
  peStringLength = 42,
  peRawStringTooLong = 43,
  peUnknownDataType = 50,
  peTooManyBits = 51,
  peSignedTooFewBits = 52,
  peBitTooManyBits = 53,
  peCharBits = 54,
  peStringBits = 55,
  peFloatBits = 56,
  peDoubleBits = 57,
  peNotByteAligned = 59,
  peInvalidDisplayFormat = 60,
  peMarkerRedefined = 61,
  peVariableNameInUse = 62,
  peUnitTooLong = 64,
  peLongNameTooLong = 65,
  peVariableTooShort = 66,
  peEnumNotAllowed = 67,
  peVarExpected = 68,
  peMuxNameInUse = 70,
  peMuxValueInUse = 71,
  peMuxLengthRedefined = 72,
  peMuxStartRedefined = 73,
  peSymbolInOtherSection = 74,
  peMuxByteOrderRedefined = 75,
  peBelowMinDataLength = 76,
  peMuxGroupOrDefinitionMissing = 77,
  peMuxGroupMissing = 78,
  peDlcInUse = 79,
  peEnumKeywordExpected = 80,
  peEnumNameExpected = 81,
  peEnumRedefined = 82,
  peOpenParenExpected = 83,
  peCommaOrCloseExpected = 84,
  peInvalidDlc = 90,
  peFunctionKeyAssigned = 91,
  peUnknownSymbol = 92,
  peReceiveOnlySymbol = 93,
  peMuxNameExpected = 94,
  peMuxNotInSymbol = 95,
  peVariableNotInMux = 96,
  peMacroNotFound = 97,
  peMarkerExpected = 110,
  peVariableNameExpected = 111,
  peDataTypeExpected = 112,
  peSwitchExpected = 113,
  peParameterExpected = 114,
  peCloseBraceExpected = 120,
  peInvalidSection = 121,
  peCloseBracketExpected = 122,
  peCommaExpected = 131,
  peDataTypeRetired = 132,
  peJ1939SingleId = 133,
  peNotJ1939Parent = 134,
  peRawBits = 135,
  peMuxMissing = 136,
  peStartAbove63 = 140,
  peOutside64Bits = 141,
  peAnsiCharRequired = 145,
  peInvalidDataLength = 146,
  peInvalidFdDataLength = 147,
  peDataLengthInUse = 148,
  peSigExpected = 150,
  peSignalNameExpected = 151,
  peSignalNameInUse = 152,
  peSignalTooShort = 153,
  peSignalTooManyBits = 154,
  peIntegerRange = 160,
  peHexRange = 161,
  peInvalidPassword = 500,
  peUnexpected = 999,  // the message of an unexpected failure is the text
  peSystem = 10000,  // the system's message is the whole description
};

namespace sym {

struct TSymError {
  TParseErrorCode eCode = peNone;
  int nIndex = 0;   // in characters (UTF-16 code units) of the text
  int nLength = 0;
  int nLine = 0;    // from 1; 0 (or -1) when the error has no line
  std::string sText;  // the user text the description names (for some types the whole message)

  explicit operator bool() const { return eCode != peNone; }
  // "Error 082: Enum redefinition" in a language (9 English, 7 German); empty for no error.
  std::string Description(int language = 9) const;
};

}  // namespace sym

}  // namespace kelo::lexica
