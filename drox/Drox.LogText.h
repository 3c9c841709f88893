// What the log readers and the writer share: the blanks and fields of a line, case-blind
// comparisons, times and numbers of the text forms, and hex bytes. Internal to the log files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "NumberReaders.h"

namespace kelo::drox::logtext {

inline constexpr uint32_t kErrorFlag = 0x20000000;  // of a candump identifier: an error frame

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The next field separated by blanks; empty at the end.
inline std::string_view Field(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !IsSpace(s[j])) ++j;
  const std::string_view f = s.substr(i, j - i);
  s.remove_prefix(j);
  return f;
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if ((s[i] | 0x20) != (prefix[i] | 0x20)) return false;
  return true;
}

inline bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// "1436509052.249713" -> µs. Up to six decimals are kept, further ones dropped.
inline bool ReadTime(std::string_view s, int64_t* us) {
  const size_t dot = s.find('.');
  const auto sec = platform::ReadDigits(s.substr(0, dot), 10, 9'000'000'000'000ULL);
  if (!sec) return false;
  int64_t frac = 0;
  if (dot != std::string_view::npos) {
    const std::string_view f = s.substr(dot + 1);
    if (f.empty()) return false;
    int digits = 0;
    for (char c : f) {
      if (c < '0' || c > '9') return false;
      if (digits < 6) frac = frac * 10 + (c - '0'), ++digits;
    }
    for (; digits < 6; ++digits) frac *= 10;
  }
  *us = static_cast<int64_t>(*sec) * 1000000 + frac;
  return true;
}

// Digits of `base` (10 or 16), nothing else, at most 32 bits.
inline bool ReadNumber(std::string_view s, unsigned base, uint32_t* v) {
  const auto n = platform::ReadDigits(s, base, UINT32_MAX);
  if (!n) return false;
  *v = static_cast<uint32_t>(*n);
  return true;
}

inline void AppendHexByte(std::string& out, uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[b >> 4];
  out += kDigits[b & 15];
}

}  // namespace kelo::drox::logtext
