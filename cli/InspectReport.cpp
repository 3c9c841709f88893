#include "InspectReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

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

namespace {

// A JSON text written straight into one string: rapidjson's escaping (control characters as
// \uXXXX except \b \t \n \f \r; quote and backslash escaped; UTF-8 as it is), no separators.
class TJsonOut {
 public:
  // Into one string, or (with `sink`) into the file in pieces of about 256 KB.
  explicit TJsonOut(std::FILE* sink = nullptr) : FpSink(sink) { FsOut.reserve(sink ? kPiece + 4096 : 4096); }
  std::string Take() { return std::move(FsOut); }
  void Piece() {
    if (FpSink && FsOut.size() >= kPiece) Flush();
  }
  void Flush() {
    if (FpSink) std::fwrite(FsOut.data(), 1, FsOut.size(), FpSink);
    if (FpSink) FsOut.clear();
  }
  void Raw(std::string_view s) { FsOut += s; }
  void Key(std::string_view k) {
    Str(k);
    FsOut += ':';
  }
  void Str(std::string_view s) {
    FsOut += '"';
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      FsOut.append(s.data() + plain, i - plain);
      plain = i + 1;
      switch (c) {
        case '"': FsOut += "\\\""; break;
        case '\\': FsOut += "\\\\"; break;
        case '\b': FsOut += "\\b"; break;
        case '\t': FsOut += "\\t"; break;
        case '\n': FsOut += "\\n"; break;
        case '\f': FsOut += "\\f"; break;
        case '\r': FsOut += "\\r"; break;
        default: {
          static constexpr char kHex[] = "0123456789ABCDEF";
          const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          FsOut.append(u, sizeof u);
        }
      }
    }
    FsOut.append(s.data() + plain, s.size() - plain);
    FsOut += '"';
  }
  void Int(int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    FsOut.append(buf, r.ptr);
  }
  void Bool(bool v) { FsOut += v ? "true" : "false"; }
  void Null() { FsOut += "null"; }
  void Number(double v) {
    if (!std::isfinite(v)) return Null();
    // Factors and offsets repeat from signal to signal: their shortest texts are kept.
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    TNumberText& slot = FNumbers[(bits ^ (bits >> 29) ^ (bits >> 47)) % kNumbers];
    if (!slot.fSet || slot.nBits != bits) {
      const auto r = std::to_chars(slot.sText, slot.sText + sizeof slot.sText, v);
      slot = {bits, static_cast<uint8_t>(r.ptr - slot.sText), true, {}};
      std::to_chars(slot.sText, slot.sText + sizeof slot.sText, v);
    }
    FsOut.append(slot.sText, slot.nLength);
  }

 private:
  struct TNumberText {
    uint64_t nBits = 0;
    uint8_t nLength = 0;
    bool fSet = false;
    char sText[32] = {};
  };
  static constexpr size_t kPiece = 256 * 1024;
  static constexpr size_t kNumbers = 61;
  TNumberText FNumbers[kNumbers];
  std::FILE* FpSink;
  std::string FsOut;
};

void WriteJson(TJsonOut& w, const TInspectDocument& doc) {
  w.Raw("{");
  w.Key("file");
  w.Str(doc.sFile);
  w.Raw(",");
  w.Key("format");
  w.Str(doc.sFormat);
  w.Raw(",");
  w.Key("format_version");
  w.Str(doc.sFormatVersion);
  w.Raw(",");
  w.Key("title");
  w.Str(doc.sTitle);
  w.Raw(",");
  w.Key("counts");
  w.Raw("{");
  for (size_t i = 0; i < doc.Counts.size(); ++i) {
    if (i) w.Raw(",");
    w.Key(doc.Counts[i].first);
    w.Int(doc.Counts[i].second);
  }
  w.Raw("},");
  w.Key("nodes");
  w.Raw("[");
  for (size_t i = 0; i < doc.Nodes.size(); ++i) {
    if (i) w.Raw(",");
    w.Str(doc.Nodes[i]);
  }
  w.Raw("],");
  w.Key("messages");
  w.Raw("[");
  for (size_t i = 0; i < doc.Messages.size(); ++i) {
    const auto& m = doc.Messages[i];
    w.Raw(i ? ",{" : "{");
    w.Key("name");
    w.Str(m.sName);
    w.Raw(",");
    w.Key("id");
    w.Int(m.nId);
    w.Raw(",");
    w.Key("extended");
    w.Bool(m.fExtended);
    w.Raw(",");
    w.Key("length");
    if (m.nLength >= 0)
      w.Int(m.nLength);
    else
      w.Null();
    w.Raw(",");
    w.Key("cycle_ms");
    if (m.nCycleTime_ms >= 0)
      w.Int(m.nCycleTime_ms);
    else
      w.Null();
    w.Raw(",");
    w.Key("senders");
    w.Raw("[");
    for (size_t k = 0; k < m.Senders.size(); ++k) {
      if (k) w.Raw(",");
      w.Str(m.Senders[k]);
    }
    w.Raw("],");
    w.Key("signals");
    w.Raw("[");
    for (size_t k = 0; k < m.Signals.size(); ++k) {
      const auto& s = m.Signals[k];
      w.Raw(k ? ",{" : "{");
      w.Key("name");
      w.Str(s.sName);
      w.Raw(",");
      w.Key("start");
      w.Int(s.nStart);
      w.Raw(",");
      w.Key("length");
      w.Int(s.nLength);
      w.Raw(",");
      w.Key("byte_order");
      w.Raw(s.fMotorola ? "\"motorola\"" : "\"intel\"");
      w.Raw(",");
      w.Key("signed");
      w.Bool(s.fSigned);
      w.Raw(",");
      w.Key("factor");
      w.Number(s.dFactor);
      w.Raw(",");
      w.Key("offset");
      w.Number(s.dOffset);
      w.Raw(",");
      w.Key("unit");
      w.Str(s.sUnit);
      w.Raw(",");
      w.Key("value_table");
      if (s.sValueTable.empty())
        w.Null();
      else
        w.Str(s.sValueTable);
      if (!s.sMultiplexer.empty()) {
        w.Raw(",");
        w.Key("multiplexer");
        w.Str(s.sMultiplexer);
      }
      w.Raw("}");
    }
    w.Raw("]}");
    w.Piece();
  }
  w.Raw("]");
  if (doc.fListsValueTables) {
    w.Raw(",");
    w.Key("value_tables");
    w.Raw("[");
    for (size_t i = 0; i < doc.ValueTables.size(); ++i) {
      const auto& t = doc.ValueTables[i];
      w.Raw(i ? ",{" : "{");
      w.Key("name");
      w.Str(t.sName);
      w.Raw(",");
      w.Key("values");
      w.Raw("[");
      for (size_t k = 0; k < t.Values.size(); ++k) {
        w.Raw(k ? ",{" : "{");
        w.Key("value");
        w.Int(t.Values[k].first);
        w.Raw(",");
        w.Key("text");
        w.Str(t.Values[k].second);
        w.Raw("}");
      }
      w.Raw("]}");
      w.Piece();
    }
    w.Raw("]");
  }
  w.Raw("}");
}

}  // namespace

std::string InspectJson(const TInspectDocument& doc) {
  TJsonOut w;
  WriteJson(w, doc);
  return w.Take();
}

void WriteInspectJson(std::FILE* out, const TInspectDocument& doc) {
  TJsonOut w(out);
  WriteJson(w, doc);
  w.Raw("\n");
  w.Flush();
}

}  // namespace kelo::cli
