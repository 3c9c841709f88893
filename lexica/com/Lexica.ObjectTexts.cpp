// The texts of the interface's objects (see Lexica.ObjectTexts.h).
#include "Lexica.ObjectTexts.h"

#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Lexica.ObjectModel.h"
#include "Lexica.Objects.h"
#include "Writer.h"

namespace kelo::lexica {

namespace {

// The objects' references, for the model taken of them: a field names its table as the object's
// reference does (a value table's name is never empty), a multiplexer and a placement refer to the
// table and signal their objects refer to, also where these are no longer in the file (the model of
// each table and signal so referred to is taken once).
class TObjectLinks final : public sym::TSymLinks {
 public:
  // Follows the references of a multiplexer object for its model `m` (which stays where it is).
  void Link(TMultiplexer& x, const sym::TSymMultiplexer& m) {
    FMultiplexers.emplace_back(&x, &m);
    if (x.FEnum) FMuxTables.emplace(&m, Table(*x.FEnum));
    const auto& placed = x.MessageSignals()->Items();
    for (size_t k = 0; k < placed.size() && k < m.Placements.size(); ++k)
      FPlaced.emplace(&m.Placements[k], Signal(*placed[k]->Signal()));
  }
  void Link(TSymbol& s, const sym::TSymSymbol& m) {
    const auto& muxes = s.Multiplexers()->Items();
    for (size_t j = 0; j < muxes.size() && j < m.Multiplexers.size(); ++j) Link(*muxes[j], m.Multiplexers[j]);
  }
  // Gives the marker characters a writing assigned back to the variables of the objects.
  void GiveMarkers(const sym::TSymMarkers& markers) {
    for (const auto& [x, m] : FMultiplexers) {
      const auto it = markers.find(m);
      if (it == markers.end()) continue;
      const auto& vars = x->Variables()->Items();
      for (size_t i = 0; i < vars.size() && i < it->second.size(); ++i) vars[i]->FsMarkerChar = std::string(1, it->second[i]);
    }
  }

  const sym::TSymValueTable* MuxTable(const sym::TSymMultiplexer& m) override {
    const auto it = FMuxTables.find(&m);
    return it == FMuxTables.end() ? nullptr : it->second;
  }
  std::string_view FieldTable(const sym::TSymField& f) override { return f.sValueTable; }
  const sym::TSymSignal* Placed(const sym::TSymPlacement& p) override {
    const auto it = FPlaced.find(&p);
    return it == FPlaced.end() ? nullptr : it->second;
  }

 private:
  const sym::TSymValueTable* Table(const TEnum& e) {
    const auto it = FTableOf.find(&e);
    if (it != FTableOf.end()) return it->second;
    return FTableOf.emplace(&e, &FOwnTables.emplace_back(ValueTableModelOf(e))).first->second;
  }
  const sym::TSymSignal* Signal(const TSignal& s) {
    const auto it = FSignalOf.find(&s);
    if (it != FSignalOf.end()) return it->second;
    return FSignalOf.emplace(&s, &FOwnSignals.emplace_back(SignalModelOf(s))).first->second;
  }

  std::unordered_map<const TEnum*, const sym::TSymValueTable*> FTableOf;
  std::unordered_map<const TSignal*, const sym::TSymSignal*> FSignalOf;
  std::deque<sym::TSymValueTable> FOwnTables;
  std::deque<sym::TSymSignal> FOwnSignals;
  std::unordered_map<const sym::TSymMultiplexer*, const sym::TSymValueTable*> FMuxTables;
  std::unordered_map<const sym::TSymPlacement*, const sym::TSymSignal*> FPlaced;
  std::vector<std::pair<TMultiplexer*, const sym::TSymMultiplexer*>> FMultiplexers;
};

// The settings of the file an object is in; null outside a file.
struct TRootSettings {
  explicit TRootSettings(const TSymbols* root) {
    if (root) File = SettingsOf(*root);
  }
  const sym::TSymFile* Get() const { return File ? &*File : nullptr; }
  std::optional<sym::TSymFile> File;
};

}  // namespace

std::string BuildSymbolText(TSymbols& root) {
  const sym::TSymFile file = ModelOf(root);
  TObjectLinks links;
  for (size_t i = 0; i < root.Symbols().size() && i < file.Symbols.size(); ++i)
    links.Link(*root.Symbols()[i], file.Symbols[i]);
  sym::TSymMarkers markers;
  std::string text = SymFileText(file, links, &markers);
  links.GiveMarkers(markers);
  return text;
}

std::string SymbolText(TSymbol& symbol) {
  const TRootSettings settings(symbol.FpRoot);
  const sym::TSymSymbol model = SymbolModelOf(symbol, true);
  TObjectLinks links;
  links.Link(symbol, model);
  sym::TSymMarkers markers;
  std::string text = SymSymbolText(settings.Get(), model, links, &markers);
  links.GiveMarkers(markers);
  return text;
}

std::string MultiplexerText(TMultiplexer& multiplexer) {
  const TSymbol* symbol = multiplexer.Symbol();
  if (!symbol) return {};
  const TRootSettings settings(multiplexer.Root());
  const sym::TSymSymbol head = SymbolModelOf(*symbol, false);
  const sym::TSymMultiplexer model = MultiplexerModelOf(multiplexer);
  TObjectLinks links;
  links.Link(multiplexer, model);
  sym::TSymMarkers markers;
  std::string text = SymMultiplexerText(settings.Get(), head, model, links, &markers);
  links.GiveMarkers(markers);
  return text;
}

std::string VariableText(TVariable& variable) {
  const TRootSettings settings(variable.Root());
  const TSymbol* symbol = variable.Symbol();
  TObjectLinks links;
  return SymVariableText(settings.Get(), VariableModelOf(variable), variable.FfVirtual,
                         symbol && symbol->FeType == sym::stJ1939PG, links);
}

std::string SignalText(TSignal& signal) {
  const TRootSettings settings(signal.Root());
  TObjectLinks links;
  return SymSignalText(settings.Get(), SignalModelOf(signal), links);
}

std::string EnumText(TEnum& table) {
  const TRootSettings settings(table.Root());
  TObjectLinks links;
  return SymValueTableText(settings.Get(), ValueTableModelOf(table), links);
}

}  // namespace kelo::lexica
