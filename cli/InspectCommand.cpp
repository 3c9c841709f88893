#include "InspectCommand.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>

#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "Heap.h"
#include "TextHelpers.h"
#include "InspectReport.h"
#include "SymbolFileOpen.h"
#include "sym/SymWalk.h"

namespace kelo::cli {

namespace {

using namespace kelo::lexica;

// Hands what a symbol file's model holds to `sink` in the order of the document (TInspectJsonWriter
// writes it, TInspectCollector keeps it): the header with the counts, then message by message with
// its signals (the variables of each multiplexer, then the global signals placed in it), through
// the one walk over the model's frames.
template <class TSink>
class TInspectVisitor : public sym::TSymVisitor {
 public:
  // The document names no value tables of a symbol file's signals.
  static constexpr bool kValueTables = false;
  explicit TInspectVisitor(TSink& sink) : FSink(sink) {}

  void BeginSymbol(const sym::TSymSymbol& s) {
    // The message's length is that of its first multiplexer; identifiers as the interface gives
    // them (32-bit numbers, a range only when its last one is the greater).
    const int length = s.Multiplexers.empty() ? -1 : s.Multiplexers.front().nDataLength;
    const auto id = static_cast<int32_t>(s.nCanId), id_last = static_cast<int32_t>(s.nCanIdHi);
    FSink.BeginMessage(s.sName, static_cast<uint32_t>(id), s.Extended(), length, -1, FNoSenders,
                       id_last > id ? static_cast<int64_t>(static_cast<uint32_t>(id_last)) : -1);
  }
  void BeginMultiplexer(const sym::TSymSymbol& s, const sym::TSymMultiplexer& m, size_t) {
    // A multiplexer selects its signals where the symbol has a switch field.
    FsMultiplexer = s.nMuxLength > 0 ? std::string_view(m.sName) : std::string_view();
  }
  void Field(const sym::TSymSymbol&, const sym::TSymMultiplexer&, const sym::TSymFieldView& f) {
    const sym::TSymField& d = f.Field;
    TInspectSignalView v;
    v.sName = f.sName;
    v.nStart = f.nBitStart;
    v.nLength = d.nBitCount;
    v.fMotorola = d.fMotorola;
    v.fSigned = d.Signed();
    v.dFactor = d.dFactor;
    v.dOffset = d.dOffset;
    v.sUnit = d.sUnit;
    v.sMultiplexer = FsMultiplexer;
    FSink.Signal(v);
  }
  void EndSymbol(const sym::TSymSymbol&) { FSink.EndMessage(); }

 private:
  TSink& FSink;
  const std::vector<std::string_view> FNoSenders;
  std::string_view FsMultiplexer;
};

template <class TSink>
void Walk(const sym::TSymFile& model, const std::string& file, TSink& sink) {
  TInspectDocument head;
  head.sCommand = "inspect";
  head.sFile = DocumentText(file, "the file name");
  head.sFormat = "sym";
  head.sFormatVersion = model.FormatVersionText();
  head.sTitle = DocumentText(model.sTitle, "the title");
  int muxes = 0, variables = 0;
  for (const sym::TSymSymbol& s : model.Symbols) {
    muxes += static_cast<int>(s.Multiplexers.size());
    for (const sym::TSymMultiplexer& m : s.Multiplexers) variables += static_cast<int>(m.Variables.size());
  }
  head.Counts = {{"symbols", static_cast<int>(model.Symbols.size())},
                 {"multiplexers", muxes},
                 {"variables", variables},
                 {"signals", static_cast<int>(model.Signals.size())},
                 {"value_tables", static_cast<int>(model.ValueTables.size())}};
  sink.Begin(head);
  TInspectVisitor<TSink> visitor(sink);
  sym::WalkSymFrames(model, visitor);
  sink.End();
}

// The model of the file, kept to the end of the process: freeing a large model only costs time
// when the process ends anyway. Reachable from here, so no leak either.
sym::TSymFile* GKeptModel = nullptr;

}  // namespace

void PrepareInspectHeap(const std::string& file, size_t bytes_per_file_byte) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return;
  constexpr size_t kLeast = size_t{8} << 20;
  platform::PrepareHeapForBulk(std::max<size_t>(kLeast, static_cast<size_t>(size) * bytes_per_file_byte));
}

std::string InspectHelp() {
  return "Usage: kalvo inspect FILE.sym [--json]\n"
         "       kalvo inspect FILE.dbc [--json]\n"
         "Shows what a symbol file holds: format version, title, the counts of symbols, multiplexers,\n"
         "variables, signals and value tables, then each symbol with its identifier, length and variables.\n"
         "Of a CANdb file (.dbc): its nodes, then each message with identifier, length, cycle time and\n"
         "senders, each signal with layout, scaling, unit and value table, and the value tables.\n"
         "  --json              one JSON document on stdout, for scripts\n"
         "Exit codes: 0 shown, 1 the file does not read (the error names its line), 2 bad command line,\n"
         "3 file not available.\n";
}

int RunInspect(const std::vector<std::string>& args) {
  std::string file;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << InspectHelp();
      return ecOk;
    } else if (a.rfind("--", 0) == 0 || !file.empty()) {
      return Fail("usage", "inspect: unexpected argument '" + a + "' (see 'kalvo inspect --help')");
    } else {
      file = a;
    }
  }
  if (file.empty()) {
    return Fail("usage", "inspect: no file given (see 'kalvo inspect --help')");
  }
  const std::string ext = std::filesystem::path(file).extension().string();
  if (platform::AsciiLower(ext) == ".dbc") return RunInspectDbc(file, json);
  if (ext != ".sym" && ext != ".SYM") {
    return Fail("usage", "inspect: '" + file + "' is no symbol file (.sym) nor CANdb file (.dbc)");
  }
  if (const std::string problem = FileProblem(file); !problem.empty())
    return Fail("file_unreadable", "inspect: " + file + ": " + problem);
  // The model of a symbol file takes about six times the file's size in small blocks.
  PrepareInspectHeap(file, 6);
  auto model = std::make_unique<sym::TSymFile>();
  if (const int r = ReadSymbolFile("inspect", file, model.get()); r != ecOk) return r;
  if (json) {
    TInspectJsonWriter writer(stdout);
    Walk(*model, file, writer);
    State().fPrinted = true;  // the document of this run
  } else {
    TInspectDocument doc;
    TInspectCollector collector(doc);
    Walk(*model, file, collector);
    PrintInspectText(std::cout, doc);
  }
  GKeptModel = model.release();
  return ecOk;
}

}  // namespace kelo::cli
