// The fast paths of the symbol-file parser: the usual lines (keyword heads, value-table heads and
// entries, variable lines) read without tokens. Each gives exactly what the token path gives, or
// leaves the line to it; TParseOptions::fast_paths switches them all off, for the differential
// test and fuzz target.
#include "Lexica.SizeRules.h"
#include "Parser.Core.h"

namespace kelo::lexica::parsing {

// A keyword line's start, `word=` (the word in lower case), read without tokens when it stands
// there: `key` is then the word's token and the position is after "=". False (nothing read but
// the blanks and line breaks before it) otherwise. No token may be peeked.
bool TParser::PlainKeyword(std::string_view word, TToken& key) {
  SkipBlanks();
  const char* end = PlainWord(FPos);
  if (!end || !SameAscii(std::string_view(FPos, static_cast<size_t>(end - FPos)), word)) return false;
  const char* q = end;
  while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
  if (q >= FEnd || *q != '=') return false;
  key = TToken{};
  key.kind = TTok::tkName;
  key.line = FLine;
  key.begin = FPos;
  key.end = end;
  key.view = std::string_view(FPos, static_cast<size_t>(end - FPos));
  FPos = q + 1;
  return true;
}

// "=" after blanks on the line, read without tokens; false (nothing read) otherwise. No token may
// be peeked.
bool TParser::PlainEquals() {
  const char* q = FPos;
  while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
  if (q >= FEnd || *q != '=') return false;
  FPos = q + 1;
  return true;
}

// The usual head of a table after "Enum=": a plain name, then "(", on the line. False (nothing
// read) otherwise. Whether the name is new is the caller's to check before it reads any token or
// reports anything (the look-up is started here and finishes while the entries are read). No
// token may be peeked.
bool TParser::PlainEnumHead(TToken& nt, std::string_view& name) {
  const char* p = FPos;
  while (p < FEnd && (*p == ' ' || *p == '\t')) ++p;
  const char* end = PlainWord(p);
  if (!end) return false;
  name = std::string_view(p, static_cast<size_t>(end - p));
  if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars))
    return false;
  const char* q = end;
  while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
  if (q >= FEnd || *q != '(') return false;
  FEnumsByName.Prefetch(name);
  nt = TToken{};
  nt.kind = TTok::tkName;
  nt.line = FLine;
  nt.begin = p;
  nt.end = end;
  nt.view = name;
  FPos = q + 1;
  return true;
}

// Entries of the form `n="text"` followed by "," or ")", with blanks between the parts and all
// on the current line, read without tokens: exactly what the token loop of ParseEnum makes of
// them. Stops before anything else (ranges, other number forms, quotes in a text, comments,
// line breaks, an entry the loop would refuse) and leaves it to the tokens. True when ")"
// closed the table (`close` is that token). `last_line` follows the line of the last value. No
// token may be peeked.
bool TParser::PlainEnumEntries(std::vector<sym::TSymValue>& values, int& last_line, TToken& close) {
  const char* p = FPos;
  auto blanks = [&](const char* q) {
    while (q < FEnd && (*q == ' ' || *q == '\t')) ++q;
    return q;
  };
  for (;;) {
    const char* q = blanks(p);
    // The value: decimal digits that form an integer token of their own.
    const bool negative = q < FEnd && *q == '-';
    if (negative) ++q;
    const char* digits = q;
    uint64_t magnitude = 0;
    while (q < FEnd && IsDigit(static_cast<unsigned char>(*q)) && q - digits < 11)
      magnitude = magnitude * 10 + static_cast<uint64_t>(*q++ - '0');
    if (q == digits || q >= FEnd || (*q != ' ' && *q != '\t' && *q != '=')) return false;
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
    const auto ordinal = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    q = blanks(q);
    if (q >= FEnd || *q != '=') return false;
    q = blanks(q + 1);
    // The text: one double-quoted part without control characters or quotes.
    if (q >= FEnd || *q != '"') return false;
    const char* text = ++q;
    while (q < FEnd && *q != '"') {
      const auto b = static_cast<unsigned char>(*q);
      if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
      ++q;
    }
    if (q >= FEnd) return false;
    const std::string_view piece(text, static_cast<size_t>(q - text));
    ++q;
    if (q < FEnd && (*q == '"' || *q == '\'' || (*q == '#' && q + 1 < FEnd && IsDigit(static_cast<unsigned char>(q[1])))))
      return false;
    if (FEnumRanges.Overlaps(ordinal, ordinal, values)) return false;
    q = blanks(q);
    if (q >= FEnd || (*q != ',' && *q != ')')) return false;
    const char* sep = q++;
    if (*sep == ',') {
      // A comment after the comma belongs to this entry: the tokens attach it.
      const char* r = blanks(q);
      if (r < FEnd && (*r == ';' || (*r == '/' && r + 1 < FEnd && r[1] == '/'))) return false;
    }
    FEnumRanges.Add(ordinal, ordinal);
    sym::TSymValue& e = values.emplace_back();
    last_line = FLine;
    e.nMin = e.nMax = ordinal;
    e.sText.assign(piece);
    p = FPos = q;
    if (*sep == ')') {
      close = TToken{};
      close.kind = TTok::tkChar;
      close.ch = ')';
      close.line = FLine;
      close.begin = sep;
      close.end = q;
      return true;
    }
  }
}

// The usual variable line after "Var=", read without tokens: a name, a type word, start and
// count, the switches -a -o -v -b -d -h -x -i -m -s -t and the options /u: (without quotes),
// /f: /m: /o: /min: /max: (decimal numbers) and /e:, all on one line. Exactly what the token
// path makes of such a line; anything else, and any line it would refuse, is left to it
// (false, nothing consumed). No token may be peeked, and the line must be that of "Var".
bool TParser::PlainVariableLine(sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol, TNameSet& names) {
  const char* p = FPos;
  // Blanks as the tokens pass over them (a lone CR too); only LF ends a line.
  auto blanks = [&](const char* q) {
    while (q < FEnd && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\f' || *q == '\v')) ++q;
    return q;
  };
  auto at_end = [&](const char* q) { return q >= FEnd || *q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'; };
  // A word the tokens read as one name (not the hexadecimal number form "1Fh").
  auto word = [&](const char*& q, std::string_view& out) {
    if (q >= FEnd || !IsNameStart(static_cast<unsigned char>(*q))) return false;
    const char* w = q++;
    while (q < FEnd && IsNameChar(static_cast<unsigned char>(*q))) ++q;
    out = std::string_view(w, static_cast<size_t>(q - w));
    if (out.size() >= 2 && (out.back() == 'h' || out.back() == 'H') &&
        std::all_of(out.begin(), out.end() - 1, [](char ch) { return HexValue(static_cast<unsigned char>(ch)) >= 0; }))
      return false;
    return true;
  };
  // Decimal digits the tokens read as an integer of at most 2^20.
  auto small_unsigned = [&](const char*& q, int& out) {
    const char* d = q;
    uint32_t v = 0;
    while (q < FEnd && IsDigit(static_cast<unsigned char>(*q)) && q - d < 8) v = v * 10 + static_cast<uint32_t>(*q++ - '0');
    if (q == d || v > (1u << 20)) return false;
    if (q < FEnd && (IsNameChar(static_cast<unsigned char>(*q)) || *q == FSep || *q == '.')) return false;
    out = static_cast<int>(v);
    return true;
  };
  // A decimal number (sign, digits, the separator and digits) as NumberOption gives it.
  auto number = [&](const char*& q, double& out) {
    const char* from = q;
    if (q < FEnd && *q == '-') ++q;
    const char* d = q;
    while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
    if (q == d || q - d > 18) return false;
    bool is_float = false;
    if (q + 1 < FEnd && *q == FSep && IsDigit(static_cast<unsigned char>(q[1]))) {
      is_float = true;
      q += 2;
      while (q < FEnd && IsDigit(static_cast<unsigned char>(*q))) ++q;
    }
    if (!at_end(q)) return false;
    if (!is_float) {
      uint64_t v = 0;
      for (const char* r = d; r < q; ++r) v = v * 10 + static_cast<uint64_t>(*r - '0');
      const double m = static_cast<double>(v);
      out = *from == '-' ? -m : m;
      return true;
    }
    std::string_view digits(from, static_cast<size_t>(q - from));
    // At most 15 digits: the digits as an exact integer divided by an exact power of ten,
    // which rounds correctly, so it is the double the full conversion gives.
    {
      static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      uint64_t mantissa = 0;
      int count = 0, fraction = 0;
      bool after_separator = false;
      for (const char c : digits) {
        if (c == '-') continue;
        if (c == FSep) {
          after_separator = true;
          continue;
        }
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        ++count;
        fraction += after_separator;
      }
      if (count <= 15) {
        const double v = static_cast<double>(mantissa) / kPow10[fraction];
        out = *from == '-' ? -v : v;
        return true;
      }
    }
    double v = 0;
    if (!DecimalToDouble(digits, &v)) return false;
    out = v;
    return true;
  };

  // The name: checked as ItemName and VariableName check it.
  std::string_view name;
  p = blanks(p);
  if (!word(p, name)) return false;
  if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars))
    return false;
  if (name.size() == 3 && SameText(name, "rtr")) return false;
  if (names.Contains(name)) return false;
  if (FFile.fUniqueVariables && FAllVariableNames.Contains(name)) return false;
  // The type word.
  std::string_view type_word;
  p = blanks(p);
  if (!word(p, type_word)) return false;
  sym::TSymDataType type = sym::dtNone;
  const sym::TSymValueTable* table = nullptr;
  switch (Keyword(type_word)) {
    case TKw::kwBit: type = sym::dtBit; break;
    case TKw::kwChar: type = sym::dtChar; break;
    case TKw::kwString: type = sym::dtString; break;
    case TKw::kwSigned: type = sym::dtSigned; break;
    case TKw::kwUnsigned:
    case TKw::kwLongword: type = sym::dtUnsigned; break;
    case TKw::kwFloat: type = sym::dtFloat; break;
    case TKw::kwDouble: type = sym::dtDouble; break;
    case TKw::kwRaw: type = sym::dtRaw; break;
    case TKw::kwDec:
    case TKw::kwHex:
    case TKw::kwWord:
    case TKw::kwInt:
    case TKw::kwLong: return false;
    default:
      table = FindEnum(type_word);
      if (!table) return false;
      type = sym::dtEnum;
  }
  // Start "," count.
  int start = 0, count = 0;
  p = blanks(p);
  if (!small_unsigned(p, start)) return false;
  p = blanks(p);
  if (p >= FEnd || *p != ',') return false;
  p = blanks(p + 1);
  if (!small_unsigned(p, count)) return false;
  // Switches and options up to the end of the line.
  TSwitches sw;
  std::string_view unit, enum_name;
  bool has_unit = false;
  std::optional<double> factor, offset, min, max;
  for (;;) {
    const char* before = p;
    p = blanks(p);
    if (p >= FEnd || *p == '\n') break;
    if (p == before) return false;  // two parts without a blank between
    if (*p == '-') {
      ++p;
      std::string_view letter;
      if (!word(p, letter) || !at_end(p)) return false;
      ApplySwitch(SwitchLetterOf(letter), skVariable, sw);
      continue;
    }
    if (*p != '/') return false;
    ++p;
    std::string_view option;
    if (!word(p, option) || p >= FEnd || *p != ':') return false;
    ++p;
    if (SameAscii(option, "u")) {
      // The characters up to the next blank, as they stand.
      const char* u = p;
      while (!at_end(p)) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x20 || b == 0x7F || b == '"' || b == '\'') return false;
        ++p;
      }
      unit = std::string_view(u, static_cast<size_t>(p - u));
      if (unit.size() > 16 && CharCount(unit) > 16) return false;
      has_unit = true;
    } else if (SameAscii(option, "e")) {
      if (!word(p, enum_name) || !at_end(p)) return false;
    } else {
      double v = 0;
      if (!number(p, v)) return false;
      if (SameAscii(option, "f") || SameAscii(option, "m")) factor = v;
      else if (SameAscii(option, "o")) offset = v;
      else if (SameAscii(option, "min")) min = v;
      else if (SameAscii(option, "max")) max = v;
      else return false;
    }
  }
  // The checks of the token path after the line: sizes, the factor, the value table.
  bool at_start = false;
  if (VariableSizeError(type_of_symbol, type, start, count, &at_start) != peNone) return false;
  if (factor && *factor == 0) return false;
  const sym::TSymValueTable* option_table = nullptr;
  if (!enum_name.empty()) {
    if (!(type == sym::dtBit || type == sym::dtSigned || type == sym::dtUnsigned || type == sym::dtEnum))
      return false;
    option_table = FindEnum(enum_name);
    if (!option_table) return false;
  }
  // The variable, as ParseVariable and ApplyDefLine fill it.
  // Room for a frame's usual count of variables at once (fewer moves of them as the list grows).
  if (mux->Variables.empty()) mux->Variables.reserve(8);
  sym::TSymVariable& v = mux->Variables.emplace_back();
  v.sName.assign(name);
  sym::TSymField& def = v.Field;
  def.eDataType = type;
  def.nBitCount = count;
  if (const sym::TSymValueTable* t = option_table ? option_table : table) def.sValueTable = t->sName;
  def.fMotorola = type == sym::dtFloat ? (FFile.fMotorolaDefault || FFile.fMotorolaFloat) : FFile.fMotorolaDefault;
  if (sw.format) def.eOutputFormat = *sw.format;
  if (sw.motorola && def.eDataType != sym::dtRaw) def.fMotorola = *sw.motorola;
  def.fTraced = sw.traced;
  if (has_unit) def.sUnit.assign(unit);
  if (factor) def.dFactor = *factor;
  if (offset) def.dOffset = *offset;
  if (min) {
    def.dMin = *min;
    def.fMinSet = true;
  }
  if (max) {
    def.dMax = *max;
    def.fMaxSet = true;
  }
  v.nBitStart = start;
  if (sw.display) v.eDisplayMode = *sw.display;
  v.fStandard = sw.standard;
  NoteVariable(name, false, names);
  FPos = p;
  return true;
}

}  // namespace kelo::lexica::parsing
