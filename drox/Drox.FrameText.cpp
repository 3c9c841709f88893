/*
 * Converts frames between TFrame and text. ParseFrameText reads the command-line and log forms: it
 * clears the frame, takes the identifier before the first '#', chooses the classic, FD or remote
 * form by what follows, reads data bytes through ReadData and accepts only a frame that passes
 * CheckFrame. FormatFrameText writes the log form, which ParseFrameText reads back, while
 * FrameColumns and CandumpColumns lay a frame out in columns. The three writers clamp the length
 * to 64, so a larger len never reads past the data. QuotedExcerpt shortens and escapes outside
 * text for error messages.
 */
#include "Drox.FrameText.h"

#include <charconv>
#include <cstdio>

#include "NumberReaders.h"

namespace kelo::drox {

namespace {

// Pairs of hex digits, optionally one dot between two pairs.
bool ReadData(std::string_view s, TFrame* f) {
  // A dot is skipped only between two pairs: not first, not last and not after another dot.
  // "11.2233" gives 11 22 33, while "11..22" fails because the second dot reaches the hex reader.
  size_t len = 0;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '.' && i > 0 && i + 1 < s.size() && s[i - 1] != '.') {
      ++i;
      continue;
    }
    // An odd number of digits, or more bytes than data holds, fails here.
    if (i + 1 >= s.size() || len >= f->data.size()) return false;
    const int hi = platform::HexDigitValue(s[i]), lo = platform::HexDigitValue(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    f->data[len++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  // len is set only on success; bytes already written before a failure stay in data.
  f->len = static_cast<uint8_t>(len);
  return true;
}

std::string Quoted(std::string_view s) { return QuotedExcerpt(s); }

}  // namespace

// Each byte that is escaped becomes four characters. For example, a"b becomes "a\x22b". A 70-byte
// text with most 60 shows its first 60 bytes, then the closing quote, then "...".
std::string QuotedExcerpt(std::string_view text, size_t most) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::string_view shown = text.substr(0, most);
  std::string out = "\"";
  out.reserve(shown.size() + 8);
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || c == '"' || c == '\\') {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  if (shown.size() < text.size()) out += "...";
  return out;
}

// Each error path assigns *error and yields false through the comma operator. An identifier of 4
// to 8 digits is extended even when its value is small: "0123#" is extended with identifier 0x123.
bool ParseFrameText(std::string_view text, TFrame* f, std::string* error) {
  *f = TFrame{};
  const size_t hash = text.find('#');
  if (hash == std::string_view::npos) return *error = "missing '#' in " + Quoted(text), false;
  const std::string_view id = text.substr(0, hash);
  const auto value = id.size() <= 8 ? platform::ReadDigits(id, 16) : std::nullopt;
  if (!value) return *error = "bad identifier " + Quoted(id), false;
  f->id = static_cast<uint32_t>(*value);
  if (id.size() > 3) f->type |= mtExtended;
  std::string_view rest = text.substr(hash + 1);
  // After "##", a '+' means bit-rate switch with no flags digit. An odd count of characters means
  // the first one is the flags digit: "1AABB" gives flags 1 (BRS) and data AA BB. Bits 4 and 8 of
  // the digit are ignored.
  if (!rest.empty() && rest[0] == '#') {
    f->type |= mtFd;
    rest.remove_prefix(1);
    if (!rest.empty() && rest[0] == '+') {
      f->type |= mtBrs;
      rest.remove_prefix(1);
    } else if (rest.size() % 2 == 1) {
      const int flags = platform::HexDigitValue(rest[0]);
      if (flags < 0) return *error = "bad flags digit in " + Quoted(text), false;
      if (flags & 1) f->type |= mtBrs;
      if (flags & 2) f->type |= mtEsi;
      rest.remove_prefix(1);
    }
  } else if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
    f->type |= mtRtr;
    if (rest.size() > 2 || (rest.size() == 2 && (rest[1] < '0' || rest[1] > '8')))
      return *error = "bad remote request " + Quoted(rest) + " (R or R0..R8)", false;
    f->len = rest.size() == 2 ? static_cast<uint8_t>(rest[1] - '0') : 0;
    rest = {};
    if (CheckFrame(*f) != drOk) return *error = "frame " + Quoted(text) + " is not valid (identifier or length)", false;
    return true;
  }
  // An empty rest, as in "123#", reads as a frame of length 0.
  if (!ReadData(rest, f)) return *error = "bad data " + Quoted(rest), false;
  if (CheckFrame(*f) != drOk) return *error = "frame " + Quoted(text) + " is not valid (identifier or length)", false;
  return true;
}

// An error frame is written with 0x20000000 set and always with 8 digits: classes 0x288 give
// "20000288". An FD frame always gets its flags digit after "##", and a remote request ends after
// "#R" and its length (no digit for 0).
std::string FormatFrameText(const TFrame& f) {
  char buf[16];
  std::string s;
  // An error frame: its classes with the error flag, as the identifier of 8 digits.
  std::snprintf(buf, sizeof buf, (f.type & (mtExtended | mtError)) ? "%08X" : "%03X",
                (f.type & mtError) ? (f.id & 0x1FFFFFFFu) | 0x20000000u : f.id);
  s = buf;
  const uint8_t len = f.len > 64 ? 64 : f.len;
  if (f.type & mtError) {
    s += '#';
  } else if (f.type & mtFd) {
    std::snprintf(buf, sizeof buf, "##%X", ((f.type & mtBrs) ? 1 : 0) | ((f.type & mtEsi) ? 2 : 0));
    s += buf;
  } else if (f.type & mtRtr) {
    s += "#R";
    if (len) s += std::to_string(len);
    return s;
  } else {
    s += '#';
  }
  for (uint8_t i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", f.data[i]);
    s += buf;
  }
  return s;
}

std::string FrameColumns(const TFrame& f) {
  // The longest line takes 8 + 10 + 64 × 3 = 210 characters and its terminator.
  char buf[400];
  const uint8_t len = f.len > 64 ? 64 : f.len;
  int n = std::snprintf(buf, sizeof(buf), (f.type & mtExtended) ? "%08X" : "%03X", f.id);
  n += std::snprintf(buf + n, sizeof(buf) - n, "  %s[%02u] ", (f.type & mtFd) ? ((f.type & mtBrs) ? "FD+" : "FD ") : "   ", len);
  if (f.type & mtRtr) n += std::snprintf(buf + n, sizeof(buf) - n, " remote request");
  for (int i = 0; i < len && !(f.type & mtRtr); ++i) n += std::snprintf(buf + n, sizeof(buf) - n, " %02X", f.data[i]);
  return buf;
}

// A classic frame prints one length digit, capped at 9, and a remote request ends after the
// length. An FD frame prints two digits, e.g. "[12]".
std::string CandumpColumns(const TFrame& f) {
  static const char kDigits[] = "0123456789ABCDEF";
  const uint8_t len = f.len > 64 ? 64 : f.len;
  char id[16];
  std::snprintf(id, sizeof id, (f.type & (mtExtended | mtError)) ? "%08X" : "%03X",
                (f.type & mtError) ? (f.id & 0x1FFFFFFFu) | 0x20000000u : f.id);
  std::string s = id;
  s.reserve(32 + 3 * len);
  if (f.type & mtFd) {
    s += "  [";
    s += static_cast<char>('0' + len / 10);
    s += static_cast<char>('0' + len % 10);
    s += "] ";
  } else {
    s += "   [";
    s += static_cast<char>('0' + (len > 9 ? 9 : len));
    s += "] ";
    if (f.type & mtRtr) return s + " remote request";
  }
  for (uint8_t i = 0; i < len; ++i) {
    s += ' ';
    s += kDigits[f.data[i] >> 4];
    s += kDigits[f.data[i] & 15];
  }
  // An error frame says so behind its data, at the place of 8 bytes, as candump puts it.
  if ((f.type & mtError) && len <= 8) s += std::string(3u * (8 - len) + 3, ' ') + "ERRORFRAME";
  return s;
}

}  // namespace kelo::drox
