#include "sym/SymIO.h"

#include <exception>
#include <filesystem>

#include "Files.h"
#include "Lexica.Objects.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Writer.h"

namespace kelo::lexica::sym {

namespace {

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
  return SymFileText(file, file.fFormatVersionSet ? file.nFormatVersion : kFormat60);
}

TSymError WriteSymFile(const TSymFile& file, const std::string& path, const std::string& passphrase, int language) {
  try {
    // A protected file is of format 6.0; a plain one of the file's version, 6.0 where it names none.
    const int version = !passphrase.empty() || !file.fFormatVersionSet ? kFormat60 : file.nFormatVersion;
    const std::string text = SymFileText(file, version);
    const std::string bytes = passphrase.empty() ? EncodeFileText(text, version) : EncipherText(text, passphrase);
    TSymError error;
    std::string failure;
    if (!platform::WriteFileAtomic(path, bytes, &failure)) {
      error.nType = 10000;
      error.sDescription = ParseErrorDescription(error.nType, failure, language);
    }
    return error;
  } catch (const std::exception& e) {
    return Failure(e.what()).Error;
  }
}

}  // namespace kelo::lexica::sym
