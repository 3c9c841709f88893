// The symbol-file parser: symbol-file text of every format generation (the old form below 5.0 with
// its bit pictures, 5.0, 6.0 and 6.1) read into the plain model of a file (sym::TSymFile); the
// interface's objects are filled from that model.
//
// One pass over the text in memory: the tokenizer hands out views into the text, numbers are
// converted in place, and names are looked up in hash tables of the parse, so a file of 100 000
// lines reads in a few milliseconds. The first error ends the parse; the error record holds its
// type, position (in characters), length, line and user text, and what was read before it stays in
// the model (a value table in error is dropped).
#pragma once

#include <string>
#include <string_view>

namespace kelo::lexica {

class TSymbols;

namespace sym {
struct TSymFile;
}

// The error a reading ended in, as the error record (IParseError) holds it: a value.
struct TParseFailure {
  int nType = 0;  // 0: none
  int nIndex = 0;   // in characters (UTF-16 code units) of the text
  int nLength = 0;
  int nLine = 0;
  std::string sUserText;
  explicit operator bool() const { return nType != 0; }
};

// The description of an error record (type and user text) in a language (9 English, 7 German).
std::string ParseErrorDescription(int type, const std::string& user_text, int language);

// Parses `utf8` (the whole text, well-formed UTF-8) into `root`, which the caller has cleared and
// set to format version 3.0: the model is read (ParseSymbolModel) and the objects made of it.
// Fills the error record; true when no error was found.
bool ParseSymbolText(TSymbols& root, std::string_view utf8);

// How the parser reads. The fast paths read the usual lines (keywords, value-table heads and
// entries, variable lines) without tokens; without them every line goes through the tokens. Both
// give the same model and the same error at the same position: the differential test and fuzz
// target read with and without them.
struct TParseOptions {
  bool fast_paths = true;
};
bool ParseSymbolText(TSymbols& root, std::string_view utf8, const TParseOptions& options);

// Parses `utf8` into `file`, whose content is empty and whose file-wide settings are those the
// reading starts from (format version 3.0, not set, for a file), and the library's decimal
// separator is set to the system's first (as Open and Parse set it). The error, if any, in `error`
// (what was read before it stays in `file`); true when no error was found. The texts of the error
// in `language` (9 English, 7 German).
bool ParseSymbolModel(sym::TSymFile& file, std::string_view utf8, int language, TParseFailure& error,
                      const TParseOptions& options = {});

// The number of characters (UTF-16 code units) in the first `bytes` bytes of `utf8`.
int CharIndexOf(std::string_view utf8, size_t bytes);

// The line (from 1) of byte `offset` of `text`: one more than the line feeds before it.
int LineOfOffset(std::string_view text, size_t offset);

}  // namespace kelo::lexica
