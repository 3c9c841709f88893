#include "InspectCommand.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "CodePage.h"
#include "Cli.h"
#include "Commands.h"
#include "Files.h"
#include "Heap.h"
#include "TextHelpers.h"
#include "InspectReport.h"
#include "SymbolFileOpen.h"
#include "Interfaces.Helper.h"
#include "Lexica.h"

namespace kelo::cli {

namespace {

using namespace kelo::lexica;

// libLexica.so of the program folder, checked against the integrity manifest before it is loaded
// (the loader shared with the symbol export).
class TLexicaLibrary {
 public:
  bool Load(std::string& error) {
    if (FHelper.Load()) return true;
    error = FHelper.LoadError();
    return false;
  }
  ISymbols* NewSymbols() {
    ISymbols* symbols = nullptr;
    return FHelper.GetISymbolsObject(symbols) ? symbols : nullptr;
  }
  // A text the library returned, as UTF-8; the text is freed.
  std::string Take(BSTR s) { return FHelper.Take(s); }
  // The same into `out` (its room is kept from text to text).
  void TakeInto(BSTR s, std::string& out) {
    out.clear();
    if (!s) return;
    const uint32_t n = LexicaStringLength(s);
    uint32_t i = 0;
    while (i < n && s[i] < 0x80) ++i;
    if (i == n) {
      out.resize(n);
      for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<char>(s[k]);
    } else {
      out = platform::Utf16ToUtf8(std::u16string_view(s, n));
    }
    if (const TLexicaFreeString free_string = FHelper.FreeString()) free_string(s);
  }

 private:
  formats::TIInterfaceHelper& FHelper = formats::TIInterfaceHelper::Instance();
};

// An interface reference released at the end of its scope.
template <class I>
using TRef = formats::TInterfaceRef<I>;

VARIANT IndexOf(int32_t i) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = i;
  return v;
}

// Walks a Symbols object that read its file and hands what it finds to `sink` in the order of the
// document (TInspectJsonWriter writes it, TInspectCollector keeps it): the header with the counts
// (multiplexers and variables counted ahead), then message by message with their signals.
template <class TSink>
void Walk(TLexicaLibrary& lib, ISymbols* root, const std::string& file, TSink& sink) {
  TInspectDocument head;
  head.sCommand = "inspect";
  head.sFile = file;
  head.sFormat = "sym";
  int32_t version = 0;
  root->get_FormatVersion(&version);
  head.sFormatVersion = std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
  BSTR text = nullptr;
  root->get_Title(&text);
  head.sTitle = lib.Take(text);
  int32_t symbols = 0, tables = 0, signals = 0, muxes_total = 0, vars_total = 0;
  root->get_Count(&symbols);
  TRef<IEnums> enums;
  root->get_Enums(enums.Out());
  enums->get_Count(&tables);
  TRef<ISignals> global;
  root->get_Signals(global.Out());
  global->get_Count(&signals);
  for (int32_t i = 1; i <= symbols; ++i) {
    TRef<ISymbol> s;
    root->Item(i, s.Out());
    TRef<IMultiplexers> muxes;
    s->get_Multiplexers(muxes.Out());
    int32_t nmux = 0;
    muxes->get_Count(&nmux);
    muxes_total += nmux;
    for (int32_t k = 1; k <= nmux; ++k) {
      TRef<IMultiplexer> mux;
      muxes->Item(k, mux.Out());
      TRef<IVariables> vars;
      mux->get_Variables(vars.Out());
      int32_t nvar = 0;
      vars->get_Count(&nvar);
      vars_total += nvar;
    }
  }
  head.Counts = {{"symbols", symbols},      {"multiplexers", muxes_total}, {"variables", vars_total},
                 {"signals", signals},      {"value_tables", tables}};
  sink.Begin(head);
  const std::vector<std::string_view> no_senders;
  std::string name, unit, mux_name;
  // A variable of the multiplexer or a signal placed in it: the same reading of either.
  auto signal = [&](auto* item, int32_t start) {
    int32_t count = 0;
    VARIANT_BOOL motorola = 0;
    PsDataType type{};
    double factor = 1, offset = 0;
    item->get_BitCount(&count);
    item->get_IsMotorola(&motorola);
    item->get_DataType(&type);
    item->get_Factor(&factor);
    item->get_Offset(&offset);
    item->get_Name(&text);
    lib.TakeInto(text, name);
    item->get_Unit(&text);
    lib.TakeInto(text, unit);
    TInspectSignalView v;
    v.sName = name;
    v.nStart = start;
    v.nLength = count;
    v.fMotorola = motorola != 0;
    v.fSigned = type == psDataTypeSigned || type == psDataTypeFloat || type == psDataTypeDouble;
    v.dFactor = factor;
    v.dOffset = offset;
    v.sUnit = unit;
    v.sMultiplexer = mux_name;
    sink.Signal(v);
  };
  for (int32_t i = 1; i <= symbols; ++i) {
    TRef<ISymbol> s;
    root->Item(i, s.Out());
    s->get_Name(&text);
    lib.TakeInto(text, name);
    int32_t id = 0, id_last = 0, mux_length = 0;
    VARIANT_BOOL extended = 0;
    s->get_CanId(&id);
    s->get_CanIdHi(&id_last);
    s->get_IsExtended(&extended);
    s->get_MuxLength(&mux_length);
    TRef<IMultiplexers> muxes;
    s->get_Multiplexers(muxes.Out());
    int32_t nmux = 0;
    muxes->get_Count(&nmux);
    // The message's length is that of its first multiplexer.
    int32_t length = -1;
    if (nmux >= 1) {
      TRef<IMultiplexer> first;
      muxes->Item(1, first.Out());
      first->get_DataLength(&length);
    }
    sink.BeginMessage(name, static_cast<uint32_t>(id), extended != 0, length, -1, no_senders,
                      id_last > id ? static_cast<int64_t>(static_cast<uint32_t>(id_last)) : -1);
    for (int32_t k = 1; k <= nmux; ++k) {
      TRef<IMultiplexer> mux;
      muxes->Item(k, mux.Out());
      mux_name.clear();
      if (mux_length > 0) {
        mux->get_Name(&text);
        lib.TakeInto(text, mux_name);
      }
      TRef<IVariables> vars;
      mux->get_Variables(vars.Out());
      int32_t nvar = 0;
      vars->get_Count(&nvar);
      for (int32_t j = 1; j <= nvar; ++j) {
        TRef<IVariable> v;
        vars->Item(j, v.Out());
        int32_t start = 0;
        v->get_BitStart(&start);
        signal(v.Get(), start);
      }
      TRef<IMessageSignals> placed;
      mux->get_Signals(placed.Out());
      int32_t nsig = 0;
      placed->get_Count(&nsig);
      for (int32_t j = 1; j <= nsig; ++j) {
        TRef<IMessageSignal> ms;
        VARIANT idx = IndexOf(j);
        placed->Item(&idx, ms.Out());
        TRef<ISignal> sig;
        ms->get_Signal(sig.Out());
        int32_t start = 0;
        ms->get_BitStart(&start);
        signal(sig.Get(), start);
      }
    }
    sink.EndMessage();
  }
  sink.End();
}

// The Symbols object of the file, kept to the end of the process: freeing a large tree only
// costs time when the process ends anyway. Reachable from here, so no leak either.
ISymbols* GKeptSymbols = nullptr;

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
         "3 file or library not available.\n";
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
  // The tree of a symbol file takes about six times the file's size in small blocks.
  PrepareInspectHeap(file, 6);
  TRef<ISymbols> root;
  if (const int r = OpenSymbolFile("inspect", file, root.Out()); r != ecOk) return r;
  TLexicaLibrary lib;  // loaded by the open: it hands over the library's texts
  if (json) {
    TInspectJsonWriter writer(stdout);
    Walk(lib, root.Get(), file, writer);
    State().fPrinted = true;  // the document of this run
  } else {
    TInspectDocument doc;
    TInspectCollector collector(doc);
    Walk(lib, root.Get(), file, collector);
    PrintInspectText(std::cout, doc);
  }
  GKeptSymbols = root.Detach();
  return ecOk;
}

}  // namespace kelo::cli
