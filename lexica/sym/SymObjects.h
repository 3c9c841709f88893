// The plain model and the object tree of the interface, each made from the other: the interface's
// objects (Lexica.Objects.h) and the plain model (sym/) hold the same file.
#pragma once

#include "sym/SymFile.h"

namespace kelo::lexica {
class TSymbols;
class TSymbol;
class TMultiplexer;
class TVariable;
class TSignal;
class TEnum;
}

namespace kelo::lexica::sym {

// The model of what `root` holds.
TSymFile ModelOf(const TSymbols& root);
// The file-wide settings of `root`, without its items.
TSymFile SettingsOf(const TSymbols& root);
// The model of one object. A symbol's multiplexers where `with_multiplexers`. Value tables and
// signals are named as the objects' references name them.
TSymSymbol SymbolOf(const TSymbol& symbol, bool with_multiplexers);
TSymMultiplexer MultiplexerModelOf(const TMultiplexer& multiplexer);
TSymVariable VariableModelOf(const TVariable& variable);
TSymSignal SignalOf(const TSignal& signal);
TSymValueTable ValueTableOf(const TEnum& table);
// Fills `root` (cleared by the caller) with the model's content and file-wide settings. Names
// are taken as the model holds them; a value table or signal that a name does not find is none.
void FillObjects(const TSymFile& file, TSymbols& root);
// The same with the model's texts and lists moved into the objects (the model is left to be freed).
void FillObjects(TSymFile&& file, TSymbols& root);

}  // namespace kelo::lexica::sym
