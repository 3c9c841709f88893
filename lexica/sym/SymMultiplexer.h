// A multiplexer: one frame layout of a symbol, chosen by the value of the symbol's switch field
// (a symbol without a switch has one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sym/SymSignal.h"
#include "sym/SymVariable.h"

namespace kelo::lexica::sym {

struct TSymMultiplexer {
  std::string sName;
  std::string sComment;
  uint64_t nMuxValue = 0;
  std::string sMuxValueText;  // the value table entry that named the value, if any
  std::string sValueTable;    // the value table of the switch values, empty for none
  int nDLC = -1;
  int nDataLength = -1;  // bytes; -1 when not set
  int nCycleTime = 0;
  int nTimeout = 0;
  int nMinInterval = 0;
  int nRepetitionCount = 0;
  int nStartDelay = 0;
  bool fTraced = false;
  bool fPaused = false;
  TSymDisplayMode eDisplayMode = dmAll;
  int nColor = -1;
  TSymOutputFormat eOutputFormat = ofDec;
  std::string sMarkerChar = "*";
  std::vector<TSymVariable> Variables;
  std::vector<TSymPlacement> Placements;
  bool operator==(const TSymMultiplexer&) const = default;
};

}  // namespace kelo::lexica::sym
