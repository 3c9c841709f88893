// The plain model and the object tree of the interface, each made from the other: the objects hold
// their parts of the model (a variable's and a signal's definition is the model's field) and refer
// where the model names (value tables, placed signals). The reading of the interface (Open, Parse)
// reads the model and makes the objects of it; the writing takes the model of the objects.
#pragma once

#include <string_view>

#include "Parser.h"
#include "sym/SymFile.h"

namespace kelo::lexica {

class TSymbols;
class TSymbol;
class TMultiplexer;
class TVariable;
class TSignal;
class TEnum;

// The model of what `root` holds.
sym::TSymFile ModelOf(const TSymbols& root);
// The file-wide settings of `root`, without its items.
sym::TSymFile SettingsOf(const TSymbols& root);
// The model of one object. A symbol's multiplexers where `with_multiplexers`. Value tables and
// signals are named as the objects' references name them.
sym::TSymSymbol SymbolModelOf(const TSymbol& symbol, bool with_multiplexers);
sym::TSymMultiplexer MultiplexerModelOf(const TMultiplexer& multiplexer);
sym::TSymVariable VariableModelOf(const TVariable& variable);
sym::TSymSignal SignalModelOf(const TSignal& signal);
sym::TSymValueTable ValueTableModelOf(const TEnum& table);
// Fills `root` (cleared by the caller) with the model's content and file-wide settings. Names
// are taken as the model holds them; a value table or signal that a name does not find is none.
void FillObjects(const sym::TSymFile& file, TSymbols& root);
// The same with the model's texts and lists moved into the objects (the model is left to be freed).
void FillObjects(sym::TSymFile&& file, TSymbols& root);

// Parses `utf8` (the whole text, well-formed UTF-8) into `root`, which the caller has cleared and
// set to format version 3.0: the model is read (ParseSymbolModel) and the objects made of it. Fills
// the error record; true when no error was found.
bool ParseSymbolText(TSymbols& root, std::string_view utf8);
bool ParseSymbolText(TSymbols& root, std::string_view utf8, const TParseOptions& options);

}  // namespace kelo::lexica
