/*
 * Implements the text helpers over LoadResString: line-break expansion, the yes/no and byte-order
 * texts and parsing yes or no back. The comparison decodes both texts as UTF-8 code points and
 * folds ASCII and Latin-1 capitals to lower case.
 */
#include "Kelo.Localization.Helpers.h"

#include "CodePage.h"

namespace kelo::localization {
namespace {

char32_t FoldCase(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // Skips the multiplication sign 0xD7; e.g. 'Ö' 0xD6 folds to 'ö' 0xF6.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;  // Latin-1 capitals
  return cp;
}

}  // namespace

std::string TLocalizerHelper::ExpandLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the end, or one followed by another character, is kept as is.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += kLineBreak;
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string TLocalizerHelper::GetText(std::string_view name) { return ExpandLineBreaks(LoadResString(name)); }

std::string TLocalizerHelper::GetBooleanAsString(bool value) {
  return LoadResString(value ? names::SLocalize_Yes : names::SLocalize_No);
}

std::string TLocalizerHelper::GetDataFormatAsString(bool motorola) {
  return LoadResString(motorola ? names::SLocalize_Motorola : names::SLocalize_Intel);
}

bool TLocalizerHelper::TryStringToBoolean(std::string_view text, bool& value) {
  if (SameTextIgnoringCase(text, LoadResString(names::SLocalize_Yes))) {
    value = true;
    return true;
  }
  if (SameTextIgnoringCase(text, LoadResString(names::SLocalize_No))) {
    value = false;
    return true;
  }
  return false;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (FoldCase(kelo::platform::DecodeUtf8(a, i)) != FoldCase(kelo::platform::DecodeUtf8(b, j))) return false;
  // Both texts must be used up, so a prefix such as "Y" against "Yes" does not match.
  return i == a.size() && j == b.size();
}

}  // namespace kelo::localization
