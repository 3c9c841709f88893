// A symbol file read for a command into Lexica's plain model (lexica/sym: kalvo inspect, the bus
// database of kalvo monitor and check); a reading that failed named with its line.
//
// kalvo reads with the model it carries (linked into the program, whose own integrity the manifest
// and `kalvo selfcheck` cover), not through libLexica.so: nothing of the library runs, so nothing
// about it is checked here. The library's check stays where the library is what writes (the
// symbol export, formats/Formats.Helper).
#pragma once

#include <string>

#include "sym/SymFile.h"

namespace kelo::cli {

// ecOk with *out holding the read file, or the command's end: invalid ("COMMAND: FILE: line N:
// ..."). SIGINT and SIGTERM end the reading at once.
int ReadSymbolFile(const std::string& command, const std::string& file, lexica::sym::TSymFile* out);

}  // namespace kelo::cli
