/*
 * Finds a value table or global signal by name with a linear scan, returning a pointer into the
 * file's vectors, or null when none matches.
 */
#include "sym/SymFile.h"

#include "Lexica.Rules.h"

namespace kelo::lexica::sym {

const TSymValueTable* TSymFile::FindValueTable(std::string_view name) const {
  // Where names repeat, the first in order wins.
  for (const TSymValueTable& t : ValueTables)
    if (SameText(t.sName, name)) return &t;
  return nullptr;
}

const TSymSignal* TSymFile::FindSignal(std::string_view name) const {
  for (const TSymSignal& s : Signals)
    if (SameText(s.sName, name)) return &s;
  return nullptr;
}

}  // namespace kelo::lexica::sym
