/*
 * Implements the out-of-line members of the model's base items and message list, and the text
 * helpers they share: blank trimming, ASCII case-insensitive comparison, control-character
 * detection and strict decimal parsing. SetName and SetEnabledAsString trim their input first and
 * ignore any text they cannot use, so bad input leaves the item unchanged.
 */
#include "Symbols.Collections.h"

#include <algorithm>
#include <charconv>

#include "NumberText.h"

namespace kelo::model {

int TCustomErrorList::CountOf(TErrorType type) const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(), [type](const TErrorObject& e) { return e.Type_() == type; }));
}

void TActivatableItem::SetEnabledAsString(const std::string& text) {
  const std::string t = TrimText(text);
  if (SameTextAscii(t, "True")) {
    SetEnabled(true);
  } else if (SameTextAscii(t, "False")) {
    SetEnabled(false);
  } else if (auto n = platform::ReadNumber(t)) {
    SetEnabled(*n != 0);
  }
}

void TNameableItem::SetName(const std::string& name) {
  const std::string trimmed = TrimText(name);
  // The equality test means NameChanged fires only on a real change; for example, "  Foo " does
  // nothing when the name is already "Foo".
  if (trimmed == FsName || HasControlCharacters(trimmed) || !CheckName(trimmed)) return;
  FsName = trimmed;
  NameChanged();
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string TrimText(std::string_view text) {
  // Every byte up to and including space counts as blank, so tabs and line breaks are trimmed too;
  // the unsigned cast keeps bytes above 127.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

bool HasControlCharacters(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') return true;
  return false;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  const std::string t = TrimText(text);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // from_chars does not accept a leading '+', so it is skipped here while a '-' is left for
  // from_chars; "+" alone leaves an empty range and fails.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(first, last, v, 10);
  // Out-of-range values and trailing characters such as "12x" both fail, and value is left
  // untouched.
  if (ec != std::errc() || p != last) return false;
  value = v;
  return true;
}

}  // namespace kelo::model
