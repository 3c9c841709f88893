// kalvo inspect FILE.dbc: what a CANdb file holds, read with the CANdb reader, as the same inspect
// document as a symbol file's.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <chrono>
static double Tms(){return std::chrono::duration<double,std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();}

#include "CANdb.Files.h"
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

}  // namespace

int RunInspectDbc(const std::string& file, bool json) {
  if (!platform::FileExists(file)) {
    std::cerr << "kalvo inspect: " << file << ": no such file\n";
    return ecUnavailable;
  }
  double t0=Tms();
  TDBCFile dbc;
  double t1=Tms();
  dbc.LoadFromFile(file);
  double t2=Tms();
  if (!dbc.OpenResult() && dbc.LastError().empty()) {
    std::cerr << "kalvo inspect: " << file << ": reading was stopped\n";
    return ecJobFailed;
  }
  if (!dbc.Opened() || !dbc.OpenResult()) {
    // Not readable at all (or its first line is too long).
    std::cerr << "kalvo inspect: " << file << ": " << dbc.LastError() << "\n";
    return dbc.LastErrorLine() > 0 ? ecJobFailed : ecUnavailable;
  }
  if (!dbc.LastError().empty()) {
    std::cerr << "kalvo inspect: " << file << ": " << dbc.LastError() << "\n";
    return ecJobFailed;
  }
  const TInspectDocument doc = Describe(dbc, file);
  double t3=Tms();
  if (json) {
    WriteInspectJson(stdout, doc);
    fflush(stdout); double t4=Tms(); fprintf(stderr,"ctor %.2f load %.2f describe %.2f json %.2f\n",t1-t0,t2-t1,t3-t2,t4-t3);
  } else {
    PrintInspectText(std::cout, doc);
  }
  return ecOk;
}

}  // namespace kelo::cli
