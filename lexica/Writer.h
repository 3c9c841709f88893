// The symbol-file writer: the text of a file's plain model (sym/), or of one of its items, for the
// file's format version. The text is UTF-8 with CR LF line ends; Save decides the bytes of the file.
//
// The interface's objects write through it: their model is taken (sym::ModelOf), written, and the
// effects of writing are given back to them (writing the old form assigns the marker characters of
// the variables anew). Where an object refers to a value table or a signal, the text follows that
// reference, also when the referred item is no longer in the file.
#pragma once

#include <string>

#include "sym/SymFile.h"

namespace kelo::lexica {

class TSymbols;
class TSymbol;
class TMultiplexer;
class TVariable;
class TSignal;
class TEnum;

// The old form (bit pictures) is every version but 5.0, 6.0 and 6.1; reader and writer agree on it.
bool IsNewFormVersion(int version);

// The whole file of a model in the form of format version `version`, its value tables and signals
// found by name (as the objects made of the model find them).
std::string SymFileText(const sym::TSymFile& file, int version);

// The whole file the objects hold. Writing the old form assigns the marker characters of the
// variables anew.
std::string BuildSymbolText(TSymbols& root);

// The lines of one object, as the whole file holds them (for the Dump members).
std::string SymbolText(TSymbol& symbol);
std::string MultiplexerText(TMultiplexer& multiplexer);
std::string VariableText(TVariable& variable);
std::string SignalText(TSignal& signal);
std::string EnumText(TEnum& table);

// "%g" of the file: 15 significant digits, fixed notation from 1E-4 up to below 1E15, otherwise
// "1.5E-6" / "1E20"; the same text as platform::FormatG15, without its allocations.
void AppendG15(std::string& out, double value, char decimal_separator);

}  // namespace kelo::lexica
