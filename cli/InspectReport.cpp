#include "InspectReport.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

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
  char line[512];
  for (const auto& m : doc.Messages) {
    std::snprintf(line, sizeof line, m.fExtended ? "\n%s  ID %08Xh (extended)" : "\n%s  ID %03Xh", m.sName.c_str(), m.nId);
    out << line;
    if (m.nLength >= 0) out << "  " << m.nLength << " bytes";
    out << "\n";
    for (const auto& s : m.Signals) {
      std::snprintf(line, sizeof line, "  %-32s %4d,%-3d %-8s %-8s factor %s offset %s", s.sName.c_str(), s.nStart,
                    s.nLength, s.fMotorola ? "motorola" : "intel", s.fSigned ? "signed" : "unsigned",
                    Shortest(s.dFactor).c_str(), Shortest(s.dOffset).c_str());
      out << line;
      if (!s.sUnit.empty()) out << " unit " << s.sUnit;
      if (!s.sMultiplexer.empty()) out << " [" << s.sMultiplexer << "]";
      out << "\n";
    }
  }
}

std::string InspectJson(const TInspectDocument& doc) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto str = [&](const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); };
  auto number = [&](double v) {
    if (!std::isfinite(v)) {
      w.Null();
      return;
    }
    const std::string text = Shortest(v);
    w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  };
  w.StartObject();
  w.Key("file");
  str(doc.sFile);
  w.Key("format");
  str(doc.sFormat);
  w.Key("format_version");
  str(doc.sFormatVersion);
  w.Key("title");
  str(doc.sTitle);
  w.Key("counts");
  w.StartObject();
  for (const auto& [name, n] : doc.Counts) {
    str(name);
    w.Int(n);
  }
  w.EndObject();
  w.Key("messages");
  w.StartArray();
  for (const auto& m : doc.Messages) {
    w.StartObject();
    w.Key("name");
    str(m.sName);
    w.Key("id");
    w.Uint(m.nId);
    w.Key("extended");
    w.Bool(m.fExtended);
    w.Key("length");
    if (m.nLength >= 0)
      w.Int(m.nLength);
    else
      w.Null();
    w.Key("signals");
    w.StartArray();
    for (const auto& s : m.Signals) {
      w.StartObject();
      w.Key("name");
      str(s.sName);
      w.Key("start");
      w.Int(s.nStart);
      w.Key("length");
      w.Int(s.nLength);
      w.Key("byte_order");
      w.String(s.fMotorola ? "motorola" : "intel");
      w.Key("signed");
      w.Bool(s.fSigned);
      w.Key("factor");
      number(s.dFactor);
      w.Key("offset");
      number(s.dOffset);
      w.Key("unit");
      str(s.sUnit);
      if (!s.sMultiplexer.empty()) {
        w.Key("multiplexer");
        str(s.sMultiplexer);
      }
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace kelo::cli
