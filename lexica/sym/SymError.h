// A reading that failed, as a value: the error record of the file (type, position, line, the
// user text the description names) and its description.
#pragma once

#include <string>

namespace kelo::lexica::sym {

struct TSymError {
  int nType = 0;    // 0: no error; the numbers of the error record (IParseError.ErrorType)
  int nIndex = 0;   // in characters (UTF-16 code units) of the text
  int nLength = 0;
  int nLine = 0;    // from 1; 0 when the error has no line
  std::string sDescription;  // "Error 082: ..." in the reading's language

  explicit operator bool() const { return nType != 0; }
};

}  // namespace kelo::lexica::sym
