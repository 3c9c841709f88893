// A value table of a symbol file: named values (or ranges of values) of a field, in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelo::lexica::sym {

struct TSymValue {
  int32_t nMin = 0;
  int32_t nMax = 0;  // equals nMin for a single value
  std::string sText;
  std::string sComment;
  bool operator==(const TSymValue&) const = default;
};

struct TSymValueTable {
  std::string sName;
  std::string sComment;
  bool fBitMask = false;  // the values are bits that combine
  std::vector<TSymValue> Values;

  // The text of a value (the first entry whose range holds it); null when none does.
  const TSymValue* Find(int64_t ordinal) const {
    for (const TSymValue& v : Values)
      if (ordinal >= v.nMin && ordinal <= v.nMax) return &v;
    return nullptr;
  }
  bool operator==(const TSymValueTable&) const = default;
};

}  // namespace kelo::lexica::sym
