// The file side of Lexica: the bytes of a symbol file as text and back, protected (enciphered)
// files, and the load that the background open runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Lexica.h"
#include "Parser.h"

namespace kelo::lexica {

class TSymbols;

// A failure to turn bytes into text: the error record's type, line and user text.
struct TTextError {
  int nType = 0;  // 0: no error
  int nLine = 0;
  size_t nOffset = 0;  // in the bytes, for the error's position
  std::string sText;
};

// The bytes of a file as UTF-8: a byte-order mark selects UTF-8 or UTF-16 (either order), without
// one the bytes are Windows-1252. A mark of another encoding (UTF-32, UTF-7, ...), a malformed
// sequence or a text cut inside a character is an error with its line.
bool DecodeFileText(std::string_view bytes, std::string& utf8, TTextError& error, int language);
// The same without a copy where none is needed: `utf8` views `bytes` when they are ASCII or UTF-8
// with its mark, else `storage` with the decoded text.
bool DecodeFileText(std::string_view bytes, std::string& storage, std::string_view& utf8, TTextError& error,
                    int language);

// UTF-16 of the interface as UTF-8; a lone surrogate is an error with its line.
bool DecodeUtf16Text(std::u16string_view text, std::string& utf8, TTextError& error, int language);

// The bytes of a saved file: Windows-1252, or UTF-8 with byte-order mark when a character lies
// above U+00FF (from 6.0 on) or has no single-byte form at all.
std::string EncodeFileText(std::string_view utf8, int format_version);

// Protected files. The check line of a passphrase (44 characters of Base64).
std::string PassphraseCheckLine(std::string_view passphrase_utf8);
// The enciphered file of a plain text (CR LF lines), check line first.
std::string EncipherText(std::string_view plain_utf8, std::string_view passphrase_utf8);
// The plain text of an enciphered file; false with error 500 (wrong passphrase) or 999 (a line
// that is no enciphered text, naming it).
bool DecipherText(std::string_view file_text, std::string_view passphrase_utf8, std::string& plain_utf8,
                  TTextError& error, int language);

// The text of a file for its parse: read, decoded, and deciphered when `encrypted`; then
// `parse(text)` is called and its result returned. A file that cannot be read or is no text at all
// (or protected without `encrypted`, or blank) is never parsed: false, with its error in `error`.
bool LoadSymbolText(const std::string& path, bool encrypted, const std::string& passphrase_utf8, int language,
                    TParseFailure& error, const std::function<bool(std::string_view text)>& parse);

// The load of the background open, run on its thread (or directly, for tests and benchmarks):
// reads, deciphers when `encrypted`, parses, and sets the open result, path and title. Returns the
// open result. Does not touch the opened flag.
bool LoadSymbolFile(TSymbols& root, const std::string& path, bool encrypted, const std::string& passphrase_utf8);

// Saves the text of `root` (plain or enciphered) so that the file is the old one or the new one,
// never a mix: a temporary file in the same folder, renamed over the target.
bool SaveSymbolFile(TSymbols& root, const std::string& path, bool encrypted, const std::string& passphrase_utf8);

// Appends a text to a stream object (the Dump members): the UTF-8 bytes.
HRESULT WriteTextToStream(ISequentialStream* stream, const std::string& text);

}  // namespace kelo::lexica
