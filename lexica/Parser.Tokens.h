// The tokens of the symbol-file reader: a token is plain data with views into the text; the token
// reader scans them, one token of look-ahead, converts numbers in place and reports the first error
// as a value (sym::TSymError; then ends the parse by throwing TFail, caught at the parser's entry).
// The values of the format (integers in ranges, booleans, byte orders, names) are read here too.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "Lexica.Rules.h"
#include "Parser.Errors.h"
#include "Parser.Keywords.h"
#include "Parser.h"
#include "TextHelpers.h"

namespace kelo::lexica::parsing {

// ---- Tokens ----

enum class TTok : uint8_t { tkEnd, tkName, tkInteger, tkFloat, tkString, tkComment, tkChar };

// A token: plain data, cheap to copy (the peeked token is copied on every Next). Its texts are
// views into the parsed text, or into the parser's store for strings with doubled quotes or #nnn
// codes; both live until the parse ends.
struct TToken {
  const char* begin = nullptr;  // the token in the text
  const char* end = nullptr;
  std::string_view view;   // name, comment or string text
  uint64_t magnitude = 0;  // integer: the value without its sign
  double number = 0;       // floating number
  int line = 1;
  int hexDigits = 0;
  TTok kind = TTok::tkEnd;
  char ch = 0;
  bool negative = false;
  bool hex = false;
  bool overflow = false;

  std::string_view Str() const { return view; }
  bool Is(char c) const { return kind == TTok::tkChar && ch == c; }
  bool IsName() const { return kind == TTok::tkName; }
  bool IsInt() const { return kind == TTok::tkInteger; }
  bool IsNumber() const { return kind == TTok::tkInteger || kind == TTok::tkFloat; }
  bool IsName(std::string_view n) const { return kind == TTok::tkName && SameAscii(view, n); }
  double AsDouble() const {
    if (kind == TTok::tkFloat) return number;
    const double m = static_cast<double>(magnitude);
    return negative ? -m : m;
  }
};

struct TFail {};  // thrown after the error record is filled

class TTokenReader {
 public:
  TTokenReader(sym::TSymError& error, int language, std::string_view text)
      : FError(error), FText(text), FPos(text.data()), FEnd(text.data() + text.size()), FLanguage(language) {
    FSep = LibraryDecimalSeparator();
  }

 protected:
  void SetError(TParseErrorCode type, size_t offset, size_t length, int line, std::string user) {
    const int index = CharIndexOf(FText, offset);
    const int chars = length ? CharIndexOf(FText, offset + length) - index : 0;
    FError = sym::TSymError{type, index, chars, line, std::move(user)};
  }

  [[noreturn]] void FailAt(TParseErrorCode type, const char* at, size_t length, int line, std::string user = {}) {
    SetError(type, static_cast<size_t>(at - FText.data()), length, line, std::move(user));
    throw TFail{};
  }

  [[noreturn]] void Fail(TParseErrorCode type, const TToken& t, std::string user = {}) {
    if (t.kind == TTok::tkEnd) FailAt(type, FEnd, 0, t.line, std::move(user));
    FailAt(type, t.begin, static_cast<size_t>(t.end - t.begin), t.line, std::move(user));
  }

  [[noreturn]] void FailText(const char* at, int line, std::string_view name) {
    FailAt(peSyntax, at, 0, line, Text(name, FLanguage));
  }

  void SkipBlanks() {
    while (FPos < FEnd) {
      const char c = *FPos;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++FPos;
      } else if (c == '\n') {
        ++FLine;
        ++FPos;
      } else {
        break;
      }
    }
  }

  void ScanNumber(TToken& t) {
    const char* p = FPos;
    if (*p == '-') {
      t.negative = true;
      ++p;
    }
    t.kind = TTok::tkInteger;
    auto accumulate = [&](const char* from, const char* to, unsigned base) {
      uint64_t v = 0;
      for (const char* q = from; q < to; ++q) {
        const auto d = static_cast<uint64_t>(HexValue(static_cast<unsigned char>(*q)));
        if (v > (UINT64_MAX - d) / base) t.overflow = true;
        v = v * base + d;
      }
      t.magnitude = v;
    };
    if (*p == '$') {
      const char* q = ++p;
      while (q < FEnd && HexValue(static_cast<unsigned char>(*q)) >= 0) ++q;
      accumulate(p, q, 16);
      t.hex = true;
      t.hexDigits = static_cast<int>(q - p);
      FPos = q;
      return;
    }
    const char* q = p;
    while (q < FEnd && HexValue(static_cast<unsigned char>(*q)) >= 0) ++q;
    if (q < FEnd && (*q == 'h' || *q == 'H') && !(q + 1 < FEnd && IsNameChar(static_cast<unsigned char>(q[1])))) {
      accumulate(p, q, 16);
      t.hex = true;
      t.hexDigits = static_cast<int>(q - p);
      FPos = q + 1;
      return;
    }
    q = p;
    while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
    bool is_float = false;
    if (q + 1 < FEnd && *q == FSep && IsDigit(static_cast<unsigned char>(q[1]))) {
      is_float = true;
      q += 2;
      while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
    }
    if (q < FEnd && (*q == 'e' || *q == 'E')) {
      const char* r = q + 1;
      if (r < FEnd && (*r == '+' || *r == '-')) ++r;
      if (r < FEnd && IsDigit(static_cast<unsigned char>(*r))) {
        is_float = true;
        q = r;
        while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
      }
    }
    if (!is_float) {
      accumulate(p, q, 10);
      FPos = q;
      return;
    }
    t.kind = TTok::tkFloat;
    double d = 0;
    if (!DecimalToDouble(std::string_view(FPos, static_cast<size_t>(q - FPos)), &d)) t.overflow = true;
    t.number = d;
    FPos = q;
  }

  void ScanString(TToken& t) {
    t.kind = TTok::tkString;
    const char* start = FPos;
    int parts = 0;
    // The text with doubled quotes or character codes resolved, once the plain view no longer does.
    std::string owned;
    bool has_owned = false;
    auto own = [&] {
      if (!has_owned) {
        owned.assign(t.view);
        has_owned = true;
      }
    };
    for (;;) {
      if (FPos < FEnd && (*FPos == '"' || *FPos == '\'')) {
        const char quote = *FPos++;
        const char* seg = FPos;
        for (;;) {
          if (FPos >= FEnd || *FPos == '\n' || *FPos == '\r') FailText(start, t.line, "SParser_InvalidStringConstant");
          const auto b = static_cast<unsigned char>(*FPos);
          if ((b < 0x20 && b != '\t') || b == 0x7F) FailText(FPos, t.line, "SParser_InvalidCharacter");
          if (*FPos == quote) {
            if (FPos + 1 < FEnd && FPos[1] == quote) {
              own();
              owned.append(seg, static_cast<size_t>(FPos - seg) + 1);
              FPos += 2;
              seg = FPos;
              continue;
            }
            break;
          }
          ++FPos;
        }
        const std::string_view piece(seg, static_cast<size_t>(FPos - seg));
        ++FPos;  // the closing quote
        if (parts == 0 && !has_owned) {
          t.view = piece;
        } else {
          own();
          owned.append(piece);
        }
        ++parts;
      } else if (FPos + 1 < FEnd && *FPos == '#' && IsDigit(static_cast<unsigned char>(FPos[1]))) {
        const char* q = FPos + 1;
        uint32_t code = 0;
        while (q < FEnd && IsDigit(static_cast<unsigned char>(*q)) && code <= 0x10FFFF) code = code * 10 + static_cast<uint32_t>(*q++ - '0');
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
          FailText(FPos, t.line, "SParser_InvalidStringConstant");
        own();
        platform::AppendUtf8(owned, code);
        FPos = q;
        ++parts;
      } else {
        break;
      }
    }
    if (has_owned) t.view = FOwnedTexts.emplace_back(std::move(owned));
  }

  TToken Scan() {
    TToken t;
    Scan(t);
    return t;
  }

  // Scans the next token into `t` (a fresh token).
  void Scan(TToken& t) {
    SkipBlanks();
    t.line = FLine;
    t.begin = FPos;
    if (FPos >= FEnd) {
      // The end of the text belongs to its last line, not to the empty one after a final line feed.
      if (FLine > 1 && FEnd > FText.data() && FEnd[-1] == '\n') t.line = FLine - 1;
      t.end = FPos;
      return;
    }
    const auto c = static_cast<unsigned char>(*FPos);
    if (IsNameStart(c)) {
      const char* q = FPos + 1;
      while (q < FEnd && IsNameChar(static_cast<unsigned char>(*q))) ++q;
      const std::string_view word(FPos, static_cast<size_t>(q - FPos));
      // Hexadecimal digits ending in "h" are a number (FFh, ABCDh).
      if (word.size() >= 2 && (word.back() == 'h' || word.back() == 'H') &&
          std::all_of(word.begin(), word.end() - 1, [](char ch) { return HexValue(static_cast<unsigned char>(ch)) >= 0; })) {
        ScanNumber(t);
      } else {
        t.kind = TTok::tkName;
        t.view = word;
        FPos = q;
      }
    } else if (IsDigit(c) || (c == '-' && FPos + 1 < FEnd && IsDigit(static_cast<unsigned char>(FPos[1]))) ||
               (c == '$' && FPos + 1 < FEnd && HexValue(static_cast<unsigned char>(FPos[1])) >= 0)) {
      ScanNumber(t);
    } else if (c == '"' || c == '\'' || (c == '#' && FPos + 1 < FEnd && IsDigit(static_cast<unsigned char>(FPos[1])))) {
      ScanString(t);
    } else if ((c == '/' && FPos + 1 < FEnd && FPos[1] == '/') || c == ';') {
      FPos += c == ';' ? 1 : 2;
      const char* s = FPos;
      while (FPos < FEnd && *FPos != '\n') {
        const auto b = static_cast<unsigned char>(*FPos);
        if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) FailText(FPos, FLine, "SParser_InvalidCharacter");
        ++FPos;
      }
      std::string_view body(s, static_cast<size_t>(FPos - s));
      while (!body.empty() && body.back() == '\r') body.remove_suffix(1);
      t.kind = TTok::tkComment;
      t.view = platform::TrimBlanks(body);
    } else if (c < 0x20 || c == 0x7F) {
      FailText(FPos, FLine, "SParser_InvalidCharacter");
    } else {
      t.kind = TTok::tkChar;
      t.ch = static_cast<char>(c);
      ++FPos;
    }
    t.end = FPos;
  }

  TToken Next() {
    if (FHasPeek) {
      FHasPeek = false;
      FPos = FPeekPos;
      FLine = FPeekLine;
      return FPeek;
    }
    return Scan();
  }

  const TToken& Peek() {
    if (!FHasPeek) {
      const char* pos = FPos;
      const int line = FLine;
      FPeek = TToken{};
      Scan(FPeek);
      FPeekPos = FPos;
      FPeekLine = FLine;
      FPos = pos;
      FLine = line;
      FHasPeek = true;
    }
    return FPeek;
  }

  // Whether the next token lies on `line` (it is then peeked). A token of a later line is not
  // scanned here: a line that does not read fails when it is read, not while the line before it
  // is still being read, so everything of the lines before it stays in the model.
  bool PeekOnLine(int line) {
    if (!FHasPeek) {
      if (FLine != line) return false;
      const char* p = FPos;
      while (p < FEnd && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
      if (p >= FEnd || *p == '\n') return false;
    }
    const TToken& t = Peek();
    return t.kind != TTok::tkEnd && t.line == line;
  }

  void Expect(char c, TParseErrorCode error) {
    const TToken t = Next();
    if (!t.Is(c)) Fail(error, t);
  }

  void DropPeek() { FHasPeek = false; }

  void DropPeekConsume() {
    FHasPeek = false;
    FPos = FPeekPos;
    FLine = FPeekLine;
  }

  // Raw reading for the few places where the text is not tokens: the rest of the line from the
  // current position (no token peeked).
  void SkipLineBlanks() {
    while (FPos < FEnd && (*FPos == ' ' || *FPos == '\t')) ++FPos;
  }

  // A plain word the tokens read as one name (not the hexadecimal number form "1Fh") at `p`; its
  // end, or null.
  const char* PlainWord(const char* p) const {
    if (p >= FEnd || !IsNameStart(static_cast<unsigned char>(*p))) return nullptr;
    const char* q = p + 1;
    while (q < FEnd && IsNameChar(static_cast<unsigned char>(*q))) ++q;
    if (q - p >= 2 && (q[-1] == 'h' || q[-1] == 'H') &&
        std::all_of(p, q - 1, [](char ch) { return HexValue(static_cast<unsigned char>(ch)) >= 0; }))
      return nullptr;
    return q;
  }

  // A decimal number written with the file's decimal separator; false when it does not convert
  // or is not finite (`*out` holds what the conversion gave).
  bool DecimalToDouble(std::string_view digits, double* out) const {
    std::string local;
    if (FSep != '.') {
      local.assign(digits);
      std::replace(local.begin(), local.end(), FSep, '.');
      digits = local;
    }
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
    return res.ec == std::errc() && std::isfinite(*out);
  }

  uint64_t Unsigned(const TToken& t, uint64_t max) {
    if (!t.IsInt()) Fail(peIntegerExpected, t);
    if (t.overflow) Fail(t.hex ? peHexRange : peIntegerRange, t);
    if (t.negative || t.magnitude > max) Fail(peInvalidValue, t);
    return t.magnitude;
  }

  int32_t Int32(const TToken& t) {
    if (!t.IsInt()) Fail(peIntegerExpected, t);
    if (t.overflow || t.magnitude > (t.negative ? 0x80000000ull : 0x7FFFFFFFull)) Fail(t.hex ? peHexRange : peIntegerRange, t);
    return t.negative ? static_cast<int32_t>(-static_cast<int64_t>(t.magnitude)) : static_cast<int32_t>(t.magnitude);
  }

  int IntIn(const TToken& t, int lo, int hi) {
    const int32_t v = Int32(t);
    if (v < lo || v > hi) Fail(peInvalidValue, t);
    return v;
  }

  bool BoolValue(const TToken& t, bool allow_digits) {
    if (t.IsName("True")) return true;
    if (t.IsName("False")) return false;
    if (allow_digits && t.IsInt() && !t.negative && t.magnitude <= 1) return t.magnitude == 1;
    Fail(peInvalidValue, t);
  }

  bool MotorolaValue(const TToken& t) {
    if (t.IsName("Motorola")) return true;
    if (t.IsName("Intel")) return false;
    Fail(peInvalidValue, t);
  }

  std::string StoredText(const TToken& t) {
    const std::string_view s = t.Str();
    if (HasControl(s)) Fail(peInvalidValue, t);
    return std::string(s);
  }

  // A name of the tree (symbol, multiplexer, variable, signal, value table): checked and cleaned.
  std::string ItemName(const TToken& t, TParseErrorCode empty_error) {
    if (t.kind != TTok::tkName && t.kind != TTok::tkString) Fail(empty_error, t);
    std::string storage;
    const std::string_view name = t.kind == TTok::tkName ? t.view : CleanNameView(t.Str(), storage);
    if (t.kind == TTok::tkString && HasControl(name)) Fail(peInvalidValue, t);
    if (name.empty()) Fail(empty_error, t);
    if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars)) Fail(peNameTooLong, t);
    if (name.size() == 3 && SameText(name, "rtr")) Fail(peReservedName, t);
    return std::string(name);
  }

  // ---- State of the reading ----

  sym::TSymError& FError;
  std::string_view FText;
  const char* FPos;
  const char* FEnd;
  int FLine = 1;
  TToken FPeek;
  bool FHasPeek = false;
  const char* FPeekPos = nullptr;
  int FPeekLine = 1;
  char FSep;
  int FLanguage;
  std::deque<std::string> FOwnedTexts;  // decoded string tokens (a deque never moves them)
};

}  // namespace kelo::lexica::parsing
