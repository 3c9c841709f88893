// A symbol file as plain values: its file-wide settings, symbols, global signals, value tables and
// virtual variables. Items refer to value tables and signals by name.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sym/SymSignal.h"
#include "sym/SymSymbol.h"
#include "sym/SymValueTable.h"

namespace kelo::lexica::sym {

// A function key (F2 .. F12) of the old form: the frame it sends, where one is assigned.
struct TSymMessageKey {
  bool fAssigned = false;
  TSymFrame Frame;
  bool operator==(const TSymMessageKey&) const = default;
};

struct TSymFile {
  int nFormatVersion = 0x600;  // major << 8 | minor
  bool fFormatVersionSet = false;
  std::string sTitle;
  std::string sComment;
  std::string sMuxChar = "*";
  bool fUniqueVariables = false;
  bool fOldStyleDefaultValues = false;
  int nFloatDecimalPlaces = -1;
  uint32_t nCanIdMask = 0x1FFFFFFF;
  bool fBRS = true;
  int nMaxLineLength = 80;
  // Default byte order per data size (the old form's ByteOrder, IntFormat, WordFormat, LongFormat, FloatFormat).
  bool fMotorolaDefault = false;
  bool fMotorolaInt = false;
  bool fMotorolaWord = false;
  bool fMotorolaLong = false;
  bool fMotorolaFloat = false;
  std::array<TSymMessageKey, 11> MessageKeys{};  // F2 .. F12
  std::array<std::string, 11> MacroKeys{};

  std::vector<TSymSymbol> Symbols;
  std::vector<TSymSignal> Signals;
  std::vector<TSymValueTable> ValueTables;
  std::vector<TSymVariable> VirtualVariables;

  // "6.0" of 0x600.
  std::string FormatVersionText() const {
    return std::to_string(nFormatVersion >> 8) + "." + std::to_string(nFormatVersion & 0xFF);
  }
  // By name without regard to case (as the file resolves names); null when there is none.
  const TSymValueTable* FindValueTable(std::string_view name) const;
  const TSymSignal* FindSignal(std::string_view name) const;
  bool operator==(const TSymFile&) const = default;
};

}  // namespace kelo::lexica::sym
