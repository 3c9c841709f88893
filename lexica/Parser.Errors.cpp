// The table of the error types (see Parser.Errors.h) and the descriptions of the error value.
#include "Parser.Errors.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "Kelo.Localization.Format.h"
#include "Lexica.Rules.h"

namespace kelo::lexica {

// Kept in ascending order of eCode, because FindParseError searches it with std::lower_bound; an
// entry out of order makes codes near it unfindable. The second field of each entry picks how
// ParseErrorDescription joins the record's user text to the error's text.
const TParseErrorInfo kParseErrors[] = {
    {peSyntax, TUserText::utAppended},
    {peKeywordExpected, TUserText::utInserted},
    {peUnknownKeyword, TUserText::utInserted},
    {peKeywordNotAllowedHere, TUserText::utInserted},
    {peEqualsExpected, TUserText::utInserted},
    {peColonExpected, TUserText::utInserted},
    {peIntegerExpected, TUserText::utInserted},
    {peStringExpected, TUserText::utInserted},
    {peCanIdExpected, TUserText::utInserted},
    {peNameTooLong, TUserText::utInserted},
    {peNameExpected, TUserText::utInserted},
    {peReservedName, TUserText::utInserted},
    {peFormatNotSupported, TUserText::utInserted},
    {peMissingParameterValue, TUserText::utInserted},
    {peInvalidValue, TUserText::utAppended},
    {peCanIdInUse, TUserText::utInserted},
    {peIdRangeNotReceiveOnly, TUserText::utInserted},
    {peTimeoutOnSendSymbol, TUserText::utInserted},
    {peCanIdMissing, TUserText::utInserted},
    {peCanIdRedefined, TUserText::utInserted},
    {peTypeDoesNotMatchId, TUserText::utInserted},
    {peBitsNotInBytes, TUserText::utInserted},
    {peInvalidMarker, TUserText::utInserted},
    {peBitGroupUndefined, TUserText::utInserted},
    {peBitGroupByteOrder, TUserText::utInserted},
    {peByteTooLarge, TUserText::utInserted},
    {peUserText, TUserText::utWhole},
    {peStringLength, TUserText::utInserted},
    {peRawStringTooLong, TUserText::utInserted},
    {peUnknownDataType, TUserText::utInserted},
    {peTooManyBits, TUserText::utInserted},
    {peSignedTooFewBits, TUserText::utInserted},
    {peBitTooManyBits, TUserText::utInserted},
    {peCharBits, TUserText::utInserted},
    {peStringBits, TUserText::utInserted},
    {peFloatBits, TUserText::utInserted},
    {peDoubleBits, TUserText::utInserted},
    {peNotByteAligned, TUserText::utInserted},
    {peInvalidDisplayFormat, TUserText::utInserted},
    {peMarkerRedefined, TUserText::utInserted},
    {peVariableNameInUse, TUserText::utInserted},
    {peUnitTooLong, TUserText::utInserted},
    {peLongNameTooLong, TUserText::utInserted},
    {peVariableTooShort, TUserText::utInserted},
    {peEnumNotAllowed, TUserText::utInserted},
    {peVarExpected, TUserText::utInserted},
    {peMuxNameInUse, TUserText::utInserted},
    {peMuxValueInUse, TUserText::utInserted},
    {peMuxLengthRedefined, TUserText::utInserted},
    {peMuxStartRedefined, TUserText::utInserted},
    {peSymbolInOtherSection, TUserText::utInserted},
    {peMuxByteOrderRedefined, TUserText::utInserted},
    {peBelowMinDataLength, TUserText::utInserted},
    {peMuxGroupOrDefinitionMissing, TUserText::utInserted},
    {peMuxGroupMissing, TUserText::utInserted},
    {peDlcInUse, TUserText::utInserted},
    {peEnumKeywordExpected, TUserText::utInserted},
    {peEnumNameExpected, TUserText::utInserted},
    {peEnumRedefined, TUserText::utInserted},
    {peOpenParenExpected, TUserText::utInserted},
    {peCommaOrCloseExpected, TUserText::utInserted},
    {peInvalidDlc, TUserText::utInserted},
    {peFunctionKeyAssigned, TUserText::utInserted},
    {peUnknownSymbol, TUserText::utInserted},
    {peReceiveOnlySymbol, TUserText::utInserted},
    {peMuxNameExpected, TUserText::utInserted},
    {peMuxNotInSymbol, TUserText::utInserted},
    {peVariableNotInMux, TUserText::utInserted},
    {peMacroNotFound, TUserText::utInserted},
    {peMarkerExpected, TUserText::utInserted},
    {peVariableNameExpected, TUserText::utInserted},
    {peDataTypeExpected, TUserText::utInserted},
    {peSwitchExpected, TUserText::utInserted},
    {peParameterExpected, TUserText::utInserted},
    {peCloseBraceExpected, TUserText::utInserted},
    {peInvalidSection, TUserText::utInserted},
    {peCloseBracketExpected, TUserText::utInserted},
    {peCommaExpected, TUserText::utInserted},
    {peDataTypeRetired, TUserText::utInserted},
    {peJ1939SingleId, TUserText::utInserted},
    {peNotJ1939Parent, TUserText::utInserted},
    {peRawBits, TUserText::utInserted},
    {peMuxMissing, TUserText::utInserted},
    {peStartAbove63, TUserText::utInserted},
    {peOutside64Bits, TUserText::utInserted},
    {peAnsiCharRequired, TUserText::utInserted},
    {peInvalidDataLength, TUserText::utInserted},
    {peInvalidFdDataLength, TUserText::utInserted},
    {peDataLengthInUse, TUserText::utInserted},
    {peSigExpected, TUserText::utInserted},
    {peSignalNameExpected, TUserText::utInserted},
    {peSignalNameInUse, TUserText::utInserted},
    {peSignalTooShort, TUserText::utInserted},
    {peSignalTooManyBits, TUserText::utInserted},
    {peIntegerRange, TUserText::utInserted},
    {peHexRange, TUserText::utInserted},
    {peInvalidPassword, TUserText::utInserted},
    {peUnexpected, TUserText::utWhole},
    {peSystem, TUserText::utSystem},
};
// Taken from the array itself, so adding or removing an entry needs no second edit.
const size_t kParseErrorCount = std::size(kParseErrors);

// Binary search over the sorted table; a number between two listed codes, or beyond both ends,
// gives null.
const TParseErrorInfo* FindParseError(int code) {
  const TParseErrorInfo* end = kParseErrors + kParseErrorCount;
  const TParseErrorInfo* it =
      std::lower_bound(kParseErrors, end, code, [](const TParseErrorInfo& e, int c) { return e.eCode < c; });
  // lower_bound stops at the first entry whose code is not below `code`; the equality test rejects
  // that entry when `code` itself is missing. For example, a number absent from the table but
  // below the last listed code lands on the next higher entry, which is refused here.
  return it != end && it->eCode == code ? it : nullptr;
}

std::string ParseErrorTextName(int code) {
  // 32 bytes hold the 12-character prefix plus any int with its sign and the terminator.
  char name[32];
  // Zero-padded to three digits: 16 gives "SParseError_016"; numbers of four or more digits are
  // written in full.
  std::snprintf(name, sizeof name, "SParseError_%03d", code);
  return name;
}

namespace {

// The span covers the initializer list's array, which lives until the end of the full expression
// of the call, so FormatText may read it throughout.
std::string Format(std::string_view format, std::initializer_list<localization::TFormatArg> args) {
  return localization::FormatText(format, std::span<const localization::TFormatArg>(args.begin(), args.size()));
}

}  // namespace

// Goes from the table entry of `type` to a message, then frames the message with the number; any
// failure on the way gives an empty string.
std::string ParseErrorDescription(int type, const std::string& user_text, int language) {
  const TParseErrorInfo* info = FindParseError(type);
  // A number that is not in kParseErrors has no description.
  if (!info) return {};
  // Here the user text is returned unformatted and unframed, with no localized text looked up.
  if (info->eUserText == TUserText::utSystem) return user_text;  // the system's message as it is
  std::string message;
  // The user text stands in for the localized message but still gets the numbered frame below.
  if (info->eUserText == TUserText::utWhole) {
    message = user_text;
  } else {
    const std::string name = ParseErrorTextName(type);
    // An error type without a built-in text of its name gives an empty description rather than a
    // frame around nothing.
    if (!LexicaBuiltinText(name)) return {};
    // The user text fills the text's argument; a text without a placeholder leaves it out.
    message = Format(LexicaText(name, language), {user_text});
    // Only for appended types and only with user text: an empty user text adds no suffix, so the
    // message stays as the text alone.
    if (info->eUserText == TUserText::utAppended && !user_text.empty())
      message += Format(LexicaText("SParseError_UserTextFrmt", language), {user_text});
  }
  // The frame text receives both the numeric type and the message built above.
  return Format(LexicaText("SParseError_DescriptionFrmt", language), {type, message});
}

// Every symbol error is described through the same table, with its own code and user text.
std::string sym::TSymError::Description(int language) const { return ParseErrorDescription(eCode, sText, language); }

}  // namespace kelo::lexica
