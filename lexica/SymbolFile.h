// The file side of Lexica: the bytes of a symbol file as text and back, protected (enciphered)
// files, and the text of a file for its reading. Errors are values (sym::TSymError), returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sym/SymError.h"

namespace kelo::lexica {

// The bytes of a file as UTF-8: a byte-order mark selects UTF-8 or UTF-16 (either order), without
// one the bytes are Windows-1252. A mark of another encoding (UTF-32, UTF-7, ...), a malformed
// sequence or a text cut inside a character is an error (its index: the offset in the bytes) with
// its line.
sym::TSymError DecodeFileText(std::string_view bytes, std::string& utf8, int language);
// The same without a copy where none is needed: `utf8` views `bytes` when they are ASCII or UTF-8
// with its mark, else `storage` with the decoded text.
sym::TSymError DecodeFileText(std::string_view bytes, std::string& storage, std::string_view& utf8, int language);

// UTF-16 of the interface as UTF-8; a lone surrogate is an error (its index: the offset in code
// units) with its line.
sym::TSymError DecodeUtf16Text(std::u16string_view text, std::string& utf8, int language);

// The bytes of a saved file: Windows-1252, or UTF-8 with byte-order mark when a character lies
// above U+00FF (from 6.0 on) or has no single-byte form at all.
std::string EncodeFileText(std::string_view utf8, int format_version);

// Protected files. The check line of a passphrase (44 characters of Base64).
std::string PassphraseCheckLine(std::string_view passphrase_utf8);
// The enciphered file of a plain text (CR LF lines), check line first.
std::string EncipherText(std::string_view plain_utf8, std::string_view passphrase_utf8);
// The plain text of an enciphered file; error 500 (wrong passphrase) or 999 (a line that is no
// enciphered text, naming it).
sym::TSymError DecipherText(std::string_view file_text, std::string_view passphrase_utf8, std::string& plain_utf8,
                            int language);

// The text of a file for its reading: read, decoded, and deciphered when `encrypted`; then
// `parse(text)` is called and its error returned. A file that cannot be read or is no text at all
// (or protected without `encrypted`, or blank) is never parsed: its error is returned.
sym::TSymError LoadSymbolText(const std::string& path, bool encrypted, const std::string& passphrase_utf8, int language,
                              const std::function<sym::TSymError(std::string_view text)>& parse);

// The time the file was last written, in days since 30 December 1899 (the date-time form of the
// file's time stamps); 0 when there is none.
double SymbolFileDate(const std::string& path);

}  // namespace kelo::lexica
