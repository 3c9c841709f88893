// The files of the interface's objects: the load that the background open runs, Save and
// SaveEncrypted, and the stream the Dump members write to. The bytes are the file side's
// (SymbolFile.h).
#pragma once

#include <string>

#include "Lexica.h"

namespace kelo::lexica {

class TSymbols;

// The load of the background open, run on its thread (or directly, for tests and benchmarks):
// reads, deciphers when `encrypted`, parses, and sets the open result, path and title; the error
// record holds what failed. Returns the open result. Does not touch the opened flag.
bool LoadSymbolFile(TSymbols& root, const std::string& path, bool encrypted, const std::string& passphrase_utf8);

// Saves the text of `root` (plain or enciphered) so that the file is the old one or the new one,
// never a mix: a temporary file in the same folder, renamed over the target. False with the error
// record set when it could not be written.
bool SaveSymbolFile(TSymbols& root, const std::string& path, bool encrypted, const std::string& passphrase_utf8);

// Appends a text to a stream object (the Dump members): the UTF-8 bytes.
HRESULT WriteTextToStream(ISequentialStream* stream, const std::string& text);

}  // namespace kelo::lexica
