#include "sym/SymIO.h"

#include <exception>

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

TSymRead Outcome(TSymbols& root, int language) {
  TSymRead r;
  r.Error = ErrorOf(root, language);
  r.File = TakeModel(root);
  return r;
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
    TComPtr<TSymbols> root = NewRoot(options.nLanguage);
    LoadSymbolFile(*root, path, options.fEncrypted, options.sPassphrase);
    return Outcome(*root, options.nLanguage);
  } catch (const std::exception& e) {
    return Failure(e.what());
  }
}

TSymRead ReadSymText(std::string_view utf8, const TSymReadOptions& options) {
  try {
    TComPtr<TSymbols> root = NewRoot(options.nLanguage);
    root->FnFormatVersion = 0x300;
    root->FfFormatVersionSet = false;
    ParseSymbolText(*root, utf8);
    return Outcome(*root, options.nLanguage);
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
