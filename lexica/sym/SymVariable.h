// A variable: a field of a multiplexer's frame (or, virtual, of none) with its own definition.
#pragma once

#include <string>

#include "sym/SymField.h"

namespace kelo::lexica::sym {

struct TSymVariable {
  std::string sName;
  std::string sComment;
  TSymField Field;
  int nBitStart = 0;  // in the file's numbering (Motorola: from each byte's most significant bit)
  std::string sMarkerChar;
  TSymDisplayMode eDisplayMode = dmAll;
  bool fStandard = false;
  bool operator==(const TSymVariable&) const = default;
};

}  // namespace kelo::lexica::sym
