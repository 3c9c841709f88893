// A symbol file opened for a command, after the check that the delivered symbol-file library is
// intact; a reading that failed named with its line. Two forms: through the library's interface
// (a Symbols object that read the file on the library's thread while this one waits: kalvo
// inspect), or into Lexica's plain model (lexica/sym: the bus database of kalvo monitor and check).
#pragma once

#include <string>

#include "Lexica.h"
#include "sym/SymFile.h"

namespace kelo::cli {

// ecOk with *root (one reference for the caller) holding the read file, or the command's end:
// library_unavailable, file_unreadable, invalid ("COMMAND: FILE: line N: ..."). SIGINT and SIGTERM
// end the wait at once: the process ends there, leaving the library's thread to the end of the
// process (which runs no destructors it might still use).
int OpenSymbolFile(const std::string& command, const std::string& file, lexica::ISymbols** root);

// ecOk with *out holding the read file, or the command's end: library_unavailable, invalid
// ("COMMAND: FILE: line N: ..."), with the same texts as OpenSymbolFile. SIGINT and SIGTERM end the
// reading at once.
int ReadSymbolFile(const std::string& command, const std::string& file, lexica::sym::TSymFile* out);

}  // namespace kelo::cli
