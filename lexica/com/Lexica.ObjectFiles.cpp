// The files of the interface's objects (see Lexica.ObjectFiles.h).
#include "Lexica.ObjectFiles.h"

#include <algorithm>
#include <filesystem>

#include "Files.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"
#include "SymbolFile.h"

namespace kelo::lexica {

// Resets the open result and takes the file date before any reading. The tree is cleared and set
// to format version 3.0 only inside the callback, so a text that never reaches the parser leaves
// the current content untouched.
bool LoadSymbolFile(TSymbols& root, const std::string& path, bool encrypted, const std::string& passphrase_utf8) {
  root.FfOpenResult = false;
  root.FdtFileDate = SymbolFileDate(path);
  bool parsed = false, ok = false;
  const sym::TSymError error =
      LoadSymbolText(path, encrypted, passphrase_utf8, root.Language(), [&](std::string_view text) {
        parsed = true;
        root.Clear();
        root.FnFormatVersion = 0x300;
        root.FfFormatVersionSet = false;
        ok = ParseSymbolText(root, text);
        return sym::TSymError{};  // the error record holds the parser's error
      });
  if (!parsed) {
    // The text is not readable at all: the object keeps its content, the error names the line.
    root.ParseError()->SetError(error);
    return false;
  }
  root.FfOpenResult = ok;
  // A failed parse still leaves in the objects whatever the model received before the error, so
  // the tree no longer matches the file and counts as modified.
  root.FfModified = !ok;
  if (ok) {
    std::error_code ec;
    // With an error_code the call does not throw; when it fails, the path is kept as given.
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    root.FsPathName = ec ? path : p.string();
    // The title comes from the file name without its folder and extension (for example
    // "dir/motor.sym" gives "motor"), but only when the file did not set a title.
    if (root.FsTitle.empty()) root.FsTitle = std::filesystem::path(path).stem().string();
  }
  return ok;
}

// The error record is cleared first, so a successful save leaves it empty. The format version is
// settled before the text is built, because the text takes the form of that version: an enciphered
// file always gets kFormat60, and a plain one keeps a version the file set.
bool SaveSymbolFile(TSymbols& root, const std::string& path, bool encrypted, const std::string& passphrase_utf8) {
  TParseError& err = *root.ParseError();
  err.Clear();
  std::string bytes;
  if (encrypted) {
    root.FnFormatVersion = kFormat60;
    root.FfFormatVersionSet = true;
    bytes = EncipherText(BuildSymbolText(root), passphrase_utf8);
  } else {
    if (!root.FfFormatVersionSet) root.FnFormatVersion = kFormat60;
    bytes = EncodeFileText(BuildSymbolText(root), root.FnFormatVersion);
  }
  std::string failure;
  if (!platform::WriteFileAtomic(path, bytes, &failure)) {
    err.SetError(sym::TSymError{peSystem, 0, 0, 0, failure});
    return false;
  }
  return true;
}

// Writes in chunks of at most 2^30 bytes so that each count fits the 32-bit argument, and advances
// by what the stream reports as written. A write of zero bytes ends with E_FAIL instead of looping
// forever. Empty text gives S_OK without any call to Write.
HRESULT WriteTextToStream(ISequentialStream* stream, const std::string& text) {
  if (!stream) return E_POINTER;
  size_t done = 0;
  while (done < text.size()) {
    const auto chunk = static_cast<uint32_t>(std::min<size_t>(text.size() - done, 1u << 30));
    uint32_t written = 0;
    const HRESULT hr = stream->Write(text.data() + done, chunk, &written);
    if (FAILED(hr)) return hr;
    if (written == 0) return E_FAIL;
    done += written;
  }
  return S_OK;
}

}  // namespace kelo::lexica
