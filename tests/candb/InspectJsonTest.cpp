// The inspect document's JSON composes its signals and value tables as text for speed: it must be
// the same bytes as RapidJSON's writer gives value by value, for texts with every kind of escape
// and for numbers of every form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "InspectReport.h"
#include "ShortestNumber.h"

namespace kelo::cli {
namespace {

using TRefWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Str(TRefWriter& w, const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }
void Number(TRefWriter& w, double v) {
  if (!std::isfinite(v)) {
    w.Null();
    return;
  }
  const std::string text = ShortestNumber(v);
  w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
}

// The document as the format describes it, written value by value.
std::string Reference(const TInspectDocument& d) {
  rapidjson::StringBuffer buffer;
  TRefWriter w(buffer);
  w.StartObject();
  w.Key("file"), Str(w, d.sFile);
  w.Key("format"), Str(w, d.sFormat);
  w.Key("format_version"), Str(w, d.sFormatVersion);
  w.Key("title"), Str(w, d.sTitle);
  w.Key("counts"), w.StartObject();
  for (const auto& [name, n] : d.Counts) w.Key(name.c_str()), w.Int(n);
  w.EndObject();
  w.Key("nodes"), w.StartArray();
  for (const auto& n : d.Nodes) Str(w, n);
  w.EndArray();
  w.Key("messages"), w.StartArray();
  for (const auto& m : d.Messages) {
    w.StartObject();
    w.Key("name"), Str(w, m.sName);
    w.Key("id"), w.Int64(m.nId);
    w.Key("id_last"), w.Int64(m.nIdLast);
    w.Key("extended"), w.Bool(m.fExtended);
    w.Key("length"), m.nLength >= 0 ? w.Int(m.nLength) : w.Null();
    w.Key("cycle_ms"), m.nCycleTime_ms >= 0 ? w.Int(m.nCycleTime_ms) : w.Null();
    w.Key("senders"), w.StartArray();
    for (const auto& s : m.Senders) Str(w, s);
    w.EndArray();
    w.Key("signals"), w.StartArray();
    for (const auto& s : m.Signals) {
      w.StartObject();
      w.Key("name"), Str(w, s.sName);
      w.Key("start"), w.Int64(s.nStart);
      w.Key("length"), w.Int64(s.nLength);
      w.Key("byte_order"), w.String(s.fMotorola ? "motorola" : "intel");
      w.Key("signed"), w.Bool(s.fSigned);
      w.Key("factor"), Number(w, s.dFactor);
      w.Key("offset"), Number(w, s.dOffset);
      w.Key("unit"), Str(w, s.sUnit);
      w.Key("value_table"), s.sValueTable.empty() ? w.Null() : w.String(s.sValueTable.c_str());
      if (!s.sMultiplexer.empty()) w.Key("multiplexer"), Str(w, s.sMultiplexer);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  if (d.fListsValueTables) {
    w.Key("value_tables"), w.StartArray();
    for (const auto& t : d.ValueTables) {
      w.StartObject();
      w.Key("name"), Str(w, t.sName);
      w.Key("values"), w.StartArray();
      for (const auto& [value, text] : t.Values) {
        w.StartObject();
        w.Key("value"), w.Int64(value);
        w.Key("text"), Str(w, text);
        w.EndObject();
      }
      w.EndArray();
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(InspectJson, ComposedObjectsAreTheBytesOfTheValueByValueWriter) {
  // Every byte from 1 to 255 once, in names, units and value texts.
  std::string every;
  for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
  // Texts copied eight bytes at a time while no byte needs an escape: escapes on either side of
  // such a run and at its ends, bytes above 0x7F, and runs of exactly eight.
  const std::string texts[] = {"", "plain", "quote \" and backslash \\", "tab\tnew line\nreturn\rbell\a\x1f",
                               "Temperatur \xC2\xB0" "C", every, "12345678", "1234567\"", "12345678\\", "ab\\cdefghij",
                               "abcdefghijklmno\x1f" "p", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 !#[]^_`{|}~\x7F\x20\x21\x23"};
  const double numbers[] = {0.0, -0.0, 0.25, -40, 1e300, 5e-324, 0.1, 123456789.125,
                            std::numeric_limits<double>::infinity(), std::nan("")};
  TInspectDocument d;
  d.sFile = "file \"1\".dbc";
  d.sFormat = "dbc";
  d.sFormatVersion = every;
  d.sTitle = "t";
  d.Counts = {{"messages", 2}, {"signals", 12}};
  d.Nodes = {"A", "B\\"};
  for (int m = 0; m < 2; ++m) {
    TInspectMessage msg;
    msg.sName = texts[m + 2];
    msg.nId = 0x100u + static_cast<uint32_t>(m);
    msg.nIdLast = m ? msg.nId + 5 : msg.nId;
    msg.fExtended = m == 1;
    msg.nLength = m ? -1 : 8;
    msg.nCycleTime_ms = m ? 100 : -1;
    msg.Senders = {"A"};
    int i = 0;
    for (const std::string& t : texts) {
      TInspectSignal s;
      s.sName = t;
      s.nStart = i * 3;
      s.nLength = 64 - i;
      s.fMotorola = i % 2;
      s.fSigned = i % 3 == 0;
      s.dFactor = numbers[i % std::size(numbers)];
      s.dOffset = numbers[(i + 5) % std::size(numbers)];
      s.sUnit = texts[(i + 3) % std::size(texts)];
      s.sMultiplexer = i % 2 ? t : std::string();
      s.sValueTable = i % 3 ? std::string("VT") + std::to_string(i) : std::string();
      msg.Signals.push_back(s);
      ++i;
    }
    d.Messages.push_back(msg);
  }
  for (const bool tables : {false, true}) {
    d.fListsValueTables = tables;
    d.ValueTables.clear();
    if (tables)
      for (const std::string& t : texts) d.ValueTables.push_back({t, {{-1, t}, {0, "zero"}, {INT64_MAX, every}}});
    EXPECT_EQ(InspectJson(d), Reference(d)) << "value tables " << tables;
  }
}

// The members of a message before its signals are composed as text as well: no senders, one, several
// (with texts to escape), lengths and cycle times known or not, the largest identifiers.
TEST(InspectJson, MessageHeadersAreTheBytesOfTheValueByValueWriter) {
  TInspectDocument d;
  d.sFile = "m.dbc";
  d.sFormat = "dbc";
  const std::vector<std::vector<std::string>> senders = {{}, {"Engine"}, {"A", "B\"quoted\"", "tab\there", ""}};
  for (size_t k = 0; k < 6; ++k) {
    TInspectMessage m;
    m.sName = k % 2 ? "Message \\ " + std::to_string(k) : std::string("M");
    m.nId = k == 5 ? 0xFFFFFFFFu : static_cast<uint32_t>(k * 0x123);
    m.nIdLast = k == 3 ? m.nId + 7 : m.nId;
    m.fExtended = k % 3 == 1;
    m.nLength = k == 2 ? -1 : static_cast<int>(k * 13);
    m.nCycleTime_ms = k == 4 ? -1 : static_cast<int>(k * 1000000);
    m.Senders = senders[k % senders.size()];
    if (k % 2) m.Signals.push_back({"S", 0, 8, false, true, 1, 0, "", "", ""});
    d.Messages.push_back(m);
  }
  for (const bool tables : {false, true}) {
    d.fListsValueTables = tables;
    EXPECT_EQ(InspectJson(d), Reference(d)) << "value tables " << tables;
  }
}

}  // namespace
}  // namespace kelo::cli
