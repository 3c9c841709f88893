// The old form of symbol files (below 5.0): bit pictures, marker characters and the old
// multiplexer and variable lines.
#include "Parser.Core.h"

namespace kelo::lexica::parsing {

TPicture TParser::ReadPicture(const TToken& key) {
  // The picture is read as raw characters rather than tokens, so a token already peeked is dropped
  // first and does not stand before the groups.
  DropPeek();
  TPicture pic;
  // Set to 0 even for an empty picture, so the section parser treats every later line as a marker
  // line once a Picture line was read.
  pic.bytes = 0;
  for (;;) {
    SkipLineBlanks();
    // The picture ends at the end of the line or at a ";" or "//" comment, which stay for the
    // token reader.
    if (FPos >= FEnd || *FPos == '\r' || *FPos == '\n' || *FPos == ';' || (*FPos == '/' && FPos + 1 < FEnd && FPos[1] == '/'))
      break;
    const char* g = FPos;
    while (FPos < FEnd && *FPos != ' ' && *FPos != '\t' && *FPos != '\r' && *FPos != '\n' && *FPos != ';' &&
           !(*FPos == '/' && FPos + 1 < FEnd && FPos[1] == '/'))
      ++FPos;
    const std::string_view group(g, static_cast<size_t>(FPos - g));
    // Each group is one byte of exactly 8 characters, and at most 8 groups (64 bits) are allowed.
    if (group.size() != 8 || pic.bytes >= 8) FailAt(peBitsNotInBytes, g, group.size(), key.line);
    for (size_t i = 0; i < group.size(); ++i) {
      const char c = group[i];
      // A marker character is an ASCII letter, a digit, "%" or "&"; "-" marks an unused bit.
      const bool marker = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '&';
      // The multiplexer character is compared as a whole string, so it is accepted here only when
      // it is exactly that one character.
      if (!marker && c != '-' && std::string_view(&c, 1) != FFile.sMuxChar) FailAt(peInvalidMarker, g + i, 1, key.line);
    }
    pic.chars.append(group);
    ++pic.bytes;
  }
  return pic;
}

// The positions of `marker` in the picture in the given byte order: start and count; errors 34, 35.
std::pair<int, int> TParser::BitGroup(const TPicture& pic, char marker, bool motorola, const TToken& at) {
  // Turns the marker's cells into bit numbers: Motorola uses the cell index directly, Intel
  // mirrors the column within each byte, so a marker in cells 0 to 3 of the first byte gives bits
  // 4 to 7 (start 4, count 4) in Intel order and bits 0 to 3 in Motorola order.
  std::vector<int> positions;
  for (int i = 0; i < static_cast<int>(pic.chars.size()); ++i) {
    if (pic.chars[static_cast<size_t>(i)] != marker) continue;
    const int byte = i / 8, column = i % 8;
    positions.push_back(motorola ? i : byte * 8 + (7 - column));
  }
  if (positions.empty()) Fail(peBitGroupUndefined, at, std::string(1, marker));
  // After sorting, the bits must form one run without gaps in the chosen order, or the group is
  // refused.
  std::sort(positions.begin(), positions.end());
  for (size_t k = 1; k < positions.size(); ++k)
    if (positions[k] != positions[k - 1] + 1) Fail(peBitGroupByteOrder, at, std::string(1, marker));
  return {positions.front(), static_cast<int>(positions.size())};
}

void TParser::ParseOldSymbolSection(size_t state_index, sym::TSymMultiplexer* mux, bool continued,
                                    const TToken& name_token) {
  TToken id_token;
  TPicture pic;
  bool mux_line = false;
  // The variable names of a section are checked against this set, cleared here, so each section
  // starts with none.
  TNameSet& names = FMuxNames;
  names.Clear();
  std::unordered_set<char> markers;
  // A multiplexer character of other than one character leaves '\0', which no marker below can
  // equal.
  const char mux_char = FFile.sMuxChar.size() == 1 ? FFile.sMuxChar[0] : '\0';
  while (!AtSectionEnd()) {
    // The state and symbol are looked up again on each pass and after the loop instead of being
    // held across the calls in between.
    TSymState& st = FSymStates[state_index];
    sym::TSymSymbol& sym = SymbolOf(st);
    const TToken key = Next();
    if (key.kind == TTok::tkComment) {
      // Before the picture, only the first comment becomes the symbol's comment; later comments
      // and those among marker lines are skipped.
      if (pic.bytes < 0 && sym.sComment.empty()) sym.sComment = StoredText(key);
      continue;
    }
    if (pic.bytes >= 0) {
      // Lines of the picture: a marker character and "=".
      char marker = 0;
      // A marker line starts with a one-letter name, a single plain digit, "%", "&" or the
      // multiplexer character.
      if (key.IsName() && key.view.size() == 1) marker = key.view[0];
      else if (key.IsInt() && !key.negative && !key.hex && key.end - key.begin == 1) marker = *key.begin;
      else if (key.Is('%') || key.Is('&') || (key.kind == TTok::tkChar && key.ch == mux_char)) marker = key.ch;
      else if (key.IsName() || key.IsInt()) Fail(peMarkerExpected, key);
      else Fail(peSyntax, key);
      Expect('=', peEqualsExpected);
      if (marker == mux_char) {
        // A picture takes only one multiplexer line.
        if (mux_line) Fail(peKeywordNotAllowedHere, key);
        ParseOldMuxLine(st, mux, pic, key);
        mux_line = true;
      } else {
        // Each marker character may describe one variable only.
        if (!markers.insert(marker).second) Fail(peMarkerRedefined, key);
        ParseOldVariable(key, marker, mux, sym.eType, pic, names);
      }
      continue;
    }
    if (!key.IsName()) Fail(peKeywordExpected, key);
    const TKw kw = Keyword(key.view);
    if (kw == TKw::kwNone) Fail(peUnknownKeyword, key);
    // Before the picture, only Id, Period, Timeout, Color and Picture are allowed.
    if (kw != TKw::kwId && kw != TKw::kwPeriod && kw != TKw::kwTimeout && kw != TKw::kwColor && kw != TKw::kwPicture)
      Fail(peKeywordNotAllowedHere, key);
    Expect('=', peEqualsExpected);
    if (kw == TKw::kwPicture) {
      pic = ReadPicture(key);
      // The picture's byte count sets both the DLC and the data length of this multiplexer.
      mux->nDLC = mux->nDataLength = pic.bytes;
      if (pic.bytes < st.nMinDataLength) Fail(peBelowMinDataLength, key, std::to_string(st.nMinDataLength));
      // The check that no other multiplexer uses the same length applies only without multiplexer
      // bits and without a multiplexer layout of nonzero length.
      if (!HasMuxBits(sym) && !(st.fLayoutSeen && st.nMuxLength > 0) && st.MuxLengthTaken(pic.bytes))
        Fail(peDlcInUse, key);
      continue;
    }
    if (kw == TKw::kwId) {
      ParseId(st, continued, id_token);
      continue;
    }
    const TToken v = Next();
    if (kw == TKw::kwPeriod) {
      mux->nCycleTime = PositiveTime(v, 1);
      // An optional "-p" on the same line as the period marks the multiplexer as paused; any other
      // switch letter is refused.
      if (PeekOnLine(v.line) && FPeek.Is('-')) {
        const TToken dash = Next();
        if (SwitchLetter(dash) != 'p') Fail(peSwitchExpected, dash);
        mux->fPaused = true;
      }
    } else if (kw == TKw::kwTimeout) {
      const int n = PositiveTime(v, 1);
      // The timeout is still read and checked for send symbols, but not stored for them.
      if (sym.eDirection != sym::xdSend) mux->nTimeout = n;
    } else {
      mux->nColor = IntIn(v, 0, kColorMax);
    }
  }
  TSymState& st = FSymStates[state_index];
  sym::TSymSymbol& sym = SymbolOf(st);
  if (!continued && !st.fIdSet) Fail(peCanIdMissing, name_token);
  // A picture that holds the multiplexer character requires a multiplexer line, and a symbol with
  // multiplexer bits requires that character in its picture.
  const bool pic_has_mux = mux_char && pic.chars.find(mux_char) != std::string::npos;
  if (pic_has_mux && !mux_line) Fail(peMuxGroupOrDefinitionMissing, Peek(), std::string(1, mux_char));
  if (HasMuxBits(sym) && !pic_has_mux) Fail(peMuxGroupMissing, Peek());
  // A section with neither multiplexer bits nor a picture (no data length) leaves no multiplexer.
  if (pic.bytes < 0 && !HasMuxBits(sym)) {
    sym.Multiplexers.pop_back();
    FinishSymbolSection(st, nullptr, continued, id_token);
    return;
  }
  FinishSymbolSection(st, mux, continued, id_token);
}

void TParser::ParseOldMuxLine(TSymState& st, sym::TSymMultiplexer* mux, const TPicture& pic, const TToken& key) {
  const sym::TSymSymbol& sym = SymbolOf(st);
  const TToken nt = Next();
  std::string name = ItemName(nt, peNameExpected);
  if (st.MuxNameTaken(name)) Fail(peMuxNameInUse, nt);
  std::vector<TToken> values;
  TSwitches sw;
  std::string comment;
  // The rest of the line holds numbers, switches, a name starting with T or t (taken as traced),
  // and optionally a comment that ends it.
  while (PeekOnLine(key.line)) {
    const TToken t = Next();
    if (t.kind == TTok::tkComment) {
      comment = StoredText(t);
      break;
    }
    if (t.IsInt()) {
      values.push_back(t);
    } else if (t.Is('-')) {
      ApplySwitch(SwitchLetter(t), skMultiplexer, sw);
    } else if (t.IsName() && (t.view[0] == 'T' || t.view[0] == 't')) {
      sw.traced = true;
    } else {
      Fail(peSwitchExpected, t);
    }
  }
  const char mux_char = FFile.sMuxChar[0];
  const bool has_bits = pic.chars.find(mux_char) != std::string::npos;
  // The -m switch sets Motorola order for the bit group only from version 0x301 on.
  const bool motorola = sw.motorola.value_or(false) && FVersion >= 0x301;
  int start = 0, length = 0;
  if (has_bits) std::tie(start, length) = BitGroup(pic, mux_char, motorola, key);
  else if (HasMuxBits(sym)) Fail(peMuxGroupMissing, key);
  // The byte count rounds up: a 12-bit group needs 2 bytes.
  const int bytes = (length + 7) / 8;
  size_t first = 0;
  // A leading number is the display mode (0 off, 1 value, 2 all) when the values are one more than
  // the bytes or exactly two: with one byte, "2 7" gives display all and value 7.
  if (values.size() >= 2 && (values.size() == static_cast<size_t>(bytes) + 1 || values.size() == 2)) {
    if (values[0].negative || values[0].magnitude > 2) Fail(peInvalidDisplayFormat, values[0]);
    sw.display = values[0].magnitude == 0 ? sym::dmOff : values[0].magnitude == 1 ? sym::dmValue : sym::dmAll;
    first = 1;
  }
  const size_t count = values.size() - first;
  uint64_t value = 0;
  if (has_bits) {
    if (count == 0) Fail(peIntegerExpected, Peek());
    if (count == 1) {
      const TToken& v = values[first];
      if (v.negative) Fail(peInvalidValue, v);
      if (v.overflow) Fail(v.hex ? peHexRange : peIntegerRange, v);
      value = v.magnitude;
      if (FValueFormatMotorola || (FVersion < 0x301 && sw.motorola.value_or(false))) {
        uint64_t r = 0;
        // Reverses the byte order within `bytes`: with 2 bytes, 0x1234 becomes 0x3412; bits above
        // those bytes are refused.
        for (int b = 0; b < bytes; ++b) r |= ((value >> (8 * b)) & 0xFF) << (8 * (bytes - 1 - b));
        if (bytes < 8 && (value >> (8 * bytes)) != 0) Fail(peInvalidValue, v);
        value = r;
      }
    } else if (count == static_cast<size_t>(bytes)) {
      for (size_t k = 0; k < count; ++k) {
        const TToken& v = values[first + k];
        if (v.negative || v.overflow || v.magnitude > 0xFF) Fail(peByteTooLarge, v);
        // The first byte is the most significant for a Motorola multiplexer, else the last.
        const size_t shift = (motorola && FVersion > 0x300) ? (count - 1 - k) : k;
        value |= v.magnitude << (8 * shift);
      }
    } else {
      Fail(peInvalidValue, values[first]);
    }
  } else if (count > 1 || (count == 1 && values[first].magnitude != 0)) {
    Fail(peInvalidValue, values[first]);
  }
  const TToken at = values.empty() ? key : values[first < values.size() ? first : 0];
  ApplyMuxLayout(st, mux, start, length, motorola, key, key);
  // The value must fit into the group's bits: with 4 bits, 16 is refused.
  if (length > 0 && length < 64 && (value >> length) != 0) Fail(peInvalidValue, at);
  // Within one data length, no two multiplexers may share a value.
  if (st.MuxValueTaken(value, mux->nDataLength)) Fail(peMuxValueInUse, at);
  mux->sName = std::move(name);
  mux->nMuxValue = value;
  if (sw.display) mux->eDisplayMode = *sw.display;
  mux->fTraced = sw.traced;
  if (!comment.empty()) mux->sComment = std::move(comment);
}

void TParser::ParseOldVariable(const TToken& key, char marker, sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol,
                               const TPicture& pic, TNameSet& names) {
  const TToken nt = Next();
  // The variable's name must stand on the marker's line.
  if (nt.line != key.line) Fail(peVariableNameExpected, nt);
  std::string name = VariableName(nt, names, false);
  std::optional<sym::TSymDisplayMode> display;
  // An optional integer before the type gives the display mode as on the multiplexer line;
  // switches later on the line override it.
  if (PeekOnLine(key.line) && FPeek.IsInt()) {
    const TToken m = Next();
    if (m.negative || m.magnitude > 2) Fail(peInvalidDisplayFormat, m);
    display = m.magnitude == 0 ? sym::dmOff : m.magnitude == 1 ? sym::dmValue : sym::dmAll;
  }
  if (!PeekOnLine(key.line) || (!FPeek.IsName() && FPeek.kind != TTok::tkString)) Fail(peDataTypeExpected, Peek());
  const TToken type_t = Next();
  const TTypeWord tw = TypeWord(type_t, true);
  // The file's Motorola default can be turned on per type by the file's int, word, long and float
  // settings.
  bool motorola = FFile.fMotorolaDefault;
  switch (tw.kw) {
    case TKw::kwInt: motorola = motorola || FFile.fMotorolaInt; break;
    case TKw::kwWord: motorola = motorola || FFile.fMotorolaWord; break;
    case TKw::kwLong:
    case TKw::kwLongword: motorola = motorola || FFile.fMotorolaLong; break;
    case TKw::kwFloat: motorola = motorola || FFile.fMotorolaFloat; break;
    default: break;
  }
  TDefLine d;
  ParseDefTail(d, key.line, TDefKind::dkOldVariable, false);
  if (d.motorola) motorola = *d.motorola;
  // The old type words dec and hex set the output format unless the line gives one.
  if (tw.kw == TKw::kwDec && !d.format) d.format = sym::ofDec;
  if (tw.kw == TKw::kwHex && !d.format) d.format = sym::ofHex;
  // The bit group is read in the order just chosen, so a -m or -i switch on the line changes where
  // the bits start.
  const auto [start, count] = BitGroup(pic, marker, motorola, key);
  CheckVariableSize(type_of_symbol, tw.type, start, count, key, key);
  sym::TSymField def;
  def.eDataType = tw.type;
  def.nBitCount = count;
  if (tw.table) def.sValueTable = tw.table->sName;
  def.fMotorola = motorola;
  // Already folded into def.fMotorola, so ApplyDefLine is not given the switch again.
  d.motorola.reset();
  ApplyDefLine(d, def, TDefKind::dkOldVariable);
  sym::TSymVariable& v = mux->Variables.emplace_back();
  // Taken while `name` still holds the text, before it is moved into the variable.
  const std::string_view key_name = KeyOf(name, nt);
  v.sName = std::move(name);
  v.sMarkerChar = std::string(1, marker);
  v.Field = std::move(def);
  v.nBitStart = start;
  if (d.display) display = d.display;
  if (display) v.eDisplayMode = *display;
  v.fStandard = d.standard;
  if (!d.comment.empty()) v.sComment = std::move(d.comment);
  NoteVariable(key_name, false, names);
}

}  // namespace kelo::lexica::parsing
