/*
 * Decides how the bytes of a CANdb file are encoded and turns them into UTF-8. LoadCANdbText looks
 * for a byte-order mark first. Without one, it keeps pure ASCII or well-formed UTF-8 as it is and
 * converts anything else from Windows-1252. SkipAscii is the fast path shared by the ASCII test
 * and the UTF-8 check, which decodes only from the bytes where SkipAscii stops.
 */
#include "Utils.h"

#include <cstdint>
#include <cstring>

#include "CodePage.h"

namespace kelo::candb {

namespace {

inline bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes from `pos` on, eight at a time while they are ASCII.
size_t SkipAscii(const unsigned char* s, size_t pos, size_t n) {
  // Eight bytes are copied into a word, which avoids an unaligned read. Any high bit under the
  // mask means a byte above 7Fh, and the byte loop then finds exactly which one. The result is the
  // position of the first such byte, or n.
  while (pos + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, s + pos, 8);
    if (word & 0x8080808080808080ull) break;
    pos += 8;
  }
  while (pos < n && s[pos] < 0x80) ++pos;
  return pos;
}

std::string Utf16ToText(std::string_view bytes, bool big_endian) {
  // An odd last byte is dropped. Each pair becomes one unit, low byte first unless big_endian, so
  // the bytes 41 00 read little-endian give U+0041.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return platform::Utf16ToUtf8(units);
}

}  // namespace

bool IsAscii(std::string_view bytes) {
  return SkipAscii(reinterpret_cast<const unsigned char*>(bytes.data()), 0, bytes.size()) == bytes.size();
}

bool IsUTF8String(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  bool any = false;
  size_t pos = 0;
  for (;;) {
    pos = SkipAscii(s, pos, n);
    if (pos >= n) return any;
    any = true;
    const unsigned char c = s[pos];
    size_t more;
    // Only the second byte's range is narrowed: E0 and F0 reject overlong forms and F4 rejects
    // values above U+10FFFF. C0, C1 and F5 to FF reach the final else.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c == 0xE0) {
      more = 2;
      lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEF) {
      more = 2;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c == 0xF0) {
      more = 3;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      more = 3;
    } else if (c == 0xF4) {
      more = 3;
      hi = 0x8F;
    } else {
      return false;
    }
    if (pos + more >= n) return false;  // cut off by the end
    if (s[pos + 1] < lo || s[pos + 1] > hi) return false;
    for (size_t k = 2; k <= more; ++k)
      if (!Continuation(s[pos + k])) return false;
    pos += more + 1;
  }
}

std::string LoadCANdbText(std::string&& bytes) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::string text;
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    bytes.erase(0, 3);
    // A mark that promises UTF-8 over bytes that are not: what is not well-formed becomes U+FFFD.
    text = platform::IsValidUtf8(bytes) ? std::move(bytes) : platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
  } else if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
    text = Utf16ToText(std::string_view(bytes).substr(2), false);
  } else if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
    text = Utf16ToText(std::string_view(bytes).substr(2), true);
  } else {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    // The ASCII test comes first because IsUTF8String returns false when no byte is above 7Fh.
    if (SkipAscii(s, 0, bytes.size()) == bytes.size() || IsUTF8String(bytes))
      text = std::move(bytes);
    else
      text = platform::Cp1252ToUtf8(bytes);
  }
  return text;
}

}  // namespace kelo::candb
