#include "CANdb.Parser.h"

#include <array>
#include <charconv>
#include <cstring>

#include "CodePage.h"

namespace kelo::candb {

namespace {

// Character classes of the ASCII range.
enum : uint8_t {
  ccIdStart = 1,   // A-Z a-z _
  ccIdPart = 2,    // identifier start or digit
  ccHex = 4,       // 0-9 A-F a-f
  ccFloatRun = 8,  // 0-9 + - E e .
  ccDigit = 16,
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= ccIdStart | ccIdPart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= ccIdStart | ccIdPart;
  t['_'] |= ccIdStart | ccIdPart;
  for (int c = '0'; c <= '9'; ++c) t[c] |= ccIdPart | ccHex | ccFloatRun | ccDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= ccHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= ccHex;
  t['+'] |= ccFloatRun;
  t['-'] |= ccFloatRun;
  t['E'] |= ccFloatRun;
  t['e'] |= ccFloatRun;
  t['.'] |= ccFloatRun;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

inline bool Is(char c, uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

struct TRange {
  char32_t lo, hi;
};

// Letters of the common scripts.
constexpr TRange kLetters[] = {
    {0x00AA, 0x00AA},   {0x00B5, 0x00B5},   {0x00BA, 0x00BA},   {0x00C0, 0x00D6},   {0x00D8, 0x00F6},
    {0x00F8, 0x02C1},   {0x02C6, 0x02D1},   {0x02E0, 0x02E4},   {0x0370, 0x0374},   {0x0376, 0x037D},
    {0x0386, 0x0386},   {0x0388, 0x03F5},   {0x03F7, 0x0481},   {0x048A, 0x052F},   {0x0531, 0x0556},
    {0x0560, 0x0588},   {0x05D0, 0x05F2},   {0x0620, 0x064A},   {0x066E, 0x066F},   {0x0671, 0x06D3},
    {0x0904, 0x0939},   {0x0E01, 0x0E30},   {0x10A0, 0x10FF},   {0x1100, 0x11FF},   {0x1E00, 0x1FBC},
    {0x2C00, 0x2CE4},   {0x3041, 0x3096},   {0x30A1, 0x30FA},   {0x3105, 0x312F},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA48C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFF21, 0xFF3A},
    {0xFF41, 0xFF5A},   {0xFF66, 0xFFDC},   {0x20000, 0x2FFFF},
};
// Marks, decimal digits, format and connector characters.
constexpr TRange kParts[] = {
    {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0600, 0x0605}, {0x0610, 0x061A},
    {0x064B, 0x0669}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06F0, 0x06F9}, {0x0900, 0x0903}, {0x093A, 0x096F},
    {0x0E31, 0x0E3A}, {0x0E47, 0x0E59}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E},
    {0x203F, 0x2040}, {0x2054, 0x2054}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}, {0xFE33, 0xFE34},
    {0xFE4D, 0xFE4F}, {0xFEFF, 0xFEFF}, {0xFF10, 0xFF19}, {0xFF3F, 0xFF3F},
};

template <size_t N>
bool InRanges(const TRange (&ranges)[N], char32_t cp) {
  for (const TRange& r : ranges)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// One code point of valid or invalid UTF-8 at `pos`; `length` gets its byte count (at least 1).
char32_t DecodeAt(std::string_view text, size_t pos, size_t& length) {
  size_t p = pos;
  const char32_t cp = platform::DecodeUtf8(text, p);
  length = p - pos;
  return cp;
}

bool ParseUnsigned(std::string_view digits, int base, uint64_t& value) {
  if (digits.empty()) return false;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

}  // namespace

bool IsIdentifierStart(char32_t cp) {
  if (cp < 0x80) return Is(static_cast<char>(cp), ccIdStart);
  return InRanges(kLetters, cp);
}

bool IsIdentifierPart(char32_t cp) {
  if (cp < 0x80) return Is(static_cast<char>(cp), ccIdPart);
  return InRanges(kLetters, cp) || InRanges(kParts, cp);
}

TDBCParser::TDBCParser(std::string_view text, size_t max_line_bytes) : FsText(text), FnMaxLine(max_line_bytes) {}

void TDBCParser::Error(const std::string& message) const {
  throw TDBCParseError(message + " on line " + std::to_string(FnLine), FnLine);
}

void TDBCParser::Quote(size_t pos) {
  if (pos < 2 || FsText[pos - 1] != '\\') FfInQuotes = !FfInQuotes;
}

void TDBCParser::LineBreakAt(size_t pos, size_t length) {
  // The line with its CR LF must fit into the reading buffer.
  if (pos - FnLineStart + 2 >= FnMaxLine) Error("Line too long");
  ++FnLine;
  FnLineStart = pos + length;
}

void TDBCParser::SkipBlanks() {
  const size_t n = FsText.size();
  const char* s = FsText.data();
  while (FnPos < n) {
    const char c = s[FnPos];
    if (static_cast<unsigned char>(c) > 0x20) return;
    if (c == '\n' || c == '\r') {
      const size_t length = c == '\r' && FnPos + 1 < n && s[FnPos + 1] == '\n' ? 2 : 1;
      if (!FfInQuotes) LineBreakAt(FnPos, length);
      FnPos += length;
    } else {
      ++FnPos;
    }
  }
}

int TDBCParser::NextToken() {
  if (FnToken != toComment) FnLastToken = FnToken;
  SkipBlanks();
  FnTokenPos = FnPos;
  FcFloatType = '\0';
  const size_t n = FsText.size();
  if (FnPos >= n) {
    if (FnToken != toEOF && n > FnLineStart && n - FnLineStart + 2 >= FnMaxLine) Error("Line too long");
    FsToken = {};
    return FnToken = toEOF;
  }
  const char c = FsText[FnPos];
  const auto uc = static_cast<unsigned char>(c);
  if (Is(c, ccIdStart)) {
    ScanIdentifier();
  } else if (uc >= 0x80) {
    size_t length = 0;
    const char32_t cp = DecodeAt(FsText, FnPos, length);
    if (IsIdentifierStart(cp)) {
      ScanIdentifier();
    } else {
      FnPos += length;
      FsToken = FsText.substr(FnTokenPos, length);
      FnToken = static_cast<int>(cp);
    }
  } else if (Is(c, ccDigit) || ((c == '-' || c == '+') && FnPos + 1 < n && Is(FsText[FnPos + 1], ccDigit))) {
    // A "+" before a digit is a sign too ("[-128|+127]"), not a field of its own.
    ScanNumber();
  } else if (c == '"' || c == '\'' || c == '#') {
    ScanString();
  } else if (c == '/' && FnPos + 1 < n && (FsText[FnPos + 1] == '/' || FsText[FnPos + 1] == '*')) {
    ScanComment();
  } else {
    ScanOther();
  }
  return FnToken;
}

void TDBCParser::ScanIdentifier() {
  const size_t n = FsText.size();
  const char* s = FsText.data();
  size_t p = FnPos;
  while (p < n) {
    const char c = s[p];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!Is(c, ccIdPart)) break;
      ++p;
    } else {
      size_t length = 0;
      if (!IsIdentifierPart(DecodeAt(FsText, p, length))) break;
      p += length;
    }
  }
  FsToken = FsText.substr(FnPos, p - FnPos);
  FnPos = p;
  // "1Fh", "Ah": hexadecimal integers.
  bool hex_digits_only = FsToken.size() >= 2 && FsToken.back() == 'h';
  for (size_t i = 0; hex_digits_only && i + 1 < FsToken.size(); ++i) hex_digits_only = Is(FsToken[i], ccHex);
  FnToken = hex_digits_only ? toInteger : toSymbol;
}

void TDBCParser::ScanNumber() {
  const size_t n = FsText.size();
  const char* s = FsText.data();
  size_t p = FnPos + 1;
  while (p < n && Is(s[p], ccHex)) ++p;
  FnToken = toInteger;
  if (p < n && s[p] == 'h') {
    ++p;
  } else {
    while (p < n && Is(s[p], ccFloatRun)) {
      ++p;
      FnToken = toFloat;
    }
    if (FnToken == toFloat && p < n) {
      const char t = s[p];
      if (t == 'C' || t == 'c' || t == 'D' || t == 'd' || t == 'F' || t == 'f' || t == 'S' || t == 's') {
        FcFloatType = t;
        ++p;
      }
    }
  }
  FsToken = FsText.substr(FnPos, p - FnPos);
  FnPos = p;
}

bool TDBCParser::ScanSimpleString() {
  const size_t n = FsText.size();
  const char* s = FsText.data();
  if (s[FnPos] != '"') return false;
  const bool in_quotes = FfInQuotes;
  Quote(FnPos);
  size_t p = FnPos + 1;
  for (; p < n; ++p) {
    const char c = s[p];
    if (c == '"') {
      if (s[p - 1] == '\\' && p - 1 > FnPos) continue;  // stays in the text
      break;
    }
    if (c == '\n' || c == '\r' || c == '\0') break;
  }
  if (p >= n || s[p] != '"' || (p + 1 < n && (s[p + 1] == '"' || s[p + 1] == '\'' || s[p + 1] == '#'))) {
    FfInQuotes = in_quotes;
    return false;
  }
  Quote(p);
  FsToken = FsText.substr(FnPos + 1, p - FnPos - 1);
  FnPos = p + 1;
  FnToken = toString;
  return true;
}

void TDBCParser::ScanString() {
  if (ScanSimpleString()) return;
  const size_t n = FsText.size();
  const char* s = FsText.data();
  FsScratch.clear();
  FnToken = toString;
  auto newline = [&](size_t& p) {
    if (!FfInQuotes) Error("Invalid string constant");
    p += s[p] == '\r' && p + 1 < n && s[p + 1] == '\n' ? 2 : 1;
    FsScratch += "\r\n";
  };
  size_t p = FnPos;
  while (p < n) {
    const char c = s[p];
    if (c == '"') {
      Quote(p);
      ++p;
      for (;;) {
        if (p >= n) Error("Invalid string constant");
        const char d = s[p];
        if (d == '"') {
          if (s[p - 1] == '\\') {
            FsScratch += d;
            ++p;
          } else if (p + 1 < n && s[p + 1] == '"') {
            FsScratch += d;
            Quote(p);
            Quote(p + 1);
            p += 2;
          } else {
            Quote(p);
            ++p;
            break;
          }
        } else if (d == '\n' || d == '\r') {
          newline(p);
        } else if (d == '\0') {
          Error("Invalid string constant");
        } else {
          FsScratch += d;
          ++p;
        }
      }
    } else if (c == '\'') {
      ++p;
      for (;;) {
        if (p >= n) Error("Invalid string constant");
        const char d = s[p];
        if (d == '\'') {
          if (p + 1 < n && s[p + 1] == '\'') {
            FsScratch += d;
            p += 2;
          } else {
            ++p;
            break;
          }
        } else if (d == '\n' || d == '\r') {
          newline(p);
        } else if (d == '\0') {
          Error("Invalid string constant");
        } else {
          if (d == '"') Quote(p);
          FsScratch += d;
          ++p;
        }
      }
    } else if (c == '#') {
      ++p;
      uint32_t code = 0;
      while (p < n && Is(s[p], ccDigit)) {
        code = code * 10 + static_cast<uint32_t>(s[p] - '0');
        if (code > 0x10FFFF) code = 0x110000;  // stays out of range
        ++p;
      }
      if (code >= 128) FnToken = toWString;
      platform::AppendUtf8(FsScratch, (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) ? U'\uFFFD' : char32_t(code));
    } else {
      break;
    }
  }
  FsToken = FsScratch;
  FnPos = p;
}

void TDBCParser::ScanComment() {
  const size_t n = FsText.size();
  const char* s = FsText.data();
  FnToken = toComment;
  size_t p = FnPos + 2;
  if (s[FnPos + 1] == '/') {
    while (p < n && (s[p] == ' ' || s[p] == '\t')) ++p;
    const size_t start = p;
    for (; p < n; ++p) {
      const char c = s[p];
      if ((c == '\n' || c == '\r') && !FfInQuotes) break;
      if (c == '"') Quote(p);
    }
    FsToken = FsText.substr(start, p - start);
  } else {
    const size_t start = p;
    size_t end = n;
    while (p < n) {
      const char c = s[p];
      if (c == '*' && p + 1 < n && s[p + 1] == '/') {
        end = p;
        p += 2;
        break;
      }
      if (c == '"') Quote(p);
      if ((c == '\n' || c == '\r') && !FfInQuotes) {
        const size_t length = c == '\r' && p + 1 < n && s[p + 1] == '\n' ? 2 : 1;
        LineBreakAt(p, length);
        p += length;
        continue;
      }
      ++p;
    }
    FsToken = FsText.substr(start, std::min(end, p) - start);
  }
  FnPos = p;
}

void TDBCParser::ScanOther() {
  const size_t n = FsText.size();
  const char* s = FsText.data();
  const char c = s[FnPos];
  size_t p = FnPos + 1;
  switch (c) {
    case ';': FnToken = toSemicolon; break;
    case '{':
      while (p < n && s[p] == '{') ++p;
      FnToken = toOpenBrace;
      break;
    case '}':
      while (p < n && s[p] == '}') ++p;
      FnToken = toCloseBrace;
      break;
    case ':':
    case '=':
      while (p < n && (s[p] == ' ' || s[p] == '\t' || s[p] == ':' || s[p] == '=')) ++p;
      FnToken = toColon;
      break;
    case ',':
      while (p < n && s[p] == ',') ++p;
      FnToken = toComma;
      break;
    case '$':
      while (p < n && Is(s[p], ccHex)) ++p;
      FnToken = toInteger;
      break;
    default: FnToken = static_cast<unsigned char>(c); break;
  }
  FsToken = FsText.substr(FnPos, p - FnPos);
  FnPos = p;
}

std::optional<int64_t> TDBCParser::SafeTokenInt64() const {
  std::string_view t = FsToken;
  if (FnToken == toString || FnToken == toWString || FnToken == toComment || t.empty()) return std::nullopt;
  bool negative = false;
  int base = 10;
  if (t.front() == '$') {
    t.remove_prefix(1);
    base = 16;
  } else {
    if (t.front() == '-' || t.front() == '+') {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    if (t.size() >= 2 && t.back() == 'h') {
      t.remove_suffix(1);
      base = 16;
    }
  }
  uint64_t v = 0;
  if (!ParseUnsigned(t, base, v)) return std::nullopt;
  if (negative) {
    if (v > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (v > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

int64_t TDBCParser::TokenInt() const {
  if (const auto v = SafeTokenInt64()) return *v;
  Error("'" + std::string(FsToken) + "' is not a valid integer value");
}

std::optional<double> TDBCParser::TokenFloat() const {
  std::string_view t = FsToken;
  if (FnToken == toFloat && FcFloatType != '\0') t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !(Is(t.front(), ccDigit) || t.front() == '-' || t.front() == '.')) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    // Integers of the file's notations ("1Fh", "$1F") are numbers too.
    if (const auto i = SafeTokenInt64()) return static_cast<double>(*i);
    return std::nullopt;
  }
  return v;
}

bool TDBCParser::TokenSymbolIs(std::string_view name) const {
  if (FnToken != toSymbol || FsToken.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = FsToken[i], b = name[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace kelo::candb
