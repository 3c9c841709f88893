// kalvo inspect FILE.dbc: what a CANdb file holds, read with the CANdb reader, as the same inspect
// document as a symbol file's.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CANdb.Files.h"
#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "InspectCommand.h"
#include "InspectReport.h"

namespace kelo::cli {

namespace {

using namespace kelo::candb;

// The walk of the model of a CANdb file that read: hands what it finds to a sink in the order of
// the document (TInspectJsonWriter writes it, TInspectCollector keeps it for the text listing): the
// header with the counts and nodes, each message with its signals (the multiplexer switch first,
// then the plain signals, then those a multiplexer value selects), then the value tables.
class TWalk {
 public:
  TWalk(const TDBCFile& file, const std::string& path) : F(file), M(file.SymbolObjects()) {
    FHead.sFile = path;
    FHead.sFormat = "dbc";
    FHead.sCommand = "inspect";
    FHead.sFormatVersion = M.sVersion;
    FHead.sTitle = M.sTitle;
    // The senders of each message: nodes that send it, by BO_ or BO_TX_BU_.
    FSenders.resize(M.GlSyms.size());
    for (const TNetwork& n : F.Networks()) {
      FHead.Nodes.emplace_back(n.sName);
      for (const TSymLink& l : n.SymLnks) {
        if (l.xfDirect != TDirection::xfSend && l.xfDirect != TDirection::xfBidirectional) continue;
        auto& list = FSenders[static_cast<size_t>(l.nIdx)];
        if (std::find(list.begin(), list.end(), n.sName) == list.end()) list.emplace_back(n.sName);
      }
    }
    int signals = 0;
    for (const TSymbol& s : M.GlSyms) {
      signals += static_cast<int>(s.Mux.GlVars.size()) + (HasSwitch(s) ? 1 : 0);
      for (const TMultiplexer& x : s.Mux.Muxs) signals += static_cast<int>(x.Vars.size());
    }
    FnSignals = static_cast<size_t>(signals);
    FHead.fListsValueTables = true;
    FHead.Counts = {{"nodes", static_cast<int>(FHead.Nodes.size())},
                    {"messages", static_cast<int>(M.GlSyms.size())},
                    {"signals", signals},
                    {"value_tables", static_cast<int>(M.Enums.size())}};
  }

  template <class TSink>
  void All(TSink& sink) const {
    sink.Begin(FHead);
    Messages(sink, 0, M.GlSyms.size());
    Tables(sink);
    sink.End();
  }

  // The JSON document; a large one is written by two threads, the messages of the second half and
  // the value tables as a part on the second thread: the same bytes.
  void Json(TInspectJsonWriter& writer) const {
    const size_t messages = M.GlSyms.size();
    size_t entries = 0;
    for (const TEnumLink& e : M.Enums) entries += e.Values.size();
    if (FnSignals + entries < kParallelFrom) return All(writer);
    // The value tables and the signals take about the same time each per item.
    const size_t per_message = (messages ? (FnSignals + messages - 1) / messages : 0) + 1;
    const size_t work = FnSignals + messages + entries + M.Enums.size();
    const size_t half = std::min(messages, work / 2 / per_message);
    // Room for the parts at once (pages that stay unused cost nothing): a signal takes about 150
    // bytes, a message without its signals about 150, a value-table entry about 30.
    const size_t signals_after = per_message * (messages - half);
    TInspectJsonWriter second_messages(TInspectJsonWriter::TPart{false, 256 * (signals_after + messages - half)});
    TInspectJsonWriter tables(TInspectJsonWriter::TPart{true, 64 * (entries + M.Enums.size())});
    std::exception_ptr failure;  // of the second thread (no memory), thrown here
    std::thread helper;
    try {
      helper = std::thread([&] {
        try {
          Messages(second_messages, half, messages);
          Tables(tables);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      return All(writer);  // no thread to be had: all on this one
    }
    struct TJoin {
      std::thread& t;
      ~TJoin() {
        if (t.joinable()) t.join();
      }
    } join{helper};
    writer.Begin(FHead);
    Messages(writer, 0, half);
    helper.join();
    if (failure) std::rethrow_exception(failure);
    writer.Messages(second_messages.Part());
    writer.ValueTables(tables.Part());
    writer.End();
  }

 private:
  // Below this many signals and value-table entries, a second thread costs more than it saves.
  static constexpr size_t kParallelFrom = 4000;

  static bool HasSwitch(const TSymbol& s) { return s.Mux.MuxType != TMuxType::mtNone && s.Mux.nLength >= 0; }

  template <class TSink>
  void Messages(TSink& sink, size_t from, size_t to) const {
    auto signal = [&](const TVariable& v, std::string_view multiplexer) {
      // The start as the file writes it (Motorola starts are mirrored in the model).
      sink.Signal({v.sName, v.fMotorola ? MirrorInByte(v.nStart) : v.nStart, v.nLength, v.fMotorola, v.fSigned,
                   v.dFactor, v.dOffset, v.sUnit, multiplexer, v.sEnumName});
    };
    std::string mux_name;
    for (size_t i = from; i < to; ++i) {
      const TSymbol& s = M.GlSyms[i];
      sink.BeginMessage(s.sName, static_cast<uint32_t>(s.nCanID), s.fExtended, s.nDLC,
                        s.Mux.CycleTime.IsDefined ? s.Mux.CycleTime.nValue : -1, FSenders[i]);
      if (HasSwitch(s)) {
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
  }

  template <class TSink>
  void Tables(TSink& sink) const {
    std::vector<std::pair<int64_t, std::string_view>> values;
    for (const TEnumLink& e : M.Enums) {
      values.clear();
      for (const TEnumValue& v : e.Values) values.emplace_back(v.nOrdinal, v.sValue);
      sink.ValueTable(e.sEnumName, values);
    }
  }

  const TDBCFile& F;
  const TSymObject& M;
  TInspectDocument FHead;
  size_t FnSignals = 0;
  std::vector<std::vector<std::string_view>> FSenders;
};

// The heap's room that PrepareInspectHeap made (between two program breaks), its pages faulted in on
// a second thread while this one reads the file: the kernel's zeroing of them (about a tenth of
// the reading of a large file) then takes no time of the reading. The contents do not change (a
// page already in place stays as it is), so what the reader writes there meanwhile is kept.
class TPrefault {
 public:
  TPrefault(const void* from, const void* to) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
    if (from == reinterpret_cast<void*>(-1) || to == reinterpret_cast<void*>(-1) || last <= first) return;
    try {
      FThread = std::thread([first, last] {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);  // a kernel without it: nothing
      });
    } catch (const std::system_error&) {
    }
#else
    (void)from;
    (void)to;
#endif
  }
  ~TPrefault() {
    if (FThread.joinable()) FThread.join();
  }
  TPrefault(const TPrefault&) = delete;
  TPrefault& operator=(const TPrefault&) = delete;

 private:
  std::thread FThread;
};

// The model of the file, kept to the end of the process like the symbol file's tree: freeing it
// only costs time when the process ends anyway. Reachable from here, so no leak either.
TDBCFile* g_keptDbc = nullptr;

}  // namespace

int RunInspectDbc(const std::string& file, bool json) {
  if (const std::string problem = FileProblem(file); !problem.empty())
    return Fail("file_unreadable", "inspect: " + file + ": " + problem);
  // The model of a CANdb file takes about three times the file's size in small blocks.
  const void* const heap_start = ::sbrk(0);
  PrepareInspectHeap(file, 3);
  TPrefault prefault(heap_start, ::sbrk(0));
  auto kept = std::make_unique<TDBCFile>();
  TDBCFile& dbc = *kept;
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
    TInspectJsonWriter writer(stdout);
    TWalk(dbc, file).Json(writer);
    State().fPrinted = true;  // the document of this run
  } else {
    TInspectDocument doc;
    TInspectCollector collector(doc);
    TWalk(dbc, file).All(collector);
    PrintInspectText(std::cout, doc);
  }
  delete std::exchange(g_keptDbc, kept.release());
  return ecOk;
}

}  // namespace kelo::cli
