// Symbol sections of the symbol-file parser: names, identifiers, types, data lengths, times and
// multiplexer lines.
#include "Parser.Core.h"

namespace kelo::lexica::parsing {

// The name between "[" and "]": one string, or the text of the line up to "]".
std::pair<std::string, TToken> TParser::BracketName(const TToken& open) {
  DropPeek();
  SkipLineBlanks();
  TToken at;
  at.line = open.line;
  at.begin = FPos;
  std::string raw;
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
  if (HasControl(raw)) Fail(peInvalidValue, at);
  std::string name = CleanNameText(raw);
  if (name.empty()) Fail(peNameExpected, at);
  if (CharCount(name) > static_cast<size_t>(kNameMaxChars)) Fail(peNameTooLong, at);
  if (SameText(name, "rtr")) Fail(peReservedName, at);
  return {name, at};
}

const char* TParser::SectionName(PsXferDirection d) {
  return d == psXferSend ? "SEND" : d == psXferReceive ? "RECEIVE" : "SENDRECEIVE";
}

void TParser::ParseSymbol(const TToken& open) {
  auto [name, name_token] = BracketName(open);
  const size_t* found = FSymbolsByName.Find(name);
  TSymState* st;
  bool continued = false;
  if (found) {
    st = &FSymStates[*found];
    continued = true;
    if (st->pSymbol->FeDirection != FDirection) Fail(peSymbolInOtherSection, name_token, SectionName(st->pSymbol->FeDirection));
  } else {
    TSymbol* s = FRoot.AddSymbol();
    s->FsName = std::move(name);
    s->FeDirection = FDirection;
    FSymStates.emplace_back().pSymbol = s;
    FSymbolsByName.Insert(s->FsName, FSymStates.size() - 1);
    st = &FSymStates.back();
  }
  const size_t state_index = static_cast<size_t>(st - FSymStates.data());
  TMultiplexer* mux = st->pSymbol->Multiplexers()->AddMultiplexer();
  if (NewForm())
    ParseSymbolSection(state_index, mux, continued, name_token);
  else
    ParseOldSymbolSection(state_index, mux, continued, name_token);
  // (A section of the old form without a picture or multiplexer bits drops its multiplexer.)
  const auto& muxes = FSymStates[state_index].pSymbol->Multiplexers()->Items();
  if (!muxes.empty() && muxes.back().Get() == mux) FSymStates[state_index].NoteMux(*mux);
}

bool TParser::AtSectionEnd() {
  const TToken& t = Peek();
  return t.kind == TTok::tkEnd || t.Is('[') || t.Is('{');
}

std::string TParser::IdText(const TSymbol& s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, s.IsExtended() ? "%.8Xh" : "%.3Xh", s.FdwCanId);
  return buf;
}

void TParser::ParseId(TSymState& st, bool continued, TToken& id_token) {
  TSymbol& sym = *st.pSymbol;
  const TToken v = Next();
  if (!v.IsInt()) Fail(peCanIdExpected, v);
  if (v.overflow) Fail(v.hex ? peHexRange : peIntegerRange, v);
  if (v.negative || v.magnitude > kCanIdMax) Fail(peInvalidValue, v);
  const auto id = static_cast<uint32_t>(v.magnitude);
  const bool extended = id > 0x7FF || (v.hex && v.hexDigits >= 8);
  // An identifier range: "-" and an integer, ".." and an integer, or a second integer directly.
  std::optional<TToken> hi_token;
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
  if (continued) {
    if (id != sym.FdwCanId) Fail(peCanIdRedefined, v, IdText(sym));
    return;
  }
  sym.FdwCanId = sym.FdwCanIdHi = id;
  if (extended) sym.FeType = sym.FeType == psSymbolTypeFDStandard ? psSymbolTypeFDExtended
                               : sym.FeType == psSymbolTypeStandard ? psSymbolTypeExtended : sym.FeType;
  if (hi_token) {
    const TToken& h = *hi_token;
    if (!h.IsInt()) Fail(peCanIdExpected, h);
    if (h.overflow) Fail(h.hex ? peHexRange : peIntegerRange, h);
    if (h.magnitude > kCanIdMax) Fail(peInvalidValue, h);
    const auto hi = static_cast<uint32_t>(h.magnitude);
    if (hi < id) Fail(peInvalidValue, h);
    if (hi > id) {
      if (sym.FeDirection != psXferReceive) Fail(peIdRangeNotReceiveOnly, v);
      if (sym.FeType == psSymbolTypeJ1939PG) Fail(peJ1939SingleId, v);
      if (hi > 0x7FF) sym.FeType = sym.FeType == psSymbolTypeFDStandard ? psSymbolTypeFDExtended
                                   : sym.FeType == psSymbolTypeStandard ? psSymbolTypeExtended : sym.FeType;
      sym.FdwCanIdHi = hi;
    }
  }
  st.fIdSet = true;
  id_token = v;
}

void TParser::ParseType(TSymState& st, bool continued, const TToken& v) {
  TSymbol& sym = *st.pSymbol;
  PsSymbolType type;
  if (v.IsName("Standard")) type = psSymbolTypeStandard;
  else if (v.IsName("Extended")) type = psSymbolTypeExtended;
  else if (v.IsName("FDStandard")) type = psSymbolTypeFDStandard;
  else if (v.IsName("FDExtended")) type = psSymbolTypeFDExtended;
  else if (v.IsName("J1939PG")) type = psSymbolTypeJ1939PG;
  else Fail(peInvalidValue, v);
  if (IsFDType(type) && !Version6()) Fail(peInvalidValue, v);
  if (continued) {
    if (type != sym.FeType) Fail(peInvalidValue, v);
    return;
  }
  const bool extended_id = sym.HasCanId() && (std::max(sym.FdwCanId, sym.FdwCanIdHi) > 0x7FF || sym.IsExtended());
  if (IsStandardIdType(type) && extended_id) Fail(peTypeDoesNotMatchId, v);
  if (type == psSymbolTypeJ1939PG && sym.HasCanId() && sym.FdwCanIdHi > sym.FdwCanId) Fail(peJ1939SingleId, v);
  if (!sym.ContentFits(type)) Fail(IsFDType(type) ? peInvalidFdDataLength : peInvalidDataLength, v);
  const bool was_fd = IsFDType(sym.FeType);
  sym.FeType = type;
  if (IsFDType(type) && !was_fd) sym.FfBRS = FRoot.DefaultBRS();
  for (auto& m : sym.Multiplexers()->Items())
    if (m->FnDataLength >= 0) m->FnDLC = IsFDType(type) ? FDDLCOfLength(m->FnDataLength) : m->FnDataLength;
  if (type == psSymbolTypeJ1939PG) sym.put_J1939Mask(static_cast<PsJ1939SymbolMask>(sym.FeJ1939Mask));
}

void TParser::SetLength(TSymState& st, TMultiplexer* mux, const TToken& v, bool is_dlc) {
  TSymbol& sym = *st.pSymbol;
  const PsSymbolType type = sym.FeType;
  const TParseErrorCode bad = is_dlc ? peInvalidDlc : (IsFDType(type) ? peInvalidFdDataLength : peInvalidDataLength);
  if (!v.IsInt()) Fail(peIntegerExpected, v);
  if (v.negative || v.overflow || v.magnitude > static_cast<uint64_t>(kJ1939MaxDataLength)) Fail(bad, v);
  const int n = static_cast<int>(v.magnitude);
  int dlc, length;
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
    const int max = type == psSymbolTypeJ1939PG ? kJ1939MaxDataLength : 8;
    if (n > max) Fail(bad, v);
    dlc = length = n;
  }
  if (!sym.HasMuxBits() && !(st.fLayoutSeen && st.nMuxLength > 0) && st.MuxLengthTaken(length))
    Fail(is_dlc ? peDlcInUse : peDataLengthInUse, v);
  mux->FnDLC = dlc;
  mux->FnDataLength = length;
}

int TParser::PositiveTime(const TToken& v, int min) {
  const int32_t n = Int32(v);
  if (n < min) Fail(peInvalidValue, v);
  return n;
}

void TParser::ParseSymbolSection(size_t state_index, TMultiplexer* mux, bool continued, const TToken& name_token) {
  TToken id_token;
  bool mux_part = false;
  bool mux_line = false;
  TNameSet& names = FMuxNames;  // the variables of this multiplexer
  names.Clear();
  for (;;) {
    // The usual line, "Var=", read without tokens.
    if (FFastPaths && !FHasPeek) {
      TToken var;
      if (PlainKeyword("var", var)) {
        mux_part = true;
        ParseVariable(var, mux, TDefKind::dkVariable, names);
        continue;
      }
    }
    if (AtSectionEnd()) break;
    TSymState& st = FSymStates[state_index];
    TSymbol& sym = *st.pSymbol;
    const TToken key = Next();
    if (key.kind == TTok::tkComment) {
      if (sym.FsComment.empty()) sym.FsComment = StoredText(key);
      continue;
    }
    if (!key.IsName()) Fail(peKeywordExpected, key);
    const TKw kw = Keyword(key.view);
    if (kw == TKw::kwNone) Fail(peUnknownKeyword, key);
    const bool j1939 = sym.FeType == psSymbolTypeJ1939PG;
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
      case TKw::kwBrs: allowed = Version6() && IsFDType(sym.FeType); break;
      default: allowed = false;
    }
    if (!allowed) Fail(peKeywordNotAllowedHere, key);
    Expect('=', peEqualsExpected);
    if (kw == TKw::kwMux || kw == TKw::kwVar || kw == TKw::kwSig) {
      mux_part = true;
      if (kw == TKw::kwMux) {
        ParseMuxLine(st, mux, key);
        mux_line = true;
      } else if (kw == TKw::kwVar) {
        ParseVariable(key, mux, TDefKind::dkVariable, names);
      } else {
        ParseMessageSignal(key, mux);
      }
      continue;
    }
    if (mux_part) Fail(peKeywordNotAllowedHere, key);
    const TToken v = kw == TKw::kwId ? TToken{} : Next();
    switch (kw) {
      case TKw::kwId: ParseId(st, continued, id_token); break;
      case TKw::kwType: ParseType(st, continued, v); break;
      case TKw::kwLen: SetLength(st, mux, v, false); break;
      case TKw::kwDlc: SetLength(st, mux, v, true); break;
      case TKw::kwPeriod:
      case TKw::kwCycleTime:
        mux->FnCycleTime = PositiveTime(v, 1);
        if (PeekOnLine(v.line) && FPeek.Is('-')) {
          const TToken dash = Next();
          const TToken p = Next();
          if (!p.IsName("p") || p.line != dash.line) Fail(peSwitchExpected, dash);
          mux->FfPaused = true;
        }
        break;
      case TKw::kwTimeout: {
        const int n = PositiveTime(v, 1);
        if (sym.FeDirection != psXferSend) mux->FnTimeout = n;
        break;
      }
      case TKw::kwMinInterval: {
        const int n = PositiveTime(v, 0);
        if (sym.FeDirection != psXferSend) mux->FnMinInterval = n;
        break;
      }
      case TKw::kwRepetitionCount:
      case TKw::kwStartDelay: {
        const int n = PositiveTime(v, 0);
        if (sym.FeDirection != psXferReceive) (kw == TKw::kwStartDelay ? mux->FnStartDelay : mux->FnRepetitionCount) = n;
        break;
      }
      case TKw::kwColor: mux->FnColor = IntIn(v, 0, kColorMax); break;
      case TKw::kwMultipacket: sym.FfMultipacket = BoolValue(v, true); break;
      case TKw::kwIgnoreSource: {
        const bool ignore = BoolValue(v, false);
        const int mask = ignore ? (sym.FeJ1939Mask & ~psJ1939SymbolMaskSA) : (sym.FeJ1939Mask | psJ1939SymbolMaskSA);
        sym.put_J1939Mask(static_cast<PsJ1939SymbolMask>(mask));
        break;
      }
      case TKw::kwJ1939Mask: ParseJ1939Mask(sym, v); break;
      case TKw::kwBrs: sym.FfBRS = BoolValue(v, true); break;
      default: Fail(peKeywordNotAllowedHere, key);
    }
  }
  TSymState& st = FSymStates[state_index];
  TSymbol& sym = *st.pSymbol;
  const TToken end = Peek();
  if (!continued && !st.fIdSet) Fail(peCanIdMissing, name_token);
  if (sym.HasMuxBits() && !mux_line) Fail(peMuxMissing, end);
  FinishSymbolSection(st, mux, continued, id_token);
}

void TParser::FinishSymbolSection(TSymState& st, TMultiplexer* mux, bool continued, const TToken& id_token) {
  TSymbol& sym = *st.pSymbol;
  if (mux && sym.FeType == psSymbolTypeJ1939PG && mux->FnDataLength > 8) sym.FfMultipacket = true;
  if (!continued && sym.Receives()) {
    // Receiving symbols need distinct identifiers.
    const uint64_t key = (static_cast<uint64_t>(sym.IsExtended()) << 32) | sym.FdwCanId;
    const auto [it, inserted] = FReceiveIds.emplace(key, &sym);
    if (!inserted) {
      const TSymbol& other = *it->second;
      const char* form = other.FeDirection == psXferReceive ? "SParser_ReceiveOnlySymbol" : "SParser_BidirectionalSymbol";
      Fail(peCanIdInUse, id_token, FormatText(Text(form, FLanguage), {other.FsName}));
    }
  }
}

void TParser::ParseJ1939Mask(TSymbol& sym, const TToken& first) {
  int mask = 0;
  TToken t = first;
  for (;;) {
    if (t.IsName("Priority")) mask |= psJ1939SymbolMaskPriority;
    else if (t.IsName("PGN")) mask |= psJ1939SymbolMaskPGN;
    else if (t.IsName("DA")) mask |= psJ1939SymbolMaskDA;
    else if (t.IsName("SA")) mask |= psJ1939SymbolMaskSA;
    else Fail(peInvalidValue, t);
    if (!PeekOnLine(first.line) || FPeek.kind == TTok::tkComment) break;
    if (FPeek.Is(',') || FPeek.Is('|') || FPeek.Is('+')) DropPeekConsume();
    t = Next();
  }
  sym.put_J1939Mask(static_cast<PsJ1939SymbolMask>(mask));
}

// Switch letters on a line: "-" and a letter; returns the letter (lower case), or 0 with error 113.
char TParser::SwitchLetter(const TToken& dash) {
  const TToken s = Next();
  if (!s.IsName() || s.line != dash.line) Fail(peSwitchExpected, dash);
  return SwitchLetterOf(s.view);
}

void TParser::ParseMuxLine(TSymState& st, TMultiplexer* mux, const TToken& key) {
  const TToken nt = Next();
  std::string name = ItemName(nt, peNameExpected);
  if (st.MuxNameTaken(name)) Fail(peMuxNameInUse, nt);
  const TToken start_t = Next();
  const int start = static_cast<int>(Unsigned(start_t, 1u << 20));
  Expect(',', peCommaExpected);
  const TToken length_t = Next();
  const int length = static_cast<int>(Unsigned(length_t, 1u << 20));
  // The value: an integer, or "/e:" and a value table in which the multiplexer's name is looked up.
  TToken value_t = Next();
  uint64_t value = 0;
  TEnum* table = nullptr;
  if (value_t.Is('/')) {
    const TToken e = Next();
    if (!e.IsName("e")) Fail(peParameterExpected, e);
    Expect(':', peColonExpected);
    const TToken tn = Next();
    if (tn.kind != TTok::tkName && tn.kind != TTok::tkString) Fail(peInvalidValue, tn);
    table = FindEnum(tn.Str());
    if (!table) Fail(peInvalidValue, tn);
    const TEnum::TEntry* entry = table->FindText(name);
    if (!entry || entry->nOrdinal < 0) Fail(peInvalidValue, tn);
    value = static_cast<uint64_t>(entry->nOrdinal);
    value_t = tn;
  } else {
    if (!value_t.IsInt()) Fail(peIntegerExpected, value_t);
    if (value_t.overflow) Fail(value_t.hex ? peHexRange : peIntegerRange, value_t);
    if (value_t.negative) Fail(peInvalidValue, value_t);
    value = value_t.magnitude;
  }
  TSwitches sw;
  std::string comment;
  while (PeekOnLine(key.line)) {
    const TToken t = Next();
    if (t.kind == TTok::tkComment) {
      comment = StoredText(t);
      break;
    }
    if (!t.Is('-')) Fail(peSwitchExpected, t);
    ApplySwitch(SwitchLetter(t), skMultiplexer, sw);
  }
  ApplyMuxLayout(st, mux, start, length, sw.motorola.value_or(false), start_t, length_t);
  if (length == 0 ? value != 0 : (length < 64 && (value >> length) != 0)) Fail(peInvalidValue, value_t);
  if (st.MuxValueTaken(value, mux->FnDataLength)) Fail(peMuxValueInUse, value_t);
  mux->FsName = std::move(name);
  mux->FnMuxValue = value;
  mux->FEnum = table;
  if (table) mux->FsMuxValueText = mux->FsName;
  if (sw.display) mux->FeDisplayMode = *sw.display;
  mux->FfTraced = sw.traced;
  if (!comment.empty()) mux->FsComment = std::move(comment);
}

// The first multiplexer line of a symbol fixes start, length and byte order; later ones repeat them.
void TParser::ApplyMuxLayout(TSymState& st, TMultiplexer* mux, int start, int length, bool motorola, const TToken& start_t,
                    const TToken& length_t) {
  TSymbol& sym = *st.pSymbol;
  if (st.fLayoutSeen) {
    if (start != st.nMuxStart) Fail(peMuxStartRedefined, start_t, sym.FsName);
    if (length != st.nMuxLength) Fail(peMuxLengthRedefined, length_t, sym.FsName);
    if (motorola != st.fMuxMotorola) Fail(peMuxByteOrderRedefined, start_t, sym.FsName);
  } else {
    if (length > 64) Fail(peInvalidValue, length_t);
    if (length > 0) {
      if (start > 63 || start + length > 64) Fail(peInvalidValue, start_t);
      sym.SetMuxMotorola(motorola);
      const int min = (start + length - 1) / 8 + 1;
      for (auto& m : sym.Multiplexers()->Items())
        if (m->FnDataLength >= 0 && m->FnDataLength < min) Fail(peBelowMinDataLength, start_t, std::to_string(min));
      if (!sym.SetMuxStart(start) || !sym.SetMuxLength(length)) Fail(peInvalidValue, start_t);
    }
    st.fLayoutSeen = true;
    st.nMuxStart = start;
    st.nMuxLength = length;
    st.fMuxMotorola = motorola;
  }
  if (sym.HasMuxBits() && mux->FnDataLength >= 0 && mux->FnDataLength < sym.MinDataLength())
    Fail(peBelowMinDataLength, start_t, std::to_string(sym.MinDataLength()));
  mux->FnMuxStart = sym.FnMuxStart;
  mux->FnMuxLength = sym.FnMuxLength;
  mux->FfMotorola = sym.FfMuxMotorola;
}

}  // namespace kelo::lexica::parsing
