// Small helpers the CANdb reader, writer and file share: UTF-8 lengths, integers as text, the line
// of a position as the tokenizer counts lines.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelo::candb {

// Characters, not bytes, of UTF-8 text.
inline size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// At most `n` characters of UTF-8 text.
inline std::string_view CutChars(std::string_view s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

// The low 32 bits of `v`, as the model's 32-bit fields take them.
inline int32_t ToInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

inline void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The line of `pos` as the tokenizer counts lines: CR LF, CR or LF outside double quotes.
inline int LineOf(std::string_view text, size_t pos) {
  int line = 1;
  bool in_quotes = false;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && (i < 2 || text[i - 1] != '\\')) in_quotes = !in_quotes;
    if (in_quotes || (c != '\n' && c != '\r')) continue;
    if (c == '\r' && i + 1 < pos && text[i + 1] == '\n') ++i;
    ++line;
  }
  return line;
}

}  // namespace kelo::candb
