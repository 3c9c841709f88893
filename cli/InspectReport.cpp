/*
 * Turns an inspect document into a text listing or a JSON document. PrintInspectText prints a
 * TInspectDocument that TInspectCollector filled. TInspectJsonWriter is the streaming sink that
 * the file walkers call. Begin opens the root object and the messages array, BeginMessage, Signal
 * and EndMessage run once per message, ValueTable comes after all messages, and End closes. Each
 * call leaves the RapidJSON writer at a nesting level the next call relies on, so this order is
 * required. InspectJson and WriteInspectJson replay a collected document through the same writer.
 */
#include "InspectReport.h"

#include "ShortestNumber.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "InspectJsonTuning.h"
#include "Utf8.h"

namespace kelo::cli {

namespace {

// A name from the file, as a terminal may show it.
std::string Safe(const std::string& name) { return platform::TerminalSafe(name); }

// Signal factors and offsets in the text listing use the same shortest round-trip form as the JSON
// numbers.
std::string Shortest(double v) { return ShortestNumber(v); }

}  // namespace

void PrintInspectText(std::ostream& out, const TInspectDocument& doc) {
  out << "File:            " << Safe(doc.sFile) << "\n"
      << "Format:          " << doc.sFormat << " " << doc.sFormatVersion << "\n"
      << "Title:           " << Safe(doc.sTitle) << "\n";
  // Each count name turns its underscores into spaces and joins after a comma, e.g.
  // {"symbols",5},{"value_tables",3} gives "5 symbols, 3 value tables".
  std::string counts;
  for (const auto& [name, n] : doc.Counts) {
    std::string words = name;
    std::replace(words.begin(), words.end(), '_', ' ');
    counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + words;
  }
  out << "Contents:        " << counts << "\n";
  // Only the CANdb walker fills Nodes, so symbol files print no Nodes line.
  if (!doc.Nodes.empty()) {
    std::string nodes;
    for (const auto& n : doc.Nodes) nodes += (nodes.empty() ? "" : ", ") + Safe(n);
    out << "Nodes:           " << nodes << "\n";
  }
  // Every formatted piece goes through this 512-byte buffer; snprintf cuts a longer piece short
  // rather than overrunning it.
  char line[512];
  for (const auto& m : doc.Messages) {
    // Standard identifiers take three hex digits and extended ones eight, e.g. 0x1A gives "ID
    // 01Ah" and extended 0x18FF gives "ID 000018FFh".
    std::snprintf(line, sizeof line, m.fExtended ? "\n%s  ID %08Xh" : "\n%s  ID %03Xh", Safe(m.sName).c_str(), m.nId);
    out << line;
    // Both sinks store nIdLast equal to nId when there is no range, so the "-last" suffix appears
    // only for a real range.
    if (m.nIdLast > m.nId) {
      std::snprintf(line, sizeof line, m.fExtended ? "-%08Xh" : "-%03Xh", m.nIdLast);
      out << line;
    }
    if (m.fExtended) out << " (extended)";
    if (m.nLength >= 0) out << "  " << m.nLength << " bytes";
    // A negative length or cycle time marks "not known", and the part is left out.
    if (m.nCycleTime_ms >= 0) out << "  every " << m.nCycleTime_ms << " ms";
    for (size_t i = 0; i < m.Senders.size(); ++i) out << (i ? ", " : "  from ") << Safe(m.Senders[i]);
    out << "\n";
    for (const auto& s : m.Signals) {
      // The name is padded to 32 columns, the start is right-aligned in 4 and the length
      // left-aligned in 3, e.g. start 7 and length 1 give "   7,1  ".
      std::snprintf(line, sizeof line, "  %-32s %4d,%-3d %-8s %-8s factor %s offset %s", Safe(s.sName).c_str(), s.nStart,
                    s.nLength, s.fMotorola ? "motorola" : "intel", s.fSigned ? "signed" : "unsigned",
                    Shortest(s.dFactor).c_str(), Shortest(s.dOffset).c_str());
      out << line;
      if (!s.sUnit.empty()) out << " unit " << Safe(s.sUnit);
      if (!s.sMultiplexer.empty()) out << " [" << Safe(s.sMultiplexer) << "]";
      if (!s.sValueTable.empty()) out << " values " << Safe(s.sValueTable);
      out << "\n";
    }
  }
  // A symbol file's document never lists value tables, so the section is skipped even if tables
  // were collected.
  if (doc.fListsValueTables && !doc.ValueTables.empty()) {
    out << "\nValue tables:\n";
    for (const auto& t : doc.ValueTables) {
      out << "  " << t.sName << ":";
      for (size_t i = 0; i < t.Values.size(); ++i)
        out << (i ? ", " : " ") << t.Values[i].first << " \"" << t.Values[i].second << "\"";
      out << "\n";
    }
  }
}

// Couples RapidJSON's writer with TJsonOutStream and a cache of number texts. It adds ways to
// write composed text straight into the stream's buffer while the writer still manages commas and
// nesting.
class TInspectJsonWriter::TOut {
 public:
  // Target is a FILE* for pieces written to the file or a std::string* for one in-memory text;
  // FStream must be built before FWriter, which takes a reference to it.
  template <class Target>
  explicit TOut(Target target) : FStream(target), FWriter(FStream) {}

  void Key(std::string_view k) { FWriter.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
  void Str(std::string_view s) { FWriter.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }
  // Begin writes "reason" and "error" with an empty view, so both come out as null.
  void StrOrNull(std::string_view s) {
    if (s.empty())
      FWriter.Null();
    else
      Str(s);
  }
  void Int(int64_t v) { FWriter.Int64(v); }
  // A negative value writes null, the same convention as length and cycle time.
  void IntOrNull(int v) {
    if (v >= 0)
      FWriter.Int(v);
    else
      FWriter.Null();
  }
  void Bool(bool v) { FWriter.Bool(v); }
  // The shortest text that reads back to the same double; null when not finite.
  void Number(double v) {
    // JSON has no form for NaN or infinity, so those become null.
    if (!std::isfinite(v)) {
      FWriter.Null();
      return;
    }
    const std::string_view text = NumberText(v);
    // RawValue places the separating comma and copies the cached text unchanged.
    FWriter.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }
  void Number(TJsonText& t, double v) {
    if (!std::isfinite(v))
      t.Null();
    else
      t.Raw(NumberText(v));
  }
  // An object composed straight into the buffer, in the place of the next value: BeginComposed
  // places the comma before it and gives room for `most` bytes, EndComposed counts them.
  char* BeginComposed(size_t most) {
    // An empty raw value only makes the writer put its comma and count one more value at this
    // level; the object's bytes follow through Room and EndComposed.
    FWriter.RawValue("", 0, rapidjson::kObjectType);
    // The caller must write at most `most` bytes; with a file sink this reserve may first write
    // out earlier bytes, so pointers from before it are stale.
    return FStream.Room(most);
  }
  void EndComposed(char* end) { FStream.Advance(end); }
  // Room for `most` bytes written straight into the buffer at the current place (no comma
  // placed), and the count of those written.
  char* Room(size_t most) { return FStream.Room(most); }
  void Advance(char* end) { FStream.Advance(end); }
  // The shortest text that reads back to the same double, null when not finite, at `out`
  // (kShortestNumberMax bytes of room); returns the end.
  char* PutNumber(char* out, double v) {
    // Non-finite values become the literal null, matching Number.
    if (!std::isfinite(v)) return PutLiteral(out, "null");
    const std::string_view text = NumberText(v);
    // The copy always spans the full slot so its size is constant; bytes past the text fall inside
    // the room the caller reserved and are overwritten next.
    std::memcpy(out, text.data(), kShortestNumberMax);  // the whole slot: a copy of known size
    return out + text.size();
  }
  // A composed value (TJsonText) in the place of the next value.
  void Composed(const TJsonText& t, rapidjson::Type type) {
    const std::string_view text = t.Text();
    FWriter.RawValue(text.data(), text.size(), type);
  }
  void BeginObject() { FWriter.StartObject(); }
  void EndObject() { FWriter.EndObject(); }
  void BeginArray() { FWriter.StartArray(); }
  void EndArray() { FWriter.EndArray(); }
  void Put(char c) { FStream.Put(c); }
  void Piece() { FStream.Piece(); }
  void Finish() { FStream.Finish(); }

 private:
  // One cache entry, keyed by the double's bit pattern; fSet separates an unused slot from a
  // cached +0.0, whose bits are all zero.
  struct TNumberText {
    uint64_t nBits = 0;
    uint8_t nLength = 0;
    bool fSet = false;
    char sText[kShortestNumberMax] = {};
  };
  // A direct-mapped cache: each double has one slot, and a different double landing there replaces
  // it.
  static constexpr size_t kNumbers = 61;

  // Factors and offsets repeat from signal to signal: their shortest texts are kept.
  std::string_view NumberText(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Folds upper bits into the lower ones before the modulo; the cache stays correct for any
    // hash, since a key mismatch recomputes the text.
    TNumberText& slot = FNumbers[(bits ^ (bits >> 29) ^ (bits >> 47)) % kNumbers];
    if (!slot.fSet || slot.nBits != bits) {
      slot.nBits = bits;
      slot.nLength = static_cast<uint8_t>(ShortestNumber(v, slot.sText));
      slot.fSet = true;
    }
    return std::string_view(slot.sText, slot.nLength);
  }

  TJsonOutStream FStream;
  rapidjson::Writer<TJsonOutStream> FWriter;
  TNumberText FNumbers[kNumbers];

 public:
  // Clear keeps its storage, so repeated ValueTable calls reuse one buffer.
  TJsonText FText;  // the composed object of Signal and ValueTable (its storage kept)
};

TInspectJsonWriter::TInspectJsonWriter(std::FILE* out) : FpOut(new TOut(out)) {}
// The string form sets FfNewLine false, so End adds no newline to the returned text.
TInspectJsonWriter::TInspectJsonWriter(std::string& out) : FpOut(new TOut(&out)), FfNewLine(false) {}
// The writer owns its TOut alone.
TInspectJsonWriter::~TInspectJsonWriter() { delete FpOut; }

void TInspectJsonWriter::Begin(const TInspectDocument& head) {
  TOut& w = *FpOut;
  // Kept for End, which decides whether a "value_tables" array is written.
  FfListsValueTables = head.fListsValueTables;
  w.BeginObject();
  // When sCommand is set the document opens with the success members; failures return through Fail
  // before any writer is made.
  if (!head.sCommand.empty()) {
    w.Key("command");
    w.Str(head.sCommand);
    w.Key("exit_code");
    w.Int(0);
    w.Key("ok");
    w.Bool(true);
    w.Key("reason");
    w.StrOrNull({});
    w.Key("error");
    w.StrOrNull({});
  }
  w.Key("file");
  w.Str(head.sFile);
  w.Key("format");
  w.Str(head.sFormat);
  w.Key("format_version");
  w.Str(head.sFormatVersion);
  w.Key("title");
  w.Str(head.sTitle);
  w.Key("counts");
  w.BeginObject();
  for (const auto& [name, n] : head.Counts) {
    w.Key(name);
    w.Int(n);
  }
  w.EndObject();
  w.Key("nodes");
  w.BeginArray();
  for (const std::string& node : head.Nodes) w.Str(node);
  w.EndArray();
  w.Key("messages");
  // The messages array stays open; the first ValueTable or End closes it.
  w.BeginArray();
}

void TInspectJsonWriter::BeginMessage(std::string_view name, uint32_t id, bool extended, int length, int cycle_ms,
                                      const std::vector<std::string_view>& senders, int64_t id_last) {
  TOut& w = *FpOut;
  w.BeginObject();
  // The members up to the signals composed straight into the buffer (the writer places the comma
  // before the object and goes on with the "signals" list).
  size_t most = 160 + JsonStringMax(name);
  // The budget of 160 bytes covers the literal member names and three numbers; each string adds
  // its longest escaped length, and each sender one comma.
  for (const std::string_view sender : senders) most += 1 + JsonStringMax(sender);
  char* o = w.Room(most);
  o = PutLiteral(o, "\"name\":");
  o = PutJsonString(o, name);
  o = PutLiteral(o, ",\"id\":");
  o = std::to_chars(o, o + 24, id).ptr;
  o = PutLiteral(o, ",\"id_last\":");
  // A negative id_last means "no range", so "id_last" repeats the id, e.g. 256 and 256.
  o = std::to_chars(o, o + 24, id_last < 0 ? id : static_cast<uint32_t>(id_last)).ptr;
  o = extended ? PutLiteral(o, ",\"extended\":true,\"length\":") : PutLiteral(o, ",\"extended\":false,\"length\":");
  o = length >= 0 ? std::to_chars(o, o + 24, length).ptr : PutLiteral(o, "null");
  o = PutLiteral(o, ",\"cycle_ms\":");
  o = cycle_ms >= 0 ? std::to_chars(o, o + 24, cycle_ms).ptr : PutLiteral(o, "null");
  o = PutLiteral(o, ",\"senders\":[");
  for (size_t i = 0; i < senders.size(); ++i) {
    if (i) *o++ = ',';
    o = PutJsonString(o, senders[i]);
  }
  // The writer saw no members in this object, so its next Key writes no comma; the trailing comma
  // here supplies it.
  o = PutLiteral(o, "],");
  w.Advance(o);
  w.Key("signals");
  w.BeginArray();
}

void TInspectJsonWriter::Signal(const TInspectSignalView& s) {
  // Composed straight into the document's buffer, with room for the longest form made at once.
  char* o = FpOut->BeginComposed(300 + 2 * kShortestNumberMax + JsonStringMax(s.sName) + JsonStringMax(s.sUnit) +
                                 JsonStringMax(s.sValueTable) + JsonStringMax(s.sMultiplexer));
  // The room above counts 300 bytes of literals and integers plus a full kShortestNumberMax per
  // number, since PutNumber copies whole slots.
  o = PutLiteral(o, "{\"name\":");
  o = PutJsonString(o, s.sName);
  o = PutLiteral(o, ",\"start\":");
  o = std::to_chars(o, o + 24, s.nStart).ptr;
  o = PutLiteral(o, ",\"length\":");
  o = std::to_chars(o, o + 24, s.nLength).ptr;
  o = s.fMotorola ? PutLiteral(o, ",\"byte_order\":\"motorola\",\"signed\":")
                  : PutLiteral(o, ",\"byte_order\":\"intel\",\"signed\":");
  o = s.fSigned ? PutLiteral(o, "true") : PutLiteral(o, "false");
  o = PutLiteral(o, ",\"factor\":");
  o = FpOut->PutNumber(o, s.dFactor);
  o = PutLiteral(o, ",\"offset\":");
  o = FpOut->PutNumber(o, s.dOffset);
  o = PutLiteral(o, ",\"unit\":");
  o = PutJsonString(o, s.sUnit);
  o = PutLiteral(o, ",\"value_table\":");
  // An empty value table name is written as null, while an empty unit stays an empty string.
  o = s.sValueTable.empty() ? PutLiteral(o, "null") : PutJsonString(o, s.sValueTable);
  // Plain signals have no "multiplexer" member at all rather than a null one.
  if (!s.sMultiplexer.empty()) {
    o = PutLiteral(o, ",\"multiplexer\":");
    o = PutJsonString(o, s.sMultiplexer);
  }
  *o++ = '}';
  // Records how far the composed object reached, so the next write starts after the closing brace.
  FpOut->EndComposed(o);
}

void TInspectJsonWriter::EndMessage() {
  FpOut->EndArray();
  FpOut->EndObject();
  // With a file sink, once 256 KB or more are buffered they are written in one piece, keeping
  // memory bounded; a string target ignores this.
  FpOut->Piece();
}

void TInspectJsonWriter::ValueTable(std::string_view name, const std::vector<std::pair<int64_t, std::string_view>>& values) {
  TOut& w = *FpOut;
  // The first table closes the messages array and opens "value_tables"; FfInTables then stops End
  // from closing messages a second time.
  if (!FfInTables) {
    w.EndArray();
    w.Key("value_tables");
    w.BeginArray();
    FfInTables = true;
  }
  TJsonText& t = w.FText;
  t.Clear();
  t.Key("{\"name\":");
  t.Str(name);
  t.Key(",\"values\":[");
  bool first = true;
  for (const auto& [value, text] : values) {
    // Values {0,"Off"},{1,"On"} give
    // {"name":"T","values":[{"value":0,"text":"Off"},{"value":1,"text":"On"}]}.
    t.Key(first ? "{\"value\":" : ",{\"value\":");
    first = false;
    t.Int(value);
    t.Key(",\"text\":");
    t.Str(text);
    t.Raw("}");
  }
  t.Raw("]}");
  // Handed over as one raw object, so the writer places the comma between tables.
  w.Composed(t, rapidjson::kObjectType);
  w.Piece();
}

void TInspectJsonWriter::End() {
  TOut& w = *FpOut;
  // With no table written, messages is still open; a CANdb document then gets an empty
  // "value_tables" array and a symbol file's gets none.
  if (!FfInTables) {
    w.EndArray();
    if (FfListsValueTables) {
      w.Key("value_tables");
      w.BeginArray();
    }
  }
  if (FfListsValueTables) w.EndArray();
  w.EndObject();
  // The newline goes after the root object, before Finish writes or assigns the buffer.
  if (FfNewLine) w.Put('\n');
  w.Finish();
}

namespace {

// Replays a collected document in the same call order the walkers use, so both paths give the same
// JSON.
void WriteDocument(TInspectJsonWriter& w, const TInspectDocument& doc) {
  w.Begin(doc);
  std::vector<std::string_view> senders;
  for (const TInspectMessage& m : doc.Messages) {
    // BeginMessage takes views, so one vector of views into this message's strings is refilled per
    // message.
    senders.assign(m.Senders.begin(), m.Senders.end());
    w.BeginMessage(m.sName, m.nId, m.fExtended, m.nLength, m.nCycleTime_ms, senders, m.nIdLast);
    // Positional initialization in the same member order the CANdb walker uses for
    // TInspectSignalView.
    for (const TInspectSignal& s : m.Signals)
      w.Signal({s.sName, s.nStart, s.nLength, s.fMotorola, s.fSigned, s.dFactor, s.dOffset, s.sUnit, s.sMultiplexer,
                s.sValueTable});
    w.EndMessage();
  }
  // Without fListsValueTables no tables are replayed, and End writes no "value_tables" key.
  if (doc.fListsValueTables) {
    std::vector<std::pair<int64_t, std::string_view>> values;
    for (const TInspectValueTable& t : doc.ValueTables) {
      values.assign(t.Values.begin(), t.Values.end());
      w.ValueTable(t.sName, values);
    }
  }
  w.End();
}

}  // namespace

void TInspectCollector::Begin(const TInspectDocument& head) {
  FDoc = head;
  // Only the header is taken from `head`; the lists start empty.
  FDoc.Messages.clear();
  FDoc.ValueTables.clear();
}

void TInspectCollector::BeginMessage(std::string_view name, uint32_t id, bool extended, int length, int cycle_ms,
                                     const std::vector<std::string_view>& senders, int64_t id_last) {
  TInspectMessage& m = FDoc.Messages.emplace_back();
  m.sName = name;
  m.nId = id;
  // The same normalization as the writer: no range stores the id as its own last id.
  m.nIdLast = id_last < 0 ? id : static_cast<uint32_t>(id_last);
  m.fExtended = extended;
  m.nLength = length;
  m.nCycleTime_ms = cycle_ms;
  // Views into the walked model become owned strings, so the document outlives the walk.
  m.Senders.assign(senders.begin(), senders.end());
}

void TInspectCollector::Signal(const TInspectSignalView& s) {
  // A signal before any message has nowhere to go and is dropped.
  if (FDoc.Messages.empty()) return;
  TInspectSignal& t = FDoc.Messages.back().Signals.emplace_back();
  t.sName = s.sName;
  t.nStart = s.nStart;
  t.nLength = s.nLength;
  t.fMotorola = s.fMotorola;
  t.fSigned = s.fSigned;
  t.dFactor = s.dFactor;
  t.dOffset = s.dOffset;
  t.sUnit = s.sUnit;
  t.sMultiplexer = s.sMultiplexer;
  t.sValueTable = s.sValueTable;
}

void TInspectCollector::ValueTable(std::string_view name,
                                   const std::vector<std::pair<int64_t, std::string_view>>& values) {
  TInspectValueTable& t = FDoc.ValueTables.emplace_back();
  t.sName = name;
  // The texts are copied because the walker reuses its vector of views between tables.
  for (const auto& [value, text] : values) t.Values.emplace_back(value, std::string(text));
}

// The string form has no trailing newline.
std::string InspectJson(const TInspectDocument& doc) {
  std::string out;
  TInspectJsonWriter w(out);
  WriteDocument(w, doc);
  return out;
}

// The file form ends with a newline and is flushed by End.
void WriteInspectJson(std::FILE* out, const TInspectDocument& doc) {
  TInspectJsonWriter w(out);
  WriteDocument(w, doc);
}

}  // namespace kelo::cli
