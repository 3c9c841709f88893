#include "InspectReport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kelo::cli {

namespace {

// The shortest text that reads back to the same double.
std::string Shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

void PrintInspectText(std::ostream& out, const TInspectDocument& doc) {
  out << "File:            " << doc.sFile << "\n"
      << "Format:          " << doc.sFormat << " " << doc.sFormatVersion << "\n"
      << "Title:           " << doc.sTitle << "\n";
  std::string counts;
  for (const auto& [name, n] : doc.Counts) {
    std::string words = name;
    std::replace(words.begin(), words.end(), '_', ' ');
    counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + words;
  }
  out << "Contents:        " << counts << "\n";
  if (!doc.Nodes.empty()) {
    std::string nodes;
    for (const auto& n : doc.Nodes) nodes += (nodes.empty() ? "" : ", ") + n;
    out << "Nodes:           " << nodes << "\n";
  }
  char line[512];
  for (const auto& m : doc.Messages) {
    std::snprintf(line, sizeof line, m.fExtended ? "\n%s  ID %08Xh (extended)" : "\n%s  ID %03Xh", m.sName.c_str(), m.nId);
    out << line;
    if (m.nLength >= 0) out << "  " << m.nLength << " bytes";
    if (m.nCycleTime_ms >= 0) out << "  every " << m.nCycleTime_ms << " ms";
    for (size_t i = 0; i < m.Senders.size(); ++i) out << (i ? ", " : "  from ") << m.Senders[i];
    out << "\n";
    for (const auto& s : m.Signals) {
      std::snprintf(line, sizeof line, "  %-32s %4d,%-3d %-8s %-8s factor %s offset %s", s.sName.c_str(), s.nStart,
                    s.nLength, s.fMotorola ? "motorola" : "intel", s.fSigned ? "signed" : "unsigned",
                    Shortest(s.dFactor).c_str(), Shortest(s.dOffset).c_str());
      out << line;
      if (!s.sUnit.empty()) out << " unit " << s.sUnit;
      if (!s.sMultiplexer.empty()) out << " [" << s.sMultiplexer << "]";
      if (!s.sValueTable.empty()) out << " values " << s.sValueTable;
      out << "\n";
    }
  }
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

// ---- The JSON document ----

namespace {

// The bytes a JSON string escapes.
constexpr std::array<bool, 256> MakeEscapes() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = true;
  t['"'] = t['\\'] = true;
  return t;
}
constexpr std::array<bool, 256> kEscape = MakeEscapes();

}  // namespace

// The text of the document in one buffer, written with plain pointer moves: each part first makes
// room for its largest form. Into a string, or (with a sink) into the file in pieces of about
// 256 KB, one write each (the buffer is not cleared first: only the bytes written are touched).
class TInspectJsonWriter::TOut {
 public:
  explicit TOut(std::FILE* sink) : FpSink(sink) { Grow(kPiece + kSlack); }
  explicit TOut(std::string* target) : FpTarget(target) { Grow(1 << 16); }

  // Room for `n` more bytes.
  void Need(size_t n) {
    if (FnLen + n <= FnSize) return;
    if (FpSink) {
      Flush();
      if (n <= FnSize) return;
    }
    Grow(std::max(FnSize * 2, FnLen + n));
  }
  // A piece is full: to the file.
  void Piece() {
    if (FpSink && FnLen >= kPiece) Flush();
  }
  void Flush() {
    if (FpSink && FnLen) std::fwrite(FpBuf.get(), 1, FnLen, FpSink);
    if (FpSink) FnLen = 0;
  }
  void Finish() {
    if (FpSink) {
      Flush();
      std::fflush(FpSink);
    } else {
      FpTarget->assign(FpBuf.get(), FnLen);
    }
  }

  // The parts below assume room (Need first).
  template <size_t N>
  void Lit(const char (&s)[N]) {
    std::memcpy(Cur(), s, N - 1);
    FnLen += N - 1;
  }
  void Raw(std::string_view s) {
    std::memcpy(Cur(), s.data(), s.size());
    FnLen += s.size();
  }
  // A JSON string (room: 2 + 6 per byte): rapidjson's escaping (control characters as \uXXXX
  // except \b \t \n \f \r; quote and backslash escaped; UTF-8 as it is).
  void Str(std::string_view s) {
    char* out = Cur();
    char* const begin = out;
    *out++ = '"';
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
      const char* run = p;
      while (p < end && !kEscape[static_cast<unsigned char>(*p)]) ++p;
      std::memcpy(out, run, static_cast<size_t>(p - run));
      out += p - run;
      if (p == end) break;
      const auto c = static_cast<unsigned char>(*p++);
      *out++ = '\\';
      switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\b': *out++ = 'b'; break;
        case '\t': *out++ = 't'; break;
        case '\n': *out++ = 'n'; break;
        case '\f': *out++ = 'f'; break;
        case '\r': *out++ = 'r'; break;
        default: {
          static constexpr char kHex[] = "0123456789ABCDEF";
          const char u[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          std::memcpy(out, u, sizeof u);
          out += sizeof u;
        }
      }
    }
    *out++ = '"';
    FnLen += static_cast<size_t>(out - begin);
  }
  // Room: 20.
  void Int(int64_t v) {
    const auto r = std::to_chars(Cur(), Cur() + 24, v);
    FnLen = static_cast<size_t>(r.ptr - FpBuf.get());
  }
  void Bool(bool v) {
    if (v)
      Lit("true");
    else
      Lit("false");
  }
  // The shortest text that reads back to the same double; null when not finite. Room: 32.
  void Number(double v) {
    if (!std::isfinite(v)) return Lit("null");
    // Factors and offsets repeat from signal to signal: their shortest texts are kept.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    TNumberText& slot = FNumbers[(bits ^ (bits >> 29) ^ (bits >> 47)) % kNumbers];
    if (!slot.fSet || slot.nBits != bits) {
      const auto r = std::to_chars(slot.sText, slot.sText + sizeof slot.sText, v);
      slot.nBits = bits;
      slot.nLength = static_cast<uint8_t>(r.ptr - slot.sText);
      slot.fSet = true;
    }
    std::memcpy(Cur(), slot.sText, slot.nLength);
    FnLen += slot.nLength;
  }

 private:
  struct TNumberText {
    uint64_t nBits = 0;
    uint8_t nLength = 0;
    bool fSet = false;
    char sText[32] = {};
  };
  static constexpr size_t kPiece = 1 << 18;
  static constexpr size_t kSlack = 1 << 16;
  static constexpr size_t kNumbers = 61;
  char* Cur() { return FpBuf.get() + FnLen; }
  void Grow(size_t size) {
    std::unique_ptr<char[]> bigger(new char[size]);
    if (FnLen) std::memcpy(bigger.get(), FpBuf.get(), FnLen);
    FpBuf = std::move(bigger);
    FnSize = size;
  }

  std::FILE* FpSink = nullptr;
  std::string* FpTarget = nullptr;
  std::unique_ptr<char[]> FpBuf;
  size_t FnSize = 0;
  size_t FnLen = 0;
  TNumberText FNumbers[kNumbers];
};

namespace {

size_t StrRoom(std::string_view s) { return 2 + 6 * s.size(); }

}  // namespace

TInspectJsonWriter::TInspectJsonWriter(std::FILE* out) : FpOut(new TOut(out)) {}
TInspectJsonWriter::TInspectJsonWriter(std::string& out) : FpOut(new TOut(&out)), FfNewLine(false) {}
TInspectJsonWriter::~TInspectJsonWriter() { delete FpOut; }

void TInspectJsonWriter::Begin(const TInspectDocument& head) {
  TOut& w = *FpOut;
  FfListsValueTables = head.fListsValueTables;
  w.Need(100 + StrRoom(head.sFile) + StrRoom(head.sFormat) + StrRoom(head.sFormatVersion) + StrRoom(head.sTitle));
  w.Lit("{\"file\":");
  w.Str(head.sFile);
  w.Lit(",\"format\":");
  w.Str(head.sFormat);
  w.Lit(",\"format_version\":");
  w.Str(head.sFormatVersion);
  w.Lit(",\"title\":");
  w.Str(head.sTitle);
  w.Lit(",\"counts\":{");
  for (size_t i = 0; i < head.Counts.size(); ++i) {
    w.Need(30 + StrRoom(head.Counts[i].first));
    if (i) w.Lit(",");
    w.Str(head.Counts[i].first);
    w.Lit(":");
    w.Int(head.Counts[i].second);
  }
  w.Need(20);
  w.Lit("},\"nodes\":[");
  for (size_t i = 0; i < head.Nodes.size(); ++i) {
    w.Need(2 + StrRoom(head.Nodes[i]));
    if (i) w.Lit(",");
    w.Str(head.Nodes[i]);
  }
  w.Need(20);
  w.Lit("],\"messages\":[");
}

void TInspectJsonWriter::BeginMessage(std::string_view name, uint32_t id, bool extended, int length, int cycle_ms,
                                      const std::vector<std::string_view>& senders) {
  TOut& w = *FpOut;
  w.Need(150 + StrRoom(name));
  if (FnMessages++) w.Lit(",");
  w.Lit("{\"name\":");
  w.Str(name);
  w.Lit(",\"id\":");
  w.Int(id);
  w.Lit(",\"extended\":");
  w.Bool(extended);
  w.Lit(",\"length\":");
  if (length >= 0)
    w.Int(length);
  else
    w.Lit("null");
  w.Lit(",\"cycle_ms\":");
  if (cycle_ms >= 0)
    w.Int(cycle_ms);
  else
    w.Lit("null");
  w.Lit(",\"senders\":[");
  for (size_t k = 0; k < senders.size(); ++k) {
    w.Need(2 + StrRoom(senders[k]));
    if (k) w.Lit(",");
    w.Str(senders[k]);
  }
  w.Need(16);
  w.Lit("],\"signals\":[");
  FnSignals = 0;
}

void TInspectJsonWriter::Signal(const TInspectSignalView& s) {
  TOut& w = *FpOut;
  w.Need(250 + StrRoom(s.sName) + StrRoom(s.sUnit) + StrRoom(s.sValueTable) + StrRoom(s.sMultiplexer));
  if (FnSignals++) w.Lit(",");
  w.Lit("{\"name\":");
  w.Str(s.sName);
  w.Lit(",\"start\":");
  w.Int(s.nStart);
  w.Lit(",\"length\":");
  w.Int(s.nLength);
  if (s.fMotorola)
    w.Lit(",\"byte_order\":\"motorola\",\"signed\":");
  else
    w.Lit(",\"byte_order\":\"intel\",\"signed\":");
  w.Bool(s.fSigned);
  w.Lit(",\"factor\":");
  w.Number(s.dFactor);
  w.Lit(",\"offset\":");
  w.Number(s.dOffset);
  w.Lit(",\"unit\":");
  w.Str(s.sUnit);
  w.Lit(",\"value_table\":");
  if (s.sValueTable.empty())
    w.Lit("null");
  else
    w.Str(s.sValueTable);
  if (!s.sMultiplexer.empty()) {
    w.Lit(",\"multiplexer\":");
    w.Str(s.sMultiplexer);
  }
  w.Lit("}");
}

void TInspectJsonWriter::EndMessage() {
  FpOut->Need(4);
  FpOut->Lit("]}");
  FpOut->Piece();
}

void TInspectJsonWriter::ValueTable(std::string_view name, const std::vector<std::pair<int64_t, std::string_view>>& values) {
  TOut& w = *FpOut;
  w.Need(40 + StrRoom(name));
  if (!FfInTables) {
    w.Lit("],\"value_tables\":[");
    FfInTables = true;
  }
  if (FnTables++) w.Lit(",");
  w.Lit("{\"name\":");
  w.Str(name);
  w.Lit(",\"values\":[");
  for (size_t k = 0; k < values.size(); ++k) {
    w.Need(60 + StrRoom(values[k].second));
    if (k) w.Lit(",");
    w.Lit("{\"value\":");
    w.Int(values[k].first);
    w.Lit(",\"text\":");
    w.Str(values[k].second);
    w.Lit("}");
  }
  w.Need(4);
  w.Lit("]}");
  w.Piece();
}

void TInspectJsonWriter::End() {
  TOut& w = *FpOut;
  w.Need(40);
  if (!FfInTables) {
    w.Lit("]");
    if (FfListsValueTables) w.Lit(",\"value_tables\":[");
  }
  if (FfListsValueTables) w.Lit("]");
  w.Lit("}");
  if (FfNewLine) w.Lit("\n");
  w.Finish();
}

namespace {

void WriteDocument(TInspectJsonWriter& w, const TInspectDocument& doc) {
  w.Begin(doc);
  std::vector<std::string_view> senders;
  for (const TInspectMessage& m : doc.Messages) {
    senders.assign(m.Senders.begin(), m.Senders.end());
    w.BeginMessage(m.sName, m.nId, m.fExtended, m.nLength, m.nCycleTime_ms, senders);
    for (const TInspectSignal& s : m.Signals)
      w.Signal({s.sName, s.nStart, s.nLength, s.fMotorola, s.fSigned, s.dFactor, s.dOffset, s.sUnit, s.sMultiplexer,
                s.sValueTable});
    w.EndMessage();
  }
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

std::string InspectJson(const TInspectDocument& doc) {
  std::string out;
  TInspectJsonWriter w(out);
  WriteDocument(w, doc);
  return out;
}

void WriteInspectJson(std::FILE* out, const TInspectDocument& doc) {
  TInspectJsonWriter w(out);
  WriteDocument(w, doc);
}

}  // namespace kelo::cli
