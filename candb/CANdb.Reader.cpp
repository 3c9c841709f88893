#include "CANdb.Reader.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "CANdb.FileText.h"
#include "CodePage.h"
#include "NumberText.h"
#include "Utils.h"

namespace kelo::candb {

namespace {

constexpr int64_t kMaxDLC = 1785;
constexpr std::string_view kNoNode = "Vector__XXX";

TProtocolType ProtocolOf(std::string_view text);
TCanDBFrameType FrameTypeOf(std::string_view text);

}  // namespace

TDBCReader::TKeyword TDBCReader::Keyword() const {
  if (P.Token() != toSymbol) return kwNone;
  const std::string_view t = P.TokenString();
  // Every keyword begins with B, C, E, G, I, S or V: most names are ruled out by their first letter.
  switch (t[0] | 0x20) {
    case 'b': case 'c': case 'e': case 'g': case 'i': case 's': case 'v': break;
    default: return kwNone;
  }
  switch (t.size()) {
    case 3:
      if (SameText(t, "BO_")) return kwBO;
      if (SameText(t, "SG_")) return kwSG;
      if (SameText(t, "BA_")) return kwBA;
      if (SameText(t, "CM_")) return kwCM;
      if (SameText(t, "BU_")) return kwBU;
      if (SameText(t, "INT")) return kwOther;
      return kwNone;
    case 4:
      if (SameText(t, "VAL_")) return kwVAL;
      if (SameText(t, "ENUM")) return kwOther;
      return kwNone;
    case 6: return SameText(t, "STRING") ? kwOther : kwNone;
    case 7:
      if (SameText(t, "BA_DEF_")) return kwBA_DEF;
      if (SameText(t, "VERSION")) return kwVERSION;
      return kwNone;
    case 9: return SameText(t, "BO_TX_BU_") ? kwBO_TX_BU : kwNone;
    case 10: return SameText(t, "VAL_TABLE_") ? kwVAL_TABLE : kwNone;
    case 11: return SameText(t, "BA_DEF_DEF_") ? kwBA_DEF_DEF : kwNone;
    case 12: return SameText(t, "SIG_VALTYPE_") ? kwSIG_VALTYPE : kwNone;
    case 15: return SameText(t, "GenMsgCycleTime") ? kwOther : kwNone;
    case 16: return SameText(t, "GenSigStartValue") ? kwOther : kwNone;
    default: return kwNone;
  }
}

bool TDBCReader::IsStatementKeyword(std::string_view w) {
  static constexpr std::string_view kKeywords[] = {
      "VERSION", "NS_",     "BS_",          "BU_",       "BO_",          "SG_",        "CM_",        "BA_DEF_",
      "BA_",     "VAL_",    "VAL_TABLE_",   "BA_DEF_DEF_", "SIG_VALTYPE_", "BO_TX_BU_", "EV_",        "ENVVAR_DATA_",
      "SGTYPE_", "SIG_GROUP_", "BA_DEF_REL_", "BA_REL_",  "BA_DEF_DEF_REL_", "BU_SG_REL_", "BU_EV_REL_", "BU_BO_REL_",
      "SG_MUL_VAL_", "SIG_TYPE_REF_", "CAT_DEF_", "CAT_", "BA_DEF_SGTYPE_", "BA_SGTYPE_", "SGTYPE_VAL_"};
  for (const std::string_view k : kKeywords)
    if (SameText(w, k)) return true;
  return false;
}

void TDBCReader::Problem(const std::string& text, int line) {
  TDbcError problem{TDbcErrorCode::deLineSkipped, line, text + " on line " + std::to_string(line)};
  if (!F.FError) F.FError = problem;
  if (F.FProblems.size() < TDBCFile::kMaxProblems) F.FProblems.push_back(std::move(problem));
}

bool TDBCReader::TCursor::Refuse(const std::string& text) {
  if (FfReports) R.Problem(std::string(FsKeyword) + " statement " + text, FnLine);
  return false;
}

bool TDBCReader::TCursor::Expected(std::string_view what) {
  if (FfReports) R.Problem(std::string(FsKeyword) + " statement without " + std::string(what) + " (" + R.Found(FnLine) + ")", FnLine);
  return false;
}

TDBCReader::TEnd TDBCReader::Run() {
  // Room for the messages and their links at once (about one message per kilobyte of a large
  // file, two links each) rather than growing the tables step by step.
  FMessages.Reserve(FsText.size() / 1024);
  FLinks.Reserve(FsText.size() / 512);
  P.NextToken();
  while (P.Token() != toEOF) {
    if (F.UserTerminate()) return TEnd::teTerminated;
    F.FlActPos.store(static_cast<int64_t>(P.TokenPos()), std::memory_order_relaxed);
    if (!FfRecognized && P.Token() == toSymbol && IsStatementKeyword(P.TokenString()) && P.TokenStartsLine())
      FfRecognized = true;
    switch (Keyword()) {
      case kwVERSION:
        if (!Version()) return TEnd::teVersion;
        continue;
      case kwBU: Nodes(); continue;
      case kwBO: Message(); continue;
      case kwSG: Signal(); continue;
      default: break;
    }
    if (FfStarted) {
      // Before the first BU_ or BO_ these pass as plain tokens (the keyword list of NS_).
      switch (Keyword()) {
        case kwBO_TX_BU: Transmitters(); continue;
        case kwVAL: ValueTable(); continue;
        case kwCM: Comment(); continue;
        case kwBA: Attribute(); continue;
        case kwBA_DEF: AttributeDefinition(); continue;
        case kwBA_DEF_DEF: AttributeDefault(); continue;
        case kwSIG_VALTYPE: ValueType(); continue;
        default: break;
      }
    }
    P.NextToken();
  }
  return TEnd::teDone;
}

// "VERSION" text: a file whose version text lacks the one asked for ends the reading.
bool TDBCReader::Version() {
  TVersionStatement st;
  if (!ReadVersion(st)) return true;
  if (!AddVersion(st)) return false;
  P.NextToken();
  return true;
}

bool TDBCReader::ReadVersion(TVersionStatement& st) {
  TCursor c(*this, st, "VERSION");
  return c.StringHere(st.text);
}

bool TDBCReader::AddVersion(const TVersionStatement& st) {
  M.sVersion = Hold(st.text);
  return FsVersion.empty() || st.text.find(FsVersion) != std::string_view::npos;
}

// "BU_" ":" name name ...: only the first one counts.
void TDBCReader::Nodes() {
  FfStarted = true;
  TNodesStatement st;
  if (ReadNodes(st)) AddNodes(st);
}

bool TDBCReader::ReadNodes(TNodesStatement& st) {
  TCursor c(*this, st, "BU_");
  if (FfNodesRead) return false;  // its names pass as plain tokens
  c.Optional(toColon);
  FNames.clear();
  // The names end before the next statement that follows without a line of its own.
  for (; P.Token() == toSymbol; P.NextToken()) {
    const TKeyword kw = Keyword();
    if (kw == kwVAL_TABLE || kw == kwBO) break;
    if (kw == kwNone && !SameText(P.TokenString(), kNoNode)) FNames.push_back(P.TokenString());
  }
  return true;
}

void TDBCReader::AddNodes(const TNodesStatement&) {
  FfNodesRead = true;
  for (const std::string_view name : FNames) {
    const auto index = static_cast<int32_t>(N.size());
    N.push_back(TNetwork{TText(name), false, {}});
    if (FindNode(name) < 0) FNodeNames.Add(HashNoCase(name), index);
  }
  // The lookups above ran while the list grew (the last name was looked up before it was added):
  // what they remembered is no answer for the complete list.
  FsLastNodeQuery = {};
  FnLastNode = -1;
}

bool TDBCReader::DecodeId(int64_t id, uint32_t& can_id, bool& extended) {
  if (id < 0) return false;
  const auto low = static_cast<uint32_t>(id);
  extended = (low & 0x80000000u) != 0;
  if (extended ? (low & 0x60000000u) != 0 : low > 0x1FFFFFFFu) return false;
  can_id = low & 0x1FFFFFFFu;
  return true;
}

int32_t TDBCReader::FindMessage(int64_t id) {
  uint32_t can_id = 0;
  bool extended = false;
  if (!DecodeId(id, can_id, extended)) return -1;
  if (FnLastFound >= 0) {
    const TSymbol& last = M.GlSyms[static_cast<size_t>(FnLastFound)];
    if (last.nCanID == can_id && last.fExtended == extended) return FnLastFound;
  }
  const int32_t found = FMessages.Find((uint64_t(extended) << 32) | can_id);
  if (found < 0) return -1;
  return FnLastFound = found;
}

int32_t TDBCReader::FindNode(std::string_view name) const {
  // Receivers repeat the same few names; the node list does not change after the first BU_.
  if (!FsLastNodeQuery.empty() && name == FsLastNodeQuery) return FnLastNode;
  int32_t found = -1;
  FNodeNames.ForEach(HashNoCase(name), [&](int32_t i) {
    if (!SameText(N[static_cast<size_t>(i)].sName, name)) return false;
    found = i;
    return true;
  });
  if (FfNodesRead) {
    FsLastNodeQuery = name;
    FnLastNode = found;
  }
  return found;
}

TVariable* TDBCReader::FindPlain(int32_t m, std::string_view name) {
  std::vector<TVariable>& vars = M.GlSyms[static_cast<size_t>(m)].Mux.GlVars;
  const std::vector<uint32_t>& hashes = FPlainHashes[static_cast<size_t>(m)];
  const auto h = static_cast<uint32_t>(HashNoCase(name));
  for (size_t i = 0; i < hashes.size(); ++i)
    if (hashes[i] == h && SameText(vars[i].sName, name)) return &vars[i];
  return nullptr;
}

TVariable* TDBCReader::FindSignal(int32_t m, std::string_view name) {
  if (TVariable* v = FindPlain(m, name)) return v;
  for (TMultiplexer& x : M.GlSyms[static_cast<size_t>(m)].Mux.Muxs)
    for (TVariable& v : x.Vars)
      if (SameText(v.sName, name)) return &v;
  return nullptr;
}

TSymLink& TDBCReader::LinkOf(int32_t node, int32_t message) {
  std::vector<TSymLink>& links = N[static_cast<size_t>(node)].SymLnks;
  const uint64_t key = (uint64_t(uint32_t(node)) << 32) | uint32_t(message);
  if (key == FnLastLinkKey) return links[static_cast<size_t>(FnLastLink)];  // the signals of one message
  if (const int32_t found = FLinks.Find(key); found >= 0) {
    FnLastLinkKey = key;
    FnLastLink = found;
    return links[static_cast<size_t>(found)];
  }
  AddLink(node, TSymLink{message, TDirection::xfNone, false, {}, {}});
  return links.back();
}

void TDBCReader::AddLink(int32_t node, TSymLink link) {
  std::vector<TSymLink>& links = N[static_cast<size_t>(node)].SymLnks;
  // The newest link of a node to a message is the one found.
  const uint64_t key = (uint64_t(uint32_t(node)) << 32) | uint32_t(link.nIdx);
  FLinks.Set(key, static_cast<int32_t>(links.size()));
  FnLastLinkKey = key;
  FnLastLink = static_cast<int32_t>(links.size());
  links.push_back(std::move(link));
}

TDirection TDBCReader::Receive(TSymLink& link) {
  link.xfDirect = link.xfDirect == TDirection::xfSend || link.xfDirect == TDirection::xfBidirectional
                      ? TDirection::xfBidirectional
                      : TDirection::xfReceive;
  return link.xfDirect;
}

// "BO_" id name ":" dlc transmitter
void TDBCReader::Message() {
  FfStarted = true;
  FnCurMsg = -1;
  TMessageStatement st;
  if (ReadMessage(st)) AddMessage(st);
}

void TDBCReader::Throw(const TBadNumber& bad) {
  throw TDBCParseError("'" + std::string(bad.text) + "' is not a valid integer value on line " + std::to_string(bad.line),
                       bad.line);
}

void TDBCReader::CheckNameEnds(std::string_view keyword, size_t name_pos, int line) {
  if (P.Token() == toColon || P.Token() == toEOF || P.SourceLine() != line) return;
  // The text from the name to the colon (or the line's end).
  const size_t end = FsText.find_first_of(":\r\n", name_pos);
  std::string_view whole = FsText.substr(name_pos, end == std::string_view::npos ? std::string_view::npos : end - name_pos);
  while (!whole.empty() && (whole.back() == ' ' || whole.back() == '\t')) whole.remove_suffix(1);
  Problem(std::string(keyword) + " statement with the name '" + std::string(whole.substr(0, 80)) +
              "': a name holds letters, digits and '_' only",
          line);
}

bool TDBCReader::ReadMessage(TMessageStatement& st) {
  TCursor c(*this, st, "BO_", true, true);
  if (!c.Integer(st.id, "a message identifier")) return false;
  if (st.id < 0) return c.Refuse("with a negative message identifier '" + std::string(c.Taken()) + "'");
  const size_t name_pos = P.TokenPos();
  if (!c.Identifier(st.name, "a message name")) return false;
  CheckNameEnds("BO_", name_pos, st.line);
  c.SkipTo(toInteger);  // the length; what stands before it (the colon) is passed over
  if (!c.Integer(st.dlc, "a message length")) return false;
  if (st.dlc < 0) return c.Refuse("with a negative message length '" + std::string(c.Taken()) + "'");
  // Identifiers and lengths the model cannot hold (beyond 29 bits, the pseudo-message
  // VECTOR__INDEPENDENT_SIG_MSG, more than a frame can carry) leave the message out; its sender
  // stays in the text (as a plain token).
  uint32_t can_id = 0;
  bool extended = false;
  if (!DecodeId(st.id, can_id, extended) || st.dlc > kMaxDLC) return false;
  if (P.Token() == toSymbol && Keyword() == kwNone) {
    st.sender = P.TokenString();
    st.has_sender = true;
    P.NextToken();
  }
  return true;
}

void TDBCReader::AddMessage(const TMessageStatement& st) {
  uint32_t can_id = 0;
  bool extended = false;
  DecodeId(st.id, can_id, extended);
  int32_t index = FindMessage(st.id);
  if (index < 0) {
    index = static_cast<int32_t>(M.GlSyms.size());
    TSymbol& s = M.GlSyms.emplace_back();
    s.fSelected = true;
    s.nCanID = can_id;
    s.fExtended = extended;
    FMessages.Set((uint64_t(extended) << 32) | can_id, index);
  } else {
    // One identifier, two messages: the later statement takes the message's place, which loses
    // the earlier one; a file that says so does not read whole.
    char id[16];
    std::snprintf(id, sizeof id, extended ? "%08Xh" : "%03Xh", can_id);
    const auto earlier = static_cast<size_t>(index) < FMessageLines.size() ? FMessageLines[static_cast<size_t>(index)] : 0;
    Problem("BO_ statement of message " + std::string(st.name) + " with the identifier " + id + " of message " +
                std::string(M.GlSyms[static_cast<size_t>(index)].sName) + " (line " + std::to_string(earlier) + ")",
            st.line);
  }
  FMessageLines.resize(M.GlSyms.size());
  FMessageLines[static_cast<size_t>(index)] = st.line;
  FOwnValues.resize(M.GlSyms.size());
  FOwnValues[static_cast<size_t>(index)] = 0;
  FPlainHashes.resize(M.GlSyms.size());
  TSymbol& s = M.GlSyms[static_cast<size_t>(index)];
  s.sName = st.name;
  s.nDLC = static_cast<int32_t>(st.dlc);
  s.Type_ = TCanDBFrameType::ftNone;
  s.Mux.sName = "<Empty>";
  s.Mux.nStart = -1;
  s.Mux.nLength = -1;
  s.Mux.fMotorola = false;
  s.Mux.MuxType = TMuxType::mtNone;
  s.Mux.CycleTime = {};
  s.Mux.Muxs.clear();
  FnCurMsg = index;
  if (st.has_sender) {
    const int32_t node = FindNode(st.sender);
    if (node >= 0) AddLink(node, TSymLink{index, TDirection::xfSend, false, {}, {}});
  }
}

// "SG_" name [indicator] ":" start "|" length "@" order-and-sign "(" factor "," offset ")"
// "[" min "|" max "]" unit receivers
void TDBCReader::Signal() {
  TSignalStatement st;
  if (ReadSignal(st)) AddSignal(st);
}

bool TDBCReader::ReadSignal(TSignalStatement& st) {
  st.line = P.SourceLine();
  st.pos = P.TokenPos();
  int32_t& start = st.start;
  int32_t& length = st.length;
  bool& motorola = st.motorola;
  bool& is_signed = st.is_signed;
  double* const numbers = st.numbers;
  TText& name = st.name;
  TText& unit = st.unit;
  std::string_view& indicator = st.indicator;
  TSignalFields fields;
  if (FnCurMsg >= 0 && P.ScanPlainSignal(fields)) {
    // The usual one-line form, read in one go.
    name = fields.sName;
    indicator = fields.sIndicator;
    st.start_read = fields.nStart;
    st.length_read = fields.nLength;
    motorola = fields.sOrderSign[0] == '0';
    is_signed = fields.sOrderSign[1] == '-';
    std::copy(std::begin(fields.dNumbers), std::end(fields.dNumbers), numbers);
    unit = Hold(fields.sUnit);
    P.NextToken();
  } else {
    TCursor c(*this, st, "SG_", true, true);
    const int line = c.Line();
    if (FnCurMsg < 0) return false;
    // "<Empty>": the switch the writer names so for a message that had none; nothing to read.
    if (P.Token() == '<' && FsText.substr(P.TokenPos()).starts_with("<Empty>")) return false;
    const size_t name_pos = P.TokenPos();
    if (!c.Identifier(name, "a signal name")) return false;
    // The indicator on the statement's line: a name on the next line is the next statement's.
    c.Identifier(indicator);
    CheckNameEnds("SG_", name_pos, line);
    // Eight value tokens; everything else between them is passed over.
    int count = 0;
    while (count < 8 && P.Token() != toEOF) {
      // A statement of one line (a text cut off inside it still gives its signal).
      if (P.SourceLine() != line) {
        return c.Refuse("of signal " + std::string(name) + " incomplete (" + Found(line) + ")");
      }
      const int t = P.Token();
      if (t == '+' || t == toMinus) {
        is_signed = t == toMinus;
        ++count;
      } else if (IsValueToken()) {
        switch (count) {
          case 0: st.start_read = P.TokenInt(); break;
          case 1: st.length_read = P.TokenInt(); break;
          case 2: {
            const std::string_view s = P.TokenString();
            motorola = !s.empty() && s[0] == '0';
            is_signed = s.size() >= 2 && s[1] == '-';
            break;
          }
          case 7: unit = Hold(P.TokenString()); break;
          default: numbers[count - 3] = P.TokenFloat().value_or(0); break;
        }
        ++count;
      }
      P.NextToken();
    }
    if (count < 8) {
      // The file ends inside the statement: what came of it is no signal.
      return c.Refuse("of signal " + std::string(name) + " incomplete (the file ends)");
    }
  }
  // A signal lies in a frame of at most 64 bytes: start bit 0 to 511, 1 to 64 bits. Another value
  // is no signal that a frame can carry (and is never cut down to one).
  const bool length_wrong = st.length_read < 1 || st.length_read > 64;
  if (length_wrong || st.start_read < 0 || st.start_read > 511) {
    Problem("SG_ statement of signal " + std::string(name) +
                (length_wrong ? " with a length of " + std::to_string(st.length_read) + " bits (1 to 64)"
                              : " with start bit " + std::to_string(st.start_read) + " (0 to 511, a frame of 64 bytes)"),
            st.line);
    SkipToSemicolonOnLine(st.line);
    return false;
  }
  start = static_cast<int32_t>(st.start_read);
  length = static_cast<int32_t>(st.length_read);
  // The receivers: the names of known nodes that follow.
  FReceivers.clear();
  while (P.Token() == toSymbol && !N.empty()) {
    if (Keyword() != kwNone) break;  // no node has a keyword's name
    const int32_t node = FindNode(P.TokenString());
    if (node < 0) break;
    FReceivers.push_back(node);
    P.NextToken();
  }
  return true;
}

void TDBCReader::AddSignal(const TSignalStatement& st) {
  const std::string_view indicator = st.indicator;
  const TText& name = st.name;
  const bool motorola = st.motorola;
  const int32_t start = motorola ? MirrorInByte(st.start) : st.start;
  const int32_t length = st.length;
  TSymbol& msg = M.GlSyms[static_cast<size_t>(FnCurMsg)];
  enum { skPlain, skSwitch, skMuxed } kind = indicator.empty() ? skPlain : indicator == "M" ? skSwitch : skMuxed;
  if (indicator.size() >= 2 && indicator.front() == 'm' && indicator.back() == 'M')
    msg.Mux.MuxType = TMuxType::mtExtMux;  // extended multiplexing, for this and every later signal
  else if (kind != skPlain && msg.Mux.MuxType == TMuxType::mtNone)
    msg.Mux.MuxType = TMuxType::mtMux;

  if (kind == skSwitch) {
    msg.Mux.sName = name;
    msg.Mux.nStart = start;
    msg.Mux.nLength = length;
    msg.Mux.fMotorola = motorola;
    return;
  }
  TVariable v;
  v.sName = name;
  v.fSigned = st.is_signed;
  v.fMotorola = motorola;
  v.nStart = start;
  v.nLength = length;
  v.dFactor = st.numbers[0];
  v.dOffset = st.numbers[1];
  v.dMin = st.numbers[2];
  v.dMax = st.numbers[3];
  v.sUnit = st.unit;
  if (kind == skPlain) {
    const auto index = static_cast<int32_t>(msg.Mux.GlVars.size());
    // Messages of a file tend to have alike numbers of signals.
    if (msg.Mux.GlVars.empty()) msg.Mux.GlVars.reserve(FnSignalsHint);
    msg.Mux.GlVars.push_back(v);
    FnSignalsHint = std::max<size_t>(FnSignalsHint, std::min<size_t>(msg.Mux.GlVars.size(), 64));
    std::vector<uint32_t>& hashes = FPlainHashes[static_cast<size_t>(FnCurMsg)];
    if (hashes.empty()) hashes.reserve(FnSignalsHint);
    hashes.push_back(static_cast<uint32_t>(HashNoCase(name)));
    for (const int32_t node : FReceivers) {
      TSymLink& link = LinkOf(node, FnCurMsg);
      if (link.GlVarLnks.empty()) link.GlVarLnks.reserve(msg.Mux.GlVars.capacity());
      link.GlVarLnks.push_back(TVarLink{index, Receive(link)});
    }
    return;
  }
  // "m" and a decimal number; anything else ("m3M") gives no signal.
  if (indicator.size() < 2 || indicator[0] != 'm') return;
  int32_t value = 0;
  const auto r = std::from_chars(indicator.data() + 1, indicator.data() + indicator.size(), value, 10);
  if (r.ec != std::errc() || r.ptr != indicator.data() + indicator.size() || indicator[1] == '-') return;
  int32_t mux = -1;
  for (size_t i = msg.Mux.Muxs.size(); i-- > 0;)
    if (msg.Mux.Muxs[i].nValue == value) {
      mux = static_cast<int32_t>(i);
      break;
    }
  if (mux < 0) {
    mux = static_cast<int32_t>(msg.Mux.Muxs.size());
    msg.Mux.Muxs.push_back(TMultiplexer{value, {}, {}});
    for (const int32_t node : FReceivers) {
      TSymLink& link = LinkOf(node, FnCurMsg);
      link.MuxLnks.push_back(TMuxLink{mux, Receive(link), {}});
    }
  }
  std::vector<TVariable>& vars = msg.Mux.Muxs[static_cast<size_t>(mux)].Vars;
  const auto index = static_cast<int32_t>(vars.size());
  vars.push_back(v);
  for (const int32_t node : FReceivers) {
    TSymLink& link = LinkOf(node, FnCurMsg);
    const TDirection d = Receive(link);
    auto it = std::find_if(link.MuxLnks.begin(), link.MuxLnks.end(), [&](const TMuxLink& l) { return l.nIdx == mux; });
    if (it == link.MuxLnks.end()) it = link.MuxLnks.insert(link.MuxLnks.end(), TMuxLink{mux, d, {}});
    it->VarLnks.push_back(TVarLink{index, d});
  }
}

void TDBCReader::ApplyDefaults() {
  const int32_t frame_type = FindAttributeType("VFrameFormat"), brs_type = FindAttributeType("CANFD_BRS");
  const TText frame_default = frame_type >= 0 ? FAttributeTypes[static_cast<size_t>(frame_type)].sDefault : TText();
  const TText brs_default = brs_type >= 0 ? FAttributeTypes[static_cast<size_t>(brs_type)].sDefault : TText();
  if (frame_default.empty() && brs_default.empty()) return;
  FOwnValues.resize(M.GlSyms.size());
  for (size_t i = 0; i < M.GlSyms.size(); ++i) {
    TSymbol& msg = M.GlSyms[i];
    if (!(FOwnValues[i] & 1) && !frame_default.empty()) {
      TCanDBFrameType frame = FrameTypeOf(frame_default);
      if (frame == TCanDBFrameType::ftJ1939PG && !F.FfJ1939Support && msg.nDLC <= 8) frame = TCanDBFrameType::ftExtendedCAN;
      msg.Type_ = frame;
    }
    if (!(FOwnValues[i] & 2) && !brs_default.empty()) msg.fBRS = brs_default != "0";
  }
}

// "BO_TX_BU_" id ":" name "," name ... ";"
// "BO_TX_BU_" id ":" node "," node ... ";"
void TDBCReader::Transmitters() {
  TTransmittersStatement st;
  if (ReadTransmitters(st)) AddTransmitters(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadTransmitters(TTransmittersStatement& st) {
  TCursor c(*this, st, "BO_TX_BU_");
  if (!c.Integer(st.id)) return false;
  FNames.clear();
  c.Each([&] {
    if (P.Token() == toSymbol) FNames.push_back(P.TokenString());
  });
  return true;
}

void TDBCReader::AddTransmitters(const TTransmittersStatement& st) {
  const int32_t msg = FindMessage(st.id);
  if (msg < 0) return;
  for (const std::string_view name : FNames) {
    const int32_t node = FindNode(name);
    if (node < 0) continue;
    TSymLink& link = LinkOf(node, msg);
    link.xfDirect = link.MuxLnks.empty() && link.GlVarLnks.empty() ? TDirection::xfSend : TDirection::xfBidirectional;
  }
}

bool TDBCReader::MakeTableName(std::string_view signal, std::string& name) {
  name.assign("VtSig_");
  name += signal;
  bool ascii = true;
  for (const char c : signal) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const size_t chars = ascii ? name.size() : CodePoints(name);
  const bool cut = chars > 32;
  const size_t limit = cut ? 29 : chars - 6;  // the characters of the signal name
  if (cut) {
    FsBase = name;
    name.assign(CutChars(FsBase, 32));
  }
  auto exists = [&](const std::string& candidate) {
    bool found = false;
    FnTableNameHash = HashNoCase(candidate);  // kept for the table's index
    FTableNames.ForEach(FnTableNameHash, [&](int32_t i) {
      return found = SameText(M.Enums[static_cast<size_t>(i)].sEnumName, candidate);
    });
    return found;
  };
  if (!exists(name)) return true;
  if (!cut) FsBase = name;
  do {
    const std::string number = std::to_string(FnVtNumber);
    if (number.size() >= limit) return false;
    name.assign(CutChars(FsBase, 32 - number.size()));
    name += number;
    ++FnVtNumber;
  } while (exists(name));
  return true;
}

namespace {

uint64_t EntryHash(const TEnumValue& e) { return Mix64(HashExact(e.sValue) ^ (uint64_t(uint32_t(e.nOrdinal)) * 0x9E3779B97F4A7C15ull)); }

// The entries without regard to their order; nothing when an entry repeats.
bool ShapeOf(const std::vector<TEnumValue>& entries, uint64_t& shape) {
  shape = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    shape += EntryHash(entries[i]);
    if (entries.size() <= 64) {
      for (size_t k = 0; k < i; ++k)
        if (entries[k].nOrdinal == entries[i].nOrdinal && entries[k].sValue == entries[i].sValue) return false;
    }
  }
  if (entries.size() > 64) {
    std::vector<std::pair<int32_t, std::string_view>> sorted;
    sorted.reserve(entries.size());
    for (const TEnumValue& e : entries) sorted.emplace_back(e.nOrdinal, e.sValue);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  }
  return true;
}

// `table` has as many entries as `entries` and holds every one of them.
bool HoldsAll(const std::vector<TEnumValue>& table, const std::vector<TEnumValue>& entries) {
  if (table.size() != entries.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TEnumValue& e = entries[i];
    // In the same order first: the usual case.
    if (table[i].nOrdinal == e.nOrdinal && table[i].sValue == e.sValue) continue;
    if (std::none_of(table.begin(), table.end(),
                     [&](const TEnumValue& t) { return t.nOrdinal == e.nOrdinal && t.sValue == e.sValue; }))
      return false;
  }
  return true;
}

}  // namespace

int32_t TDBCReader::FindSharedTable(const std::vector<TEnumValue>& entries, std::optional<uint64_t>& shape_out) const {
  uint64_t shape = 0;
  if (ShapeOf(entries, shape)) {
    shape_out = shape;
    // Without repeated entries a match has the same entries: candidates by shape, the last one wins.
    int32_t best = -1;
    FTableShapes.ForEach(shape, [&](int32_t i) {
      if (i > best && HoldsAll(M.Enums[static_cast<size_t>(i)].Values, entries)) best = i;
      return false;
    });
    return best;
  }
  for (size_t i = M.Enums.size(); i-- > 0;)
    if (HoldsAll(M.Enums[i].Values, entries)) return static_cast<int32_t>(i);
  return -1;
}

void TDBCReader::IndexTable(int32_t index, uint64_t name_hash, const std::optional<uint64_t>* shape) {
  const TEnumLink& e = M.Enums[static_cast<size_t>(index)];
  bool known = false;
  FTableNames.ForEach(name_hash, [&](int32_t i) {
    return known = SameText(M.Enums[static_cast<size_t>(i)].sEnumName, e.sEnumName);
  });
  if (!known) FTableNames.Add(name_hash, index);
  if (shape) {
    if (*shape) FTableShapes.Add(**shape, index);
    return;
  }
  uint64_t own = 0;
  if (ShapeOf(e.Values, own)) FTableShapes.Add(own, index);
}

// "VAL_" id name n text n text ... ";"
// "VAL_" id signal value text value text ... ";" (a value table of a signal or multiplexer switch)
void TDBCReader::ValueTable() {
  TValueTableStatement st;
  if (ReadValueTable(st)) AddValueTable(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadValueTable(TValueTableStatement& st) {
  FEntries.clear();
  FPlainEntries.clear();
  FpMemo = nullptr;
  // The usual one-line form, read in one go.
  int64_t id = -1;
  std::string_view signal;
  const char* entries = nullptr;
  if (P.ScanPlainValueHead(id, signal, entries)) {
    st.line = P.SourceLine();
    st.pos = P.TokenPos();
    if (PlainEntries(entries)) {
      st.id = id;
      st.signal = signal;
      return true;
    }
  }
  TCursor c(*this, st, "VAL_");
  if (!c.Integer(st.id) || !c.IdentifierHere(st.signal)) return false;  // the entries follow the signal
  if (PlainEntries(P.Position())) return true;
  P.NextToken();
  while (!c.AtEnd()) {
    int64_t number = 0;
    if (!c.IntegerHere(number, st.bad)) {
      P.NextToken();
      continue;
    }
    // A number beyond 64 bits is refused only where the table is taken (as a table that is
    // passed over is not read).
    if (st.bad.line > 0) return true;
    P.NextToken();
    TText text;
    if (c.String(text)) FEntries.push_back(TEnumValue{ToInt32(number), text});
  }
  return true;
}

bool TDBCReader::PlainEntries(const char* from) {
  const std::string_view bytes = P.UpToSemicolon(from);
  TEntriesMemo* memo = nullptr;
  if (!bytes.empty() && bytes.size() <= kEntriesMemoMax) {
    memo = &FEntriesMemos[HashExact(bytes) % kEntriesMemos];
    if (memo->sText == bytes) {
      FEntries = memo->Entries;
      P.TakeSemicolon(&bytes.back());
      FpMemo = memo;
      return true;
    }
  }
  if (!P.ScanPlainValues(from, FPlainEntries)) return false;
  for (const auto& [value, text] : FPlainEntries) FEntries.push_back(TEnumValue{ToInt32(value), text});
  // Kept when the entries end at the first ";" (one inside a text ends the bytes earlier).
  if (memo && P.Position() == bytes.data() + bytes.size()) {
    memo->sText = bytes;
    memo->Entries = FEntries;
    memo->nTables = SIZE_MAX;
    FpMemo = memo;
  }
  return true;
}

void TDBCReader::AddValueTable(const TValueTableStatement& st) {
  if (!MakeTableName(st.signal, FsName)) return;
  const int32_t m = FindMessage(st.id);
  if (m < 0) return;
  TSymbol& msg = M.GlSyms[static_cast<size_t>(m)];
  TVariable* var = FindPlain(m, st.signal);
  bool is_switch = false;
  if (!var) is_switch = SameText(msg.Mux.sName, st.signal);
  if (!var && !is_switch) var = FindSignal(m, st.signal);
  if (!var && !is_switch) return;
  Refuse(st.bad);
  if (FEntries.empty()) return;

  int32_t table = -1;
  // The entries' shape when they were looked for among the tables (and so stay as they are).
  std::optional<uint64_t> shape;
  const bool shared = F.FfOptimizeEnums && !(is_switch && F.FfAssignMuxVtNames);
  if (shared) {
    if (FpMemo && FpMemo->nTables == M.Enums.size()) {
      table = FpMemo->nShared;
      shape = FpMemo->Shape;
    } else {
      table = FindSharedTable(FEntries, shape);
      if (FpMemo) {
        FpMemo->nTables = M.Enums.size();
        FpMemo->nShared = table;
        FpMemo->Shape = shape;
      }
    }
  }
  if (table < 0) {
    table = static_cast<int32_t>(M.Enums.size());
    TEnumLink& e = M.Enums.emplace_back();
    e.sEnumName = M.Keep(FsName);
    e.Values = FEntries;
    if (is_switch && F.FfAssignMuxVtNames) {
      // Repeated texts of other values get numbers: 0 Off, 1 On, 2 On -> Off, On, On2.
      std::vector<TEnumValue>& values = e.Values;
      auto used = [&](const std::string& text, size_t self) {
        for (size_t k = 0; k < values.size(); ++k)
          if (k != self && SameText(values[k].sValue, text)) return true;
        return false;
      };
      for (size_t i = 0; i < values.size(); ++i) {
        int number = 2;
        for (size_t j = i + 1; j < values.size(); ++j) {
          if (values[j].nOrdinal == values[i].nOrdinal || !SameText(values[j].sValue, values[i].sValue)) continue;
          std::string text;
          do {
            text = std::string(values[j].sValue) + std::to_string(number++);
          } while (used(text, j));
          values[j].sValue = M.Keep(text);
        }
      }
    }
    IndexTable(table, FnTableNameHash, shared ? &shape : nullptr);
  }
  const TText table_name = M.Enums[static_cast<size_t>(table)].sEnumName;
  if (var) {
    var->sEnumName = table_name;
    return;
  }
  if (!F.FfAssignMuxVtNames) return;
  for (const TEnumValue& entry : FEntries) {
    auto it = std::find_if(msg.Mux.Muxs.begin(), msg.Mux.Muxs.end(),
                           [&](const TMultiplexer& x) { return x.nValue == entry.nOrdinal; });
    if (it != msg.Mux.Muxs.end())
      it->sName = entry.sValue;
    else
      msg.Mux.Muxs.push_back(TMultiplexer{entry.nOrdinal, entry.sValue, {}});
  }
  msg.Mux.sEnumName = table_name;
}

// Without characters above U+00FF, control characters other than CR and LF, and backslashes.
TText TDBCReader::CleanComment(std::string_view text) {
  bool clean = true;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == '\\' || u >= 0x7F || (u < 0x20 && u != '\r' && u != '\n')) {
      clean = false;
      break;
    }
  }
  if (clean) return Hold(text);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = platform::DecodeUtf8(text, pos);
    if (cp == U'\\' || cp > 0xFF || (cp < 0x20 && cp != U'\r' && cp != U'\n') || (cp >= 0x7F && cp <= 0x9F)) continue;
    out.append(text.substr(start, pos - start));
  }
  return M.Keep(out);
}

// "CM_" "BO_" id text ";" and "CM_" "SG_" id name text ";"; other comments are passed over.
void TDBCReader::Comment() {
  TCommentStatement st;
  if (ReadComment(st)) AddComment(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadComment(TCommentStatement& st) {
  TCursor c(*this, st, "CM_");
  st.message = c.Word("BO_");
  if (!st.message && !c.Word("SG_")) return false;
  if (!c.Integer(st.id)) return false;
  if (!st.message && !c.Identifier(st.signal)) return false;
  return c.StringHere(st.text);
}

void TDBCReader::AddComment(const TCommentStatement& st) {
  const int32_t m = FindMessage(st.id);
  if (m < 0) return;
  TSymbol& msg = M.GlSyms[static_cast<size_t>(m)];
  if (st.message) {
    msg.sComment = CleanComment(st.text);
  } else if (TVariable* v = FindSignal(m, st.signal)) {
    v->sComment = CleanComment(st.text);
  } else if (SameText(msg.Mux.sName, st.signal)) {
    // Cleaned like every other comment, so that the writer's backslash-quote reads back as a quote.
    msg.Mux.sComment = CleanComment(st.text);
  }
}

int32_t TDBCReader::FindAttributeType(std::string_view name) const {
  int32_t found = -1;
  FAttributeNames.ForEach(HashNoCase(name), [&](int32_t i) {
    if (i > found && SameText(FAttributeTypes[static_cast<size_t>(i)].sName, name)) found = i;
    return false;
  });
  return found;
}

// "BA_DEF_" ...: enumerations of messages, the values of "SigType", the network strings.
// "BA_DEF_" [object] name type values ";": the enumerations of messages and the signal types are
// kept (for the values of BA_), BusType and ProtocolType of the network noted.
void TDBCReader::AttributeDefinition() {
  TAttributeDefinitionStatement st;
  if (ReadAttributeDefinition(st)) AddAttributeDefinition(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadAttributeDefinition(TAttributeDefinitionStatement& st) {
  TCursor c(*this, st, "BA_DEF_");
  st.message = c.Word("BO_");
  st.signal = !st.message && c.Word("SG_");
  if (!st.message && !st.signal) return c.String(st.name) && c.Word("STRING");
  if (!c.String(st.name) || !c.Word("ENUM")) return false;
  FValues.clear();
  c.Each([&] {
    if (IsString()) FValues.push_back(Hold(P.TokenString()));
  });
  return true;
}

void TDBCReader::AddAttributeDefinition(const TAttributeDefinitionStatement& st) {
  if (st.signal) {
    if (!SameText(st.name, "SigType")) return;
    int32_t position = 0;
    for (const TText v : FValues) FSigTypes.push_back(TAdvSignalType{position++, v});
    return;
  }
  if (!st.message) {
    if (SameText(st.name, "BusType")) M.Bus.Type = TBusType::btCAN;
    if (SameText(st.name, "ProtocolType")) M.Protocol.IsDefined = true;
    return;
  }
  TAttributeType type{st.name, FValues, {}};
  // Recorded unless an earlier one has the same values (in any order, ASCII case ignored).
  uint64_t shape = type.sValues.size();
  for (const TText v : type.sValues) shape += Mix64(HashNoCase(v));
  bool known = false;
  FAttributeValues.ForEach(shape, [&](int32_t i) {
    const auto& other = FAttributeTypes[static_cast<size_t>(i)].sValues;
    if (other.size() != type.sValues.size()) return false;
    auto in = [](const std::vector<TText>& list, TText v) {
      return std::any_of(list.begin(), list.end(), [&](TText w) { return SameText(v, w); });
    };
    known = std::all_of(type.sValues.begin(), type.sValues.end(), [&](TText v) { return in(other, v); }) &&
            std::all_of(other.begin(), other.end(), [&](TText v) { return in(type.sValues, v); });
    return known;
  });
  if (known) return;
  const auto index = static_cast<int32_t>(FAttributeTypes.size());
  FAttributeTypes.push_back(std::move(type));
  FAttributeNames.Add(HashNoCase(st.name), index);
  FAttributeValues.Add(shape, index);
}

namespace {

TProtocolType ProtocolOf(std::string_view text) {
  if (SameText(text, "J1939")) return TProtocolType::ptJ1939;
  if (SameText(text, "ISO11783")) return TProtocolType::ptISO11783;
  if (SameText(text, "NMEA2000")) return TProtocolType::ptNMEA2000;
  return TProtocolType::ptCAN;
}

TCanDBFrameType FrameTypeOf(std::string_view text) {
  if (SameText(text, "StandardCAN")) return TCanDBFrameType::ftStandardCAN;
  if (SameText(text, "ExtendedCAN")) return TCanDBFrameType::ftExtendedCAN;
  if (SameText(text, "reserved")) return TCanDBFrameType::ftReserved;
  if (SameText(text, "J1939PG")) return TCanDBFrameType::ftJ1939PG;
  if (SameText(text, "StandardCAN_FD")) return TCanDBFrameType::ftStandardCAN_FD;
  if (SameText(text, "ExtendedCAN_FD")) return TCanDBFrameType::ftExtendedCAN_FD;
  return TCanDBFrameType::ftNone;
}

}  // namespace

// "BA_DEF_DEF_" name value ";"
void TDBCReader::AttributeDefault() {
  TAttributeDefaultStatement st;
  if (ReadAttributeDefault(st)) AddAttributeDefault(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadAttributeDefault(TAttributeDefaultStatement& st) {
  TCursor c(*this, st, "BA_DEF_DEF_");
  if (!c.String(st.name)) return false;
  st.cycle = SameText(st.name, "GenMsgCycleTime");
  if (st.cycle) {
    st.has_integer = c.Integer(st.integer);
    return true;
  }
  return c.String(st.value);
}

void TDBCReader::AddAttributeDefault(const TAttributeDefaultStatement& st) {
  if (st.cycle) {
    if (st.has_integer && (st.integer < INT32_MIN || st.integer > INT32_MAX))
      Problem("GenMsgCycleTime default of " + std::to_string(st.integer) + " ms does not fit 32 bits", st.line);
    else if (st.has_integer)
      M.CycleTime = {ToInt32(st.integer), true};
    else
      M.CycleTime.IsDefined = false;
    return;
  }
  if (SameText(st.name, "BusType")) M.Bus.Type = SameText(st.value, "CAN FD") ? TBusType::btCANFD : TBusType::btCAN;
  if (SameText(st.name, "ProtocolType")) M.Protocol.Type = ProtocolOf(st.value);
  if (SameText(st.name, "VFrameFormat") || SameText(st.name, "CANFD_BRS")) {
    const int32_t type = FindAttributeType(st.name);
    if (type >= 0) FAttributeTypes[static_cast<size_t>(type)].sDefault = st.value;
  }
}

// "BA_" name [object] value ";"
void TDBCReader::Attribute() {
  TAttributeStatement st;
  if (ReadAttribute(st)) AddAttribute(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadAttribute(TAttributeStatement& st) {
  using A = TAttributeStatement;
  TCursor c(*this, st, "BA_");
  std::string_view name;
  if (!c.StringHere(name)) return false;
  if (SameText(name, "BusType")) st.kind = A::akBus;
  else if (SameText(name, "ProtocolType")) st.kind = A::akProtocol;
  else if (SameText(name, "GenMsgCycleTime")) st.kind = A::akCycle;
  else if (SameText(name, "GenSigStartValue")) st.kind = A::akStart;
  else if (SameText(name, "SPN")) st.kind = A::akSPN;
  else if (SameText(name, "VFrameFormat")) st.kind = A::akFrame;
  else if (SameText(name, "CANFD_BRS")) st.kind = A::akBRS;
  else if (SameText(name, "SigType")) st.kind = A::akSigType;
  else return false;
  st.name = Hold(name);
  P.NextToken();
  if (st.kind == A::akBus || st.kind == A::akProtocol) return c.String(st.text);
  if (st.kind == A::akSPN) {
    // The first integer is the message, the next one the value, the first identifier the signal.
    c.Word("SG_");
    std::optional<int64_t> id, value;
    c.Each([&] {
      if (P.Token() == toInteger) {
        if (!id)
          id = P.TokenInt();
        else if (!value)
          value = P.TokenInt();
      } else if (P.Token() == toSymbol && st.signal.empty()) {
        st.signal = P.TokenString();
      }
    });
    if (!id || !value || st.signal.empty() || *value < 0) return false;
    st.id = *id;
    st.integer = *value;
    return true;
  }
  const bool message = st.kind == A::akCycle || st.kind == A::akFrame || st.kind == A::akBRS;
  if (!c.Word(message ? "BO_" : "SG_") || !c.Integer(st.id)) return false;
  if (!message && !c.Identifier(st.signal)) return false;
  // The value: read here as the text gives it; a number beyond 64 bits is refused only where the
  // statement is taken (as the value of an object that is not there is not read).
  if (st.kind == A::akStart) {
    if (c.AtEnd()) return false;
    if (P.Token() == toInteger) st.start_integer = P.SafeTokenInt64();
    if (!st.start_integer) st.start_float = P.TokenFloat();
    if (!st.start_integer && !st.start_float) st.text = Hold(P.TokenString());
    return true;
  }
  return c.IntegerHere(st.integer, st.bad);
}

void TDBCReader::AddAttribute(const TAttributeStatement& st) {
  using A = TAttributeStatement;
  if (st.kind == A::akBus) {
    M.Bus.Type = SameText(st.text, "CAN FD") ? TBusType::btCANFD : TBusType::btCAN;
    return;
  }
  if (st.kind == A::akProtocol) {
    M.Protocol.Type = ProtocolOf(st.text);
    return;
  }
  const int32_t m = FindMessage(st.id);
  if (m < 0) return;
  if (st.kind == A::akSPN) {
    if (TVariable* v = FindSignal(m, st.signal)) v->nSPN = ToInt32(st.integer);
    return;
  }
  TSymbol& msg = M.GlSyms[static_cast<size_t>(m)];
  if (st.kind == A::akCycle || st.kind == A::akFrame || st.kind == A::akBRS) {
    Refuse(st.bad);
    const int64_t n = st.integer;
    if (st.kind == A::akCycle) {
      // A cycle time is never wrapped into another one.
      if (n < INT32_MIN || n > INT32_MAX)
        Problem("GenMsgCycleTime of " + std::to_string(n) + " ms does not fit 32 bits", st.line);
      else
        msg.Mux.CycleTime = {ToInt32(n), true};
      return;
    }
    const int32_t type = FindAttributeType(st.name);
    if (type < 0) return;
    const std::vector<TText>& values = FAttributeTypes[static_cast<size_t>(type)].sValues;
    if (n < 0 || n >= static_cast<int64_t>(values.size())) return;
    const TText text = values[static_cast<size_t>(n)];
    if (st.kind == A::akBRS) {
      msg.fBRS = text != "0";
      FOwnValues[static_cast<size_t>(m)] |= 2;
      return;
    }
    TCanDBFrameType frame = FrameTypeOf(text);
    if (frame == TCanDBFrameType::ftJ1939PG && !F.FfJ1939Support && msg.nDLC <= 8) frame = TCanDBFrameType::ftExtendedCAN;
    msg.Type_ = frame;
    FOwnValues[static_cast<size_t>(m)] |= 1;
    return;
  }
  TVariable* v = FindSignal(m, st.signal);
  if (!v) return;
  if (st.kind == A::akStart) {
    if (st.start_integer)
      v->oDefaultValue = *st.start_integer;
    else if (st.start_float)
      v->oDefaultValue = *st.start_float;
    else
      v->oDefaultValue = st.text;
    return;
  }
  // SigType: the value of that ordinal decides.
  Refuse(st.bad);
  for (const TAdvSignalType& t : FSigTypes)
    if (t.nOrdinal == st.integer) {
      v->dDataType = SameText(t.sType, "ASCII") ? TDataType::dtString : TDataType::dtRaw;
      return;
    }
}

// "SIG_VALTYPE_" id name ":" n ";"
void TDBCReader::ValueType() {
  TValueTypeStatement st;
  if (ReadValueType(st)) AddValueType(st);
  SkipToSemicolon();
}

bool TDBCReader::ReadValueType(TValueTypeStatement& st) {
  TCursor c(*this, st, "SIG_VALTYPE_");
  if (!c.Integer(st.id) || !c.Identifier(st.signal)) return false;
  c.SkipTo(toInteger);  // the type; what stands before it (the colon) is passed over
  // A type beyond 64 bits is refused only for a message that is there (as another's is not read).
  return c.IntegerHere(st.type, st.bad);
}

void TDBCReader::AddValueType(const TValueTypeStatement& st) {
  const int32_t m = FindMessage(st.id);
  if (m < 0) return;
  Refuse(st.bad);
  TVariable* v = FindSignal(m, st.signal);
  if (!v) return;
  if (st.type == 1) v->dDataType = TDataType::dtFloat;
  if (st.type == 2) v->dDataType = TDataType::dtDouble;
}

}  // namespace kelo::candb
