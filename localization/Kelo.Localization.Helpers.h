// Fetching named texts for display. Page captions, titles and list items use the plain fetch
// (LoadResString); messages use GetText and Format, which turn each backslash-n pair of the text
// into a line break.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "Kelo.Localization.Format.h"
#include "Kelo.Localization.Strings.h"
#include "KeloTextNames.h"

namespace kelo::localization {

// The line break of messages on this platform.
inline constexpr std::string_view kLineBreak = "\n";

class TLocalizerHelper {
 public:
  // The current text of `name` (UTF-8) with each backslash-n pair turned into a line break.
  static std::string GetText(std::string_view name);

  // The current text of `name` used as a printf-style format with `args` (see FormatText: never
  // undefined behaviour on a mismatch or a missing argument), then backslash-n pairs turned into
  // line breaks.
  template <class... Args>
  static std::string Format(std::string_view name, const Args&... args) {
    const std::array<TFormatArg, sizeof...(Args)> list{TFormatArg(args)...};
    return ExpandLineBreaks(FormatText(LoadResString(name), list));
  }

  // The text of SLocalize_Yes for true, of SLocalize_No for false.
  static std::string GetBooleanAsString(bool value);
  // The text of SLocalize_Motorola for true (big endian), of SLocalize_Intel for false.
  static std::string GetDataFormatAsString(bool motorola);
  // True when `text` equals the current Yes or No text without regard to case; `value` is then
  // true for Yes. Otherwise false and `value` is untouched.
  static bool TryStringToBoolean(std::string_view text, bool& value);

  // Each backslash-n pair becomes kLineBreak.
  static std::string ExpandLineBreaks(std::string_view text);
};

// Compares without regard to case: ASCII letters and the Latin-1 letters (ä, Ö, ...).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kelo::localization
