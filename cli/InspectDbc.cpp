// kalvo inspect FILE.dbc: what a CANdb file holds, read with the CANdb reader, as the same inspect
// document as a symbol file's.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "CANdb.Files.h"
#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "InspectCommand.h"
#include "InspectReport.h"

namespace kelo::cli {

namespace {

using namespace kelo::candb;

TInspectSignal SignalOf(const TVariable& v, std::string multiplexer) {
  TInspectSignal s;
  s.sName = v.sName;
  s.nStart = v.fMotorola ? MirrorInByte(v.nStart) : v.nStart;  // as the file writes it
  s.nLength = v.nLength;
  s.fMotorola = v.fMotorola;
  s.fSigned = v.fSigned;
  s.dFactor = v.dFactor;
  s.dOffset = v.dOffset;
  s.sUnit = v.sUnit;
  s.sMultiplexer = std::move(multiplexer);
  s.sValueTable = v.sEnumName;
  return s;
}

TInspectDocument Describe(const TDBCFile& file, const std::string& path) {
  const TSymObject& m = file.SymbolObjects();
  TInspectDocument doc;
  doc.sFile = path;
  doc.sFormat = "dbc";
  doc.sFormatVersion = m.sVersion;
  doc.sTitle = m.sTitle;
  // The senders of each message: nodes that send it, by BO_ or BO_TX_BU_.
  std::vector<std::vector<std::string>> senders(m.GlSyms.size());
  for (const TNetwork& n : file.Networks()) {
    doc.Nodes.emplace_back(n.sName);
    for (const TSymLink& l : n.SymLnks) {
      if (l.xfDirect != TDirection::xfSend && l.xfDirect != TDirection::xfBidirectional) continue;
      auto& list = senders[static_cast<size_t>(l.nIdx)];
      if (std::find(list.begin(), list.end(), n.sName) == list.end()) list.emplace_back(n.sName);
    }
  }
  int signals = 0;
  doc.Messages.reserve(m.GlSyms.size());
  for (size_t i = 0; i < m.GlSyms.size(); ++i) {
    const TSymbol& s = m.GlSyms[i];
    TInspectMessage msg;
    msg.sName = s.sName;
    msg.nId = static_cast<uint32_t>(s.nCanID);
    msg.fExtended = s.fExtended;
    msg.nLength = s.nDLC;
    msg.nCycleTime_ms = s.Mux.CycleTime.IsDefined ? s.Mux.CycleTime.nValue : -1;
    msg.Senders = std::move(senders[i]);
    msg.Signals.reserve(s.Mux.GlVars.size() + 1);
    if (s.Mux.MuxType != TMuxType::mtNone && s.Mux.nLength >= 0) {
      TInspectSignal sw;
      sw.sName = s.Mux.sName;
      sw.nStart = s.Mux.fMotorola ? MirrorInByte(s.Mux.nStart) : s.Mux.nStart;
      sw.nLength = s.Mux.nLength;
      sw.fMotorola = s.Mux.fMotorola;
      sw.sValueTable = s.Mux.sEnumName;
      msg.Signals.push_back(std::move(sw));
    }
    for (const TVariable& v : s.Mux.GlVars) msg.Signals.push_back(SignalOf(v, {}));
    for (const TMultiplexer& x : s.Mux.Muxs)
      for (const TVariable& v : x.Vars)
        msg.Signals.push_back(SignalOf(v, x.sName.empty() ? "m" + std::to_string(x.nValue) : std::string(x.sName)));
    signals += static_cast<int>(msg.Signals.size());
    doc.Messages.push_back(std::move(msg));
  }
  doc.fListsValueTables = true;
  doc.ValueTables.reserve(m.Enums.size());
  for (const TEnumLink& e : m.Enums) {
    TInspectValueTable t;
    t.sName = e.sEnumName;
    t.Values.reserve(e.Values.size());
    for (const TEnumValue& v : e.Values) t.Values.emplace_back(v.nOrdinal, std::string(v.sValue));
    doc.ValueTables.push_back(std::move(t));
  }
  doc.Counts = {{"nodes", static_cast<int>(doc.Nodes.size())},
                {"messages", static_cast<int>(m.GlSyms.size())},
                {"signals", signals},
                {"value_tables", static_cast<int>(m.Enums.size())}};
  return doc;
}

// The JSON document of Describe, written while the model is walked (no document in between).
void StreamJson(const TDBCFile& file, const std::string& path) {
  const TSymObject& m = file.SymbolObjects();
  TInspectDocument head;
  head.sFile = path;
  head.sFormat = "dbc";
  head.sCommand = "inspect";
  head.sFormatVersion = m.sVersion;
  head.sTitle = m.sTitle;
  // The senders of each message: nodes that send it, by BO_ or BO_TX_BU_.
  std::vector<std::vector<std::string_view>> senders(m.GlSyms.size());
  for (const TNetwork& n : file.Networks()) {
    head.Nodes.emplace_back(n.sName);
    for (const TSymLink& l : n.SymLnks) {
      if (l.xfDirect != TDirection::xfSend && l.xfDirect != TDirection::xfBidirectional) continue;
      auto& list = senders[static_cast<size_t>(l.nIdx)];
      if (std::find(list.begin(), list.end(), n.sName) == list.end()) list.emplace_back(n.sName);
    }
  }
  auto has_switch = [](const TSymbol& s) { return s.Mux.MuxType != TMuxType::mtNone && s.Mux.nLength >= 0; };
  int signals = 0;
  for (const TSymbol& s : m.GlSyms) {
    signals += static_cast<int>(s.Mux.GlVars.size()) + (has_switch(s) ? 1 : 0);
    for (const TMultiplexer& x : s.Mux.Muxs) signals += static_cast<int>(x.Vars.size());
  }
  head.fListsValueTables = true;
  head.Counts = {{"nodes", static_cast<int>(head.Nodes.size())},
                 {"messages", static_cast<int>(m.GlSyms.size())},
                 {"signals", signals},
                 {"value_tables", static_cast<int>(m.Enums.size())}};
  TInspectJsonWriter w(stdout);
  w.Begin(head);
  auto signal = [&](const TVariable& v, std::string_view multiplexer) {
    w.Signal({v.sName, v.fMotorola ? MirrorInByte(v.nStart) : v.nStart, v.nLength, v.fMotorola, v.fSigned, v.dFactor,
              v.dOffset, v.sUnit, multiplexer, v.sEnumName});
  };
  std::string mux_name;
  for (size_t i = 0; i < m.GlSyms.size(); ++i) {
    const TSymbol& s = m.GlSyms[i];
    w.BeginMessage(s.sName, static_cast<uint32_t>(s.nCanID), s.fExtended, s.nDLC,
                   s.Mux.CycleTime.IsDefined ? s.Mux.CycleTime.nValue : -1, senders[i]);
    if (has_switch(s)) {
      TInspectSignalView sw;
      sw.sName = s.Mux.sName;
      sw.nStart = s.Mux.fMotorola ? MirrorInByte(s.Mux.nStart) : s.Mux.nStart;
      sw.nLength = s.Mux.nLength;
      sw.fMotorola = s.Mux.fMotorola;
      sw.sValueTable = s.Mux.sEnumName;
      w.Signal(sw);
    }
    for (const TVariable& v : s.Mux.GlVars) signal(v, {});
    for (const TMultiplexer& x : s.Mux.Muxs) {
      mux_name = x.sName.empty() ? "m" + std::to_string(x.nValue) : std::string(x.sName);
      for (const TVariable& v : x.Vars) signal(v, mux_name);
    }
    w.EndMessage();
  }
  std::vector<std::pair<int64_t, std::string_view>> values;
  for (const TEnumLink& e : m.Enums) {
    values.clear();
    for (const TEnumValue& v : e.Values) values.emplace_back(v.nOrdinal, v.sValue);
    w.ValueTable(e.sEnumName, values);
  }
  w.End();
}

}  // namespace

int RunInspectDbc(const std::string& file, bool json) {
  if (const std::string problem = FileProblem(file); !problem.empty())
    return Fail("file_unreadable", "inspect: " + file + ": " + problem);
  TDBCFile dbc;
  dbc.LoadFromFile(file);
  if (!dbc.OpenResult() && dbc.LastError().empty()) {
    return Fail("invalid", "inspect: " + file + ": reading was stopped");
  }
  if (!dbc.Opened() || !dbc.OpenResult()) {
    // Not readable at all (or its first line is too long).
    return Fail(dbc.LastErrorLine() > 0 ? "invalid" : "file_unreadable", "inspect: " + file + ": " + dbc.LastError());
  }
  if (!dbc.LastError().empty()) {
    // Every line that did not read is named (the reader keeps the first hundred); the first ends it.
    for (const std::string& problem : dbc.Problems())
      if (problem != dbc.LastError()) std::cerr << "kalvo: inspect: " << file << ": " << problem << "\n";
    return Fail("invalid", "inspect: " + file + ": " + dbc.LastError());
  }
  if (json) {
    StreamJson(dbc, file);
    State().fPrinted = true;  // the document of this run
  } else {
    PrintInspectText(std::cout, Describe(dbc, file));
  }
  return ecOk;
}

}  // namespace kelo::cli
