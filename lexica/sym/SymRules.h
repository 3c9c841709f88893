// The rules by which the items of a symbol file hold their texts and frame sizes, for writers of
// the plain model (the interface's setters apply the same rules).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "DataBuff.h"
#include "sym/SymSymbol.h"

namespace kelo::lexica::sym {

// A one-line text the file can hold: no control characters (with `allow_breaks`, CR and LF are
// dropped first and a tab is allowed).
bool SymTextAllowed(std::string_view utf8, bool allow_breaks = false);
// A one-line text a file of `format_version` can hold: SymTextAllowed, and below 6.0 a text of the
// single-byte code page.
bool SymTextAllowedIn(std::string_view utf8, int format_version, bool allow_breaks = false);
// A function key's frame a file of `format_version` can hold (the old form below 5.0 has them):
// an identifier of its kind, 0 to 8 data bytes, no other kind bits.
bool SymMessageKeyAllowed(const TSymFrame& frame, int format_version);
// The identifier mask of a J1939 symbol: the parts of `mask` (TSymJ1939Mask, the PGN always)
// of the identifier `id` (none: 0xFFFFFFFF, taken as a PDU1 group).
uint32_t SymJ1939IdMask(uint32_t id, int mask);
// A name as stored: dots and double quotes removed, blanks trimmed, cut to 32 characters. Empty
// and "rtr" are no names.
std::string SymName(std::string_view utf8);
bool SymNameAllowed(std::string_view clean_name);
// A unit as stored: double quotes removed, blanks trimmed, cut to 16 characters (10 below 5.0).
std::string SymUnit(std::string_view utf8, int format_version);
// A comment as stored: line breaks removed, blanks trimmed.
std::string SymComment(std::string_view utf8);
// A long name as stored: double quotes removed, cut to 128 characters.
std::string SymLongName(std::string_view utf8);
// The type a symbol takes for an identifier: the extended form of `type` from 2048 on.
TSymFrameType SymTypeForId(TSymFrameType type, uint32_t id);
// The data length code of a length in bytes for a frame of `type`; -1 when there is none.
int SymDataLengthCode(TSymFrameType type, int length);
// The most bytes a frame of `type` carries (8, 64 for CAN FD, 1785 for J1939).
int SymMaxDataLength(TSymFrameType type);

// The first 8 bytes of a multiplexer's frame as a message key "symbol multiplexer" sends it: the
// start values of its variables and placed signals (`placed` gives a placement's signal field, null
// for none), the switch field holding the multiplexer's value. `old_style`: the file's
// OldStyleDefaultValues.
TDataBuff SymKeyData(const TSymSymbol& s, const TSymMultiplexer& m, bool old_style,
                     const std::function<const TSymField*(const TSymPlacement&)>& placed);
// The frame of such a message key with `data` its first 8 bytes: the symbol's identifier and its
// kind, the multiplexer's data length (at most 8).
TSymFrame SymKeyFrame(const TSymSymbol& s, const TSymMultiplexer& m, const TDataBuff& data);

}  // namespace kelo::lexica::sym
