#include "sym/SymIO.h"

#include <exception>
#include <filesystem>

#include "Lexica.Objects.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Writer.h"
#include "sym/SymObjects.h"

namespace kelo::lexica::sym {

namespace {

TComPtr<TSymbols> NewRoot(int language) {
  TComPtr<TSymbols> root(new TSymbols());
  root->FnLanguage = language;
  return root;
}

TSymError ErrorOf(const TSymbols& root, int language) {
  TSymError error;
  const TParseError& e = *root.ParseError();
  error.nType = e.FnErrorType;
  error.nIndex = e.FnIndex;
  error.nLength = e.FnLength;
  error.nLine = e.FnLine;
  if (error) error.sDescription = e.Description(language);
  return error;
}

TSymError ErrorOf(const TParseFailure& e, int language) {
  TSymError error;
  error.nType = e.nType;
  error.nIndex = e.nIndex;
  error.nLength = e.nLength;
  error.nLine = e.nLine;
  if (error) error.sDescription = ParseErrorDescription(e.nType, e.sUserText, language);
  return error;
}

// The file-wide settings a reading starts from: format 3.0 until the text names its version.
TSymFile ReadingStart() {
  TSymFile f;
  f.nFormatVersion = 0x300;
  f.fFormatVersionSet = false;
  return f;
}

// An error of the reading itself (no memory left): its text, as the interface's E_FAIL would.
TSymRead Failure(const char* what) {
  TSymRead r;
  r.Error.nType = 999;
  r.Error.sDescription = what;
  return r;
}

}  // namespace

TSymRead ReadSymFile(const std::string& path, const TSymReadOptions& options) {
  try {
    TSymRead r;
    TParseFailure error;
    const bool ok = LoadSymbolText(path, options.fEncrypted, options.sPassphrase, options.nLanguage, error,
                                   [&](std::string_view text) {
                                     r.File = ReadingStart();
                                     return ParseSymbolModel(r.File, text, options.nLanguage, error);
                                   });
    // A file without a title is named by its file name.
    if (ok && r.File.sTitle.empty()) r.File.sTitle = std::filesystem::path(path).stem().string();
    r.Error = ErrorOf(error, options.nLanguage);
    return r;
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

TSymRead ReadSymText(std::string_view utf8, const TSymReadOptions& options) {
  try {
    TSymRead r;
    r.File = ReadingStart();
    TParseFailure error;
    ParseSymbolModel(r.File, utf8, options.nLanguage, error);
    r.Error = ErrorOf(error, options.nLanguage);
    return r;
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

std::string WriteSymText(const TSymFile& file) {
  TComPtr<TSymbols> root = NewRoot(9);
  FillObjects(file, *root);
  if (!root->FfFormatVersionSet) root->FnFormatVersion = kFormat60;
  return BuildSymbolText(*root);
}

TSymError WriteSymFile(const TSymFile& file, const std::string& path, const std::string& passphrase, int language) {
  try {
    TComPtr<TSymbols> root = NewRoot(language);
    FillObjects(file, *root);
    SaveSymbolFile(*root, path, !passphrase.empty(), passphrase);
    return ErrorOf(*root, language);
  } catch (const std::exception& e) {
    return Failure(e.what()).Error;
  }
}

}  // namespace kelo::lexica::sym
