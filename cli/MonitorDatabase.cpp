#include "MonitorDatabase.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "CANdb.Files.h"
#include "CodePage.h"
#include "Cli.h"
#include "Config.Classes.h"
#include "Formats.Helper.h"
#include "ProjectFile.h"
#include "SymbolFileOpen.h"
#include "TextHelpers.h"
#include "sym/SymWalk.h"

namespace kelo::cli {

namespace {

using namespace kelo::lexica;

// The bus database of a symbol file: each symbol's multiplexers (a symbol without a switch has one)
// with their variables; the identifier, frame kind, length and cycle time of the first multiplexer.
class TSymDatabaseVisitor : public sym::TSymVisitor {
 public:
  TSymDatabaseVisitor(const std::string& file, monitor::TBusDatabase* db) : FsFile(file), FDb(db) {}

  void BeginSymbol(const sym::TSymSymbol& s) {
    FMessage = {};
    monitor::TDbMessage& m = FMessage;
    m.name = s.sName;
    m.id = s.nCanId & 0x1FFFFFFF;
    m.extended = s.Extended();
    m.fd = s.FD();
    m.brs = m.fd && s.fBRS;
    m.source = FsFile;
    if (s.nMuxLength > 0) {
      monitor::TDbSignal sw;
      sw.name = "multiplexer";
      sw.motorola = s.fMuxMotorola;
      sw.start = sw.motorola ? candb::MirrorInByte(s.nMuxStart) : s.nMuxStart;
      sw.length = s.nMuxLength;
      m.mux_switch = 0;
      m.signals.push_back(std::move(sw));
    }
  }
  void BeginMultiplexer(const sym::TSymSymbol& s, const sym::TSymMultiplexer& x, size_t index) {
    if (index == 0) {
      FMessage.length = x.nDataLength;
      FMessage.cycle_ms = x.nCycleTime > 0 ? x.nCycleTime : -1;
    }
    // A switch value above the range of int is none (as the interface's MuxValue gives it).
    FnMuxValue = s.nMuxLength <= 0 ? -1 : x.nMuxValue <= uint64_t{INT32_MAX} ? static_cast<int>(x.nMuxValue) : -1;
  }
  void Field(const sym::TSymSymbol&, const sym::TSymMultiplexer&, const sym::TSymFieldView& f) {
    if (!f.pVariable) return;  // the variables of each multiplexer
    const sym::TSymField& d = f.Field;
    monitor::TDbSignal s;
    s.name = f.sName;
    s.unit = d.sUnit;
    s.factor = d.dFactor;
    s.offset = d.dOffset;
    s.min = d.dMin;
    s.max = d.dMax;
    s.motorola = d.fMotorola;
    // Symbol files number a Motorola signal's bits from each byte's most significant bit.
    s.start = s.motorola ? candb::MirrorInByte(f.nBitStart) : f.nBitStart;
    s.length = d.nBitCount;
    s.type = d.eDataType == sym::dtSigned   ? monitor::TValueType::vtSigned
             : d.eDataType == sym::dtFloat  ? (d.nBitCount == 64 ? monitor::TValueType::vtDouble
                                                                 : monitor::TValueType::vtFloat)
             : d.eDataType == sym::dtDouble ? monitor::TValueType::vtDouble
                                            : monitor::TValueType::vtUnsigned;
    s.mux_value = FnMuxValue;
    if (f.pValueTable) {
      for (const sym::TSymValue& v : f.pValueTable->Values) {
        s.values.emplace_back(v.nMin, v.sText);
        if (platform::AsciiLower(v.sText) == "not available") s.not_available = v.nMin;
      }
    }
    FMessage.signals.push_back(std::move(s));
  }
  void EndSymbol(const sym::TSymSymbol&) { FDb->Add(std::move(FMessage)); }

 private:
  const std::string& FsFile;
  monitor::TBusDatabase* FDb;
  monitor::TDbMessage FMessage;
  int FnMuxValue = -1;
};

int ReadSym(const std::string& command, const std::string& file, monitor::TBusDatabase* db) {
  sym::TSymFile model;
  if (const int r = ReadSymbolFile(command, file, &model); r != ecOk) return r;
  TSymDatabaseVisitor visitor(file, db);
  sym::WalkSymFrames(model, visitor);
  return ecOk;
}

int ReadDbc(const std::string& command, const std::string& file, monitor::TBusDatabase* db,
            const char* invalid_reason = "invalid") {
  candb::TDBCFile dbc;
  dbc.LoadFromFile(file);
  const candb::TDbcError& error = dbc.Error();
  if (!dbc.Opened() || !dbc.OpenResult() || error)
    return Fail(error.nLine > 0 ? invalid_reason : "file_unreadable",
                command + ": " + file + ": " + (error.sText.empty() ? "reading was stopped" : error.sText));
  *db = monitor::TBusDatabase::FromCandb(dbc.SymbolObjects(), file, &dbc.Networks());
  return ecOk;
}

}  // namespace

monitor::TBusDatabase ProjectBusDatabase(const model::TConfiguration& config, const std::string& file) {
  const auto model = formats::TFormatHelper::BuildDbcModel(config.Project(), config.IsFD());
  return monitor::TBusDatabase::FromCandb(model, !file.empty()     ? file
                                                 : config.IsFD() ? "CAN FD default"
                                                                 : "CAN 2.0 default");
}

int LoadDatabaseFile(const std::string& command, const std::string& file, TReport& report, monitor::TBusDatabase* db,
                     const char* invalid_reason) {
  if (const std::string problem = FileProblem(file); !problem.empty())
    return Fail("file_unreadable", command + ": " + file + ": " + problem);
  const std::string ext = platform::AsciiLower(std::filesystem::path(file).extension().string());
  if (ext == ".dbc") return ReadDbc(command, file, db, invalid_reason);
  if (ext == ".sym") return ReadSym(command, file, db);
  if (ext != ".kalv")
    return Fail("usage", command + ": '" + file + "' is no configuration (.kalv), CANdb file (.dbc) nor symbol file (.sym)");
  TOptions one;
  std::string error;
  one.Parse({"--file", file}, {"file"}, {"fd"}, &error);
  model::TConfiguration config;
  if (!LoadProject(one, config, report, &error)) return Fail("file_unreadable", error);
  *db = ProjectBusDatabase(config, file);
  return ecOk;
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
