/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, a code point at a time, through one
 * decoder (DecodeUtf8) and one encoder (AppendUtf8). Windows-1252 differs from mapping each byte
 * to the code point of the same number only in 0x80..0x9F, so kHigh holds just those 32 code
 * points, indexed by byte minus 0x80, and ByteFor searches it for the reverse direction. U+FFFD
 * also marks malformed input, and callers tell a genuine one from a replacement by how far pos
 * moved: three bytes for a genuine one, one for a replacement.
 */
#include "CodePage.h"

#include <array>

namespace kelo::platform {
namespace {

// Code points of the bytes 0x80..0x9F; everything else maps to itself (ISO 8859-1).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char32_t kReplacement = 0xFFFD;

// Returns the Windows-1252 byte for a code point, or -1 when the code page has none. For example,
// U+0081 is found in kHigh and gives 0x81, while U+0100 is neither in the identity ranges nor in
// kHigh and gives -1.
int ByteFor(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  // Values beyond Unicode and surrogates cannot be encoded, so they are written as U+FFFD and the
  // output stays well-formed UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The caller must ensure pos < s.size(), because s[pos] is read unchecked.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra;
  char32_t cp;
  char32_t min;
  // The lead byte fixes the number of continuation bytes, the payload bits it contributes and the
  // smallest code point that length may carry. A stray continuation byte or 0xF8..0xFF falls to
  // the else branch.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // The sequence runs past the end: a lone 0xC3 as the last byte gives pos + 1 == size.
  if (pos + extra >= s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    // Advancing by only one byte lets the next call restart at the byte after the lead, so a bad
    // sequence costs one replacement per lead byte.
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (0xC0 0x80 decodes to 0, below min 0x80), values above U+10FFFF
  // and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += extra + 1;
  return cp;
}

bool IsValidUtf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t cp = DecodeUtf8(s, pos);
    // A genuine U+FFFD is three bytes long; a replacement for a bad sequence advances by one.
    if (cp == kReplacement && pos - start != 3) return false;
  }
  return true;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Each byte outside 0x80..0x9F is its own code point: 0xE9 becomes U+00E9, and so two UTF-8
    // bytes.
    AppendUtf8(out, (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char32_t{b});
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, char replacement, bool* lossless) {
  std::string out;
  out.reserve(utf8.size());
  bool ok = true;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t start = pos;
    const char32_t cp = DecodeUtf8(utf8, pos);
    // Malformed input and characters the code page lacks both count as loss. A genuine U+FFFD also
    // gets -1 from ByteFor.
    const int b = (cp == kReplacement && pos - start != 3) ? -1 : ByteFor(cp);
    if (b < 0) {
      ok = false;
      out.push_back(replacement);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  if (lossless) *lossless = ok;
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = DecodeUtf8(utf8, pos);
    // Code points above the BMP are split into a surrogate pair: U+1F600 gives v = 0xF600, so
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate followed by a low one combines into one code point, and i skips the low
    // unit. A surrogate without its partner falls to the next branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace kelo::platform
