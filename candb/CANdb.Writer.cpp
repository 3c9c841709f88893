/*
 * Turns the model of a TDBCFile into the text of a CANdb network file in one pass over the
 * selected messages. Write emits the header first. It then writes each message's BO_ and SG_ lines
 * while Message and SignalItems queue comments, cycle times, start values, SPNs, frame formats,
 * bit-rate switches, value-table links and switch tables in member vectors. The later record kinds
 * are written from those queues. Each queued item raises the progress total through Count, and
 * each written record advances the position through Written. Message also raises the model's bus
 * type to CAN FD and its protocol to J1939, and these decide which attribute definitions are
 * written.
 */
#include "CANdb.Writer.h"

#include <algorithm>

#include "CANdb.FileText.h"
#include "CANdb.Names.h"
#include "NumberText.h"
#include "Utils.h"

namespace kelo::candb {

namespace {

std::string G(double v) { return platform::FormatG15(v, '.'); }

// A quoted text other than a comment, so that it reads back as it is: a double quote is doubled
// (the reader reads two as one) unless a backslash stands before it (the reader keeps that pair
// as it is); backslashes at the end follow the closing quote as "#92" (one would escape it).
// Written as it was, a quote ended the text early and the rest of the file no longer read.
void AppendQuotedPart(std::string& out, std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\\') --end;
  out += '"';
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '"' && (i == 0 || text[i - 1] != '\\')) out += '"';
    out += text[i];
  }
  out += '"';
  for (size_t i = end; i < text.size(); ++i) out += "#92";
}

// A zero character (a "#0" of the file read) ends a text file, so it is written as "#0" too.
void AppendQuoted(std::string& out, std::string_view text) {
  // Each zero splits the text, and remove_prefix steps past it. So a\0b becomes "a"#0"b", and a\0
  // ends with an empty part, "a"#0"".
  for (size_t zero; (zero = text.find('\0')) != std::string_view::npos; text.remove_prefix(zero + 1)) {
    AppendQuotedPart(out, text.substr(0, zero));
    out += "#0";
  }
  AppendQuotedPart(out, text);
}

// In comments a quote is escaped with a backslash instead of being doubled as in AppendQuotedPart.
// The reserve leaves room for a few such escapes.
std::string Escaped(std::string_view comment) {
  std::string out;
  out.reserve(comment.size() + 4);
  for (const char c : comment) {
    if (c == '\0') continue;  // would end the file; the reader drops control characters anyway
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// It is only called for defaults that SignalItems found to hold int64_t or double, so the empty
// result for any other alternative is not reached there.
std::string StartValueText(const TStartValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return G(*d);
  return {};
}

// These are the sixteen VFrameFormat names of a CAN FD file. FrameFormats16 fills the fourth slot,
// with J1939PG when the file has J1939 frames and with reserved otherwise.
constexpr std::string_view kFrameFormats16 =
    "\"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"%s\",\"reserved\",\"reserved\",\"reserved\",\"reserved\","
    "\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"StandardCAN_FD\","
    "\"ExtendedCAN_FD\"";

std::string FrameFormats16(std::string_view fourth) {
  std::string s(kFrameFormats16);
  s.replace(s.find("%s"), 2, fourth);
  return s;
}

}  // namespace

// The multiplexer value passes through int32_t and then uint32_t, so only its low 32 bits count
// and -1 is written as m4294967295. Motorola start bits pass through MirrorInByte first. The
// receiver is the Vector__XXX node declared in BU_.
void TDBCWriter::SignalLine(const TVariable& v, int64_t mux_value, bool multiplexed) {
  FsOut += "SG_ ";
  FsOut += v.sName;
  if (multiplexed) {
    FsOut += " m";
    AppendInt(FsOut, static_cast<uint32_t>(static_cast<int32_t>(mux_value)));
  }
  FsOut += " : ";
  AppendInt(FsOut, v.fMotorola ? MirrorInByte(v.nStart) : v.nStart);
  FsOut += '|';
  AppendInt(FsOut, v.nLength);
  FsOut += v.fMotorola ? "@0" : "@1";
  FsOut += v.fSigned ? "- (" : "+ (";
  FsOut += G(v.dFactor);
  FsOut += ',';
  FsOut += G(v.dOffset);
  FsOut += ") [";
  FsOut += G(v.dMin);
  FsOut += '|';
  FsOut += G(v.dMax);
  FsOut += "] ";
  AppendQuoted(FsOut, v.sUnit);
  FsOut += " Vector__XXX\r\n";
}

// Queues the signal for each later record that applies to it and counts each queued item. pVar
// points into the model, so the model's variables must stay where they are until Write has
// finished.
void TDBCWriter::SignalItems(const TVariable& v, int64_t id) {
  if (v.dDataType != TDataType::dtNone) {
    FExtTypes.push_back({v.sName, id, &v});
    Count();
  }
  if (!v.sComment.empty()) {
    FComments.push_back({TCommentType::ctSignal, id, v.sName, v.sComment});
    Count();
  }
  if (std::holds_alternative<int64_t>(v.oDefaultValue) || std::holds_alternative<double>(v.oDefaultValue)) {
    FStarts.push_back({v.sName, id, &v});
    Count();
  }
  if (v.nSPN >= 0) {
    FSPNs.push_back({v.sName, id, &v});
    Count();
  }
  if (!v.sEnumName.empty()) {
    FEnumLinks.push_back({v.sName, id, &v});
    Count();
  }
}

// Each value: ordinal, blank, quoted text, blank; an LF (without CR) after every 1024 characters,
// so that no line of the file grows too long for a reader's buffer.
void TDBCWriter::ValueText(const std::vector<TEnumValue>& values) {
  // chars counts the code points of everything this call wrote, and breaks counts the LFs already
  // added. An LF follows the value that crosses the next multiple of 1024. Example: values of 600
  // code points each give chars 600, 1200, 1800, 2400, so LFs follow the second and fourth values.
  size_t chars = 0, breaks = 0;
  for (const TEnumValue& e : values) {
    const size_t before = FsOut.size();
    AppendInt(FsOut, e.nOrdinal);
    FsOut += ' ';
    AppendQuoted(FsOut, e.sValue);
    FsOut += ' ';
    chars += CodePoints(std::string_view(FsOut).substr(before));
    if (chars / 1024 > breaks) {
      FsOut += '\n';
      ++breaks;
    }
  }
}

bool TDBCWriter::Write(std::string& out, const std::string& version_str) {
  // The bus type and protocol are reset first because Message only ever raises them. After Write
  // they describe the selected messages alone.
  M.Bus.Type = TBusType::btCAN;
  M.Protocol = {};
  // The total starts at the number of all symbols, selected or not, and grows with every Count.
  F.FlCount.store(static_cast<int64_t>(M.GlSyms.size()));
  F.FlActPos.store(0);
  FsOut.reserve(4096 + M.GlSyms.size() * 512);

  Header(version_str);
  bool stopped = false;
  for (const TSymbol& s : M.GlSyms) {
    if (!s.fSelected) continue;
    Message(s);
    // After a stop, the remaining sections are still written for the messages done so far, and out
    // receives that partial text. Only the return value shows the stop.
    if (F.UserTerminate()) {
      stopped = true;
      break;
    }
    Written();
  }
  Comments();
  // What the messages use decides which attributes the file defines.
  const bool fd = M.Bus.Type == TBusType::btCANFD;
  const bool j1939 = M.Protocol.IsDefined && M.Protocol.Type == TProtocolType::ptJ1939;
  // This flag decides both the SigType definition and whether StringTypes runs.
  const bool strings = std::any_of(FExtTypes.begin(), FExtTypes.end(),
                                   [](const TSignalItem& i) { return i.pVar->dDataType == TDataType::dtString; });
  AttributeDefinitions(fd, j1939, strings);
  AttributeDefaults(fd, j1939, strings);
  Line("");
  Line(fd ? "BA_ \"BusType\" \"CAN FD\";" : "BA_ \"BusType\" \"CAN\";");
  // The bit-rate switch and frame format records follow only on a CAN FD or J1939 bus, the same
  // cases in which VFrameFormat is defined above.
  if (j1939 || fd) {
    if (j1939) Line("BA_ \"ProtocolType\" \"J1939\";");
    Line("");
    BitRateSwitches();
    FrameFormats();
  }
  CycleTimes();
  StartValues();
  SPNs();
  if (strings) StringTypes();
  SwitchTables();
  ValueTables();
  ValueTypes();
  out = std::move(FsOut);
  return !stopped;
}

// VERSION, NS_, BS_, BU_.
void TDBCWriter::Header(const std::string& version_str) {
  // The version text goes between quotes as it is, without the doubling done by AppendQuoted.
  FsOut += "VERSION \"";
  FsOut += version_str;
  FsOut += "\"\r\n\r\n\r\n";
  Line("NS_ :");
  for (const char* ns : {"CM_", "BA_DEF_", "BA_", "VAL_", "BA_DEF_DEF_", "SIG_VALTYPE_"}) {
    FsOut += "  ";
    Line(ns);
  }
  Line("");
  Line("BS_:");
  Line("");
  Line("BU_: Vector__XXX");
  Line("");
  Line("");
}

// BO_ with its SG_ lines; collects what later records say of the message and its signals.
void TDBCWriter::Message(const TSymbol& s) {
  // An extended identifier gets bit 31 set by adding 2147483648. Every record queued for this
  // message uses the same id, so later records name the number of the BO_ line.
  const int64_t id = s.fExtended ? s.nCanID + 2147483648LL : s.nCanID;
  FsOut += "BO_ ";
  AppendInt(FsOut, id);
  FsOut += ' ';
  FsOut += s.sName;
  FsOut += ": ";
  AppendInt(FsOut, s.nDLC);
  FsOut += " Vector__XXX\r\n";
  if (s.Type_ != TCanDBFrameType::ftNone) {
    FFrames.push_back({id, s.Type_});
    Count();
  }
  // Only the first J1939PG frame sets the protocol, and nothing resets it during the pass.
  if (s.Type_ == TCanDBFrameType::ftJ1939PG && !M.Protocol.IsDefined) M.Protocol = {TProtocolType::ptJ1939, true};
  // One CAN FD frame makes the whole bus CAN FD. That brings in the CANFD_BRS attribute and the
  // sixteen-name VFrameFormat list.
  if (IsFDFrameType(s.Type_)) {
    FBRS.emplace_back(id, s.fBRS);
    Count();
    M.Bus.Type = TBusType::btCANFD;
  }
  if (!s.sComment.empty()) {
    FComments.push_back({TCommentType::ctBotschaft, id, {}, s.sComment});
    Count();
  }
  // The switch is written with M, fixed scaling (1,0), range [0|0] and no unit. Its comment is
  // queued like a signal's.
  const bool mux = s.Mux.MuxType == TMuxType::mtMux;
  if (mux) {
    FsOut += "SG_ ";
    FsOut += s.Mux.sName;
    FsOut += " M : ";
    AppendInt(FsOut, s.Mux.fMotorola ? MirrorInByte(s.Mux.nStart) : s.Mux.nStart);
    FsOut += '|';
    AppendInt(FsOut, s.Mux.nLength);
    FsOut += s.Mux.fMotorola ? "@0+" : "@1+";
    FsOut += " (1,0) [0|0] \"\" Vector__XXX\r\n";
    if (!s.Mux.sComment.empty()) {
      FComments.push_back({TCommentType::ctSignal, id, s.Mux.sName, s.Mux.sComment});
      Count();
    }
  }
  // Signals outside the multiplexer come first, without an m prefix.
  for (const TVariable& v : s.Mux.GlVars) {
    SignalLine(v, 0, false);
    SignalItems(v, id);
  }
  // A cycle time is queued only for a message that is not received and only when the time is
  // defined.
  if (s.XferDirection != TDirection::xfReceive && s.Mux.CycleTime.IsDefined) {
    FCycles.emplace_back(id, s.Mux.CycleTime.nValue);
    Count();
  }
  // Without a switch (mux false), the groups' signals are still written, but plainly, with no m
  // value and no switch table.
  for (const TMultiplexer& x : s.Mux.Muxs) {
    if (mux) {
      // One table per message: messages that name their switches alike keep their own values.
      auto it = std::find_if(FSwitchTables.begin(), FSwitchTables.end(),
                             [&](const TEnumLink& e) { return e.nCanId == id && SameText(e.sVarName, s.Mux.sName); });
      if (it == FSwitchTables.end()) {
        // A new table is counted once. Each group then adds its value and name, so a table lists
        // the groups in message order.
        it = FSwitchTables.insert(FSwitchTables.end(), TEnumLink{{}, s.Mux.sName, id, {}});
        Count();
      }
      it->Values.push_back(TEnumValue{x.nValue, x.sName});
    }
    for (const TVariable& v : x.Vars) {
      SignalLine(v, x.nValue, mux);
      SignalItems(v, id);
    }
  }
  Line("");
}

// CM_ BO_ and CM_ SG_.
void TDBCWriter::Comments() {
  // Comments come out in queue order: a message's own comment, then its switch's, then its
  // signals'.
  for (const TCommentItem& c : FComments) {
    if (c.Type_ == TCommentType::ctSignal) {
      FsOut += "CM_ SG_ ";
      AppendInt(FsOut, c.nCanId);
      FsOut += ' ';
      FsOut += c.sVarName;
    } else {
      FsOut += "CM_ BO_ ";
      AppendInt(FsOut, c.nCanId);
    }
    FsOut += " \"";
    FsOut += Escaped(c.sComment);
    FsOut += "\";\r\n";
    Written();
  }
}

// BA_DEF_: the attributes the file uses.
void TDBCWriter::AttributeDefinitions(bool fd, bool j1939, bool strings) {
  // Each definition depends on Write's flags or on a queue holding anything, so an unused
  // attribute is left out.
  Line("");
  Line("BA_DEF_  \"BusType\" STRING ;");
  if (fd) Line("BA_DEF_ BO_  \"CANFD_BRS\" ENUM  \"0\",\"1\";");
  if (j1939) {
    Line("BA_DEF_  \"ProtocolType\" STRING ;");
    // J1939 on CAN FD uses the sixteen-name list with J1939PG fourth. On classic CAN the four-name
    // list suffices.
    Line("BA_DEF_ BO_  \"VFrameFormat\" ENUM  " +
         (fd ? FrameFormats16("J1939PG") : std::string("\"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"J1939PG\"")) + ";");
  } else if (fd) {
    Line("BA_DEF_ BO_  \"VFrameFormat\" ENUM  " + FrameFormats16("reserved") + ";");
  }
  if (!FCycles.empty()) Line("BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 65535;");
  if (!FStarts.empty()) Line("BA_DEF_ SG_  \"GenSigStartValue\" FLOAT -3.4E+038 3.4E+038;");
  if (j1939) Line("BA_DEF_ SG_  \"SPN\" INT ;");
  if (strings)
    Line("BA_DEF_ SG_  \"SigType\" ENUM  \"Default\",\"Range\",\"RangeSigned\",\"ASCII\",\"Discrete\",\"Control\","
         "\"ReferencePGN\",\"DTC\",\"StringDelimiter\",\"StringLength\",\"StringLengthControl\",\"MessageCounter\","
         "\"MessageChecksum\";");
}

// BA_DEF_DEF_: their defaults.
void TDBCWriter::AttributeDefaults(bool fd, bool j1939, bool strings) {
  Line("");
  Line("BA_DEF_DEF_  \"BusType\" \"CAN\";");
  // This default comes from DefaultBRS, and BitRateSwitches writes only the messages that differ
  // from it.
  if (fd) Line(std::string("BA_DEF_DEF_  \"CANFD_BRS\" \"") + (M.Bus.DefaultBRS ? "1" : "0") + "\";");
  if (j1939) {
    Line("BA_DEF_DEF_  \"ProtocolType\" \"J1939\";");
    Line("BA_DEF_DEF_  \"VFrameFormat\" \"J1939PG\";");
  }
  if (!FCycles.empty()) Line("BA_DEF_DEF_  \"GenMsgCycleTime\" 0;");
  if (!FStarts.empty()) Line("BA_DEF_DEF_  \"GenSigStartValue\" 0;");
  if (j1939) Line("BA_DEF_DEF_  \"SPN\" 0;");
  if (strings) Line("BA_DEF_DEF_  \"SigType\" \"Default\";");
}

// BA_ "CANFD_BRS" of the messages whose bit-rate switch differs from the default.
void TDBCWriter::BitRateSwitches() {
  for (const auto& [id, brs] : FBRS) {
    // Example: with DefaultBRS true, a message whose fBRS is false gets a record ending in " 0;",
    // and the others get none.
    if (brs == M.Bus.DefaultBRS) continue;
    FsOut += "BA_ \"CANFD_BRS\" BO_ ";
    AppendInt(FsOut, id);
    FsOut += brs ? " 1;\r\n" : " 0;\r\n";
    Written();
  }
}

// BA_ "VFrameFormat".
void TDBCWriter::FrameFormats() {
  for (const TFrameItem& f : FFrames) {
    FsOut += "BA_ \"VFrameFormat\" BO_ ";
    AppendInt(FsOut, f.nId);
    FsOut += ' ';
    AppendInt(FsOut, static_cast<int>(f.Type_) - 1);
    FsOut += ";\r\n";
    Written();
  }
}

// BA_ "GenMsgCycleTime" of the messages sent.
void TDBCWriter::CycleTimes() {
  if (!FCycles.empty()) {
    Line("");
    for (const auto& [id, cycle] : FCycles) {
      FsOut += "BA_ \"GenMsgCycleTime\" BO_ ";
      AppendInt(FsOut, id);
      FsOut += ' ';
      AppendInt(FsOut, cycle);
      FsOut += ";\r\n";
      Written();
    }
  }
}

// BA_ "GenSigStartValue".
void TDBCWriter::StartValues() {
  if (!FStarts.empty()) {
    Line("");
    for (const TSignalItem& i : FStarts) {
      FsOut += "BA_ \"GenSigStartValue\" SG_ ";
      AppendInt(FsOut, i.nCanId);
      FsOut += ' ';
      FsOut += i.sVarName;
      FsOut += ' ';
      // An integer default is written through std::to_string and a double through G.
      FsOut += StartValueText(i.pVar->oDefaultValue);
      FsOut += ";\r\n";
      Written();
    }
  }
}

// BA_ "SPN" (J1939).
void TDBCWriter::SPNs() {
  if (!FSPNs.empty()) {
    Line("");
    for (const TSignalItem& i : FSPNs) {
      FsOut += "BA_ \"SPN\" SG_ ";
      AppendInt(FsOut, i.nCanId);
      FsOut += ' ';
      FsOut += i.sVarName;
      FsOut += ' ';
      AppendInt(FsOut, i.pVar->nSPN);
      FsOut += ";\r\n";
      Written();
    }
  }
}

// BA_ "SigType" 3 of the string signals.
void TDBCWriter::StringTypes() {
  // StringTypes runs only when Write found a string signal, so this blank line always opens a
  // non-empty section.
  Line("");
  for (const TSignalItem& i : FExtTypes) {
    if (i.pVar->dDataType != TDataType::dtString) continue;
    FsOut += "BA_ \"SigType\" SG_ ";
    AppendInt(FsOut, i.nCanId);
    FsOut += ' ';
    FsOut += i.sVarName;
    FsOut += " 3;\r\n";
    Written();
  }
}

// VAL_ of the multiplexer switches: the multiplexers' names.
void TDBCWriter::SwitchTables() {
  if (!FSwitchTables.empty()) {
    Line("");
    for (const TEnumLink& e : FSwitchTables) {
      FsOut += "VAL_ ";
      AppendInt(FsOut, e.nCanId);
      FsOut += ' ';
      FsOut += e.sVarName;
      FsOut += ' ';
      // The values are the groups' numbers with their multiplexer names, laid out by ValueText
      // like any value table.
      ValueText(e.Values);
      FsOut += ";\r\n";
      Written();
    }
  }
}

// VAL_ of the signals with a value table.
void TDBCWriter::ValueTables() {
  if (!FEnumLinks.empty()) {
    // The first table of each name (ASCII case ignored).
    THashIndex tables;
    // Each enum name is indexed by a hash that ignores case. ForEach visits the indices under the
    // signal's hash, and SameText drops hash collisions. The lowest matching index wins, so the
    // first of several tables with the same name is used.
    for (size_t i = 0; i < M.Enums.size(); ++i) tables.Add(HashNoCase(M.Enums[i].sEnumName), static_cast<int32_t>(i));
    for (const TSignalItem& i : FEnumLinks) {
      int32_t found = -1;
      tables.ForEach(HashNoCase(i.pVar->sEnumName), [&](int32_t k) {
        if (SameText(M.Enums[static_cast<size_t>(k)].sEnumName, i.pVar->sEnumName) && (found < 0 || k < found)) found = k;
        return false;
      });
      // A signal whose table name matches no enum gets no VAL_ line.
      if (found < 0) continue;
      FsOut += "VAL_ ";
      AppendInt(FsOut, i.nCanId);
      FsOut += ' ';
      FsOut += i.sVarName;
      FsOut += ' ';
      ValueText(M.Enums[static_cast<size_t>(found)].Values);
      FsOut += ";\r\n";
      Written();
    }
  }
}

// SIG_VALTYPE_ of the float and double signals.
void TDBCWriter::ValueTypes() {
  // The section and its blank line appear only when some signal is float or double. In
  // SIG_VALTYPE_, 1 marks float and 2 marks double.
  const bool any_float = std::any_of(FExtTypes.begin(), FExtTypes.end(), [](const TSignalItem& i) {
    return i.pVar->dDataType == TDataType::dtFloat || i.pVar->dDataType == TDataType::dtDouble;
  });
  if (any_float) {
    Line("");
    for (const TSignalItem& i : FExtTypes) {
      const TDataType t = i.pVar->dDataType;
      if (t != TDataType::dtFloat && t != TDataType::dtDouble) continue;
      FsOut += "SIG_VALTYPE_ ";
      AppendInt(FsOut, i.nCanId);
      FsOut += ' ';
      FsOut += i.sVarName;
      FsOut += t == TDataType::dtFloat ? " : 1;\r\n" : " : 2;\r\n";
      Written();
    }
  }
}

}  // namespace kelo::candb
