// The texts of the error types (sym/SymError.h): each type's text is the named text
// "SParseError_NNN" of the library's text table (resources/lexica/LexicaTexts.tsv); kParseErrors
// says how the user text joins it.
#pragma once

#include <cstddef>
#include <string>

#include "sym/SymError.h"

namespace kelo::lexica {

// How the description of an error is made from its text and the record's user text.
enum class TUserText : unsigned char {
  utInserted,  // the user text fills the "%s" of the text, if it has one
  utAppended,  // inserted, and also appended as " - user text." when there is one
  utWhole,     // the user text is the whole message
  utSystem,    // the user text is the whole description, without the "Error NNN:" frame
};

struct TParseErrorInfo {
  TParseErrorCode eCode;
  TUserText eUserText;
};

// Every error type the library reports, in ascending order.
extern const TParseErrorInfo kParseErrors[];
extern const size_t kParseErrorCount;

// The entry of `code`, or null for a number that is no error type.
const TParseErrorInfo* FindParseError(int code);

// The name of the text of `code` in the text table ("SParseError_016").
std::string ParseErrorTextName(int code);

// The description of an error of type `type` with its user text in a language (9 English, 7
// German): "Error 082: ..."; empty for a number that is no error type.
std::string ParseErrorDescription(int type, const std::string& user_text, int language);

}  // namespace kelo::lexica
