// The error record of the last open, parse or save (IParseError).
#include "Lexica.Objects.h"

namespace kelo::lexica {

// The root may be null, and it is not owned.
TParseError::TParseError(TSymbols* root) : FpRoot(root) {}
TParseError::~TParseError() = default;

void* TParseError::FindInterface(const IID& iid) {
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IParseError) return static_cast<IParseError*>(this);
  return nullptr;
}

HRESULT TParseError::get_Description(BSTR* Value) {
  // The description is built in the root's language; without a root the fixed code 9 is passed.
  return Guarded([&] { return OutText(Value, Description(FpRoot ? FpRoot->Language() : 9)); });
}

template <>
TDispTable<IParseError> DispTableOf<IParseError>() {
  // Dispatch ids 1 to 5, each a read-only property.
  static const TDispEntry<IParseError> kEntries[] = {
      LX_GET(IParseError, 1, ErrorType), LX_GET(IParseError, 2, Index), LX_GET(IParseError, 3, Length),
      LX_GET(IParseError, 4, Description), LX_GET(IParseError, 5, Line),
  };
  return {kEntries, std::size(kEntries)};
}

}  // namespace kelo::lexica
