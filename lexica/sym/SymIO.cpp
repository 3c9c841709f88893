#include "sym/SymIO.h"

#include <exception>
#include <filesystem>

#include "Files.h"
#include "Lexica.Rules.h"
#include "Parser.h"
#include "SymbolFile.h"
#include "Writer.h"

namespace kelo::lexica::sym {

namespace {

// The file-wide settings a reading starts from: format 3.0 until the text names its version.
TSymFile ReadingStart() {
  TSymFile f;
  f.nFormatVersion = 0x300;
  f.fFormatVersionSet = false;
  return f;
}

// An error of the reading or writing itself (no memory left), as the interface's record holds it.
TSymError Unexpected(const char* what) { return TSymError{peUnexpected, 0, 0, 0, what}; }

}  // namespace

TSymRead ReadSymFile(const std::string& path, const TSymReadOptions& options) {
  TSymRead r;
  try {
    bool parsed = false;
    r.Error = LoadSymbolText(path, options.fEncrypted, options.sPassphrase, options.nLanguage, [&](std::string_view text) {
      parsed = true;
      r.File = ReadingStart();
      return ParseSymbolModel(r.File, text, options.nLanguage);
    });
    // A file without a title is named by its file name.
    if (parsed && !r.Error && r.File.sTitle.empty()) r.File.sTitle = std::filesystem::path(path).stem().string();
  } catch (const std::exception& e) {
    r.Error = Unexpected(e.what());
  }
  return r;
}

TSymRead ReadSymText(std::string_view utf8, const TSymReadOptions& options) {
  TSymRead r;
  try {
    r.File = ReadingStart();
    r.Error = ParseSymbolModel(r.File, utf8, options.nLanguage);
  } catch (const std::exception& e) {
    r.Error = Unexpected(e.what());
  }
  return r;
}

std::string WriteSymText(const TSymFile& file) {
  return SymFileText(file, file.fFormatVersionSet ? file.nFormatVersion : kFormat60);
}

TSymError WriteSymFile(const TSymFile& file, const std::string& path, const std::string& passphrase) {
  try {
    // A protected file is of format 6.0; a plain one of the file's version, 6.0 where it names none.
    const int version = !passphrase.empty() || !file.fFormatVersionSet ? kFormat60 : file.nFormatVersion;
    const std::string text = SymFileText(file, version);
    const std::string bytes = passphrase.empty() ? EncodeFileText(text, version) : EncipherText(text, passphrase);
    std::string failure;
    if (!platform::WriteFileAtomic(path, bytes, &failure)) return TSymError{peSystem, 0, 0, 0, failure};
    return {};
  } catch (const std::exception& e) {
    return Unexpected(e.what());
  }
}

}  // namespace kelo::lexica::sym
