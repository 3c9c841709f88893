// The rules by which the items of a symbol file hold their texts and frame sizes, for writers of
// the plain model (the interface's setters apply the same rules).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Lexica.h"

namespace kelo::lexica::sym {

// A one-line text the file can hold: no control characters (with `allow_breaks`, CR and LF are
// dropped first and a tab is allowed).
bool SymTextAllowed(std::string_view utf8, bool allow_breaks = false);
// A name as stored: dots and double quotes removed, blanks trimmed, cut to 32 characters. Empty
// and "rtr" are no names.
std::string SymName(std::string_view utf8);
bool SymNameAllowed(std::string_view clean_name);
// A unit as stored: double quotes removed, blanks trimmed, cut to 16 characters (10 below 5.0).
std::string SymUnit(std::string_view utf8, int format_version);
// A comment as stored: line breaks removed, blanks trimmed.
std::string SymComment(std::string_view utf8);
// The type a symbol takes for an identifier: the extended form of `type` from 2048 on.
PsSymbolType SymTypeForId(PsSymbolType type, uint32_t id);
// The data length code of a length in bytes for a frame of `type`; -1 when there is none.
int SymDataLengthCode(PsSymbolType type, int length);
// The most bytes a frame of `type` carries (8, 64 for CAN FD, 1785 for J1939).
int SymMaxDataLength(PsSymbolType type);

}  // namespace kelo::lexica::sym
