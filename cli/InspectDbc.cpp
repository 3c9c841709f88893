// kalvo inspect FILE.dbc: what a CANdb file holds, read with the CANdb reader, as the same inspect
// document as a symbol file's.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>

#include "CANdb.Files.h"
#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "InspectCommand.h"
#include "InspectReport.h"

namespace kelo::cli {

namespace {

using namespace kelo::candb;

// Walks the model of a CANdb file that read and hands what it finds to `sink` in the order of the
// document (TInspectJsonWriter writes it, TInspectCollector keeps it for the text listing): the
// header with the counts and nodes, each message with its signals (the multiplexer switch first,
// then the plain signals, then those a multiplexer value selects), then the value tables.
template <class TSink>
void Walk(const TDBCFile& file, const std::string& path, TSink& sink) {
  const TSymObject& m = file.SymbolObjects();
  TInspectDocument head;
  head.sFile = DocumentText(path, "the file name");
  head.sFormat = "dbc";
  head.sCommand = "inspect";
  head.sFormatVersion = m.sVersion;
  head.sTitle = DocumentText(std::string(m.sTitle), "the title");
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
  sink.Begin(head);
  auto signal = [&](const TVariable& v, std::string_view multiplexer) {
    // The start as the file writes it (Motorola starts are mirrored in the model).
    sink.Signal({v.sName, v.fMotorola ? MirrorInByte(v.nStart) : v.nStart, v.nLength, v.fMotorola, v.fSigned,
                 v.dFactor, v.dOffset, v.sUnit, multiplexer, v.sEnumName});
  };
  std::string mux_name;
  for (size_t i = 0; i < m.GlSyms.size(); ++i) {
    const TSymbol& s = m.GlSyms[i];
    sink.BeginMessage(s.sName, static_cast<uint32_t>(s.nCanID), s.fExtended, s.nDLC,
                      s.Mux.CycleTime.IsDefined ? s.Mux.CycleTime.nValue : -1, senders[i]);
    if (has_switch(s)) {
      TInspectSignalView sw;
      sw.sName = s.Mux.sName;
      sw.nStart = s.Mux.fMotorola ? MirrorInByte(s.Mux.nStart) : s.Mux.nStart;
      sw.nLength = s.Mux.nLength;
      sw.fMotorola = s.Mux.fMotorola;
      sw.sValueTable = s.Mux.sEnumName;
      sink.Signal(sw);
    }
    for (const TVariable& v : s.Mux.GlVars) signal(v, {});
    for (const TMultiplexer& x : s.Mux.Muxs) {
      mux_name = x.sName.empty() ? "m" + std::to_string(x.nValue) : std::string(x.sName);
      for (const TVariable& v : x.Vars) signal(v, mux_name);
    }
    sink.EndMessage();
  }
  std::vector<std::pair<int64_t, std::string_view>> values;
  for (const TEnumLink& e : m.Enums) {
    values.clear();
    for (const TEnumValue& v : e.Values) values.emplace_back(v.nOrdinal, v.sValue);
    sink.ValueTable(e.sEnumName, values);
  }
  sink.End();
}

// The model of the file, kept to the end of the process like the symbol file's tree: freeing it
// only costs time when the process ends anyway. Reachable from here, so no leak either.
TDBCFile* g_keptDbc = nullptr;

}  // namespace

int RunInspectDbc(const std::string& file, bool json) {
  if (const std::string problem = FileProblem(file); !problem.empty())
    return Fail("file_unreadable", "inspect: " + file + ": " + problem);
  // The model of a CANdb file takes about three times the file's size in small blocks.
  PrepareInspectHeap(file, 3);
  auto kept = std::make_unique<TDBCFile>();
  TDBCFile& dbc = *kept;
  dbc.LoadFromFile(file);
  const candb::TDbcError& error = dbc.Error();
  if (error.eCode == candb::TDbcErrorCode::deStopped) {
    return Fail("invalid", "inspect: " + file + ": reading was stopped");
  }
  if (!dbc.Opened() || !dbc.OpenResult()) {
    // Not readable at all (or its first line is too long).
    return Fail(error.nLine > 0 ? "invalid" : "file_unreadable", "inspect: " + file + ": " + error.sText);
  }
  if (error) {
    // Every line that did not read is named (the reader keeps the first hundred); the first ends it.
    for (const candb::TDbcError& problem : dbc.Problems())
      if (problem.sText != error.sText) std::cerr << "kalvo: inspect: " << file << ": " << problem.sText << "\n";
    return Fail("invalid", "inspect: " + file + ": " + error.sText);
  }
  if (json) {
    TInspectJsonWriter writer(stdout);
    Walk(dbc, file, writer);
    State().fPrinted = true;  // the document of this run
  } else {
    TInspectDocument doc;
    TInspectCollector collector(doc);
    Walk(dbc, file, collector);
    PrintInspectText(std::cout, doc);
  }
  delete std::exchange(g_keptDbc, kept.release());
  return ecOk;
}

}  // namespace kelo::cli
