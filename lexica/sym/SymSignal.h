// A global signal (a definition that several multiplexers place) and one placement of it.
#pragma once

#include <string>

#include "sym/SymField.h"

namespace kelo::lexica::sym {

struct TSymSignal {
  std::string sName;
  std::string sComment;
  TSymField Field;
  int nTimeout = 0;
  TValue TimeoutValue;
  bool operator==(const TSymSignal&) const = default;
};

// A global signal placed into a multiplexer's frame, named by the signal's name.
struct TSymPlacement {
  std::string sSignal;
  int nBitStart = 0;
  TSymOutputFormat eOutputFormat = ofDec;
  TValue DefaultValue;
  TValue TimeoutValue;
  std::string sComment;
  bool operator==(const TSymPlacement&) const = default;
};

}  // namespace kelo::lexica::sym
