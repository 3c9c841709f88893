// The error record of the last open, parse or save (IParseError).

#include "Kelo.Localization.Format.h"
#include "Kelo.Localization.Strings.h"
#include "Lexica.Objects.h"
#include "Parser.Errors.h"
#include "Parser.h"

namespace kelo::lexica {

namespace {

// Hands the braced arguments to FormatText as a span over the list; the list lives only until the
// end of the call's full expression, so the span must not be kept.
std::string Format(std::string_view format, std::initializer_list<localization::TFormatArg> args) {
  return localization::FormatText(format, std::span<const localization::TFormatArg>(args.begin(), args.size()));
}

}  // namespace

TParseError::TParseError(TSymbols* root) : FpRoot(root) {}
TParseError::~TParseError() = default;

// Answers IUnknown, IDispatch and IParseError with the IParseError pointer; any other interface
// gives null.
void* TParseError::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IParseError) return static_cast<IParseError*>(this);
  return nullptr;
}

void TParseError::Clear() {
  FnErrorType = FnIndex = FnLength = FnLine = 0;
  FsUserText.clear();
}

void TParseError::SetError(int type, int index, int length, int line, std::string user_text) {
  FnErrorType = type;
  FnIndex = index;
  FnLength = length;
  FnLine = line;
  FsUserText = std::move(user_text);
}

std::string TParseError::Description(int language) const { return ParseErrorDescription(FnErrorType, FsUserText, language); }

// An unknown type, or one without built-in text, gives an empty string. Apart from system errors,
// which return the user text bare, the message is wrapped with the type number by
// SParseError_DescriptionFrmt.
std::string ParseErrorDescription(int type, const std::string& user_text, int language) {
  const TParseErrorInfo* info = FindParseError(type);
  if (!info) return {};
  if (info->eUserText == TUserText::utSystem) return user_text;  // the system's message as it is
  std::string message;
  if (info->eUserText == TUserText::utWhole) {
    message = user_text;
  } else {
    const std::string name = ParseErrorTextName(type);
    if (!LexicaBuiltinText(name)) return {};
    message = Format(LexicaText(name, language), {user_text});
    if (info->eUserText == TUserText::utAppended && !user_text.empty())
      message += Format(LexicaText("SParseError_UserTextFrmt", language), {user_text});
  }
  return Format(LexicaText("SParseError_DescriptionFrmt", language), {type, message});
}

HRESULT TParseError::get_Description(BSTR* Value) {
  // Without a root, language 9 is used.
  return Guarded([&] { return OutText(Value, Description(FpRoot ? FpRoot->Language() : 9)); });
}

template <>
TDispTable<IParseError> DispTableOf<IParseError>() {
  // Dispatch ids run from 1 to 5; Line takes 5 although it is listed after Description.
  static const TDispEntry<IParseError> kEntries[] = {
      LX_GET(IParseError, 1, ErrorType), LX_GET(IParseError, 2, Index), LX_GET(IParseError, 3, Length),
      LX_GET(IParseError, 4, Description), LX_GET(IParseError, 5, Line),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
