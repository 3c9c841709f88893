// The writer of the object tree, kept beside the model writer while the two are compared.
#pragma once

#include <string>

namespace kelo::lexica {
class TSymbols;
class TSymbol;
class TMultiplexer;
class TVariable;
class TSignal;
class TEnum;
namespace old_writer {
std::string BuildSymbolText(TSymbols& root);
std::string SymbolText(TSymbol& symbol);
std::string MultiplexerText(TMultiplexer& multiplexer);
std::string VariableText(TVariable& variable);
std::string SignalText(TSignal& signal);
std::string EnumText(TEnum& table);
}  // namespace old_writer
}  // namespace kelo::lexica
