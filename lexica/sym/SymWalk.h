// The one walk over the frames of a symbol file, for every reader of the model (kalvo inspect,
// the bus database of kalvo monitor and check): each symbol, each of its multiplexers, and in
// each multiplexer its fields: first its variables, then the global signals placed in it (with
// the signal's definition). Value tables and placed signals are found by name once, through an
// index, so a file with thousands of tables walks in linear time; a visitor that shows no value
// tables (kValueTables false) is spared their index.
#pragma once

#include "NameIndex.h"
#include "sym/SymFile.h"

namespace kelo::lexica::sym {

// A field of a frame as the walk hands it out: a variable, or a global signal at its placement.
struct TSymFieldView {
  const std::string& sName;
  const TSymField& Field;
  int nBitStart;                       // in the file's numbering
  const TSymValueTable* pValueTable;   // its value table, null for none (or one the file lacks, or
                                       // for a visitor without kValueTables)
  const TSymVariable* pVariable;       // the variable, or null
  const TSymPlacement* pPlacement;     // the placement of a global signal, or null
};

// The visitor's members, each called in the order of the file; override those needed.
struct TSymVisitor {
  static constexpr bool kValueTables = true;  // the fields' value tables are looked up
  void BeginSymbol(const TSymSymbol&) {}
  void BeginMultiplexer(const TSymSymbol&, const TSymMultiplexer&, size_t /*index*/) {}
  void Field(const TSymSymbol&, const TSymMultiplexer&, const TSymFieldView&) {}
  void EndSymbol(const TSymSymbol&) {}
};

template <class TVisitor>
void WalkSymFrames(const TSymFile& file, TVisitor& visitor) {
  platform::TNameIndex<const TSymValueTable*> tables;
  if constexpr (TVisitor::kValueTables)
    for (const TSymValueTable& t : file.ValueTables) tables.Insert(t.sName, &t);
  platform::TNameIndex<const TSymSignal*> signals;
  for (const TSymSignal& s : file.Signals) signals.Insert(s.sName, &s);
  auto table_of = [&](const TSymField& f) -> const TSymValueTable* {
    if (!TVisitor::kValueTables || f.sValueTable.empty()) return nullptr;
    const TSymValueTable* const* t = tables.Find(f.sValueTable);
    return t ? *t : nullptr;
  };
  for (const TSymSymbol& s : file.Symbols) {
    visitor.BeginSymbol(s);
    for (size_t k = 0; k < s.Multiplexers.size(); ++k) {
      const TSymMultiplexer& m = s.Multiplexers[k];
      visitor.BeginMultiplexer(s, m, k);
      for (const TSymVariable& v : m.Variables)
        visitor.Field(s, m, TSymFieldView{v.sName, v.Field, v.nBitStart, table_of(v.Field), &v, nullptr});
      for (const TSymPlacement& p : m.Placements) {
        const TSymSignal* const* g = signals.Find(p.sSignal);
        if (!g) continue;
        visitor.Field(s, m, TSymFieldView{(*g)->sName, (*g)->Field, p.nBitStart, table_of((*g)->Field), nullptr, &p});
      }
    }
    visitor.EndSymbol(s);
  }
}

}  // namespace kelo::lexica::sym
