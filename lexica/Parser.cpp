// The symbol-file parser: the entry, the top level, section heads, header keywords, the value
// tables and the function keys (see Parser.Core.h for the other steps).
#include "Parser.Core.h"
#include "sym/SymRules.h"

namespace kelo::lexica {

// Counts UTF-16 code units, not bytes, so a byte offset becomes a character position. For "a",
// then "é" (two bytes), then a four-byte character, 7 bytes give 1 + 1 + 2 = 4. A `bytes` past the
// end is clamped to the text's size.
int CharIndexOf(std::string_view utf8, size_t bytes) {
  bytes = std::min(bytes, utf8.size());
  int n = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if ((b & 0xC0) != 0x80) ++n;  // a lead byte or ASCII starts a character
    if (b >= 0xF0) ++n;           // above U+FFFF: a surrogate pair in UTF-16
  }
  return n;
}

int LineOfOffset(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

}  // namespace kelo::lexica

namespace kelo::lexica::parsing {

// A Fail ends the parse with a TFail that is caught here, and its error is already set. An
// allocation failure becomes a peUnexpected error at the current line with position and length 0.
// Both cases return false.
bool TParser::Run() {
  try {
    ParseTop();
    return true;
  } catch (const TFail&) {
    return false;
  } catch (const std::bad_alloc&) {
    SetError(peUnexpected, 0, 0, FLine, "out of memory");
    return false;
  }
}

// Reads statements until the end token and dispatches on the first token: '{' goes to a section
// head, '[' to a symbol, and a name is handled according to the current section. seen_keyword
// stays false only while nothing but comments has come.
void TParser::ParseTop() {
  bool seen_keyword = false;
  for (;;) {
    // The usual line of the value tables, "Enum=", read without tokens (the word may have been
    // peeked already: a table looks past its end).
    if (FSection == TSection::scEnums) {
      TToken key;
      if (FFastPaths && !FHasPeek && PlainKeyword("enum", key)) {
        seen_keyword = true;
        ParseEnumTable(key);
        FEnumComment.clear();
        continue;
      }
      // A table that peeked past its ')' may have left "enum" in FPeek. If a plain "=" follows,
      // the table head is read at once; otherwise ParseEnum reads the rest through the tokens,
      // where the "=" is optional.
      if (FHasPeek && FPeek.IsName("enum")) {
        key = Next();
        seen_keyword = true;
        if (PlainEquals())
          ParseEnumTable(key);
        else
          ParseEnum(key);
        // Cleared after every statement, so a kept comment counts only for the statement that
        // directly follows it.
        FEnumComment.clear();
        continue;
      }
    }
    TToken t = Next();
    switch (t.kind) {
      case TTok::tkEnd: return;
      case TTok::tkComment:
        // Only a comment before any statement becomes the file comment. In the value-table section
        // each comment is also kept with its line, so the next table can claim it.
        if (!seen_keyword && FFile.sComment.empty()) FFile.sComment = StoredText(t);
        if (FSection == TSection::scEnums) {
          FEnumComment = std::string(t.Str());
          FEnumCommentLine = t.line;
        }
        continue;
      default: break;
    }
    seen_keyword = true;
    if (t.Is('{')) {
      ParseSectionHeader();
    } else if (t.Is('[')) {
      ParseSymbol(t);
    } else if (t.IsName()) {
      switch (FSection) {
        case TSection::scEnums: ParseEnum(t); break;
        case TSection::scSignals: ParseGlobalSignal(t); break;
        case TSection::scVirtualVars: ParseVirtualVariable(t); break;
        case TSection::scMessageKeys:
        case TSection::scMacroKeys:
          // In the two key sections, a name that carries a function-key number goes to
          // ParseFunctionKey; any other name falls through to the header keywords.
          if (FunctionKeyNumber(t.view) > 0) {
            ParseFunctionKey(t);
            break;
          }
          [[fallthrough]];
        default: ParseHeaderKeyword(t);
      }
    } else {
      Fail(peSyntax, t);
    }
    FEnumComment.clear();
  }
}

// Reads "name}" after the '{' that ParseTop already took, comparing names with SameAscii. SIGNALS
// needs Version6 and VIRTUALVARS needs Version5, otherwise peKeywordNotAllowedHere. The three
// direction heads share scDirection and differ only in FDirection.
void TParser::ParseSectionHeader() {
  const TToken name = Next();
  if (!name.IsName()) Fail(peInvalidSection, name);
  const TToken close = Next();
  if (!close.Is('}')) Fail(peCloseBraceExpected, close);
  const std::string_view n = name.view;
  if (SameAscii(n, "ENUMS")) {
    FSection = TSection::scEnums;
  } else if (SameAscii(n, "SIGNALS")) {
    if (!Version6()) Fail(peKeywordNotAllowedHere, name);
    FSection = TSection::scSignals;
  } else if (SameAscii(n, "SEND")) {
    FSection = TSection::scDirection;
    FDirection = sym::xdSend;
  } else if (SameAscii(n, "RECEIVE")) {
    FSection = TSection::scDirection;
    FDirection = sym::xdReceive;
  } else if (SameAscii(n, "SENDRECEIVE")) {
    FSection = TSection::scDirection;
    FDirection = sym::xdBidirectional;
  } else if (SameAscii(n, "VIRTUALVARS")) {
    if (!Version5()) Fail(peKeywordNotAllowedHere, name);
    FSection = TSection::scVirtualVars;
  } else if (SameAscii(n, "MESSAGEKEYS")) {
    FSection = TSection::scMessageKeys;
  } else if (SameAscii(n, "MACROKEYS")) {
    FSection = TSection::scMacroKeys;
  } else {
    Fail(peInvalidSection, name);
  }
}

// The one character after "=": MuxChar and DecimalSeparator take it as it stands.
std::pair<std::string, const char*> TParser::RawCharacter() {
  DropPeek();
  SkipLineBlanks();
  const char* at = FPos;
  // An empty value, at the end of the text or of the line, fails with length 0 at the value's
  // position.
  if (FPos >= FEnd || *FPos == '\r' || *FPos == '\n') FailAt(peInvalidValue, at, 0, FLine);
  size_t i = static_cast<size_t>(FPos - FText.data());
  // DecodeUtf8 moves i past one whole character, so a multi-byte character is taken entire.
  platform::DecodeUtf8(FText, i);
  std::string c(at, FText.data() + i);
  FPos = FText.data() + i;
  // Nothing but a comment may follow on the line.
  const char* after = FPos;
  while (after < FEnd && (*after == ' ' || *after == '\t')) ++after;
  // For "MuxChar=ab" the error starts at "a", and its length 2 reaches the offending "b".
  if (after < FEnd && *after != '\r' && *after != '\n' && *after != ';' && !(*after == '/' && after + 1 < FEnd && after[1] == '/'))
    FailAt(peInvalidValue, at, static_cast<size_t>(after - at) + 1, FLine);
  return {c, at};
}

// Checks the keyword against the file's form before reading the value. The old form (!NewForm)
// takes the byte-order and character keywords. The new form takes FloatDecimalPlaces, Title and
// IdMask. Brs needs Version6, and four keywords are allowed in every form.
void TParser::ParseHeaderKeyword(const TToken& key) {
  const TKw kw = Keyword(key.view);
  if (kw == TKw::kwNone) {
    // A function-key name outside the key sections is reported as misplaced rather than unknown.
    // Fail does not return, so the second call is reached only for other names.
    if (FunctionKeyNumber(key.view) > 0) Fail(peKeywordNotAllowedHere, key);
    Fail(peUnknownKeyword, key);
  }
  const bool old = !NewForm();
  bool allowed = false;
  switch (kw) {
    case TKw::kwMuxChar:
    case TKw::kwDecimalSeparator:
    case TKw::kwOldStyleDefaultValues:
    case TKw::kwByteOrder:
    case TKw::kwIntFormat:
    case TKw::kwWordFormat:
    case TKw::kwLongFormat:
    case TKw::kwFloatFormat: allowed = old; break;
    case TKw::kwFormatVersion:
    case TKw::kwValueFormat:
    case TKw::kwUniqueVariables:
    case TKw::kwFloatPrecision: allowed = true; break;
    case TKw::kwFloatDecimalPlaces:
    case TKw::kwTitle:
    case TKw::kwIdMask: allowed = !old; break;
    case TKw::kwBrs: allowed = Version6(); break;
    default: break;
  }
  if (!allowed) Fail(peKeywordNotAllowedHere, key);
  Expect('=', peEqualsExpected);
  if (kw == TKw::kwMuxChar) {
    const auto [c, at] = RawCharacter();
    // A space, "-" and control characters are refused, with the character's byte length as the
    // error length.
    if (c == " " || c == "-" || HasControl(c)) FailAt(peInvalidValue, at, c.size(), FLine);
    // A character the file's code page lacks is not taken (as the interface's MuxChar refuses it).
    if (!sym::SymTextAllowedIn(c, FFile.nFormatVersion)) return;
    // The new marker goes into every symbol and multiplexer read so far.
    FFile.sMuxChar = c;
    for (sym::TSymSymbol& s : FFile.Symbols) {
      s.sMarkerChar = c;
      for (sym::TSymMultiplexer& m : s.Multiplexers) m.sMarkerChar = c;
    }
    return;
  }
  if (kw == TKw::kwDecimalSeparator) {
    const auto [c, at] = RawCharacter();
    // Only "," and "." are taken. FSep is the separator ParseFormatVersion looks for in a float
    // token, and the library's separator is set to the same character.
    if (c != "," && c != ".") FailAt(peInvalidValue, at, c.size(), FLine);
    FSep = c[0];
    SetLibraryDecimalSeparator(FSep);
    return;
  }
  if (kw == TKw::kwFormatVersion) {
    ParseFormatVersion();
    return;
  }
  // Every remaining keyword takes exactly one token as its value.
  const TToken v = Next();
  switch (kw) {
    case TKw::kwValueFormat: FValueFormatMotorola = MotorolaValue(v); break;
    case TKw::kwUniqueVariables: {
      const bool on = BoolValue(v, false);
      // The check runs only when switching from off to on. The names table is rebuilt from every
      // variable read so far.
      if (on && !FFile.fUniqueVariables) {
        // Variables read so far must already have distinct names.
        FAllVariableNames.Clear();
        bool duplicate = false;
        for (const sym::TSymSymbol& s : FFile.Symbols)
          for (const sym::TSymMultiplexer& m : s.Multiplexers)
            for (const sym::TSymVariable& var : m.Variables)
              duplicate = !FAllVariableNames.Insert(KeyOf(var.sName), 0) || duplicate;
        if (duplicate) Fail(peVariableNameInUse, v);
      }
      // Switching off only clears the flag; the names table is left as it is.
      FFile.fUniqueVariables = on;
      break;
    }
    case TKw::kwOldStyleDefaultValues: FFile.fOldStyleDefaultValues = BoolValue(v, false); break;
    case TKw::kwByteOrder: FFile.fMotorolaDefault = MotorolaValue(v); break;
    case TKw::kwIntFormat: FFile.fMotorolaInt = MotorolaValue(v); break;
    case TKw::kwWordFormat: FFile.fMotorolaWord = MotorolaValue(v); break;
    case TKw::kwLongFormat: FFile.fMotorolaLong = MotorolaValue(v); break;
    case TKw::kwFloatFormat: FFile.fMotorolaFloat = MotorolaValue(v); break;
    case TKw::kwFloatPrecision:
    // Both keywords store into nFloatDecimalPlaces, in the range 0 to kDecimalPlacesMax.
    case TKw::kwFloatDecimalPlaces: FFile.nFloatDecimalPlaces = IntIn(v, 0, kDecimalPlacesMax); break;
    case TKw::kwTitle:
      if (v.kind != TTok::tkString) Fail(peStringExpected, v);
      FFile.sTitle = StoredText(v);
      break;
    case TKw::kwIdMask: {
      if (!v.IsInt()) Fail(peCanIdExpected, v);
      const auto mask = static_cast<uint32_t>(Unsigned(v, kCanIdMax));
      // The mask is stored only while the file's mask still holds kCanIdMax. Once another mask is
      // set, later IdMask lines are checked but not stored.
      if (FFile.nCanIdMask == kCanIdMax) FFile.nCanIdMask = mask;
      break;
    }
    case TKw::kwBrs: FFile.fBRS = BoolValue(v, true); break;
    default: Fail(peKeywordNotAllowedHere, key);
  }
}

// Takes the version in one of two shapes. The first is an integer followed on its line by "." and
// a second integer. The second is one float token split at FSep. Each part must be 0 to 255.
void TParser::ParseFormatVersion() {
  const TToken v = Next();
  uint64_t major = 0, minor = 0;
  if (v.IsInt()) {
    major = Unsigned(v, 255);
    if (PeekOnLine(v.line) && FPeek.Is('.')) {
      DropPeekConsume();
      minor = Unsigned(Next(), 255);
    }
  } else if (v.kind == TTok::tkFloat) {
    const std::string_view s(v.begin, static_cast<size_t>(v.end - v.begin));
    const size_t sep = s.find(FSep);
    // A negative value, a value without FSep, or a value with an exponent is refused.
    if (v.negative || sep == std::string_view::npos || s.find_first_of("eE") != std::string_view::npos) Fail(peInvalidValue, v);
    for (const char c : s.substr(0, sep)) major = major * 10 + static_cast<uint64_t>(c - '0');
    for (const char c : s.substr(sep + 1)) minor = minor * 10 + static_cast<uint64_t>(c - '0');
    // Each part may have at most three digits and may not exceed 255. So "6.1" gives 6 and 1,
    // while "6.256" fails.
    if (sep > 3 || s.size() - sep - 1 > 3 || major > 255 || minor > 255) Fail(peInvalidValue, v);
  } else {
    Fail(peIntegerExpected, v);
  }
  // Major and minor are packed into one number: 6.1 gives 6 * 256 + 1 = 1537. Any version above
  // kFormat61 is refused.
  const int version = static_cast<int>(major * 256 + minor);
  if (version >= kFormat61 + 1) Fail(peFormatNotSupported, v);
  FVersion = version;
  FFile.nFormatVersion = version;
  FFile.fFormatVersionSet = true;
  // From kFormat50 on, the separator is "." for this parse and for the library, whatever an
  // earlier DecimalSeparator line set.
  if (version >= kFormat50) {
    FSep = '.';
    SetLibraryDecimalSeparator('.');
  }
}

// The token path of the "enum" line, where the "=" after the keyword may be left out.
void TParser::ParseEnum(const TToken& key) {
  if (!key.IsName("enum")) Fail(peEnumKeywordExpected, key);
  if (Peek().Is('=')) DropPeekConsume();
  ParseEnumTable(key);
}

// Reads a name, '(', entries of the form value or lo..hi, then "=" and a string, separated by ',',
// a closing ')' and an optional "-b". The table is appended to FFile.ValueTables only at the end,
// so a Fail anywhere leaves the tables as they were.
void TParser::ParseEnumTable(const TToken& key) {
  TToken nt;
  std::string storage;
  std::string_view name;
  // A head read straight from the text leaves the check of a new name to come before the first
  // token or error of the table, so the error is the same as the tokens give.
  bool name_checked = true;
  // name_checked makes every call after the first a no-op, so the loop may call it on each pass.
  auto check_name = [&] {
    if (name_checked) return;
    name_checked = true;
    if (FEnumsByName.Contains(name)) Fail(peEnumRedefined, nt);
  };
  if (FFastPaths && !FHasPeek && PlainEnumHead(nt, name)) {
    name_checked = false;
  } else {
    nt = Next();
    if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(peEnumNameExpected, nt);
    if (HasControl(nt.Str())) Fail(peInvalidValue, nt);
    name = CleanNameView(nt.Str(), storage);
    if (name.empty()) Fail(peEnumNameExpected, nt);
    // The byte test comes first because a name never has more characters than bytes. Only a name
    // longer than kNameMaxChars bytes needs its characters counted.
    if (name.size() > static_cast<size_t>(kNameMaxChars) && CharCount(name) > static_cast<size_t>(kNameMaxChars))
      Fail(peNameTooLong, nt);
    if (FEnumsByName.Contains(name)) Fail(peEnumRedefined, nt);
    Expect('(', peOpenParenExpected);
  }
  // The table joins the tree only when it is complete: a table in error is dropped.
  std::vector<sym::TSymValue>& values = FEnumValues;
  // FEnumValues is a member buffer cleared at the start of every table. Its entries are moved into
  // the new table at the end.
  values.clear();
  FEnumRanges.Clear();
  int last_line = 0;  // the line of the last value
  TToken close;
  // Comments may stand between the parts; one on the line of a value is that value's comment.
  auto next_skipping_comments = [&]() {
    for (;;) {
      TToken t = Next();
      if (t.kind != TTok::tkComment) return t;
      // A comment on the last value's line goes to that value unless it already has one. Other
      // comments between the parts are dropped.
      if (!values.empty() && t.line == last_line && values.back().sComment.empty())
        values.back().sComment = StoredText(t);
    }
  };
  for (;;) {
    // The usual entries straight from the text; the tokens read the rest.
    if (FFastPaths && !FHasPeek && PlainEnumEntries(values, last_line, close)) break;
    // Reached only when the fast path did not finish the table, so the tokens go on from where it
    // stopped.
    check_name();
    const bool first = values.empty();
    TToken t = next_skipping_comments();
    // "()" is an empty table. A ')' right after a ',' is not first, so it reaches Int32 and fails
    // there.
    if (first && t.Is(')')) {
      close = t;
      break;
    }
    sym::TSymValue e;
    const int line = t.line;
    e.nMin = e.nMax = Int32(t);
    // A range "lo..hi" is read as two '.' tokens: "1..3" gives nMin 1 and nMax 3. A hi below lo
    // fails at hi.
    if (Peek().Is('.')) {
      DropPeekConsume();
      Expect('.', peSyntax);
      const TToken hi = Next();
      e.nMax = Int32(hi);
      if (e.nMax < e.nMin) Fail(peInvalidValue, hi);
    }
    Expect('=', peEqualsExpected);
    const TToken text = Next();
    if (text.kind != TTok::tkString) Fail(peStringExpected, text);
    e.sText = StoredText(text);
    // No entry may overlap an earlier one: after 1..3, an entry 3 fails at its value.
    if (FEnumRanges.Overlaps(e.nMin, e.nMax, values)) Fail(peInvalidValue, t, Text("SParser_ValueInTable", FLanguage));
    FEnumRanges.Add(e.nMin, e.nMax);
    values.push_back(std::move(e));
    last_line = line;
    // After a ',', a comment later on the same line is taken below for this value as well.
    const TToken sep = next_skipping_comments();
    if (!sep.Is(',') && !sep.Is(')')) Fail(peCommaOrCloseExpected, sep);
    if (sep.Is(')')) {
      close = sep;
      break;
    }
    if (PeekOnLine(last_line) && FPeek.kind == TTok::tkComment && values.back().sComment.empty())
      values.back().sComment = StoredText(Next());
  }
  check_name();
  bool bit_mask = false;
  // "-b" must stand on the line of the ')'. It needs Version6, and every entry must be a single
  // value rather than a range.
  if (PeekOnLine(close.line) && FPeek.Is('-')) {
    const TToken dash = Next();
    if (SwitchLetter(dash) != 'b') Fail(peSwitchExpected, dash);
    if (!Version6()) Fail(peKeywordNotAllowedHere, dash);
    for (const auto& e : values)
      if (e.nMax != e.nMin) Fail(peInvalidValue, dash);
    bit_mask = true;
  }
  // A comment after the ')' on the last value's line goes to that value.
  if (!values.empty() && PeekOnLine(last_line) && FPeek.kind == TTok::tkComment &&
      values.back().sComment.empty())
    values.back().sComment = StoredText(Next());
  sym::TSymValueTable& table = FFile.ValueTables.emplace_back();
  table.sName = std::string(name);
  table.Values.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  table.fBitMask = bit_mask;
  // The table's comment is the one ParseTop kept, taken only when it stands on the line just
  // before the "enum" keyword.
  if (!FEnumComment.empty() && FEnumCommentLine == key.line - 1) table.sComment = FEnumComment;
  FEnumComment.clear();
  // The key is the name in the text when it stands there as it is (the text outlives the parse).
  FEnumsByName.Insert(nt.kind == TTok::tkName ? nt.view : KeyOf(table.sName), FFile.ValueTables.size() - 1);
}

// The number in the key's name picks slot index - 2 in the assigned flags and in MacroKeys or
// MessageKeys. Each key may appear once per section. The flag is set even when the value ends up
// not stored.
void TParser::ParseFunctionKey(const TToken& key) {
  const int index = FunctionKeyNumber(key.view);
  Expect('=', peEqualsExpected);
  if (FSection == TSection::scMacroKeys) {
    const TToken v = Next();
    if (v.kind != TTok::tkString) Fail(peStringExpected, v);
    if (FMacroAssigned[static_cast<size_t>(index - 2)]) Fail(peFunctionKeyAssigned, key);
    FMacroAssigned[static_cast<size_t>(index - 2)] = true;
    // Taken where the file's form has macro keys and the text suits it (as SetMacroKey takes it).
    std::string text = StoredText(v);
    // Macro text is stored only below kFormat50 and only when SymTextAllowedIn accepts it;
    // otherwise it is dropped without error.
    if (FFile.nFormatVersion < kFormat50 && sym::SymTextAllowedIn(text, FFile.nFormatVersion))
      FFile.MacroKeys[static_cast<size_t>(index - 2)] = std::move(text);
    return;
  }
  if (FKeyAssigned[static_cast<size_t>(index - 2)]) Fail(peFunctionKeyAssigned, key);
  FKeyAssigned[static_cast<size_t>(index - 2)] = true;
  sym::TSymFrame msg;
  const TToken first = Next();
  if (first.IsInt()) {
    // Identifier, DLC and up to DLC data bytes, a string, or "rtr".
    if (first.negative || first.overflow || first.magnitude > kCanIdMax) Fail(peInvalidValue, first);
    msg.nId = static_cast<uint32_t>(first.magnitude);
    // Bit 2 of nKind marks an extended identifier. That is an identifier above 0x7FF, or one
    // written in hex with eight or more digits, whatever its value.
    if (first.magnitude > 0x7FF || (first.hex && first.hexDigits >= 8)) msg.nKind |= 2;
    const TToken dlc = Next();
    if (!dlc.IsInt()) Fail(peIntegerExpected, dlc);
    // The DLC, 0 to 8, bounds how many data bytes may follow.
    if (dlc.negative || dlc.magnitude > 8) Fail(peInvalidDlc, dlc);
    msg.nDLC = static_cast<int32_t>(dlc.magnitude);
    uint8_t data[8]{};
    int n = 0;
    // Reads the rest of the key's line up to a comment. "rtr" sets bit 1 only before any data byte
    // and only once; any token that fits no form fails.
    while (PeekOnLine(key.line) && FPeek.kind != TTok::tkComment) {
      const TToken t = Next();
      if (t.IsName("rtr") && n == 0 && !(msg.nKind & 1)) {
        msg.nKind |= 1;
      } else if (t.kind == TTok::tkString) {
        bool lossless = true;
        // A string adds its bytes in code page 1252. It fails if a character has no byte there or
        // if its bytes exceed what the DLC leaves.
        const std::string b = platform::Utf8ToCp1252(t.Str(), '?', &lossless);
        if (!lossless || n + static_cast<int>(b.size()) > msg.nDLC) Fail(peStringLength, t);
        for (const char c : b) data[n++] = static_cast<uint8_t>(c);
      } else if (t.IsInt()) {
        if (t.negative || t.overflow || t.magnitude > 0xFF) Fail(peByteTooLarge, t);
        if (n >= msg.nDLC) Fail(peInvalidValue, t);
        data[n++] = static_cast<uint8_t>(t.magnitude);
      } else {
        Fail(peSyntax, t);
      }
    }
    // Byte 0 is the lowest byte: data 0x11 then 0x22 gives nData 0x2211. Bytes not given stay 0.
    for (int i = 0; i < 8; ++i) msg.nData |= static_cast<uint64_t>(data[i]) << (8 * i);
  } else if (first.IsName() || first.kind == TTok::tkString) {
    std::string storage;
    // A symbol key names a symbol, then optionally a multiplexer and data. A receive-only symbol
    // is refused.
    const size_t* it = FSymbolsByName.Find(CleanNameView(first.Str(), storage));
    if (!it) Fail(peUnknownSymbol, first);
    TSymState& st = FSymStates[*it];
    const sym::TSymSymbol& sym = SymbolOf(st);
    if (sym.eDirection == sym::xdReceive) Fail(peReceiveOnlySymbol, first, sym.sName);
    const auto& muxes = sym.Multiplexers;
    const sym::TSymMultiplexer* mux = nullptr;
    // A multiplexer name may follow on the key's line, either plain or in "<>". Without one, the
    // symbol's only multiplexer is taken; with several multiplexers it fails at the next token.
    if (PeekOnLine(key.line) && (FPeek.IsName() || FPeek.kind == TTok::tkString || FPeek.Is('<'))) {
      bool angle = false;
      if (FPeek.Is('<')) {
        DropPeekConsume();
        angle = true;
      }
      const TToken mn = Next();
      if (!mn.IsName() && mn.kind != TTok::tkString) Fail(peMuxNameExpected, mn);
      if (angle) Expect('>', peSyntax);
      const std::string wanted = CleanNameText(mn.Str());
      // An empty name picks the last multiplexer with no name. In angle brackets it may also pick
      // one named "<>".
      if (wanted.empty()) {
        for (auto& m : muxes)
          if (m.sName.empty() || (angle && SameText(m.sName, "<>"))) mux = &m;
      } else {
        // The names are unique: of the two forms, the one that comes later.
        const size_t* plain = st.MuxPlace(wanted);
        const size_t* framed = angle ? st.MuxPlace("<" + wanted + ">") : nullptr;
        // When both "name" and "<name>" exist, the one at the later place wins: places 2 and 5
        // give 5.
        const size_t* place = !plain ? framed : !framed ? plain : *plain > *framed ? plain : framed;
        if (place) mux = &muxes[*place];
      }
      if (!mux) Fail(peMuxNotInSymbol, mn);
    } else if (muxes.size() == 1) {
      mux = &muxes.front();
    } else {
      Fail(peMuxNameExpected, Peek());
    }
    // The data starts from what SymKeyData gives for this symbol and multiplexer. The entries that
    // follow change it.
    TDataBuff data = sym::SymKeyData(sym, *mux, FFile.fOldStyleDefaultValues,
                                     [&](const sym::TSymPlacement& p) { return &PlacedField(p); });
    int raw_bytes = 0;
    while (PeekOnLine(key.line) && FPeek.kind != TTok::tkComment) {
      const TToken t = Next();
      if (t.IsInt()) {
        if (t.negative || t.overflow || t.magnitude > 0xFF) Fail(peByteTooLarge, t);
        // Integers set the bytes in order from byte 0, at most eight of them.
        if (raw_bytes >= 8) Fail(peInvalidValue, t);
        data.SetByte(raw_bytes++, static_cast<uint8_t>(t.magnitude));
        continue;
      }
      if (!t.IsName() && t.kind != TTok::tkString) Fail(peSyntax, t);
      const std::string wanted = CleanNameText(t.Str());
      // The variable is looked up with SameText, and only in the chosen multiplexer.
      const sym::TSymVariable* var = nullptr;
      for (const sym::TSymVariable& x : mux->Variables)
        if (SameText(x.sName, wanted)) {
          var = &x;
          break;
        }
      if (!var) Fail(peVariableNotInMux, t);
      Expect('=', peEqualsExpected);
      const TToken v = Next();
      if (!v.IsNumber() && v.kind != TTok::tkString && !v.IsName()) Fail(peInvalidValue, v);
      const sym::TSymField& def = var->Field;
      const TValue value = DefValue(v, def);
      // A none value changes no bits. Any other value is encoded into the variable's bits, and a
      // failing encode fails at the value.
      if (!value.IsNone() && !EncodeValue(def.eDataType, TFieldLayout{var->nBitStart, def.nBitCount, def.fMotorola},
                                          def.dFactor, def.dOffset, value, data, FFile.fOldStyleDefaultValues))
        Fail(peInvalidValue, v);
    }
    // SymKeyFrame builds the message from the symbol, the multiplexer and the data.
    msg = sym::SymKeyFrame(sym, *mux, data);
  } else {
    Fail(peInvalidValue, first);
  }
  // Taken where the file's form has message keys and the message is a frame (as SetMessageKey takes it).
  if (sym::SymMessageKeyAllowed(msg, FFile.nFormatVersion)) FFile.MessageKeys[static_cast<size_t>(index - 2)] = {true, msg};
}

}  // namespace kelo::lexica::parsing

namespace kelo::lexica {

// Runs one parse. Run's result is not used, because the returned error carries the outcome.
sym::TSymError ParseSymbolModel(sym::TSymFile& file, std::string_view utf8, int language, const TParseOptions& options) {
  sym::TSymError error;
  // Every reading starts from the system's decimal separator (as Open and Parse set it): what a
  // reading before left (a DecimalSeparator line, a version from 5.0 on) must not change this one.
  ResetLibraryDecimalSeparator();
  parsing::TParser parser(file, error, language, utf8, options.fast_paths);
  parser.Run();
  return error;
}

}  // namespace kelo::lexica
