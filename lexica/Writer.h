// The symbol-file writer: the text of a file's plain model (sym/), or of one of its items, for the
// file's format version. The text is UTF-8 with CR LF line ends; SymbolFile.h decides the bytes of
// a file.
//
// Where an item names a value table or a signal, the writer follows the name through links: the
// model's own names find the file's tables and signals (SymFileText of a file); a writer of items
// that refer otherwise (the interface's objects, whose references may lead out of the file) gives
// links of its own.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "sym/SymFile.h"

namespace kelo::lexica {

namespace sym {

// What the names of a model refer to, as the writer follows them.
class TSymLinks {
 public:
  // The value table of a multiplexer's switch values; null for none.
  virtual const TSymValueTable* MuxTable(const TSymMultiplexer& m) = 0;
  // The name of a field's value table as written; empty for none.
  virtual std::string_view FieldTable(const TSymField& f) = 0;
  // The signal a placement places; null when there is none (the placement is not written).
  virtual const TSymSignal* Placed(const TSymPlacement& p) = 0;

 protected:
  ~TSymLinks() = default;
};

// The marker characters that writing the old form assigned, one per variable (in their order; a
// blank for a variable without a place in the picture), by multiplexer.
using TSymMarkers = std::unordered_map<const TSymMultiplexer*, std::string>;

}  // namespace sym

// The old form (bit pictures) is every version but 5.0, 6.0 and 6.1; reader and writer agree on it.
bool IsNewFormVersion(int version);

// The whole file of a model in the form of format version `version`, its value tables and signals
// found by name (without regard to case, the first of a name).
std::string SymFileText(const sym::TSymFile& file, int version);
// The whole file in the form of its own format version, names followed through `links`; the
// markers the old form assigned in *markers (when not null).
std::string SymFileText(const sym::TSymFile& file, sym::TSymLinks& links, sym::TSymMarkers* markers);

// The lines of one item, as the whole file holds them. `settings`: the file-wide settings of the
// file the item is in (format version, decimal separator, ...), null for an item outside a file.
std::string SymSymbolText(const sym::TSymFile* settings, const sym::TSymSymbol& symbol, sym::TSymLinks& links,
                          sym::TSymMarkers* markers);
// A multiplexer of the symbol `head` (whose own multiplexers are not written).
std::string SymMultiplexerText(const sym::TSymFile* settings, const sym::TSymSymbol& head,
                               const sym::TSymMultiplexer& multiplexer, sym::TSymLinks& links, sym::TSymMarkers* markers);
std::string SymVariableText(const sym::TSymFile* settings, const sym::TSymVariable& variable, bool is_virtual, bool j1939,
                            sym::TSymLinks& links);
std::string SymSignalText(const sym::TSymFile* settings, const sym::TSymSignal& signal, sym::TSymLinks& links);
std::string SymValueTableText(const sym::TSymFile* settings, const sym::TSymValueTable& table, sym::TSymLinks& links);

}  // namespace kelo::lexica
