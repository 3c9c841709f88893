/*
 * A tokenizer for CANdb text. TDBCParser walks one string_view with raw pointers (the start of the
 * text, the cursor, the current token and the start of the current line), counts lines and reports
 * a failure by throwing TDBCParseError with the line attached. Each Scan method reads one kind of
 * token from a start pointer and leaves FsToken, FnToken and FpCur on it. A double quote toggles
 * FfInQuotes unless a backslash comes before it, in strings and comments alike, and line breaks
 * inside quotes are not counted, so line numbers agree with LineOf. ScanPlainSignal,
 * ScanPlainValueHead and ScanPlainValues read the common SG_ and VAL_ shapes in one pass; on
 * anything unusual they return false and leave the parser where it was, so the ordinary token path
 * can read the statement instead.
 */
#include "CANdb.Parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "CodePage.h"
#include "NumberReaders.h"

namespace kelo::candb {

namespace {

using detail::Is;
using namespace detail;

// An inclusive range of code points; InRanges tests lo <= cp <= hi.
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

// A linear scan that returns on the first range containing `cp`, so the order of the ranges does
// not matter.
template <size_t N>
bool InRanges(const TRange (&ranges)[N], char32_t cp) {
  for (const TRange& r : ranges)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// One code point of valid or invalid UTF-8 at `pos`; `length` gets its byte count (at least 1).
char32_t DecodeAt(std::string_view text, size_t pos, size_t& length) {
  // DecodeUtf8 advances `p` past the sequence, and the distance moved is the byte count.
  size_t p = pos;
  const char32_t cp = platform::DecodeUtf8(text, p);
  length = p - pos;
  return cp;
}

// Accepts plain digits only: no sign and no prefix, and the whole view must be consumed. An empty
// view is rejected. Past 18 decimal digits, or in any other base, from_chars reports overflow and
// leftover characters, and either one gives false.
bool ParseUnsigned(std::string_view digits, int base, uint64_t& value) {
  if (digits.empty()) return false;
  if (base == 10 && digits.size() <= 18) {  // cannot overflow
    uint64_t v = 0;
    for (const char c : digits) {
      // The subtraction is unsigned, so a character below '0' wraps to a large value, and one test
      // rejects characters on both sides of the digits.
      const auto d = static_cast<unsigned>(c - '0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
    value = v;
    return true;
  }
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

}  // namespace

// An ASCII character is judged by the class table. Beyond ASCII, only the letter table counts.
bool IsIdentifierStart(char32_t cp) {
  if (cp < 0x80) return Is(static_cast<char>(cp), ccIdStart);
  return InRanges(kLetters, cp);
}

// Beyond ASCII, marks, digits, format and connector characters may continue an identifier but
// cannot start one.
bool IsIdentifierPart(char32_t cp) {
  if (cp < 0x80) return Is(static_cast<char>(cp), ccIdPart);
  return InRanges(kLetters, cp) || InRanges(kParts, cp);
}

// Every cursor starts at the beginning of the text. `max_line_bytes` is the limit that LineBreakAt
// and AtEnd check.
TDBCParser::TDBCParser(std::string_view text, size_t max_line_bytes)
    : FpBegin(text.data()),
      FpEnd(text.data() + text.size()),
      FpCur(text.data()),
      FpTok(text.data()),
      FpLineStart(text.data()),
      FnMaxLine(max_line_bytes) {}

// Always throws and never returns. The line goes into the message and is also passed on its own.
void TDBCParser::Error(const std::string& message) const {
  throw TDBCParseError(message + " on line " + std::to_string(FnLine), FnLine);
}

// A quote in the first two bytes always toggles, which is the same test LineOf makes with `i < 2`,
// so both count quoted stretches alike.
void TDBCParser::Quote(const char* p) {
  if (p - FpBegin < 2 || p[-1] != '\\') FfInQuotes = !FfInQuotes;
}

// For example, with a limit of 65536, a line of 65534 bytes before its break fails (65534 + 2 >=
// 65536), so a line holds at most 65533 bytes.
void TDBCParser::LineBreakAt(const char* p, size_t length) {
  // The line with its CR LF must fit into the reading buffer.
  if (static_cast<size_t>(p - FpLineStart) + 2 >= FnMaxLine) Error("Line too long");
  ++FnLine;
  FpLineStart = p + length;
}

// CR LF is one break of two bytes. Inside quotes the break is stepped over without being counted
// and without the length check.
const char* TDBCParser::LineBreak(const char* p) {
  const size_t length = *p == '\r' && p + 1 < FpEnd && p[1] == '\n' ? 2 : 1;
  if (!FfInQuotes) LineBreakAt(p, length);
  return p + length;
}

// The last line, which has no break after it, gets the same length check. A second call at the end
// skips the check because the token is already toEOF.
int TDBCParser::AtEnd() {
  if (FnToken != toEOF && FpEnd > FpLineStart && static_cast<size_t>(FpEnd - FpLineStart) + 2 >= FnMaxLine)
    Error("Line too long");
  FpTok = FpEnd;
  FsToken = {};
  return FnToken = toEOF;
}

// An identifier with characters outside ASCII.
int TDBCParser::ScanIdentifier(const char* p) {
  const std::string_view text(FpBegin, static_cast<size_t>(FpEnd - FpBegin));
  size_t pos = static_cast<size_t>(p - FpBegin);
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!Is(c, ccIdPart)) break;
      ++pos;
    } else {
      size_t length = 0;
      if (!IsIdentifierPart(DecodeAt(text, pos, length))) break;
      pos += length;
    }
  }
  return Token(FpBegin + pos, toSymbol);
}

// From a digit (or the sign before one): digits and hexadecimal letters, then "h" for a
// hexadecimal integer, or a run of 0-9 + - E e . (and a type letter) for a floating-point number.
int TDBCParser::ScanNumber(const char* p) {
  // For example, "1Fh" gives an integer token; "12 " stops at the blank; "1.5e3" reaches '.' and
  // becomes a float; "2.5f" is a float whose type letter is kept in the token and in FcFloatType.
  // "1E5" is consumed by the hexadecimal loop and stays an integer token.
  const char* const end = FpEnd;
  const char* q = p + 1;
  while (q < end && Is(*q, ccHex)) ++q;
  if (q < end && *q == 'h') return Token(q + 1, toInteger);
  if (q >= end || !Is(*q, ccFloatRun)) return Token(q, toInteger);
  do ++q;
  while (q < end && Is(*q, ccFloatRun));
  if (q < end) {
    const char t = *q;
    if (t == 'C' || t == 'c' || t == 'D' || t == 'd' || t == 'F' || t == 'f' || t == 'S' || t == 's') {
      FcFloatType = t;
      ++q;
    }
  }
  return Token(q, toFloat);
}

// A fast path for a double-quoted string that lies on one line. It returns false, leaving the work
// to ScanString, when a line break or NUL comes first, when the quote never closes, or when
// another quote, apostrophe or '#' touches the closing quote, because ScanString joins such
// pieces.
bool TDBCParser::ScanSimpleString(const char* p) {
  const char* const end = FpEnd;
  const char* q = p + 1;
  for (; q < end; ++q) {
    const char c = *q;
    if (c == '"') {
      // FsToken is a view of the source, so the backslash stays in the text together with the
      // quote.
      if (q[-1] == '\\' && q - 1 > p) continue;  // stays in the text
      break;
    }
    if (c == '\n' || c == '\r' || c == '\0') return false;
  }
  if (q >= end || (q + 1 < end && (q[1] == '"' || q[1] == '\'' || q[1] == '#'))) return false;
  // Both quotes pass through Quote, so the quote state follows the same rule as every other quote.
  Quote(p);
  Quote(q);
  FsToken = std::string_view(p + 1, static_cast<size_t>(q - p - 1));
  FpCur = q + 1;
  FnToken = toString;
  return true;
}

// Joins touching pieces into one string, for example "ab"#65'c' gives abAc. The text is built in
// FsScratch, which FsToken views, so the token lasts only until the next string is scanned. Any
// other character, including a blank, ends the string.
int TDBCParser::ScanString(const char* p) {
  if (*p == '"' && ScanSimpleString(p)) return FnToken;
  const char* const end = FpEnd;
  FsScratch.clear();
  int kind = toString;
  // A break is allowed only while the quote state is open. It is stored as CR LF whatever the file
  // used, and is not counted as a line.
  auto newline = [&](const char*& q) {
    if (!FfInQuotes) Error("Invalid string constant");
    q += *q == '\r' && q + 1 < end && q[1] == '\n' ? 2 : 1;
    FsScratch += "\r\n";
  };
  const char* q = p;
  while (q < end) {
    const char c = *q;
    if (c == '"') {
      Quote(q);
      ++q;
      for (;;) {
        if (q >= end) Error("Invalid string constant");
        const char d = *q;
        if (d == '"') {
          // The backslash was already copied as an ordinary character, so both bytes stay in the
          // text. No toggle is made, matching Quote's own backslash rule.
          if (q[-1] == '\\') {
            FsScratch += d;
            ++q;
          } else if (q + 1 < end && q[1] == '"') {
            FsScratch += d;
            Quote(q);
            Quote(q + 1);
            q += 2;
          } else {
            Quote(q);
            ++q;
            break;
          }
        } else if (d == '\n' || d == '\r') {
          newline(q);
        } else if (d == '\0') {
          Error("NUL byte in a string constant");
        } else {
          FsScratch += d;
          ++q;
        }
      }
    } else if (c == '\'') {
      ++q;
      for (;;) {
        if (q >= end) Error("Invalid string constant");
        const char d = *q;
        if (d == '\'') {
          // A doubled apostrophe puts one apostrophe in the text.
          if (q + 1 < end && q[1] == '\'') {
            FsScratch += d;
            q += 2;
          } else {
            ++q;
            break;
          }
        } else if (d == '\n' || d == '\r') {
          newline(q);
        } else if (d == '\0') {
          Error("NUL byte in a string constant");
        } else {
          // A double quote inside apostrophes still toggles the state, because LineOf counts every
          // such quote whatever surrounds it.
          if (d == '"') Quote(q);
          FsScratch += d;
          ++q;
        }
      }
    } else if (c == '#') {
      ++q;
      // The code is a decimal number. Pinning it at 0x110000 stops a long run of digits from
      // overflowing, and a code out of range or in the surrogate range becomes U+FFFD. For
      // example, #233 appends two UTF-8 bytes and makes the token toWString.
      uint32_t code = 0;
      while (q < end && Is(*q, ccDigit)) {
        code = code * 10 + static_cast<uint32_t>(*q - '0');
        if (code > 0x10FFFF) code = 0x110000;  // stays out of range
        ++q;
      }
      if (code >= 128) kind = toWString;
      platform::AppendUtf8(FsScratch, (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) ? U'\uFFFD' : char32_t(code));
    } else {
      break;
    }
  }
  FsToken = FsScratch;
  FpCur = q;
  return FnToken = kind;
}

int TDBCParser::ScanComment(const char* p) {
  const char* const end = FpEnd;
  const char* q = p + 2;
  if (p[1] == '/') {
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    const char* start = q;
    for (; q < end; ++q) {
      const char c = *q;
      if ((c == '\n' || c == '\r') && !FfInQuotes) break;
      if (c == '"') Quote(q);
    }
    FsToken = std::string_view(start, static_cast<size_t>(q - start));
  } else {
    const char* start = q;
    const char* stop = end;
    while (q < end) {
      const char c = *q;
      if (c == '*' && q + 1 < end && q[1] == '/') {
        stop = q;
        q += 2;
        break;
      }
      if (c == '"') Quote(q);
      if ((c == '\n' || c == '\r') && !FfInQuotes) {
        const size_t length = c == '\r' && q + 1 < end && q[1] == '\n' ? 2 : 1;
        LineBreakAt(q, length);
        q += length;
        continue;
      }
      ++q;
    }
    FsToken = std::string_view(start, static_cast<size_t>(std::min(stop, q) - start));
  }
  FpCur = q;
  return FnToken = toComment;
}

// A non-ASCII lead byte starts an identifier if it is a letter. Otherwise it becomes a
// one-character token whose kind is the code point.
int TDBCParser::ScanOther(const char* p) {
  const char* const end = FpEnd;
  const auto c = static_cast<unsigned char>(*p);
  const char* q = p + 1;
  if (c >= 0x80) {
    size_t length = 0;
    const std::string_view text(FpBegin, static_cast<size_t>(end - FpBegin));
    const char32_t cp = DecodeAt(text, static_cast<size_t>(p - FpBegin), length);
    if (IsIdentifierStart(cp)) return ScanIdentifier(p);
    return Token(p + length, static_cast<int>(cp));
  }
  // A "+" before a digit is a sign too ("[-128|+127]"), not a field of its own.
  if ((c == '-' || c == '+') && q < end && Is(*q, ccDigit)) return ScanNumber(p);
  // Runs of braces or commas collapse into one token, so ",,," is a single toComma. "$1F" is an
  // integer that SafeTokenInt64 reads in base 16. Any other character is a token whose kind is the
  // character itself.
  switch (c) {
    case '\'':
    case '#': return ScanString(p);
    case '/':
      if (q < end && (*q == '/' || *q == '*')) return ScanComment(p);
      return Token(q, toSlash);
    case '{':
      while (q < end && *q == '{') ++q;
      return Token(q, toOpenBrace);
    case '}':
      while (q < end && *q == '}') ++q;
      return Token(q, toCloseBrace);
    case ',':
      while (q < end && *q == ',') ++q;
      return Token(q, toComma);
    case '$':
      while (q < end && Is(*q, ccHex)) ++q;
      return Token(q, toInteger);
    default: return Token(q, c);
  }
}

namespace {

// Skips only spaces and tabs. A line break stops every fast path, so they never cross a line and
// never need to count one.
inline const char* SkipSpaces(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// An ASCII identifier that NextToken reads as one (not a hexadecimal "1Fh" form).
inline const char* PlainIdentifier(const char* p, const char* end) {
  if (p >= end || !Is(*p, ccIdStart)) return nullptr;
  const char* q = p + 1;
  while (q < end && Is(*q, ccIdPart)) ++q;
  if (q < end && static_cast<unsigned char>(*q) >= 0x80) return nullptr;
  if (q[-1] == 'h' && q - p >= 2) {
    bool hex = true;
    for (const char* r = p; r < q - 1; ++r) hex = hex && Is(*r, ccHex);
    if (hex) return nullptr;
  }
  return q;
}

// Decimal digits (at most 18) that NextToken reads as an integer: followed by neither a
// hexadecimal letter, nor "h", nor a character of a floating-point run.
inline const char* PlainInteger(const char* p, const char* end, int64_t& value) {
  // Only '-' is accepted as a sign. For example, "-40|" gives -40 and stops at '|', while "12.5",
  // "1F" and "12h" give nullptr.
  const char* q = p;
  bool negative = false;
  if (q < end && *q == '-') {
    negative = true;
    ++q;
  }
  const char* digits = q;
  uint64_t v = 0;
  while (q < end && Is(*q, ccDigit)) v = v * 10 + static_cast<unsigned>(*q++ - '0');
  if (q == digits || q - digits > 18) return nullptr;
  if (q < end && (Is(*q, ccHex) || Is(*q, ccFloatRun) || *q == 'h')) return nullptr;
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return q;
}

// A number NextToken reads as one token, [+-]digits[.digits] with at most 15 digits, converted
// as TokenFloat converts it (an exact integer divided by an exact power of ten).
inline const char* PlainNumber(const char* p, const char* end, double& value) {
  // With at most 15 digits the mantissa is exact in a double and so is the power of ten, so the
  // division is rounded once. For example, "0.25" gives 25 / 100. A second '.' ends the digits and
  // is then rejected as part of a floating-point run.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* q = p;
  const bool negative = q < end && *q == '-';
  if (q < end && (*q == '-' || *q == '+')) ++q;
  if (q >= end || !Is(*q, ccDigit)) return nullptr;
  uint64_t mantissa = 0;
  int digits = 0, fraction = 0;
  bool dot = false;
  for (; q < end; ++q) {
    const char c = *q;
    if (c >= '0' && c <= '9') {
      if (++digits > 15) return nullptr;
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      fraction += dot;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (q < end && (Is(*q, ccHex) || Is(*q, ccFloatRun) || *q == 'h' || static_cast<unsigned char>(*q) >= 0x80))
    return nullptr;
  const double v = fraction == 0 ? static_cast<double>(mantissa) : static_cast<double>(mantissa) / kPow10[fraction];
  value = negative ? -v : v;
  return q;
}

// A double-quoted string without escapes, quotes or line breaks, standing alone.
inline const char* PlainString(const char* p, const char* end, std::string_view& text) {
  // The result is a view of the source. A quote, apostrophe or '#' touching the closing quote is
  // rejected, since ScanString would join those pieces.
  if (p >= end || *p != '"') return nullptr;
  const char* q = p + 1;
  while (q < end && *q != '"' && *q != '\\' && *q != '\n' && *q != '\r' && *q != '\0') ++q;
  if (q >= end || *q != '"') return nullptr;
  if (q + 1 < end && (q[1] == '"' || q[1] == '\'' || q[1] == '#')) return nullptr;
  text = std::string_view(p + 1, static_cast<size_t>(q - p - 1));
  return q + 1;
}

}  // namespace

// Reads name [indicator] : start|length@order sign (factor,offset) [minimum|maximum] "unit". On
// success the parser stands as if the unit string were the token just read, and the receivers are
// left for ordinary tokens. The cursor and token state change only on success.
bool TDBCParser::ScanPlainSignal(TSignalFields& f) {
  const char* const end = FpEnd;
  const char* p = SkipSpaces(FpCur, end);
  const char* q = PlainIdentifier(p, end);
  if (!q) return false;
  f.sName = std::string_view(p, static_cast<size_t>(q - p));
  p = SkipSpaces(q, end);
  f.sIndicator = {};
  if ((q = PlainIdentifier(p, end))) {
    f.sIndicator = std::string_view(p, static_cast<size_t>(q - p));
    p = SkipSpaces(q, end);
  }
  if (p >= end || *p != ':') return false;
  while (p < end && Is(*p, ccColonRun)) ++p;
  if (!(p = PlainInteger(p, end, f.nStart)) || p >= end || *p != '|') return false;
  if (!(p = PlainInteger(p + 1, end, f.nLength)) || p >= end || *p != '@') return false;
  ++p;
  // "1+": a digit and its sign, then no more of a number.
  if (end - p < 3 || !Is(p[0], ccDigit) || (p[1] != '+' && p[1] != '-') || Is(p[2], ccFloatRun) || Is(p[2], ccHex) ||
      p[2] == 'h')
    return false;
  {
    // ScanNumber would take a type letter into the number, so only the regular path reads such
    // text the same way.
    const char t = p[2];
    if (t == 'C' || t == 'c' || t == 'D' || t == 'd' || t == 'F' || t == 'f' || t == 'S' || t == 's') return false;
  }
  // The two bytes of the byte order and the sign, for example "1+".
  f.sOrderSign = std::string_view(p, 2);
  p = SkipSpaces(p + 2, end);
  if (p >= end || *p != '(') return false;
  // "(factor,offset) [minimum|maximum]": signals often share them with the signal before, and the
  // same bytes read the same.
  const size_t scaling = FsLastScaling.size();
  // FsLastScaling views the source from '(' to ']' of the last signal read here, and FdLastScaling
  // holds its four numbers. The cheap ']' test comes before memcmp. Both branches leave `p` on
  // ']'.
  if (scaling && static_cast<size_t>(end - p) >= scaling && p[scaling - 1] == ']' &&
      std::memcmp(p, FsLastScaling.data(), scaling) == 0) {
    std::copy(std::begin(FdLastScaling), std::end(FdLastScaling), f.dNumbers);
    p += scaling - 1;
  } else {
    const char* const open = p;
    // From the character before it: a number, blanks, and the character that must follow.
    auto number_then = [&](double& value, char next) {
      if (!(p = PlainNumber(SkipSpaces(p + 1, end), end, value))) return false;
      p = SkipSpaces(p, end);
      return p < end && *p == next;
    };
    if (!number_then(f.dNumbers[0], ',') || !number_then(f.dNumbers[1], ')')) return false;
    p = SkipSpaces(p + 1, end);
    if (p >= end || *p != '[') return false;
    if (!number_then(f.dNumbers[2], '|') || !number_then(f.dNumbers[3], ']')) return false;
    FsLastScaling = std::string_view(open, static_cast<size_t>(p + 1 - open));
    std::copy(std::begin(f.dNumbers), std::end(f.dNumbers), FdLastScaling);
  }
  const char* unit = SkipSpaces(p + 1, end);
  if (!(p = PlainString(unit, end, f.sUnit))) return false;
  // The quotes open and close a quoted stretch: no change.
  FnLastToken = ']';
  FpTok = unit;
  FpCur = p;
  FsToken = f.sUnit;
  FnToken = toString;
  FcFloatType = '\0';
  return true;
}

// Reads "id signal" at the start of a VAL_ statement: an integer, a blank, then a plain
// identifier. The method is const, so the parser is not moved, and `entries` points just past the
// name.
bool TDBCParser::ScanPlainValueHead(int64_t& id, std::string_view& signal, const char*& entries) const {
  const char* const end = FpEnd;
  const char* p = SkipSpaces(FpCur, end);
  const char* q = PlainInteger(p, end, id);
  if (!q || q >= end || (*q != ' ' && *q != '\t')) return false;
  p = SkipSpaces(q, end);
  if (!(q = PlainIdentifier(p, end))) return false;
  signal = std::string_view(p, static_cast<size_t>(q - p));
  entries = q;
  return true;
}

// Reads value and "text" pairs up to ';', which TakeSemicolon takes. Any other shape, or the end
// of the text, removes only the pairs added by this call and returns false with the parser
// unmoved.
bool TDBCParser::ScanPlainValues(const char* from, std::vector<std::pair<int64_t, std::string_view>>& entries) {
  const char* const end = FpEnd;
  const size_t before = entries.size();
  const char* p = SkipSpaces(from, end);
  for (;;) {
    if (p >= end) break;
    if (*p == ';') {
      TakeSemicolon(p);
      return true;
    }
    int64_t value = 0;
    const char* q = PlainInteger(p, end, value);
    if (!q || q >= end || (*q != ' ' && *q != '\t')) break;
    std::string_view text;
    if (!(q = PlainString(SkipSpaces(q, end), end, text))) break;
    entries.emplace_back(value, text);
    p = SkipSpaces(q, end);
  }
  entries.resize(before);
  return false;
}

// Never throws. It accepts "$1F", "-12", "+12" and "1Fh", and no sign after '$'. The range is
// INT64_MIN to INT64_MAX, so "9223372036854775808" gives nullopt and the same digits with '-' give
// INT64_MIN. A lone "h" stays decimal and fails.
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
    // INT64_MIN is handled apart because its magnitude does not fit int64_t.
    return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (v > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Error throws, so no value is returned after it.
int64_t TDBCParser::TokenInt() const {
  if (const auto v = SafeTokenInt64()) return *v;
  Error("'" + std::string(FsToken) + "' is not a valid integer value");
}

// Strips a type letter and a leading '+', then requires a digit, '-' or '.' first. from_chars
// accepts exponents such as "1E5". If that fails, integer notation is tried, so "1Fh" gives 31.0.
std::optional<double> TDBCParser::TokenFloat() const {
  std::string_view t = FsToken;
  if (FnToken == toFloat && FcFloatType != '\0') t.remove_suffix(1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !(Is(t.front(), ccDigit) || t.front() == '-' || t.front() == '.')) return std::nullopt;
  if (const auto fast = platform::ReadFastDecimal(t)) return fast;
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    // Integers of the file's notations ("1Fh", "$1F") are numbers too.
    if (const auto i = SafeTokenInt64()) return static_cast<double>(*i);
    return std::nullopt;
  }
  return v;
}

// Only symbol tokens match. Case folding covers ASCII letters alone, so "bo_" matches "BO_", and
// other bytes must be equal.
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
