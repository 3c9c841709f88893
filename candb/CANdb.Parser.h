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

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A failure of the tokenizer or of a conversion, with the line it happened on.
class TDBCParseError : public std::runtime_error {
 public:
  TDBCParseError(const std::string& what, int line) : std::runtime_error(what), FnLine(line) {}
  int Line() const { return FnLine; }

 private:
  int FnLine;
};

class TDBCParser {
 public:
  // `text` must outlive the parser. A line (quoted line breaks included) whose bytes with their
  // line break reach `max_line_bytes` fails with "Line too long" once the tokenizer reaches its end.
  explicit TDBCParser(std::string_view text, size_t max_line_bytes = 1024000);

  // The next token's kind; toEOF at the end of the text, and on every further call.
  // Throws TDBCParseError ("Invalid string constant", "Line too long").
  int NextToken();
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

  int SourceLine() const { return FnLine; }       // counted from 1
  size_t SourcePos() const { return FnPos; }      // bytes consumed
  size_t TokenPos() const { return FnTokenPos; }  // where the token starts
  size_t TextSize() const { return FsText.size(); }

  [[noreturn]] void Error(const std::string& message) const;

 private:
  void SkipBlanks();
  void LineBreakAt(size_t pos, size_t length);  // a line break outside quotes
  void Quote(size_t pos);                         // a double quote passed at pos
  bool IsLineBreak(char c) const { return c == '\n' || c == '\r'; }
  void ScanIdentifier();
  void ScanNumber();
  void ScanString();
  bool ScanSimpleString();  // one plain double-quoted part; false leaves everything as it was
  void ScanComment();
  void ScanOther();

  std::string_view FsText;
  size_t FnPos = 0;
  size_t FnTokenPos = 0;
  size_t FnLineStart = 0;
  size_t FnMaxLine;
  int FnLine = 1;
  int FnToken = toEOF;
  int FnLastToken = toEOF;
  bool FfInQuotes = false;  // inside a quoted stretch
  char FcFloatType = '\0';
  std::string_view FsToken;
  std::string FsScratch;  // decoded string tokens
};

// Identifier characters outside ASCII: letters start one; letters, marks, digits, format and
// connector characters continue one. The common scripts are known; other characters are none.
bool IsIdentifierStart(char32_t cp);
bool IsIdentifierPart(char32_t cp);

}  // namespace kelo::candb
