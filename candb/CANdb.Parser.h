// TDBCParser: the tokenizer of CANdb network files. One pass over a UTF-8 text held in one buffer;
// tokens are views into that buffer (a string token is decoded into a scratch buffer only when it
// has doubled quotes, character codes, several parts or quoted line breaks). No allocation per
// token.
//
// Line breaks inside double quotes do not end lines: a double quote that does not follow a
// backslash opens or closes a quoted stretch wherever it stands (also in comments and between
// single quotes), and inside such a stretch CR and LF are text, not line breaks. So a comment may
// span lines, and line numbers count the lines outside quotes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CANdb.Error.h"

namespace kelo::candb {

// Token kinds (values of Token()); any other value is the code of a single other character
// (124 "|", 64 "@", 40 "(", 41 ")", 91 "[", 93 "]", 43 "+", ...).
enum TTokenKind : int {
  toEOF = 0,
  toSymbol = 1,   // identifier
  toString = 2,   // string without a "#" character code of 128 or more
  toInteger = 3,
  toFloat = 4,
  toWString = 5,  // string with a "#" character code of 128 or more
  toComment = 6,
  toSemicolon = 7,
  toOpenBrace = 8,   // a run of "{"
  toCloseBrace = 9,  // a run of "}"
  toColon = 10,      // ":" or "=" with the blanks, colons and equal signs that follow
  toComma = 11,      // "," with the commas that follow
  toMinus = 45,      // "-" not followed by a digit
  toSlash = 47,      // "/" that begins no comment
};

// A failure of the tokenizer or of a conversion, with the line it happened on: the error value of
// a failed statement (deStatement), thrown to end the reading from inside the statement; the
// reading's entry (TDBCFile) catches it.
class TDBCParseError : public std::exception {
 public:
  TDBCParseError(std::string what, int line) : FError{TDbcErrorCode::deStatement, line, std::move(what)} {}
  const char* what() const noexcept override { return FError.sText.c_str(); }
  int Line() const { return FError.nLine; }
  const TDbcError& Error() const { return FError; }

 private:
  TDbcError FError;
};

namespace detail {

// Character classes of the ASCII range.
enum : uint8_t {
  ccIdStart = 1,   // A-Z a-z _
  ccIdPart = 2,    // identifier start or digit
  ccHex = 4,       // 0-9 A-F a-f
  ccFloatRun = 8,  // 0-9 + - E e .
  ccDigit = 16,
  ccColonRun = 32,  // blank, tab, ":", "="
};
// What a first character starts.
enum : uint8_t { tsOther, tsIdent, tsDigit, tsSingle, tsSemicolon, tsColon, tsString };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= ccIdStart | ccIdPart;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= ccIdStart | ccIdPart;
  t['_'] |= ccIdStart | ccIdPart;
  for (int c = '0'; c <= '9'; ++c) t[c] |= ccIdPart | ccHex | ccFloatRun | ccDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= ccHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= ccHex;
  for (const char c : {'+', '-', 'E', 'e', '.'}) t[static_cast<unsigned char>(c)] |= ccFloatRun;
  for (const char c : {' ', '\t', ':', '='}) t[static_cast<unsigned char>(c)] |= ccColonRun;
  return t;
}
constexpr std::array<uint8_t, 256> MakeStarts() {
  std::array<uint8_t, 256> t{};
  const std::array<uint8_t, 256> cls = MakeClasses();
  for (int c = 0; c < 256; ++c) {
    if (cls[c] & ccIdStart) t[c] = tsIdent;
    if (cls[c] & ccDigit) t[c] = tsDigit;
  }
  for (const char c : {'|', '@', '(', ')', '[', ']', '!', '%', '&', '*', '<', '>', '?', '\\', '^', '`', '~', '.'})
    t[static_cast<unsigned char>(c)] = tsSingle;
  t[';'] = tsSemicolon;
  t[':'] = tsColon;
  t['='] = tsColon;
  t['"'] = tsString;
  return t;
}
inline constexpr std::array<uint8_t, 256> kClasses = MakeClasses();
inline constexpr std::array<uint8_t, 256> kStarts = MakeStarts();
inline bool Is(char c, uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

}  // namespace detail

// The fields of a signal statement after "SG_", as the token-by-token reading would give them.
struct TSignalFields {
  std::string_view sName;
  std::string_view sIndicator;  // empty for a plain signal
  int64_t nStart = 0;
  int64_t nLength = 0;
  std::string_view sOrderSign;  // "1+", "0-", ...
  double dNumbers[4] = {};      // factor, offset, minimum, maximum
  std::string_view sUnit;
};

class TDBCParser {
 public:
  // `text` must outlive the parser. A line (quoted line breaks included) whose bytes with their
  // line break reach `max_line_bytes` fails with "Line too long" once the tokenizer reaches its end.
  explicit TDBCParser(std::string_view text, size_t max_line_bytes = 1024000);

  // The next token's kind; toEOF at the end of the text, and on every further call.
  // Throws TDBCParseError ("Invalid string constant", "Line too long").
  int NextToken() {
    using namespace detail;
    if (FnToken != toComment) FnLastToken = FnToken;
    const char* p = FpCur;
    const char* const end = FpEnd;
    for (;;) {
      if (p >= end) {
        FpCur = p;
        return AtEnd();
      }
      const auto c = static_cast<unsigned char>(*p);
      if (c > 0x20) break;
      p = c == '\n' || c == '\r' ? LineBreak(p) : p + 1;
    }
    FpTok = p;
    FcFloatType = '\0';
    const auto c = static_cast<unsigned char>(*p);
    const char* q = p + 1;
    // Tests in the order of how often each kind comes (a switch's indirect jump mispredicts more).
    const uint8_t start = kStarts[c];
    if (start == tsIdent) {
      while (q < end && Is(*q, ccIdPart)) ++q;
      if (q < end && static_cast<unsigned char>(*q) >= 0x80) return ScanIdentifier(p);
      return Token(q, q[-1] == 'h' && q - p >= 2 && AllHex(p, q - 1) ? toInteger : toSymbol);
    }
    if (start == tsSingle) return Token(q, c);
    if (start == tsDigit) {
      while (q < end && Is(*q, ccHex)) ++q;
      if (q >= end || !(Is(*q, ccFloatRun) || *q == 'h')) return Token(q, toInteger);
      return ScanNumber(p);
    }
    if (start == tsString) return ScanString(p);
    if (start == tsColon) {
      while (q < end && Is(*q, ccColonRun)) ++q;
      return Token(q, toColon);
    }
    if (start == tsSemicolon) return Token(q, toSemicolon);
    return ScanOther(p);
  }
  int Token() const { return FnToken; }
  int LastToken() const { return FnLastToken; }  // the kind before, comments left out

  // The token's text: identifiers and numbers as written; strings without quotes and decoded,
  // quoted line breaks as CR LF; comments without their marks. Valid until the next token.
  std::string_view TokenString() const { return FsToken; }
  // The type letter of a floating-point number ('\0' without one).
  char FloatType() const { return FcFloatType; }

  // The token as a 64-bit integer: decimal with an optional sign, hexadecimal with a trailing "h"
  // or a leading "$". Nothing when the text is no such integer.
  std::optional<int64_t> SafeTokenInt64() const;
  // The same; throws TDBCParseError "'%s' is not a valid integer value" when it is none.
  int64_t TokenInt() const;
  // The token as a number with "." as decimal separator (a type letter left out), or nothing.
  std::optional<double> TokenFloat() const;

  // An identifier equal to `name` (ASCII case ignored).
  bool TokenSymbolIs(std::string_view name) const;

  int SourceLine() const { return FnLine; }  // counted from 1
  // Only blanks stand before the current token on its line.
  bool TokenStartsLine() const {
    for (const char* p = FpLineStart; p < FpTok; ++p)
      if (*p != ' ' && *p != '\t') return false;
    return FpTok >= FpLineStart;
  }
  size_t SourcePos() const { return static_cast<size_t>(FpCur - FpBegin); }   // bytes consumed
  size_t TokenPos() const { return static_cast<size_t>(FpTok - FpBegin); }    // where the token starts
  size_t TextSize() const { return static_cast<size_t>(FpEnd - FpBegin); }

  // Fast forms of the two statements that make up most of a file. Each reads from the current
  // position only what it can read exactly as NextToken would (one line, ASCII names, decimal
  // numbers, strings without escapes) and returns false, changing nothing, on anything else.
  // The fields of "SG_" up to the unit, which becomes the current token.
  bool ScanPlainSignal(TSignalFields& fields);
  // After the current "VAL_": its message identifier and signal, and where the entries begin.
  bool ScanPlainValueHead(int64_t& id, std::string_view& signal, const char*& entries) const;
  // The entries "n text" of "VAL_" from `from` (the current position or after the signal) up to
  // its ";", which becomes the current token.
  bool ScanPlainValues(const char* from, std::vector<std::pair<int64_t, std::string_view>>& entries);
  // The text from `from` up to and with the next ";" (nothing when there is none), and the end of
  // ScanPlainValues at that ";" without reading what stands before it: for entries already read
  // from the same bytes, which read the same.
  std::string_view UpToSemicolon(const char* from) const {
    const void* semicolon = std::memchr(from, ';', static_cast<size_t>(FpEnd - from));
    if (!semicolon) return {};
    return std::string_view(from, static_cast<size_t>(static_cast<const char*>(semicolon) - from + 1));
  }
  void TakeSemicolon(const char* semicolon) {
    FnLastToken = FnToken;
    FpTok = semicolon;
    FpCur = semicolon + 1;
    FsToken = std::string_view(semicolon, 1);
    FnToken = toSemicolon;
    FcFloatType = '\0';
  }
  const char* Position() const { return FpCur; }  // where the next token is looked for

  [[noreturn]] void Error(const std::string& message) const;

 private:
  int Token(const char* end, int kind) {
    FsToken = std::string_view(FpTok, static_cast<size_t>(end - FpTok));
    FpCur = end;
    return FnToken = kind;
  }
  static bool AllHex(const char* p, const char* end) {
    for (; p < end; ++p)
      if (!detail::Is(*p, detail::ccHex)) return false;
    return true;
  }
  int AtEnd();
  const char* LineBreak(const char* p);  // a CR or LF passed over between tokens
  void LineBreakAt(const char* p, size_t length);  // a line break outside quotes
  void Quote(const char* p);                       // a double quote passed over
  int ScanIdentifier(const char* p);
  int ScanNumber(const char* p);
  int ScanString(const char* p);
  bool ScanSimpleString(const char* p);  // one plain double-quoted part; false changes nothing
  int ScanComment(const char* p);
  int ScanOther(const char* p);

  const char* FpBegin;
  const char* FpEnd;
  const char* FpCur;
  const char* FpTok;
  const char* FpLineStart;
  size_t FnMaxLine;
  int FnLine = 1;
  int FnToken = toEOF;
  int FnLastToken = toEOF;
  bool FfInQuotes = false;  // inside a quoted stretch
  char FcFloatType = '\0';
  std::string_view FsToken;
  std::string FsScratch;  // decoded string tokens
  std::string_view FsLastScaling;  // the "(...) [...]" of the signal ScanPlainSignal read last
  double FdLastScaling[4] = {};    // and its numbers
};

// Identifier characters outside ASCII: letters start one; letters, marks, digits, format and
// connector characters continue one. The common scripts are known; other characters are none.
bool IsIdentifierStart(char32_t cp);
bool IsIdentifierPart(char32_t cp);

}  // namespace kelo::candb
