// The error record of the last open, parse or save (IParseError).
#include <array>
#include <cstdio>

#include "Kelo.Localization.Format.h"
#include "Kelo.Localization.Strings.h"
#include "Lexica.Objects.h"

namespace kelo::lexica {

namespace {

std::string Format(std::string_view format, std::initializer_list<localization::TFormatArg> args) {
  return localization::FormatText(format, std::span<const localization::TFormatArg>(args.begin(), args.size()));
}

}  // namespace

TParseError::TParseError(TSymbols* root) : FpRoot(root) {}
TParseError::~TParseError() = default;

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

std::string TParseError::Description(int language) const {
  const int type = FnErrorType;
  if (type == 10000) return FsUserText;  // the system's message as it is
  std::string message;
  if (type == 41 || type == 999) {
    message = FsUserText;
  } else {
    char name[32];
    std::snprintf(name, sizeof name, "SParseError_%03d", type);
    if (type <= 0 || !localization::TkeloResourceStringsRepository::Instance().Contains(name)) return {};
    message = Format(LexicaText(name, language), {FsUserText});
    if ((type == 1 || type == 16) && !FsUserText.empty())
      message += Format(LexicaText("SParseError_UserTextFrmt", language), {FsUserText});
  }
  return Format(LexicaText("SParseError_DescriptionFrmt", language), {type, message});
}

HRESULT TParseError::get_Description(BSTR* Value) {
  return Guarded([&] { return OutText(Value, Description(FpRoot ? FpRoot->Language() : 9)); });
}

template <>
TDispTable<IParseError> DispTableOf<IParseError>() {
  static const TDispEntry<IParseError> kEntries[] = {
      LX_GET(IParseError, 1, ErrorType), LX_GET(IParseError, 2, Index), LX_GET(IParseError, 3, Length),
      LX_GET(IParseError, 4, Description), LX_GET(IParseError, 5, Line),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
