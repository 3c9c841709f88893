/*
 * Turns the monitor's database options into one bus database. LoadBusDatabase either loads one or
 * more configurations through LoadProject and ProjectBusDatabase, or reads each --db file with
 * ReadDbc or ReadSym. It merges each result into *db in order, so a later file's message replaces
 * an earlier one with the same identifier and a warning goes to the report. LoadDatabaseFile reads
 * a single file of any of the three kinds, chosen by its extension. Every failure returns through
 * Fail with a reason and a text naming the file; ecOk means *db was filled.
 */
#include "MonitorDatabase.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "CANdb.Files.h"
#include "CodePage.h"
#include "Cli.h"
#include "Config.Classes.h"
#include "Formats.BusDatabase.h"
#include "ProjectFile.h"
#include "SymbolFileOpen.h"
#include "TextHelpers.h"

namespace kelo::cli {

namespace {

using namespace kelo::lexica;

int ReadSym(const std::string& command, const std::string& file, monitor::TBusDatabase* db) {
  sym::TSymFile model;
  // A failure from ReadSymbolFile is passed on unchanged, and *db is left as it was.
  if (const int r = ReadSymbolFile(command, file, &model); r != ecOk) return r;
  *db = monitor::TBusDatabase::FromSym(model, file);
  return ecOk;
}

int ReadDbc(const std::string& command, const std::string& file, monitor::TBusDatabase* db,
            const char* invalid_reason = "invalid") {
  candb::TDBCFile dbc;
  dbc.LoadFromFile(file);
  const candb::TDbcError& error = dbc.Error();
  // A line number above zero means a line did not parse, which gives invalid_reason; otherwise the
  // file could not be read at all, and an empty error text is replaced by a generic one.
  if (!dbc.Opened() || !dbc.OpenResult() || error)
    return Fail(error.nLine > 0 ? invalid_reason : "file_unreadable",
                command + ": " + file + ": " + (error.sText.empty() ? "reading was stopped" : error.sText));
  *db = monitor::TBusDatabase::FromCandb(dbc.SymbolObjects(), file, &dbc.Networks());
  return ecOk;
}

}  // namespace

monitor::TBusDatabase ProjectBusDatabase(const model::TConfiguration& config, const std::string& file) {
  return formats::ProjectBusDatabase(config.Project(), config.IsFD(),
                                     !file.empty()     ? file
                                     : config.IsFD() ? "CAN FD default"
                                                     : "CAN 2.0 default");
}

int LoadDatabaseFile(const std::string& command, const std::string& file, TReport& report, monitor::TBusDatabase* db,
                     const char* invalid_reason) {
  // Checked before the extension, so a missing or unreadable file gives file_unreadable even when
  // its extension is wrong.
  if (const std::string problem = FileProblem(file); !problem.empty())
    return Fail("file_unreadable", command + ": " + file + ": " + problem);
  // Lowercased so that .DBC or .Sym match as well; a file with no extension yields an empty string
  // and ends in the usage error.
  const std::string ext = platform::AsciiLower(std::filesystem::path(file).extension().string());
  if (ext == ".dbc") return ReadDbc(command, file, db, invalid_reason);
  if (ext == ".sym") return ReadSym(command, file, db);
  if (ext != ".kalv")
    return Fail("usage", command + ": '" + file + "' is no configuration (.kalv), CANdb file (.dbc) nor symbol file (.sym)");
  // The .kalv goes through the same option parsing and LoadProject as a --file on the command
  // line.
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
  // The exclusions are checked before anything is read.
  if (!files.empty() && (o.Has("file") || o.Has("fd")))
    return Fail("usage", command + ": --db excludes --file and --fd");
  if (o.Has("file") && o.Has("fd")) return Fail("usage", command + ": --fd and --file exclude each other");
  if (files.empty()) {
    // One configuration (a default when none is named), or several: several modules on one bus,
    // each message judged against its own file (a later file's message with the same identifier
    // replaces an earlier one, with a warning).
    std::vector<std::string> projects = o.Values("file");
    // An empty name stands for the default: no --file argument is built, so only --fd, when given,
    // reaches LoadProject.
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
      // Merge lists the names of the messages it replaced; each one becomes a warning, not an
      // error.
      db->Merge(ProjectBusDatabase(config, file), &replaced);
      for (const auto& name : replaced)
        report.Message(file + ": message '" + name + "' replaced by the one of the same identifier", TReport::mkWarning);
    }
    return ecOk;
  }
  // Files are read and merged one at a time, and the first failure returns at once, so *db may
  // already hold the messages of earlier files.
  for (const std::string& file : files) {
    if (const std::string problem = FileProblem(file); !problem.empty())
      return Fail("file_unreadable", command + ": " + file + ": " + problem);
    const std::string ext = platform::AsciiLower(std::filesystem::path(file).extension().string());
    monitor::TBusDatabase one;
    int r = ecOk;
    // Unlike LoadDatabaseFile, --db takes no .kalv, and a .dbc line that does not parse always
    // gives "invalid".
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
