// The symbol-file writer: the text of a symbol set, or of one of its objects, for the format version
// of the root. The text is UTF-8 with CR LF line ends; Save decides the bytes of the file.
#pragma once

#include <string>

namespace kelo::lexica {

class TSymbols;
class TSymbol;
class TMultiplexer;
class TVariable;
class TSignal;
class TEnum;

// The old form (bit pictures) is every version but 5.0, 6.0 and 6.1; reader and writer agree on it.
bool IsNewFormVersion(int version);

// The whole file. Writing the old form assigns the marker characters of the variables anew.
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
