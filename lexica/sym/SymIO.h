// Reading and writing a symbol file as a TSymFile: errors are values (TSymError), returned; nothing
// throws.
//
// The reader takes every format generation (the old form below 5.0, 5.0, 6.0 and 6.1), plain or
// protected; the writer writes the form of the file's format version. Text and bytes are those of
// the library's interface (Open, Save, AsString): the same file reads to the same model, and the
// same model writes the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "sym/SymError.h"
#include "sym/SymFile.h"

namespace kelo::lexica::sym {

// What a reading gives: the file, or the error that ended it (what was read before it is in
// File, as the interface keeps it).
struct TSymRead {
  TSymFile File;
  TSymError Error;
  bool Ok() const { return !Error; }
};

struct TSymReadOptions {
  int nLanguage = 9;              // of the error's user texts: 9 English, 7 German
  std::string sPassphrase;        // for protected files
  bool fEncrypted = false;        // the file is protected (read with the passphrase)
};

// The file at `path` (its bytes decoded as the interface decodes them).
TSymRead ReadSymFile(const std::string& path, const TSymReadOptions& options = {});
// The text of a file, as UTF-8.
TSymRead ReadSymText(std::string_view utf8, const TSymReadOptions& options = {});

// The text of the file (UTF-8, CR LF lines), as the interface's AsString gives it.
std::string WriteSymText(const TSymFile& file);

// Writes the file so that it is the old one or the new one, never a mix (a temporary file in the
// same folder, renamed over the target). An empty `passphrase` writes it plain, a protected file
// is of format 6.0. The error: none when written; otherwise the target is unchanged.
TSymError WriteSymFile(const TSymFile& file, const std::string& path, const std::string& passphrase = {});

}  // namespace kelo::lexica::sym
