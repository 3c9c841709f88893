// Variable and signal lines of the symbol-file parser: type words, switches and options, sizes,
// default values.
#include <cfloat>

#include "Lexica.SizeRules.h"
#include "Parser.Core.h"

namespace kelo::lexica::parsing {

// Maps one type token to a data type. A quoted string is always looked up as a value table, so a
// table whose name is a keyword can still be used. An unquoted word is tried as a keyword first
// and only otherwise as a value table. The words dec, hex, word, int and long are accepted only
// with old_form and then give unsigned or signed; otherwise they fail as retired. A table that
// cannot be found fails with peUnknownDataType.
TTypeWord TParser::TypeWord(const TToken& t, bool old_form) {
  TTypeWord r;
  if (t.kind == TTok::tkString) {  // a value table whose name is a keyword
    r.table = FindEnum(t.Str());
    if (!r.table) Fail(peUnknownDataType, t);
    r.type = sym::dtEnum;
    return r;
  }
  // kwUnsigned and kwLongword both give dtUnsigned; r.kw keeps which of them was written.
  r.kw = Keyword(t.view);
  switch (r.kw) {
    case TKw::kwBit: r.type = sym::dtBit; break;
    case TKw::kwChar: r.type = sym::dtChar; break;
    case TKw::kwString: r.type = sym::dtString; break;
    case TKw::kwSigned: r.type = sym::dtSigned; break;
    case TKw::kwUnsigned:
    case TKw::kwLongword: r.type = sym::dtUnsigned; break;
    case TKw::kwFloat: r.type = sym::dtFloat; break;
    case TKw::kwDouble: r.type = sym::dtDouble; break;
    case TKw::kwRaw: r.type = sym::dtRaw; break;
    case TKw::kwDec:
    case TKw::kwHex:
    case TKw::kwWord:
      if (!old_form) Fail(peDataTypeRetired, t);
      r.type = sym::dtUnsigned;
      break;
    case TKw::kwInt:
    case TKw::kwLong:
      if (!old_form) Fail(peDataTypeRetired, t);
      r.type = sym::dtSigned;
      break;
    default:
      r.table = FindEnum(t.view);
      if (!r.table) Fail(peUnknownDataType, t);
      r.type = sym::dtEnum;
  }
  return r;
}

// The text of "/u:" and "/ln:": a quoted string, or the characters up to the next blank.
std::string TParser::RawOptionText(int line) {
  // The text is read straight from FPos rather than through tokens, so any looked-ahead token is
  // dropped first.
  DropPeek();
  // A leading double or single quote makes the value an ordinary string token, so it may hold
  // blanks.
  if (FPos < FEnd && (*FPos == '"' || *FPos == '\'')) {
    TToken s = Scan();
    return StoredText(s);
  }
  const char* s = FPos;
  // Unquoted text ends at a space, tab, CR, LF or the end of input; e.g. "/u:km/h rest" yields
  // km/h. A control byte below 0x20 or DEL inside it fails at that character.
  while (FPos < FEnd && *FPos != ' ' && *FPos != '\t' && *FPos != '\r' && *FPos != '\n') {
    const auto b = static_cast<unsigned char>(*FPos);
    if (b < 0x20 || b == 0x7F) FailText(FPos, line, "SParser_InvalidCharacter");
    ++FPos;
  }
  return std::string(s, FPos);
}

// Reads the number after "/name:" on the same line and returns it as a double. A missing value or
// a non-number fails with peMissingParameterValue naming the option, e.g. "/f". An overflowing hex
// literal fails with peHexRange, an overflowing float with peInvalidValue, and any other overflow
// with peIntegerRange.
double TParser::NumberOption(const TToken& slash, const TToken& name, int line) {
  if (!PeekOnLine(line) || !FPeek.IsNumber()) Fail(peMissingParameterValue, name, "/" + std::string(name.view));
  const TToken v = Next();
  if (v.overflow) Fail(v.hex ? peHexRange : (v.kind == TTok::tkFloat ? peInvalidValue : peIntegerRange), v);
  (void)slash;
  return v.AsDouble();
}

// Accepts a name, a string or a number and returns the token itself, so DefValue can later read it
// against the finished definition. Only float overflow fails here; DefValue checks integer
// overflow itself.
TToken TParser::ValueOption(const TToken& name, int line) {
  if (!PeekOnLine(line)) Fail(peMissingParameterValue, name, "/" + std::string(name.view));
  const TToken& p = FPeek;
  if (p.kind != TTok::tkName && p.kind != TTok::tkString && !p.IsNumber()) Fail(peMissingParameterValue, name, "/" + std::string(name.view));
  TToken v = Next();
  if (v.overflow && v.kind == TTok::tkFloat) Fail(peInvalidValue, v);
  return v;
}

// Switches, options and the comment after the head of a variable or signal line.
void TParser::ParseDefTail(TDefLine& d, int line, TDefKind kind, bool j1939_symbol) {
  // Old-form lines get a 10-character unit limit instead of 16, and silently skip the options they
  // do not know.
  const bool old_form = kind == TDefKind::dkOldVariable;
  while (PeekOnLine(line)) {
    const TToken t = Next();
    if (t.kind == TTok::tkComment) {
      d.comment = StoredText(t);
      break;
    }
    if (t.Is('-')) {
      ApplySwitch(SwitchLetter(t), skVariable, d);
      continue;
    }
    // Any name whose first character is T or t counts, e.g. "Trace".
    if (t.IsName() && (t.view[0] == 'T' || t.view[0] == 't')) {
      d.traced = true;  // a bare word starting with T
      continue;
    }
    if (!t.Is('/')) Fail(peSwitchExpected, t);
    const TToken name = Next();
    if (!name.IsName() || name.line != line) Fail(peParameterExpected, name);
    const TToken colon = Next();
    // The error points at the colon when it is on this line, otherwise at the option name, so the
    // message stays on the definition's line.
    if (!colon.Is(':') || colon.line != line) Fail(peColonExpected, colon.line == line ? colon : name);
    const std::string_view o = name.view;
    if (SameAscii(o, "d")) {
      d.defaultValue = ValueOption(name, line);
    } else if (SameAscii(o, "e")) {
      if (!PeekOnLine(line) || (FPeek.kind != TTok::tkName && FPeek.kind != TTok::tkString)) Fail(peMissingParameterValue, name, "/e");
      d.enumName = Next();
    } else if (SameAscii(o, "f") || SameAscii(o, "m")) {
      // "/f" and "/m" both set the factor; the token is kept so ApplyDefLine can report a zero
      // factor at the option.
      d.factorToken = name;
      d.factor = NumberOption(t, name, line);
    } else if (SameAscii(o, "o")) {
      d.offset = NumberOption(t, name, line);
    } else if (SameAscii(o, "p")) {
      if (!PeekOnLine(line) || !FPeek.IsInt()) Fail(peMissingParameterValue, name, "/p");
      d.places = IntIn(Next(), 0, kDecimalPlacesMax);
    } else if (SameAscii(o, "u")) {
      const size_t max = old_form ? 10 : 16;
      std::string unit = RawOptionText(line);
      // Every double quote is removed and the blanks are trimmed before the length check, so
      // '/u:"km/h"' stores km/h.
      unit.erase(std::remove(unit.begin(), unit.end(), '"'), unit.end());
      unit = std::string(platform::TrimBlanks(unit));
      if (CharCount(unit) > max) Fail(peUnitTooLong, name, std::to_string(max));
      d.unit = std::move(unit);
    } else if (SameAscii(o, "min")) {
      d.min = NumberOption(t, name, line);
    } else if (SameAscii(o, "max")) {
      d.max = NumberOption(t, name, line);
    } else if (old_form) {
      if (PeekOnLine(line) && FPeek.kind != TTok::tkComment && !FPeek.Is('/') && !FPeek.Is('-')) Next();  // ignored
    } else if (SameAscii(o, "t")) {
      const TToken v = ValueOption(name, line);
      // /t is parsed on every new-form line but kept only for signals.
      if (kind == TDefKind::dkSignal) d.timeoutValue = v;
    } else if (SameAscii(o, "spn")) {
      if (!PeekOnLine(line) || !FPeek.IsInt()) Fail(peMissingParameterValue, name, "/spn");
      const TToken v = Next();
      // /spn is allowed on signals, or on variables whose caller passed j1939_symbol (a
      // multiplexer of a J1939 parameter group).
      if (kind != TDefKind::dkSignal && !j1939_symbol) Fail(peNotJ1939Parent, v);
      d.spn = IntIn(v, 0, kSPNMax);
    } else if (SameAscii(o, "ln")) {
      std::string ln = RawOptionText(line);
      ln.erase(std::remove(ln.begin(), ln.end(), '"'), ln.end());
      // Unlike /u, a long name has its quotes removed but is not trimmed.
      if (CharCount(ln) > static_cast<size_t>(kLongNameMaxChars)) Fail(peLongNameTooLong, name, std::to_string(kLongNameMaxChars));
      d.longName = std::move(ln);
    } else if (SameAscii(o, "pos")) {
      // Form is /pos:"c",index. The separator must convert to exactly one CP-1252 byte without
      // loss and must not be a control character. The index is read into 0..0x7FFFFFFF. posToken
      // is kept so ApplyDefLine can reject the option on a non-string type.
      const TToken sep = Next();
      if (sep.kind != TTok::tkString) Fail(peStringExpected, sep);
      bool lossless = true;
      const std::string b = platform::Utf8ToCp1252(sep.Str(), '?', &lossless);
      if (!lossless || b.size() != 1 || HasControl(b)) Fail(peAnsiCharRequired, sep);
      Expect(',', peCommaExpected);
      d.separator = b[0];
      d.stringIndex = IntIn(Next(), 0, 0x7FFFFFFF);
      d.posSet = true;
      d.posToken = sep;
    } else {
      // Any other option is an attribute: strings keep their double quotes, numbers their text.
      const TToken v = ValueOption(name, line);
      sym::TSymAttribute a;
      a.sName = std::string(o);
      // Bare names are stored as strings too. Text that already contains a double quote fails,
      // since it could not be wrapped.
      if (v.kind == TTok::tkString || v.IsName()) {
        const std::string text = StoredText(v);
        if (text.find('"') != std::string::npos) Fail(peInvalidValue, v);
        a.sValue = "\"" + text + "\"";
        a.eType = sym::atString;
      } else {
        a.sValue = std::string(v.begin, v.end);
        // Each FSep character in the number text becomes '.'; e.g. with FSep ',' the text 1,5 is
        // stored as 1.5.
        if (FSep != '.') std::replace(a.sValue.begin(), a.sValue.end(), FSep, '.');
        a.eType = v.IsInt() ? sym::atInt : sym::atFloat;
      }
      bool replaced = false;
      // A repeated attribute name overwrites the earlier entry in place, so the last value wins
      // and the first position is kept.
      for (auto& existing : d.attributes)
        if (SameText(existing.sName, a.sName)) {
          existing = a;
          replaced = true;
        }
      if (!replaced) d.attributes.push_back(std::move(a));
    }
  }
}

// The smallest and largest physical value of a definition, for the range message.
std::pair<double, double> TParser::PhysicalRange(const sym::TSymField& def, bool old_style) {
  // The raw range comes from type and bit count. Float and double use their full range. Signed n
  // bits span -2^(n-1)..2^(n-1)-1. Every other type spans 0..2^n-1, with n clamped to 1..64. In
  // the new style the integer bounds are scaled; e.g. 8 bits unsigned with factor 0.5 and offset
  // -10 gives 0*0.5-10 = -10 and 255*0.5-10 = 117.5.
  double lo = 0, hi = 0;
  const int n = def.nBitCount;
  switch (def.eDataType) {
    case sym::dtFloat: lo = -FLT_MAX; hi = FLT_MAX; break;
    case sym::dtDouble: lo = -DBL_MAX; hi = DBL_MAX; break;
    // A bit count below 1 counts as 1, so a signed 0-bit field reports -1..0.
    case sym::dtSigned: lo = -std::ldexp(1.0, std::max(n, 1) - 1); hi = std::ldexp(1.0, std::max(n, 1) - 1) - 1; break;
    default: hi = std::ldexp(1.0, std::clamp(n, 1, 64)) - 1;
  }
  if (!old_style && def.eDataType != sym::dtFloat && def.eDataType != sym::dtDouble) {
    lo = lo * def.dFactor + def.dOffset;
    hi = hi * def.dFactor + def.dOffset;
    // A negative factor turns the bounds round, so they are swapped back into order.
    if (lo > hi) std::swap(lo, hi);
  }
  // Set minimum and maximum values only narrow the range, never widen it.
  if (!old_style && def.fMinSet) lo = std::max(lo, def.dMin);
  if (!old_style && def.fMaxSet) hi = std::min(hi, def.dMax);
  return {lo, hi};
}

// A start or timeout value of the file as the definition holds it; errors 16 and 41.
TValue TParser::DefValue(const TToken& v, const sym::TSymField& def) {
  TValue value;
  const bool text_type = def.eDataType == sym::dtString || def.eDataType == sym::dtRaw;
  // Strings and bare names become text values; integers become Integer, and every other token
  // becomes Float.
  if (v.kind == TTok::tkString) {
    value = TValue::Text(StoredText(v));
  } else if (v.IsName()) {
    std::string text(v.view);
    // In version 6.0 a raw value of a string or raw variable is written "r" and the text.
    if (FVersion == kFormat60 && text_type && (text[0] == 'r' || text[0] == 'R')) text.erase(0, 1);
    value = TValue::Text(std::move(text));
  } else if (v.IsInt()) {
    // String and raw definitions take only text, so any number fails for them.
    if (text_type) Fail(peInvalidValue, v);
    if (v.overflow) Fail(v.hex ? peHexRange : peIntegerRange, v);
    // A negative magnitude of exactly 0x8000000000000000 is INT64_MIN; anything larger cannot be
    // held.
    if (v.negative && v.magnitude > 0x8000000000000000ull) Fail(peIntegerRange, v);
    // A positive value above INT64_MAX is kept as a Float; e.g. 18446744073709551615 becomes about
    // 1.8447e19 instead of failing.
    if (!v.negative && v.magnitude > static_cast<uint64_t>(INT64_MAX))
      value = TValue::Float(static_cast<double>(v.magnitude));
    else
      value = TValue::Integer(v.negative ? static_cast<int64_t>(0 - v.magnitude) : static_cast<int64_t>(v.magnitude));
  } else {
    if (text_type) Fail(peInvalidValue, v);
    value = TValue::Float(v.number);
  }
  const bool old_style = FFile.fOldStyleDefaultValues;
  TValue accepted;
  const sym::TSymValueTable* table = def.sValueTable.empty() ? nullptr : FindEnum(def.sValueTable);
  // A text start value may name a value-table entry, which then stands for that entry's nMin;
  // without a table no text has an ordinal.
  const auto ordinal_of_text = [table](const std::string& text) -> const int32_t* {
    if (table)
      for (const sym::TSymValue& e : table->Values)
        if (e.sText == text) return &e.nMin;
    return nullptr;
  };
  if (!AcceptValueBy(def, ordinal_of_text, value, &accepted, old_style)) {
    // The range message is given only for numbers on types other than char and none; the rest get
    // peInvalidValue.
    if (value.IsNumber() && def.eDataType != sym::dtChar && def.eDataType != sym::dtNone) {
      const auto [lo, hi] = PhysicalRange(def, old_style);
      Fail(peUserText, v, FormatText(Text("SParser_ValueNotInRange", FLanguage), {lo, hi}));
    }
    Fail(peInvalidValue, v);
  }
  // A start value 0 with neutral scaling is the default that nothing was given for.
  if (accepted.IsNumber() && accepted.AsDouble() == 0 && def.dFactor == 1 && def.dOffset == 0) return TValue();
  return accepted;
}

// Applies what a line said to a definition, checking the value table and the start value.
void TParser::ApplyDefLine(TDefLine& d, sym::TSymField& def, TDefKind kind) {
  // Only the options the line gave override def, so defaults set by the caller, such as the byte
  // order, stay otherwise. The scaling, limits and value table are set before DefValue runs, so
  // the start value is checked against them.
  if (d.format) def.eOutputFormat = *d.format;
  // The byte-order switch is ignored for raw variables but honoured for raw signals.
  if (d.motorola && !(def.eDataType == sym::dtRaw && kind != TDefKind::dkSignal)) def.fMotorola = *d.motorola;
  def.fTraced = d.traced;
  if (d.unit) def.sUnit = std::move(*d.unit);
  if (d.factor) {
    if (*d.factor == 0) Fail(peInvalidValue, d.factorToken);
    def.dFactor = *d.factor;
  }
  if (d.offset) def.dOffset = *d.offset;
  if (d.min) {
    def.dMin = *d.min;
    def.fMinSet = true;
  }
  if (d.max) {
    def.dMax = *d.max;
    def.fMaxSet = true;
  }
  if (d.places) def.nFloatDecimalPlaces = *d.places;
  if (d.longName) def.sLongName = std::move(*d.longName);
  if (d.spn) def.nSPN = *d.spn;
  if (d.posSet) {
    if (def.eDataType != sym::dtString) Fail(peInvalidValue, d.posToken);
    def.cStringSeparator = d.separator;
    def.nStringIndex = d.stringIndex;
  }
  // Attributes are replaced as a whole, not merged with earlier ones.
  def.Attributes = std::move(d.attributes);
  if (d.enumName) {
    if (!ValueTableAllowed(def.eDataType)) Fail(peEnumNotAllowed, *d.enumName);
    const sym::TSymValueTable* table = FindEnum(d.enumName->Str());
    if (!table) Fail(peInvalidValue, *d.enumName);
    // The table's own stored name is kept, not the spelling on the line.
    def.sValueTable = table->sName;
  }
  if (d.defaultValue) def.DefaultValue = DefValue(*d.defaultValue, def);
}

void TParser::CheckVariableSize(sym::TSymFrameType type_of_symbol, sym::TSymDataType type, int start, int count,
                                const TToken& start_t, const TToken& count_t) {
  bool at_start = false;
  // VariableSizeError says through at_start whether the start bit or the bit count is at fault, so
  // the error points at that token.
  if (const TParseErrorCode error = VariableSizeError(type_of_symbol, type, start, count, &at_start))
    Fail(error, at_start ? start_t : count_t);
}

// The variable's name: unique in its multiplexer and, with UniqueVariables, in the file.
std::string TParser::VariableName(const TToken& nt, TNameSet& names, bool is_virtual) {
  if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(peVariableNameExpected, nt);
  // Nothing is recorded here; NoteVariable adds the name only after the whole line succeeded, so a
  // failed line leaves no name behind.
  std::string name = ItemName(nt, peNameExpected);
  if (names.Contains(name)) Fail(peVariableNameInUse, nt);
  if (!is_virtual && FFile.fUniqueVariables && FAllVariableNames.Contains(name)) Fail(peVariableNameInUse, nt);
  return name;
}

// Records the name of a variable that joined the model.
void TParser::NoteVariable(std::string_view key, bool is_virtual, TNameSet& names) {
  names.Insert(key, 0);
  if (!is_virtual && FFile.fUniqueVariables) FAllVariableNames.Insert(key, 0);
}

// "Var=" name type start "," count (5.0 and later) or "Var=" name type (virtual). The variable
// joins the multiplexer only when its whole line is good.
void TParser::ParseVariable(const TToken& key, sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol, TDefKind kind,
                            TNameSet& names) {
  // The fast path is tried only for plain variables when no token is peeked and scanning is still
  // on the key's line. When PlainVariableLine returns false, the general parse below runs.
  if (FFastPaths && kind == TDefKind::dkVariable && !FHasPeek && FLine == key.line &&
      PlainVariableLine(mux, type_of_symbol, names))
    return;
  // Only dkVirtual counts as virtual; dkVariable and dkOldVariable lines both need a start bit and
  // count.
  const bool is_virtual = kind == TDefKind::dkVariable ? false : kind == TDefKind::dkVirtual;
  const TToken nt = Next();
  std::string name = VariableName(nt, names, is_virtual);
  TTypeWord tw;
  TToken start_t, count_t;
  int start = 0, count = 0;
  // A non-virtual line may leave out the type word only if an integer (the start bit) follows; tw
  // then keeps its defaults.
  if (PeekOnLine(key.line) && (FPeek.IsName() || FPeek.kind == TTok::tkString)) {
    tw = TypeWord(Next(), false);
  } else if (!is_virtual && (!PeekOnLine(key.line) || !FPeek.IsInt())) {
    Fail(peDataTypeExpected, Peek());
  }
  if (!is_virtual) {
    start_t = Next();
    // Start and count are bounded by 1u << 20 (1048576), so the casts to int cannot overflow.
    start = static_cast<int>(Unsigned(start_t, 1u << 20));
    Expect(',', peCommaExpected);
    count_t = Next();
    count = static_cast<int>(Unsigned(count_t, 1u << 20));
  }
  TDefLine d;
  // j1939_symbol is true only with a multiplexer whose symbol type is stJ1939PG.
  ParseDefTail(d, key.line, kind, mux && type_of_symbol == sym::stJ1939PG);
  if (!is_virtual) CheckVariableSize(type_of_symbol, tw.type, start, count, start_t, count_t);
  sym::TSymField def;
  def.eDataType = tw.type;
  def.nBitCount = count;
  if (tw.table) def.sValueTable = tw.table->sName;
  // Float variables take Motorola order if either the file default or the float flag asks for it;
  // other types take only the default. A switch on the line can still override this in
  // ApplyDefLine.
  def.fMotorola = tw.type == sym::dtFloat ? (FFile.fMotorolaDefault || FFile.fMotorolaFloat) : FFile.fMotorolaDefault;
  ApplyDefLine(d, def, kind);
  // Virtual variables go to the file's list; all others go to the multiplexer, which must then be
  // non-null.
  sym::TSymVariable& v = is_virtual ? FFile.VirtualVariables.emplace_back() : mux->Variables.emplace_back();
  // The key is taken before name is moved into the variable.
  const std::string_view key_name = KeyOf(name, nt);
  v.sName = std::move(name);
  v.Field = std::move(def);
  v.nBitStart = start;
  if (d.display) v.eDisplayMode = *d.display;
  v.fStandard = d.standard;
  if (!d.comment.empty()) v.sComment = std::move(d.comment);
  NoteVariable(key_name, is_virtual, names);
}

void TParser::ParseVirtualVariable(const TToken& key) {
  if (Keyword(key.view) != TKw::kwVar) Fail(peVarExpected, key);
  Expect('=', peEqualsExpected);
  // Virtual variables have no multiplexer, use the standard frame type and share FVirtualNames for
  // uniqueness.
  ParseVariable(key, nullptr, sym::stStandard, TDefKind::dkVirtual, FVirtualNames);
}

void TParser::CheckSignalSize(sym::TSymDataType type, int count, const TToken& t) {
  if (const TParseErrorCode error = SignalSizeError(type, count)) Fail(error, t);
}

// Parses "Sig=" name, then an optional type word and an optional bit count, then the option tail.
// Without a count, the signal takes the fixed width that CountSuitsType reports for its type. The
// timeout is converted after ApplyDefLine, so it is checked against the final scaling and table.
void TParser::ParseGlobalSignal(const TToken& key) {
  if (Keyword(key.view) != TKw::kwSig) Fail(peSigExpected, key);
  Expect('=', peEqualsExpected);
  const TToken nt = Next();
  if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(peSignalNameExpected, nt);
  std::string name = ItemName(nt, peSignalNameExpected);
  if (FSignalsByName.Contains(name)) Fail(peSignalNameInUse, nt);
  TTypeWord tw;
  if (PeekOnLine(key.line) && (FPeek.IsName() || FPeek.kind == TTok::tkString)) tw = TypeWord(Next(), false);
  int fixed = 0;
  // Only the fixed width written to fixed is used here.
  CountSuitsType(tw.type, 1, &fixed);
  int count = fixed;
  if (PeekOnLine(key.line) && FPeek.IsInt()) {
    const TToken ct = Next();
    if (ct.negative) Fail(peSignalTooShort, ct);
    // Negative counts are too short; overflowing counts and counts above 4096 have too many bits.
    // Counts that pass then go through SignalSizeError.
    if (ct.overflow || ct.magnitude > 4096) Fail(peSignalTooManyBits, ct);
    count = static_cast<int>(ct.magnitude);
    CheckSignalSize(tw.type, count, ct);
  }
  TDefLine d;
  ParseDefTail(d, key.line, TDefKind::dkSignal, false);
  sym::TSymField def;
  def.eDataType = tw.type;
  def.nBitCount = count;
  if (tw.table) def.sValueTable = tw.table->sName;
  // Only float signals get a byte order from the file here; others keep the field's default.
  if (tw.type == sym::dtFloat) def.fMotorola = FFile.fMotorolaFloat;
  ApplyDefLine(d, def, TDefKind::dkSignal);
  TValue timeout;
  if (d.timeoutValue) timeout = DefValue(*d.timeoutValue, def);
  sym::TSymSignal& s = FFile.Signals.emplace_back();
  const std::string_view key_name = KeyOf(name, nt);
  s.sName = std::move(name);
  s.Field = std::move(def);
  s.TimeoutValue = std::move(timeout);
  if (!d.comment.empty()) s.sComment = std::move(d.comment);
  // The new signal's index in FFile.Signals is stored under its key, which is how
  // ParseMessageSignal finds it.
  FSignalsByName.Insert(key_name, FFile.Signals.size() - 1);
}

// "Sig=" signal start in a symbol (6.x): a global signal placed into the multiplexer.
void TParser::ParseMessageSignal(const TToken& key, sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol) {
  // The name is cleaned and looked up among the global signals; an unknown name fails with a
  // message naming it.
  const TToken nt = Next();
  if (nt.kind != TTok::tkName && nt.kind != TTok::tkString) Fail(peSignalNameExpected, nt);
  const std::string name = CleanNameText(nt.Str());
  if (name.empty()) Fail(peSignalNameExpected, nt);
  const size_t* it = FSignalsByName.Find(name);
  if (!it) Fail(peInvalidValue, nt, FormatText(Text("SParser_UnknownSignal", FLanguage), {name}));
  const sym::TSymSignal& signal = FFile.Signals[*it];
  // (Placements hold the signal's name as the signal does: one signal is placed once.)
  for (const sym::TSymPlacement& other : mux->Placements)
    if (other.sSignal == signal.sName) Fail(peSignalNameInUse, nt);
  const TToken start_t = Next();
  const int start = static_cast<int>(Unsigned(start_t, 1u << 20));
  std::optional<sym::TSymOutputFormat> format;
  std::optional<TToken> def_t, timeout_t;
  std::string comment;
  while (PeekOnLine(key.line)) {
    const TToken t = Next();
    if (t.kind == TTok::tkComment) {
      comment = StoredText(t);
      break;
    }
    if (t.Is('-')) {
      TSwitches sw;
      // Each switch fills a fresh TSwitches, and only its output format is kept for the placement.
      ApplySwitch(SwitchLetter(t), skSignal, sw);
      if (sw.format) format = sw.format;
      continue;
    }
    if (!t.Is('/')) Fail(peSwitchExpected, t);
    const TToken o = Next();
    if (!o.IsName() || o.line != key.line) Fail(peParameterExpected, o);
    Expect(':', peColonExpected);
    const TToken v = ValueOption(o, key.line);
    // Only /d and /t are kept; every other option still needs a value, but that value is dropped.
    if (SameAscii(o.view, "d")) def_t = v;
    else if (SameAscii(o.view, "t")) timeout_t = v;
  }
  const sym::TSymField& def = signal.Field;
  // A zero-bit signal still occupies one bit. E.g. in a 64-bit frame, start 60 with 8 bits gives
  // 68 > 64 and fails.
  const int count = std::max(def.nBitCount, 1);
  const int frame = FrameBits(type_of_symbol);
  if (start + count > frame) Fail(peOutside64Bits, start_t);
  if (TypeNeedsByteAlignment(def.eDataType) && start % 8) Fail(peNotByteAligned, start_t);
  TValue dv, tv;
  // Default and timeout values are converted against the signal's own field, after the whole line
  // has been read.
  if (def_t) dv = DefValue(*def_t, def);
  if (timeout_t) tv = DefValue(*timeout_t, def);
  sym::TSymPlacement& placed = mux->Placements.emplace_back();
  placed.sSignal = signal.sName;
  placed.nBitStart = start;
  // Without a format switch, the placement uses the signal's own output format.
  placed.eOutputFormat = format ? *format : def.eOutputFormat;
  placed.DefaultValue = dv;
  placed.TimeoutValue = tv;
  if (!comment.empty()) placed.sComment = std::move(comment);
}

}  // namespace kelo::lexica::parsing
