// The symbol-file parser: symbol-file text of every format generation (the old form below 5.0 with
// its bit pictures, 5.0, 6.0 and 6.1) read into the plain model of a file (sym::TSymFile).
//
// One pass over the text in memory: the tokenizer hands out views into the text, numbers are
// converted in place, and names are looked up in hash tables of the parse, so a file of 100 000
// lines reads in a few milliseconds. The first error ends the parse; the error (sym::TSymError)
// holds its type, position (in characters), length, line and user text, and what was read before
// it stays in the model (a value table in error is dropped).
#pragma once

#include <string>
#include <string_view>

#include "sym/SymError.h"

namespace kelo::lexica {

namespace sym {
struct TSymFile;
}

// How the parser reads. The fast paths read the usual lines (keywords, value-table heads and
// entries, variable lines) without tokens; without them every line goes through the tokens. Both
// give the same model and the same error at the same position: the differential test and fuzz
// target read with and without them.
struct TParseOptions {
  bool fast_paths = true;
};

// Parses `utf8` (the whole text, well-formed UTF-8) into `file`, whose content is empty and whose
// file-wide settings are those the reading starts from (format version 3.0, not set, for a file),
// and the library's decimal separator is set to the system's first (as Open and Parse set it). The
// error that ended the parse, if any (what was read before it stays in `file`), its user text in
// `language` (9 English, 7 German).
sym::TSymError ParseSymbolModel(sym::TSymFile& file, std::string_view utf8, int language,
                                const TParseOptions& options = {});

// The number of characters (UTF-16 code units) in the first `bytes` bytes of `utf8`.
int CharIndexOf(std::string_view utf8, size_t bytes);

// The line (from 1) of byte `offset` of `text`: one more than the line feeds before it.
int LineOfOffset(std::string_view text, size_t offset);

}  // namespace kelo::lexica
