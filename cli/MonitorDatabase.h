// The database of `kalvo monitor` and `kalvo check`, from their options: --file F.kalv (the
// messages the project's CANdb export describes), --fd (the CAN FD default), --db FILE.dbc|FILE.sym
// (repeatable, read by the CANdb reader and by Lexica); without any of them the CAN 2.0 default.
#pragma once

#include <string>

#include "Config.Classes.h"
#include "Monitor.Database.h"
#include "Options.h"
#include "Report.h"

namespace kelo::cli {

// The messages of a project as its CANdb export describes them, named after `file` (the default's
// name when empty).
monitor::TBusDatabase ProjectBusDatabase(const model::TConfiguration& config, const std::string& file);

// ecOk with *db filled, or the command's end (the error names the file).
int LoadBusDatabase(const std::string& command, const TOptions& o, TReport& report, monitor::TBusDatabase* db);
// One database file of any kind the bus is read against: a .kalv (the messages its CANdb export
// describes), a .dbc or a .sym. ecOk with *db filled, or the command's end.
// `invalid_reason`: the outcome of a database with a line that did not read.
int LoadDatabaseFile(const std::string& command, const std::string& file, TReport& report, monitor::TBusDatabase* db,
                     const char* invalid_reason = "invalid");

}  // namespace kelo::cli
