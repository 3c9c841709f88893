// A symbol file read for a command into Lexica's plain model (lexica/sym: kalvo inspect, the bus
// database of kalvo monitor and check), after the check that the delivered symbol-file library is
// intact; a reading that failed named with its line.
#pragma once

#include <string>

#include "sym/SymFile.h"

namespace kelo::cli {

// ecOk with *out holding the read file, or the command's end: library_unavailable, invalid
// ("COMMAND: FILE: line N: ..."). SIGINT and SIGTERM end the reading at once.
int ReadSymbolFile(const std::string& command, const std::string& file, lexica::sym::TSymFile* out);

}  // namespace kelo::cli
