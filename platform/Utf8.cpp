#include "Utf8.h"

namespace kelo::platform {

namespace {

// The length of the valid UTF-8 sequence at `pos`, or 0 where a byte starts none (a stray
// continuation byte, an overlong form, a surrogate, a code point above U+10FFFF, a cut sequence).
size_t SequenceAt(std::string_view s, size_t pos, char32_t* cp) {
  const size_t start = pos;
  *cp = DecodeUtf8(s, pos);
  // A genuine U+FFFD is three bytes long; a replacement for a bad byte advances by one.
  if (*cp == 0xFFFD && pos - start != 3) return 0;
  return pos - start;
}

}  // namespace

std::string ValidUtf8(std::string_view s, size_t* replaced) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const size_t n = SequenceAt(s, i, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      if (replaced) ++*replaced;
      ++i;
      continue;
    }
    out.append(s.data() + i, n);
    i += n;
  }
  return out;
}

std::string TerminalSafe(std::string_view s, size_t most, bool keep_lines) {
  // Printable ASCII, the usual name, is taken as it is.
  if (s.size() <= most) {
    bool plain = true;
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F) continue;
      if (keep_lines && (b == '\n' || b == '\t')) continue;
      plain = false;
      break;
    }
    if (plain) return std::string(s);
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() < most ? s.size() : most);
  const auto hex = [&](unsigned char b) {
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  };
  size_t i = 0;
  while (i < s.size() && i < most) {
    char32_t cp = 0;
    const size_t n = SequenceAt(s, i, &cp);
    if (n == 0) {
      hex(static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (control && !(keep_lines && (cp == '\n' || cp == '\t'))) {
      for (size_t k = 0; k < n; ++k) hex(static_cast<unsigned char>(s[i + k]));
    } else {
      if (i + n > most) break;
      out.append(s.data() + i, n);
    }
    i += n;
  }
  if (i < s.size()) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

}  // namespace kelo::platform
