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

TSymRead Outcome(TSymbols& root, int language) {
  TSymRead r;
  r.File = TakeModel(root);
  const TParseError& e = *root.ParseError();
  r.Error.nType = e.FnErrorType;
  r.Error.nIndex = e.FnIndex;
  r.Error.nLength = e.FnLength;
  r.Error.nLine = e.FnLine;
  if (r.Error) r.Error.sDescription = e.Description(language);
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

bool WriteSymFile(const TSymFile& file, const std::string& path, const std::string& passphrase) {
  try {
    TComPtr<TSymbols> root = NewRoot(9);
    FillObjects(file, *root);
    return SaveSymbolFile(*root, path, !passphrase.empty(), passphrase);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kelo::lexica::sym
