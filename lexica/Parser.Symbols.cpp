// Symbol sections of the symbol-file parser: names, identifiers, types, data lengths, times and
// multiplexer lines.
#include "Parser.Core.h"
#include "sym/SymRules.h"

namespace kelo::lexica::parsing {

// The name between "[" and "]": one string, or the text of the line up to "]".
std::pair<std::string, TToken> TParser::BracketName(const TToken& open) {
  // A peeked token is discarded without moving FPos, so the name is read as raw characters from
  // just after "[". An unquoted name may therefore hold blanks and punctuation up to "]".
  DropPeek();
  SkipLineBlanks();
  TToken at;
  // Errors about the name point at its first non-blank character on the bracket's line. For a
  // quoted name, the token becomes the string token itself.
  at.line = open.line;
  at.begin = FPos;
  std::string raw;
  // A quoted name goes through the string scanner, which resolves doubled quotes and #nnn codes.
  // Only spaces and tabs may then stand before the "]", so the bracket must close on the same
  // line.
  if (FPos < FEnd && (*FPos == '"' || *FPos == '\'')) {
    TToken s = Scan();
    raw = std::string(s.Str());
    at = s;
    SkipLineBlanks();
    if (FPos >= FEnd || *FPos != ']') FailAt(peCloseBracketExpected, FPos, 0, FLine);
    ++FPos;
  } else {
    const char* s = FPos;
    while (FPos < FEnd && *FPos != ']' && *FPos != '\n' && *FPos != '\r') ++FPos;
    if (FPos >= FEnd || *FPos != ']') FailAt(peCloseBracketExpected, FPos, 0, FLine);
    raw.assign(s, FPos);
    at.kind = TTok::tkName;
    at.end = FPos;
    at.view = std::string_view(s, static_cast<size_t>(FPos - s));
    ++FPos;
  }
  // Control characters are checked on the raw text before cleaning. The cleaned name must then be
  // non-empty, at most kNameMaxChars characters (counted by CharCount, not bytes) and not "rtr" as
  // compared by SameText.
  if (HasControl(raw)) Fail(peInvalidValue, at);
  std::string name = CleanNameText(raw);
  if (name.empty()) Fail(peNameExpected, at);
  if (CharCount(name) > static_cast<size_t>(kNameMaxChars)) Fail(peNameTooLong, at);
  if (SameText(name, "rtr")) Fail(peReservedName, at);
  return {name, at};
}

// Gives the section heading used in the peSymbolInOtherSection message. Any direction other than
// send or receive yields "SENDRECEIVE".
const char* TParser::SectionName(sym::TSymDirection d) {
  return d == sym::xdSend ? "SEND" : d == sym::xdReceive ? "RECEIVE" : "SENDRECEIVE";
}

void TParser::ParseSymbol(const TToken& open) {
  // A name seen before continues that symbol and adds a multiplexer to it. This works only in a
  // section of the same direction as the symbol's first one.
  auto [name, name_token] = BracketName(open);
  const size_t* found = FSymbolsByName.Find(name);
  TSymState* st;
  bool continued = false;
  if (found) {
    st = &FSymStates[*found];
    continued = true;
    const sym::TSymDirection d = SymbolOf(*st).eDirection;
    if (d != FDirection) Fail(peSymbolInOtherSection, name_token, SectionName(d));
  } else {
    // A new symbol takes the file's bit-rate switch and marker character (as the interface's does).
    sym::TSymSymbol& s = FFile.Symbols.emplace_back();
    s.sName = std::move(name);
    s.eDirection = FDirection;
    s.fBRS = FFile.fBRS;
    s.sMarkerChar = FFile.sMuxChar;
    // The state stores the symbol's index in FFile.Symbols, and the name map stores the state's
    // index, so both links are indices rather than pointers.
    FSymStates.emplace_back().nSymbol = FFile.Symbols.size() - 1;
    FSymbolsByName.Insert(KeyOf(s.sName, name_token), FSymStates.size() - 1);
    st = &FSymStates.back();
  }
  // The state is passed on as an index, and the section parsers look FSymStates up again by it
  // instead of keeping `st`.
  const size_t state_index = static_cast<size_t>(st - FSymStates.data());
  // A section's multiplexer, named "<Empty>" until a multiplexer line names it.
  sym::TSymSymbol& s = SymbolOf(*st);
  sym::TSymMultiplexer* mux = &s.Multiplexers.emplace_back();
  mux->sName = "<Empty>";
  mux->sMarkerChar = s.sMarkerChar;
  const size_t count = s.Multiplexers.size();
  if (NewForm())
    ParseSymbolSection(state_index, mux, continued, name_token);
  else
    ParseOldSymbolSection(state_index, mux, continued, name_token);
  // (A section of the old form without a picture or multiplexer bits drops its multiplexer.)
  TSymState& done = FSymStates[state_index];
  const auto& muxes = SymbolOf(done).Multiplexers;
  // NoteMux records the final name of the section's multiplexer: the one from its multiplexer
  // line, or "<Empty>". It is recorded at index count-1.
  if (muxes.size() == count) done.NoteMux(muxes.back(), count - 1, KeyOf(muxes.back().sName));
}

// A section ends at the end of the text or at a "[" or "{" token, and that token stays peeked for
// the caller.
bool TParser::AtSectionEnd() {
  const TToken& t = Peek();
  return t.kind == TTok::tkEnd || t.Is('[') || t.Is('{');
}

// The identifier is printed in hexadecimal with an "h" suffix: at least eight digits when
// extended, at least three otherwise. For example, standard 0x1A becomes "01Ah".
std::string TParser::IdText(const sym::TSymSymbol& s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, s.Extended() ? "%.8Xh" : "%.3Xh", s.nCanId);
  return buf;
}

// Tests whether the symbol's current content would stay valid under `type`. Each set data length
// (negative ones are skipped) must be at most 8 for classic types, map to an FD DLC for FD types,
// and stay within kJ1939MaxDataLength for J1939. Every variable and placement must end inside
// FrameBits(type); a zero-bit field counts as one bit.
bool TParser::ContentFits(const sym::TSymSymbol& sym, sym::TSymFrameType type) {
  const int frame = FrameBits(type);
  for (const sym::TSymMultiplexer& m : sym.Multiplexers) {
    const int len = m.nDataLength;
    if (len >= 0) {
      if (IsClassicType(type) && len > 8) return false;
      if (IsFDType(type) && FDDLCOfLength(len) < 0) return false;
      if (type == sym::stJ1939PG && len > kJ1939MaxDataLength) return false;
    }
    for (const sym::TSymVariable& v : m.Variables)
      if (v.nBitStart + std::max(v.Field.nBitCount, 1) > frame) return false;
    for (const sym::TSymPlacement& p : m.Placements)
      if (p.nBitStart + std::max(PlacedField(p).nBitCount, 1) > frame) return false;
  }
  return true;
}

void TParser::ParseId(TSymState& st, bool continued, TToken& id_token) {
  sym::TSymSymbol& sym = SymbolOf(st);
  const TToken v = Next();
  if (!v.IsInt()) Fail(peCanIdExpected, v);
  if (v.overflow) Fail(v.hex ? peHexRange : peIntegerRange, v);
  if (v.negative || v.magnitude > kCanIdMax) Fail(peInvalidValue, v);
  const auto id = static_cast<uint32_t>(v.magnitude);
  // An identifier is extended when above 0x7FF, or when written in hexadecimal with eight or more
  // digits. Thus "00000100h" is extended 0x100 while "100h" stays standard.
  const bool extended = id > 0x7FF || (v.hex && v.hexDigits >= 8);
  // An identifier range: "-" and an integer, ".." and an integer, or a second integer directly.
  std::optional<TToken> hi_token;
  // A range is taken only from tokens on the identifier's own line. For "..", the first "." is
  // consumed from the peek and Expect requires the second.
  if (PeekOnLine(v.line)) {
    if (FPeek.Is('-')) {
      DropPeekConsume();
      hi_token = Next();
    } else if (FPeek.Is('.')) {
      DropPeekConsume();
      Expect('.', peSyntax);
      hi_token = Next();
    } else if (FPeek.IsInt()) {
      hi_token = Next();
    }
  }
  // A continued section reads the whole identifier, range included, but only compares the low
  // value with the stored one and changes nothing.
  if (continued) {
    if (id != sym.nCanId) Fail(peCanIdRedefined, v, IdText(sym));
    return;
  }
  sym.nCanId = sym.nCanIdHi = id;
  // Only Standard and FDStandard are promoted to their extended forms; J1939PG and types that are
  // already extended are kept.
  if (extended) sym.eType = sym.eType == sym::stFDStandard ? sym::stFDExtended
                              : sym.eType == sym::stStandard ? sym::stExtended : sym.eType;
  if (hi_token) {
    const TToken& h = *hi_token;
    if (!h.IsInt()) Fail(peCanIdExpected, h);
    if (h.overflow) Fail(h.hex ? peHexRange : peIntegerRange, h);
    if (h.magnitude > kCanIdMax) Fail(peInvalidValue, h);
    const auto hi = static_cast<uint32_t>(h.magnitude);
    // A high end equal to the low one is a single identifier. A real range is allowed only for
    // receive-only symbols, not for J1939 ones, and a high end above 0x7FF promotes the type as
    // the low end does.
    if (hi < id) Fail(peInvalidValue, h);
    if (hi > id) {
      if (sym.eDirection != sym::xdReceive) Fail(peIdRangeNotReceiveOnly, v);
      if (sym.eType == sym::stJ1939PG) Fail(peJ1939SingleId, v);
      if (hi > 0x7FF) sym.eType = sym.eType == sym::stFDStandard ? sym::stFDExtended
                                  : sym.eType == sym::stStandard ? sym::stExtended : sym.eType;
      sym.nCanIdHi = hi;
    }
  }
  // fIdSet lets the section end check that an Id was given. id_token is kept so a
  // duplicate-identifier error can point at it.
  st.fIdSet = true;
  id_token = v;
}

void TParser::ParseType(TSymState& st, bool continued, const TToken& v) {
  sym::TSymSymbol& sym = SymbolOf(st);
  sym::TSymFrameType type;
  if (v.IsName("Standard")) type = sym::stStandard;
  else if (v.IsName("Extended")) type = sym::stExtended;
  else if (v.IsName("FDStandard")) type = sym::stFDStandard;
  else if (v.IsName("FDExtended")) type = sym::stFDExtended;
  else if (v.IsName("J1939PG")) type = sym::stJ1939PG;
  else Fail(peInvalidValue, v);
  // FD types need Version6. A continued section may only repeat the type already set.
  if (IsFDType(type) && !Version6()) Fail(peInvalidValue, v);
  if (continued) {
    if (type != sym.eType) Fail(peInvalidValue, v);
    return;
  }
  // A standard type is refused when either end of the range is above 0x7FF or the symbol already
  // reports Extended().
  const bool extended_id = sym.HasCanId() && (std::max(sym.nCanId, sym.nCanIdHi) > 0x7FF || sym.Extended());
  if (IsStandardIdType(type) && extended_id) Fail(peTypeDoesNotMatchId, v);
  if (type == sym::stJ1939PG && sym.HasCanId() && sym.nCanIdHi > sym.nCanId) Fail(peJ1939SingleId, v);
  // After the checks pass, each set data length gets its DLC recomputed: through FDDLCOfLength for
  // FD types, and equal to the length otherwise.
  if (!ContentFits(sym, type)) Fail(IsFDType(type) ? peInvalidFdDataLength : peInvalidDataLength, v);
  const bool was_fd = IsFDType(sym.eType);
  sym.eType = type;
  // Moving from a non-FD type to an FD type resets the bit-rate switch to the file's default.
  if (IsFDType(type) && !was_fd) sym.fBRS = FFile.fBRS;
  for (sym::TSymMultiplexer& m : sym.Multiplexers)
    if (m.nDataLength >= 0) m.nDLC = IsFDType(type) ? FDDLCOfLength(m.nDataLength) : m.nDataLength;
  // Reapplying the mask for J1939 recomputes nIdMask from the identifier as it stands now.
  if (type == sym::stJ1939PG) SetJ1939Mask(sym, sym.eJ1939Mask);
}

void TParser::SetJ1939Mask(sym::TSymSymbol& sym, int mask) {
  // As the interface's J1939Mask takes it: of J1939 symbols, the PGN always part of it.
  if (sym.eType != sym::stJ1939PG || mask < 0 || mask > 15) return;
  sym.eJ1939Mask = mask | sym::jmPGN;
  sym.nIdMask = sym::SymJ1939IdMask(sym.nCanId, sym.eJ1939Mask);
}

void TParser::SetLength(TSymState& st, sym::TSymMultiplexer* mux, const TToken& v, bool is_dlc) {
  const sym::TSymFrameType type = SymbolOf(st).eType;
  // With `is_dlc` the value is a DLC code, otherwise a byte length. Any value above
  // kJ1939MaxDataLength is refused before the type-specific checks.
  const TParseErrorCode bad = is_dlc ? peInvalidDlc : (IsFDType(type) ? peInvalidFdDataLength : peInvalidDataLength);
  if (!v.IsInt()) Fail(peIntegerExpected, v);
  if (v.negative || v.overflow || v.magnitude > static_cast<uint64_t>(kJ1939MaxDataLength)) Fail(bad, v);
  const int n = static_cast<int>(v.magnitude);
  int dlc, length;
  // For FD types the value is converted in either direction, and a negative result means it has no
  // counterpart. For other types the DLC and the length are the same number, capped at 8 (or
  // kJ1939MaxDataLength for J1939).
  if (IsFDType(type)) {
    if (is_dlc) {
      length = FDLengthOfDLC(n);
      dlc = n;
    } else {
      dlc = FDDLCOfLength(n);
      length = n;
    }
    if (length < 0 || dlc < 0) Fail(bad, v);
  } else {
    const int max = type == sym::stJ1939PG ? kJ1939MaxDataLength : 8;
    if (n > max) Fail(bad, v);
    dlc = length = n;
  }
  // Without multiplexer bits and without a layout of positive length, multiplexers are told apart
  // by data length. A length that MuxLengthTaken reports as used is then refused.
  if (!HasMuxBits(SymbolOf(st)) && !(st.fLayoutSeen && st.nMuxLength > 0) && st.MuxLengthTaken(length))
    Fail(is_dlc ? peDlcInUse : peDataLengthInUse, v);
  mux->nDLC = dlc;
  mux->nDataLength = length;
}

// Reads a signed 32-bit integer that must be at least `min`: 1 for periods and timeouts, 0 for the
// other times.
int TParser::PositiveTime(const TToken& v, int min) {
  const int32_t n = Int32(v);
  if (n < min) Fail(peInvalidValue, v);
  return n;
}

void TParser::ParseSymbolSection(size_t state_index, sym::TSymMultiplexer* mux, bool continued, const TToken& name_token) {
  TToken id_token;
  bool mux_part = false;
  bool mux_line = false;
  // The name set is cleared per section, so variable names only need to be unique within one
  // multiplexer.
  TNameSet& names = FMuxNames;  // the variables of this multiplexer
  names.Clear();
  for (;;) {
    // The usual line, "Var=", read without tokens.
    if (FFastPaths && !FHasPeek) {
      TToken var;
      if (PlainKeyword("var", var)) {
        mux_part = true;
        ParseVariable(var, mux, SymbolOf(FSymStates[state_index]).eType, TDefKind::dkVariable, names);
        continue;
      }
    }
    if (AtSectionEnd()) break;
    // The state is fetched again by index on every line.
    TSymState& st = FSymStates[state_index];
    sym::TSymSymbol& sym = SymbolOf(st);
    const TToken key = Next();
    // Only the first comment in a symbol's sections becomes its comment; later ones are skipped.
    if (key.kind == TTok::tkComment) {
      if (sym.sComment.empty()) sym.sComment = StoredText(key);
      continue;
    }
    if (!key.IsName()) Fail(peKeywordExpected, key);
    const TKw kw = Keyword(key.view);
    if (kw == TKw::kwNone) Fail(peUnknownKeyword, key);
    // Whether a keyword is allowed depends on the type at the moment the line is read. For
    // example, "Brs=" is accepted only after an FD type has been set.
    const bool j1939 = sym.eType == sym::stJ1939PG;
    bool allowed;
    switch (kw) {
      case TKw::kwId:
      case TKw::kwPeriod:
      case TKw::kwTimeout:
      case TKw::kwColor:
      case TKw::kwMux:
      case TKw::kwVar: allowed = true; break;
      case TKw::kwType:
      case TKw::kwDlc:
      case TKw::kwCycleTime: allowed = true; break;
      case TKw::kwLen:
      case TKw::kwMinInterval:
      case TKw::kwRepetitionCount:
      case TKw::kwStartDelay:
      case TKw::kwSig: allowed = Version6(); break;
      case TKw::kwMultipacket:
      case TKw::kwIgnoreSource:
      case TKw::kwJ1939Mask: allowed = j1939; break;
      case TKw::kwBrs: allowed = Version6() && IsFDType(sym.eType); break;
      default: allowed = false;
    }
    if (!allowed) Fail(peKeywordNotAllowedHere, key);
    Expect('=', peEqualsExpected);
    // Once a Mux, Var or Sig line appears, `mux_part` is set, and any property keyword after it
    // fails.
    if (kw == TKw::kwMux || kw == TKw::kwVar || kw == TKw::kwSig) {
      mux_part = true;
      if (kw == TKw::kwMux) {
        ParseMuxLine(st, mux, key);
        mux_line = true;
      } else if (kw == TKw::kwVar) {
        ParseVariable(key, mux, sym.eType, TDefKind::dkVariable, names);
      } else {
        ParseMessageSignal(key, mux, sym.eType);
      }
      continue;
    }
    if (mux_part) Fail(peKeywordNotAllowedHere, key);
    // Id reads its own tokens, range included, so no value token is taken for it here.
    const TToken v = kw == TKw::kwId ? TToken{} : Next();
    switch (kw) {
      case TKw::kwId: ParseId(st, continued, id_token); break;
      case TKw::kwType: ParseType(st, continued, v); break;
      case TKw::kwLen: SetLength(st, mux, v, false); break;
      case TKw::kwDlc: SetLength(st, mux, v, true); break;
      case TKw::kwPeriod:
      case TKw::kwCycleTime:
        mux->nCycleTime = PositiveTime(v, 1);
        // A "-p" switch after the number on the same line marks the multiplexer as paused, as in
        // "CycleTime=100 -p".
        if (PeekOnLine(v.line) && FPeek.Is('-')) {
          const TToken dash = Next();
          const TToken p = Next();
          if (!p.IsName("p") || p.line != dash.line) Fail(peSwitchExpected, dash);
          mux->fPaused = true;
        }
        break;
      case TKw::kwTimeout: {
        // Timeout and MinInterval are validated in every section but stored only for non-send
        // symbols. RepetitionCount and StartDelay are stored only for non-receive symbols.
        const int n = PositiveTime(v, 1);
        if (sym.eDirection != sym::xdSend) mux->nTimeout = n;
        break;
      }
      case TKw::kwMinInterval: {
        const int n = PositiveTime(v, 0);
        if (sym.eDirection != sym::xdSend) mux->nMinInterval = n;
        break;
      }
      case TKw::kwRepetitionCount:
      case TKw::kwStartDelay: {
        const int n = PositiveTime(v, 0);
        if (sym.eDirection != sym::xdReceive) (kw == TKw::kwStartDelay ? mux->nStartDelay : mux->nRepetitionCount) = n;
        break;
      }
      case TKw::kwColor: mux->nColor = IntIn(v, 0, kColorMax); break;
      case TKw::kwMultipacket: sym.fMultipacket = BoolValue(v, true); break;
      case TKw::kwIgnoreSource: {
        const bool ignore = BoolValue(v, false);
        // IgnoreSource=True clears the SA bit and False sets it; SetJ1939Mask then adds PGN.
        const int mask = ignore ? (sym.eJ1939Mask & ~sym::jmSA) : (sym.eJ1939Mask | sym::jmSA);
        SetJ1939Mask(sym, mask);
        break;
      }
      case TKw::kwJ1939Mask: ParseJ1939Mask(sym, v); break;
      case TKw::kwBrs: sym.fBRS = BoolValue(v, true); break;
      default: Fail(peKeywordNotAllowedHere, key);
    }
  }
  TSymState& st = FSymStates[state_index];
  const TToken end = Peek();
  // A new symbol needs an Id. Once the symbol has multiplexer bits, every section needs a Mux
  // line, and the error points at the token that ended the section.
  if (!continued && !st.fIdSet) Fail(peCanIdMissing, name_token);
  if (HasMuxBits(SymbolOf(st)) && !mux_line) Fail(peMuxMissing, end);
  FinishSymbolSection(st, mux, continued, id_token);
}

void TParser::FinishSymbolSection(TSymState& st, sym::TSymMultiplexer* mux, bool continued, const TToken& id_token) {
  sym::TSymSymbol& sym = SymbolOf(st);
  // A J1939 multiplexer longer than 8 bytes makes the symbol multipacket.
  if (mux && sym.eType == sym::stJ1939PG && mux->nDataLength > 8) sym.fMultipacket = true;
  if (!continued && sym.eDirection != sym::xdSend) {
    // Receiving symbols need distinct identifiers.
    const uint64_t key = (static_cast<uint64_t>(sym.Extended()) << 32) | sym.nCanId;
    const auto [it, inserted] = FReceiveIds.emplace(key, st.nSymbol);
    if (!inserted) {
      const sym::TSymSymbol& other = FFile.Symbols[it->second];
      const char* form = other.eDirection == sym::xdReceive ? "SParser_ReceiveOnlySymbol" : "SParser_BidirectionalSymbol";
      Fail(peCanIdInUse, id_token, FormatText(Text(form, FLanguage), {other.sName}));
    }
  }
}

// Reads names such as "PGN|SA" or "Priority, PGN" up to the end of the line or a comment. The
// separators ",", "|" and "+" are optional, and an unknown name fails.
void TParser::ParseJ1939Mask(sym::TSymSymbol& sym, const TToken& first) {
  int mask = 0;
  TToken t = first;
  for (;;) {
    if (t.IsName("Priority")) mask |= sym::jmPriority;
    else if (t.IsName("PGN")) mask |= sym::jmPGN;
    else if (t.IsName("DA")) mask |= sym::jmDA;
    else if (t.IsName("SA")) mask |= sym::jmSA;
    else Fail(peInvalidValue, t);
    if (!PeekOnLine(first.line) || FPeek.kind == TTok::tkComment) break;
    if (FPeek.Is(',') || FPeek.Is('|') || FPeek.Is('+')) DropPeekConsume();
    t = Next();
  }
  SetJ1939Mask(sym, mask);
}

// Switch letters on a line: "-" and a letter; returns the letter (lower case), or 0 with error 113.
char TParser::SwitchLetter(const TToken& dash) {
  // The letter must be a name on the dash's own line; SwitchLetterOf gives the letter.
  const TToken s = Next();
  if (!s.IsName() || s.line != dash.line) Fail(peSwitchExpected, dash);
  return SwitchLetterOf(s.view);
}

// Reads "name start,length value": for example, "Mux=Mode 0,8 3" names Mode with start 0, length 8
// and value 3. The name must be new among the symbol's multiplexers.
void TParser::ParseMuxLine(TSymState& st, sym::TSymMultiplexer* mux, const TToken& key) {
  const TToken nt = Next();
  std::string name = ItemName(nt, peNameExpected);
  if (st.MuxNameTaken(name)) Fail(peMuxNameInUse, nt);
  const TToken start_t = Next();
  // Here start and length are only capped at 2^20; ApplyMuxLayout enforces the 64-bit limits.
  const int start = static_cast<int>(Unsigned(start_t, 1u << 20));
  Expect(',', peCommaExpected);
  const TToken length_t = Next();
  const int length = static_cast<int>(Unsigned(length_t, 1u << 20));
  // The value: an integer, or "/e:" and a value table in which the multiplexer's name is looked up.
  TToken value_t = Next();
  uint64_t value = 0;
  const sym::TSymValueTable* table = nullptr;
  // With "/e:Table" the value is the nMin of the table entry whose text equals the multiplexer's
  // name. Errors about the value then point at the table token.
  if (value_t.Is('/')) {
    const TToken e = Next();
    if (!e.IsName("e")) Fail(peParameterExpected, e);
    Expect(':', peColonExpected);
    const TToken tn = Next();
    if (tn.kind != TTok::tkName && tn.kind != TTok::tkString) Fail(peInvalidValue, tn);
    table = FindEnum(tn.Str());
    if (!table) Fail(peInvalidValue, tn);
    const sym::TSymValue* entry = nullptr;
    for (const sym::TSymValue& e : table->Values)
      if (e.sText == name) {
        entry = &e;
        break;
      }
    if (!entry || entry->nMin < 0) Fail(peInvalidValue, tn);
    value = static_cast<uint64_t>(entry->nMin);
    value_t = tn;
  } else {
    if (!value_t.IsInt()) Fail(peIntegerExpected, value_t);
    if (value_t.overflow) Fail(value_t.hex ? peHexRange : peIntegerRange, value_t);
    if (value_t.negative) Fail(peInvalidValue, value_t);
    value = value_t.magnitude;
  }
  TSwitches sw;
  std::string comment;
  // Only switches and one trailing comment may follow on the Mux line.
  while (PeekOnLine(key.line)) {
    const TToken t = Next();
    if (t.kind == TTok::tkComment) {
      comment = StoredText(t);
      break;
    }
    if (!t.Is('-')) Fail(peSwitchExpected, t);
    ApplySwitch(SwitchLetter(t), skMultiplexer, sw);
  }
  // The layout is applied first so the length is already limited to 64 before the shift. With
  // length 2, values 0..3 pass and 4 fails because 4>>2 is 1. Length 0 allows only 0, and the
  // value must also be unused for this data length.
  ApplyMuxLayout(st, mux, start, length, sw.motorola.value_or(false), start_t, length_t);
  if (length == 0 ? value != 0 : (length < 64 && (value >> length) != 0)) Fail(peInvalidValue, value_t);
  if (st.MuxValueTaken(value, mux->nDataLength)) Fail(peMuxValueInUse, value_t);
  mux->sName = std::move(name);
  mux->nMuxValue = value;
  if (table) {
    mux->sValueTable = table->sName;
    mux->sMuxValueText = mux->sName;
  }
  if (sw.display) mux->eDisplayMode = *sw.display;
  mux->fTraced = sw.traced;
  if (!comment.empty()) mux->sComment = std::move(comment);
}

// The first multiplexer line of a symbol fixes start, length and byte order; later ones repeat them.
void TParser::ApplyMuxLayout(TSymState& st, sym::TSymMultiplexer* mux, int start, int length, bool motorola,
                             const TToken& start_t, const TToken& length_t) {
  // The layout is kept in the symbol's state across sections, and later Mux lines must match
  // start, length and byte order exactly.
  sym::TSymSymbol& sym = SymbolOf(st);
  if (st.fLayoutSeen) {
    if (start != st.nMuxStart) Fail(peMuxStartRedefined, start_t, sym.sName);
    if (length != st.nMuxLength) Fail(peMuxLengthRedefined, length_t, sym.sName);
    if (motorola != st.fMuxMotorola) Fail(peMuxByteOrderRedefined, start_t, sym.sName);
  } else {
    // Length 0 means no multiplexer bits and skips the range checks. Otherwise the field must end
    // within bit 64, so start 60 with length 8 fails.
    if (length > 64) Fail(peInvalidValue, length_t);
    if (length > 0) {
      if (start > 63 || start + length > 64) Fail(peInvalidValue, start_t);
      // The byte order is taken unless one was fixed before (as the symbol's layout takes it).
      if (!sym.fMuxMotorolaSet || sym.fMuxMotorola == motorola) {
        sym.fMuxMotorola = motorola;
        sym.fMuxMotorolaSet = true;
      }
      // The minimum data length is the number of bytes covering the last bit: start 12 with length
      // 8 gives (19)/8+1 = 3. Any multiplexer with a shorter set length fails.
      const int min = (start + length - 1) / 8 + 1;
      for (const sym::TSymMultiplexer& m : sym.Multiplexers)
        if (m.nDataLength >= 0 && m.nDataLength < min) Fail(peBelowMinDataLength, start_t, std::to_string(min));
      // Start and length are set once; the values of the multiplexers so far must fit the length.
      bool fits = sym.nMuxStart == -1 && sym.nMuxLength == -1;
      for (const sym::TSymMultiplexer& m : sym.Multiplexers)
        if (length < 64 && (m.nMuxValue >> length) != 0) fits = false;
      if (!fits) Fail(peInvalidValue, start_t);
      sym.nMuxStart = start;
      sym.nMuxLength = length;
      st.nMinDataLength = min;
    }
    st.fLayoutSeen = true;
    st.nMuxStart = start;
    st.nMuxLength = length;
    st.fMuxMotorola = motorola;
  }
  // Each multiplexer's own set length, including one in a later section, must reach the stored
  // minimum.
  if (HasMuxBits(sym) && mux->nDataLength >= 0 && mux->nDataLength < st.nMinDataLength)
    Fail(peBelowMinDataLength, start_t, std::to_string(st.nMinDataLength));
}

}  // namespace kelo::lexica::parsing
