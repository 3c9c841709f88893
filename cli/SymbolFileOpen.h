// A symbol file opened through Lexica for a command: the library loaded, a Symbols object made,
// the file read on the library's thread while this one waits, and a reading that failed named with
// its line.
#pragma once

#include <string>

#include "Lexica.h"

namespace kelo::cli {

// ecOk with *root (one reference for the caller) holding the read file, or the command's end:
// library_unavailable, file_unreadable, invalid ("COMMAND: FILE: line N: ..."). SIGINT and SIGTERM
// end the wait at once: the process ends there, leaving the library's thread to the end of the
// process (which runs no destructors it might still use).
int OpenSymbolFile(const std::string& command, const std::string& file, lexica::ISymbols** root);

}  // namespace kelo::cli
