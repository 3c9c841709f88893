#include "MonitorDatabase.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "CANdb.Files.h"
#include "CodePage.h"
#include "Cli.h"
#include "Config.Classes.h"
#include "Formats.Helper.h"
#include "Interfaces.Helper.h"
#include "Lexica.h"
#include "ProjectFile.h"
#include "SymbolFileOpen.h"
#include "TextHelpers.h"

namespace kelo::cli {

namespace {

using namespace kelo::lexica;
using formats::TInterfaceRef;

// A text of the library as UTF-8 (the text is freed).
std::string Take(BSTR s) { return formats::TIInterfaceHelper::Instance().Take(s); }

monitor::TDbSignal SymSignal(IVariable* v, IEnums* enums, int mux_value) {
  monitor::TDbSignal s;
  BSTR text = nullptr;
  v->get_Name(&text);
  s.name = Take(text);
  v->get_Unit(&text);
  s.unit = Take(text);
  int32_t start = 0, count = 0;
  VARIANT_BOOL motorola = 0;
  PsDataType type = psDataTypeNone;
  v->get_BitStart(&start);
  v->get_BitCount(&count);
  v->get_IsMotorola(&motorola);
  v->get_DataType(&type);
  v->get_Factor(&s.factor);
  v->get_Offset(&s.offset);
  v->get_Min(&s.min);
  v->get_Max(&s.max);
  s.motorola = motorola != 0;
  // Symbol files number a Motorola signal's bits from each byte's most significant bit.
  s.start = s.motorola ? candb::MirrorInByte(start) : start;
  s.length = count;
  s.type = type == psDataTypeSigned   ? monitor::TValueType::vtSigned
           : type == psDataTypeFloat  ? (count == 64 ? monitor::TValueType::vtDouble : monitor::TValueType::vtFloat)
           : type == psDataTypeDouble ? monitor::TValueType::vtDouble
                                      : monitor::TValueType::vtUnsigned;
  s.mux_value = mux_value;
  v->get_EnumName(&text);
  const std::string table = Take(text);
  if (!table.empty() && enums) {
    const std::u16string name16 = platform::Utf8ToUtf16(table);
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_BSTR;
    key.bstrVal = const_cast<BSTR>(name16.c_str());
    TInterfaceRef<IEnum> e;
    if (SUCCEEDED(enums->Item(&key, e.Out())) && e) {
      int32_t n = 0;
      e->get_Count(&n);
      for (int32_t i = 1; i <= n; ++i) {
        int32_t ordinal = 0;
        BSTR value = nullptr;
        e->GetOrdinal(i, &ordinal);
        e->GetValue(i, &value);
        s.values.emplace_back(ordinal, Take(value));
        if (platform::AsciiLower(s.values.back().second) == "not available") s.not_available = ordinal;
      }
    }
  }
  return s;
}

// A symbol file through Lexica: each symbol's multiplexers (a symbol without a switch has one) with
// their variables; the identifier, frame kind, length and cycle time of the first multiplexer.
int ReadSym(const std::string& command, const std::string& file, monitor::TBusDatabase* db) {
  ISymbols* opened = nullptr;
  if (const int r = OpenSymbolFile(command, file, &opened); r != ecOk) return r;
  TInterfaceRef<ISymbols> root(opened);
  TInterfaceRef<IEnums> enums;
  root->get_Enums(enums.Out());
  int32_t symbols = 0;
  root->get_Count(&symbols);
  for (int32_t i = 1; i <= symbols; ++i) {
    TInterfaceRef<ISymbol> s;
    root->Item(i, s.Out());
    monitor::TDbMessage m;
    BSTR text = nullptr;
    s->get_Name(&text);
    m.name = Take(text);
    int32_t id = 0, mux_start = -1, mux_length = -1;
    VARIANT_BOOL extended = 0, brs = 0, mux_motorola = 0;
    PsSymbolType kind = psSymbolTypeStandard;
    s->get_CanId(&id);
    s->get_IsExtended(&extended);
    s->get_Type(&kind);
    s->get_BRS(&brs);
    s->get_MuxStart(&mux_start);
    s->get_MuxLength(&mux_length);
    s->get_MuxMotorola(&mux_motorola);
    m.id = static_cast<uint32_t>(id) & 0x1FFFFFFF;
    m.extended = extended != 0;
    m.fd = kind == psSymbolTypeFDStandard || kind == psSymbolTypeFDExtended;
    m.brs = m.fd && brs;
    m.source = file;
    if (mux_length > 0) {
      monitor::TDbSignal sw;
      sw.name = "multiplexer";
      sw.motorola = mux_motorola != 0;
      sw.start = sw.motorola ? candb::MirrorInByte(mux_start) : mux_start;
      sw.length = mux_length;
      m.mux_switch = 0;
      m.signals.push_back(std::move(sw));
    }
    TInterfaceRef<IMultiplexers> muxes;
    s->get_Multiplexers(muxes.Out());
    int32_t nmux = 0;
    muxes->get_Count(&nmux);
    for (int32_t k = 1; k <= nmux; ++k) {
      TInterfaceRef<IMultiplexer> mux;
      muxes->Item(k, mux.Out());
      if (k == 1) {
        int32_t length = -1, cycle = 0;
        mux->get_DataLength(&length);
        mux->get_CycleTime(&cycle);
        m.length = length;
        m.cycle_ms = cycle > 0 ? cycle : -1;
      }
      int32_t mux_value = -1;
      if (mux_length > 0) mux->get_MuxValue(&mux_value);
      TInterfaceRef<IVariables> vars;
      mux->get_Variables(vars.Out());
      int32_t nvar = 0;
      vars->get_Count(&nvar);
      for (int32_t j = 1; j <= nvar; ++j) {
        TInterfaceRef<IVariable> v;
        vars->Item(j, v.Out());
        m.signals.push_back(SymSignal(v.Get(), enums.Get(), mux_length > 0 ? mux_value : -1));
      }
    }
    db->Add(std::move(m));
  }
  return ecOk;
}

int ReadDbc(const std::string& command, const std::string& file, monitor::TBusDatabase* db) {
  candb::TDBCFile dbc;
  dbc.LoadFromFile(file);
  if (!dbc.Opened() || !dbc.OpenResult() || !dbc.LastError().empty())
    return Fail(dbc.LastErrorLine() > 0 ? "invalid" : "file_unreadable",
                command + ": " + file + ": " + (dbc.LastError().empty() ? "reading was stopped" : dbc.LastError()));
  *db = monitor::TBusDatabase::FromCandb(dbc.SymbolObjects(), file);
  return ecOk;
}

}  // namespace

monitor::TBusDatabase ProjectBusDatabase(const model::TConfiguration& config, const std::string& file) {
  const auto model = formats::TFormatHelper::BuildDbcModel(config.Project(), config.IsFD());
  return monitor::TBusDatabase::FromCandb(model, !file.empty()     ? file
                                                 : config.IsFD() ? "CAN FD default"
                                                                 : "CAN 2.0 default");
}

int LoadBusDatabase(const std::string& command, const TOptions& o, TReport& report, monitor::TBusDatabase* db) {
  // A large database takes a while to read and index: SIGINT and SIGTERM end it at once.
  const TEndOnInterrupt end_on_interrupt;
  const auto files = o.Values("db");
  if (!files.empty() && (o.Has("file") || o.Has("fd")))
    return Fail("usage", command + ": --db excludes --file and --fd");
  if (o.Has("file") && o.Has("fd")) return Fail("usage", command + ": --fd and --file exclude each other");
  if (files.empty()) {
    // One configuration (a default when none is named), or several: several modules on one bus,
    // each message judged against its own file (a later file's message with the same identifier
    // replaces an earlier one, with a warning).
    std::vector<std::string> projects = o.Values("file");
    if (projects.empty()) projects.emplace_back();
    for (const std::string& file : projects) {
      std::vector<std::string> args;
      if (!file.empty()) args = {"--file", file};
      else if (o.Has("fd")) args = {"--fd"};
      TOptions one;
      std::string error;
      one.Parse(args, {"file"}, {"fd"}, &error);
      model::TConfiguration config;
      if (!LoadProject(one, config, report, &error)) return Fail("file_unreadable", error);
      std::vector<std::string> replaced;
      db->Merge(ProjectBusDatabase(config, file), &replaced);
      for (const auto& name : replaced)
        report.Message(file + ": message '" + name + "' replaced by the one of the same identifier", TReport::mkWarning);
    }
    return ecOk;
  }
  for (const std::string& file : files) {
    if (const std::string problem = FileProblem(file); !problem.empty())
      return Fail("file_unreadable", command + ": " + file + ": " + problem);
    const std::string ext = platform::AsciiLower(std::filesystem::path(file).extension().string());
    monitor::TBusDatabase one;
    int r = ecOk;
    if (ext == ".dbc") r = ReadDbc(command, file, &one);
    else if (ext == ".sym") r = ReadSym(command, file, &one);
    else return Fail("usage", command + ": '" + file + "' is no CANdb file (.dbc) nor symbol file (.sym)");
    if (r != ecOk) return r;
    std::vector<std::string> replaced;
    db->Merge(std::move(one), &replaced);
    for (const auto& name : replaced)
      report.Message(file + ": message '" + name + "' replaced by the one of the same identifier", TReport::mkWarning);
  }
  return ecOk;
}

}  // namespace kelo::cli
