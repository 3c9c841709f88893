// The definition of a value that a variable and a global signal share: type, size, byte order,
// scaling, range, unit, start value and value table.
#pragma once

#include <string>
#include <vector>

#include "DataBuff.h"  // TValue: a start or timeout value (none, integer, float or text)
#include "sym/SymTypes.h"

namespace kelo::lexica::sym {

struct TSymAttribute {
  std::string sName;
  std::string sValue;  // strings with their double quotes, numbers as text
  TSymAttributeType eType = atString;
  bool operator==(const TSymAttribute&) const = default;
};

struct TSymField {
  // (Members grouped by size, so that the structure has no holes: the objects hold one per
  // variable and signal.)
  std::string sUnit;
  std::string sLongName;
  std::string sValueTable;  // the name of its value table, empty for none
  TValue DefaultValue;
  std::vector<TSymAttribute> Attributes;
  double dFactor = 1;
  double dOffset = 0;
  double dMin = 0;
  double dMax = 0;
  TSymDataType eDataType = dtNone;
  int nBitCount = 0;
  TSymOutputFormat eOutputFormat = ofDec;
  int nFloatDecimalPlaces = -1;
  int nSPN = -1;
  int nStringIndex = -1;
  char cStringSeparator = 0;  // 0 = not set
  bool fMotorola = false;
  bool fMinSet = false;
  bool fMaxSet = false;
  bool fTraced = false;

  // Whether the raw value is read as a signed number (signed integers and floating point).
  bool Signed() const {
    return eDataType == dtSigned || eDataType == dtFloat || eDataType == dtDouble;
  }
  bool operator==(const TSymField&) const = default;
};

}  // namespace kelo::lexica::sym
