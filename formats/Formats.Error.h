// The one error value of the exports: the kind of failure and its reason (the library's or the
// system's words), and the localized message the user reads. The exports return it; nothing keeps
// it for the process.
#pragma once

#include <string>

namespace kelo::formats {

enum class TFormatErrorKind {
  fekNone,
  fekSymInterfaceFailed,  // the symbol-file library is not available
  fekDbcNotSaved,
  fekSymNotSaved,
};

struct TFormatError {
  TFormatErrorKind eKind = TFormatErrorKind::fekNone;
  std::string sReason;

  explicit operator bool() const { return eKind != TFormatErrorKind::fekNone; }
  // The localized message ("The selected DBC file could not be saved ... Reason: ..."); empty for
  // none.
  std::string Text() const;
};

}  // namespace kelo::formats
