// The texts of the interface's objects (AsString, Save, the Dump members): the model of the objects
// is taken (Lexica.ObjectModel.h) and written by the file's writer (Writer.h), their references
// to value tables and signals followed, also when the referred item is no longer in the file; and
// the effects of writing are given back to them (writing the old form assigns the marker
// characters of the variables anew).
#pragma once

#include <string>

namespace kelo::lexica {

class TSymbols;
class TSymbol;
class TMultiplexer;
class TVariable;
class TSignal;
class TEnum;

// The whole file the objects hold, in the form of its format version.
std::string BuildSymbolText(TSymbols& root);

// The lines of one object, as the whole file holds them.
std::string SymbolText(TSymbol& symbol);
std::string MultiplexerText(TMultiplexer& multiplexer);
std::string VariableText(TVariable& variable);
std::string SignalText(TSignal& signal);
std::string EnumText(TEnum& table);

}  // namespace kelo::lexica
