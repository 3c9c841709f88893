// The interface's objects and the plain model, each made from the other (see Lexica.ObjectModel.h).
#include "Lexica.ObjectModel.h"

#include <type_traits>
#include <utility>

#include "Lexica.Objects.h"
#include "NameIndex.h"
#include "Parser.h"

namespace kelo::lexica {

using namespace sym;

namespace {

// A member of a model that fills the objects: copied from a model that stays (const), moved out of
// one that is let go.
template <class T>
const T& Give(const T& x) {
  return x;
}
// Overload resolution picks this one when the member is not const, that is when FillObjectsOf runs
// on a non-const model (the rvalue FillObjects). The members of a const model bind only the
// overload above, so the assignment copies them.
template <class T>
T&& Give(T& x) {
  return std::move(x);
}

// The value tables and signals of the tree being filled, by name (a large file has thousands).
struct TFillNames {
  platform::TNameIndex<TEnum*> Tables;
  platform::TNameIndex<TSignal*> Signals;
  // An empty name means the field has no value table, and it gives null without a lookup. A name
  // the index lacks also gives null.
  TEnum* Table(const std::string& name) {
    if (name.empty()) return nullptr;
    TEnum** e = Tables.Find(name);
    return e ? *e : nullptr;
  }
  // Only signals already inserted are found, so the signals must be filled before the placements
  // that name them.
  TSignal* Signal(const std::string& name) {
    TSignal** s = Signals.Find(name);
    return s ? *s : nullptr;
  }
};

// The model's field of a definition: the object holds it as it is, its value table as a reference.
void TakeField(const TValueDef& d, TSymField& f) {
  // The assignment copies only the TSymField part of the definition. The table name comes from the
  // Enum reference because the object's own sValueTable is kept empty, so a renamed table is
  // written under its current name.
  f = d;
  if (d.Enum) f.sValueTable = d.Enum->FsName;
}

// The model field overwrites the whole base part, sValueTable included. The table is then looked
// up by that name and the name is cleared, in that order, so the object holds the table only as a
// reference. A name that finds no table leaves Enum null, and the name is lost.
template <class F>
void FillDef(F& f, TValueDef& d, TFillNames& root) {
  static_cast<TSymField&>(d) = Give(f);
  d.Enum = TComPtr<TEnum>(root.Table(d.sValueTable));
  d.sValueTable.clear();
}

TSymVariable VariableOf(const TVariable& v) {
  TSymVariable m;
  m.sName = v.FsName;
  m.sComment = v.FsComment.str();
  TakeField(v.FDef, m.Field);
  m.nBitStart = v.FnBitStart;
  m.sMarkerChar = v.FsMarkerChar;
  m.eDisplayMode = v.FeDisplayMode;
  m.fStandard = v.FfStandard;
  return m;
}

template <class V>
void FillVariable(V& m, TVariable& v, TFillNames& root) {
  v.FsName = Give(m.sName);
  v.FsComment = Give(m.sComment);
  FillDef(m.Field, v.FDef, root);
  v.FnBitStart = m.nBitStart;
  v.FsMarkerChar = Give(m.sMarkerChar);
  v.FeDisplayMode = m.eDisplayMode;
  v.FfStandard = m.fStandard;
}

TSymMultiplexer MultiplexerOf(const TMultiplexer& x) {
  TSymMultiplexer m;
  m.sName = x.FsName;
  m.sComment = x.FsComment.str();
  m.nMuxValue = x.FnMuxValue;
  m.sMuxValueText = x.FsMuxValueText;
  if (x.FEnum) m.sValueTable = x.FEnum->FsName;
  m.nDLC = x.FnDLC;
  m.nDataLength = x.FnDataLength;
  m.nCycleTime = x.FnCycleTime;
  m.nTimeout = x.FnTimeout;
  m.nMinInterval = x.FnMinInterval;
  m.nRepetitionCount = x.FnRepetitionCount;
  m.nStartDelay = x.FnStartDelay;
  m.fTraced = x.FfTraced;
  m.fPaused = x.FfPaused;
  m.eDisplayMode = x.FeDisplayMode;
  m.nColor = x.FnColor;
  m.eOutputFormat = x.FeOutputFormat;
  m.sMarkerChar = x.FsMarkerChar;
  // Variables and placements keep the order of the objects' collections, because TObjectLinks
  // pairs each model entry with its object by index.
  const auto& vars = x.Variables()->Items();
  m.Variables.reserve(vars.size());
  for (const auto& v : vars) m.Variables.push_back(VariableOf(*v));
  const auto& placed = x.MessageSignals()->Items();
  m.Placements.reserve(placed.size());
  for (const auto& p : placed) {
    TSymPlacement& q = m.Placements.emplace_back();
    // A placement names its signal by the signal's current name, and that name is resolved again
    // when a model is filled.
    q.sSignal = p->Signal()->FsName;
    q.nBitStart = p->FnBitStart;
    q.eOutputFormat = p->FeOutputFormat;
    q.DefaultValue = p->FDefaultValue;
    q.TimeoutValue = p->FTimeoutValue;
    q.sComment = p->FsComment.str();
  }
  return m;
}

template <class M>
void FillMultiplexer(M& m, TMultiplexer& x, TFillNames& root) {
  x.FsName = Give(m.sName);
  x.FsComment = Give(m.sComment);
  x.FnMuxValue = m.nMuxValue;
  x.FsMuxValueText = Give(m.sMuxValueText);
  x.FEnum = TComPtr<TEnum>(root.Table(m.sValueTable));
  x.FnDLC = m.nDLC;
  x.FnDataLength = m.nDataLength;
  x.FnCycleTime = m.nCycleTime;
  x.FnTimeout = m.nTimeout;
  x.FnMinInterval = m.nMinInterval;
  x.FnRepetitionCount = m.nRepetitionCount;
  x.FnStartDelay = m.nStartDelay;
  x.FfTraced = m.fTraced;
  x.FfPaused = m.fPaused;
  x.FeDisplayMode = m.eDisplayMode;
  x.FnColor = m.nColor;
  x.FeOutputFormat = m.eOutputFormat;
  x.FsMarkerChar = Give(m.sMarkerChar);
  for (auto& v : m.Variables) FillVariable(v, *x.Variables()->AddVariable(), root);
  for (auto& p : m.Placements) {
    TSignal* signal = root.Signal(p.sSignal);
    // A placement whose name finds no signal in this tree is skipped rather than made without a
    // signal.
    if (!signal) continue;
    TMessageSignal* q = x.MessageSignals()->AppendPlacement(signal);
    q->FnBitStart = p.nBitStart;
    q->FeOutputFormat = p.eOutputFormat;
    q->FDefaultValue = Give(p.DefaultValue);
    q->FTimeoutValue = Give(p.TimeoutValue);
    q->FsComment = Give(p.sComment);
  }
}

TSymValueTable ValueTableOfEnum(const TEnum& e) {
  TSymValueTable t;
  t.sName = e.FsName;
  t.sComment = e.FsComment.str();
  t.fBitMask = e.FfBitMaskMode;
  t.Values = e.FValues;
  return t;
}

TSymSignal SignalOfObject(const TSignal& s) {
  TSymSignal g;
  g.sName = s.FsName;
  g.sComment = s.FsComment.str();
  TakeField(s.FDef, g.Field);
  g.nTimeout = s.FnTimeout;
  g.TimeoutValue = s.FTimeoutValue;
  return g;
}

TSymSymbol SymbolOfObject(const TSymbol& s, bool with_multiplexers) {
  TSymSymbol m;
  m.sName = s.FsName;
  m.sComment = s.FsComment.str();
  m.eType = s.FeType;
  m.nCanId = s.FdwCanId;
  m.nCanIdHi = s.FdwCanIdHi;
  m.eDirection = s.FeDirection;
  m.nMuxStart = s.FnMuxStart;
  m.nMuxLength = s.FnMuxLength;
  m.fMuxMotorola = s.FfMuxMotorola;
  m.fMuxMotorolaSet = s.FfMuxMotorolaSet;
  m.fBRS = s.FfBRS;
  m.fMultipacket = s.FfMultipacket;
  m.eJ1939Mask = s.FeJ1939Mask;
  m.nIdMask = s.FdwIdMask;
  m.sMarkerChar = s.FsMarkerChar;
  // Without multiplexers the model holds only the symbol's head, which is what the text of a
  // single multiplexer needs.
  if (with_multiplexers) {
    const auto& muxes = s.Multiplexers()->Items();
    m.Multiplexers.reserve(muxes.size());
    for (const auto& x : muxes) m.Multiplexers.push_back(MultiplexerOf(*x));
  }
  return m;
}

// The file-wide settings of a tree.
TSymFile SettingsOfTree(const TSymbols& r) {
  // Holds only file-wide values: no tables, signals, variables or symbols, and not the root's
  // language, path or modified flag.
  TSymFile f;
  f.nFormatVersion = r.FnFormatVersion;
  f.fFormatVersionSet = r.FfFormatVersionSet;
  f.sTitle = r.FsTitle;
  f.sComment = r.FsComment;
  f.sMuxChar = r.FsMuxChar;
  f.fUniqueVariables = r.FfUniqueVariables;
  f.fOldStyleDefaultValues = r.FfOldStyleDefaultValues;
  f.nFloatDecimalPlaces = r.FnFloatDecimalPlaces;
  f.nCanIdMask = r.FdwCanIdMask;
  f.fBRS = r.FfBRS;
  f.nMaxLineLength = r.FnMaxLineLength;
  f.fMotorolaDefault = r.FfMotorolaDefault;
  f.fMotorolaInt = r.FfMotorolaInt;
  f.fMotorolaWord = r.FfMotorolaWord;
  f.fMotorolaLong = r.FfMotorolaLong;
  f.fMotorolaFloat = r.FfMotorolaFloat;
  f.MessageKeys = r.FMessageKeys;
  f.MacroKeys = r.FMacroKeys;
  return f;
}

// The model of what a tree holds.
TSymFile ModelOfTree(const TSymbols& r) {
  // The lists follow the tree's order: value tables, signals, virtual variables, then symbols with
  // their multiplexers.
  TSymFile f = SettingsOfTree(r);
  const auto& tables = r.Enums()->Items();
  f.ValueTables.reserve(tables.size());
  for (const auto& e : tables) f.ValueTables.push_back(ValueTableOfEnum(*e));
  const auto& signals = r.Signals()->Items();
  f.Signals.reserve(signals.size());
  for (const auto& s : signals) f.Signals.push_back(SignalOfObject(*s));
  for (const auto& v : r.VirtualVariables()->Items())
    f.VirtualVariables.push_back(VariableOf(*v));
  f.Symbols.reserve(r.Symbols().size());
  for (const auto& s : r.Symbols()) f.Symbols.push_back(SymbolOfObject(*s, true));
  return f;
}

// Settings come first, then value tables, signals, virtual variables and symbols. Each name lookup
// sees only items filled before it, so tables must come before the fields and multiplexers that
// name them, and signals before the placements. Items are appended under the model's names without
// the checks of AddNamed, on the rule that the parser has checked them.
template <class F>
void FillObjectsOf(F& f, TSymbols& r) {
  r.FnFormatVersion = f.nFormatVersion;
  r.FfFormatVersionSet = f.fFormatVersionSet;
  r.FsTitle = Give(f.sTitle);
  r.FsComment = Give(f.sComment);
  r.FsMuxChar = f.sMuxChar;
  r.FfUniqueVariables = f.fUniqueVariables;
  r.FfOldStyleDefaultValues = f.fOldStyleDefaultValues;
  r.FnFloatDecimalPlaces = f.nFloatDecimalPlaces;
  r.FdwCanIdMask = f.nCanIdMask;
  r.FfBRS = f.fBRS;
  r.FnMaxLineLength = f.nMaxLineLength;
  r.FfMotorolaDefault = f.fMotorolaDefault;
  r.FfMotorolaInt = f.fMotorolaInt;
  r.FfMotorolaWord = f.fMotorolaWord;
  r.FfMotorolaLong = f.fMotorolaLong;
  r.FfMotorolaFloat = f.fMotorolaFloat;
  r.FMessageKeys = f.MessageKeys;
  r.FMacroKeys = f.MacroKeys;

  // The index lives only for this fill; afterwards the objects hold their tables and signals as
  // references.
  TFillNames names;
  for (auto& t : f.ValueTables) {
    TEnum* e = r.Enums()->AppendEnum(t.sName);
    names.Tables.Insert(e->FsName, e);
    e->FsComment = Give(t.sComment);
    e->FfBitMaskMode = t.fBitMask;
    e->FValues = Give(t.Values);
  }
  for (auto& g : f.Signals) {
    TSignal* s = r.Signals()->AppendSignal(g.sName);
    names.Signals.Insert(s->FsName, s);
    s->FsComment = Give(g.sComment);
    FillDef(g.Field, s->FDef, names);
    s->FnTimeout = g.nTimeout;
    s->FTimeoutValue = Give(g.TimeoutValue);
  }
  for (auto& v : f.VirtualVariables) FillVariable(v, *r.VirtualVariables()->AddVariable(), names);
  for (auto& m : f.Symbols) {
    // Symbol fields are set one by one, and the switch field is left for RestoreMuxLayout below.
    TSymbol& s = *r.AddSymbol();
    s.FsName = Give(m.sName);
    s.FsComment = Give(m.sComment);
    s.FeType = m.eType;
    s.FdwCanId = m.nCanId;
    s.FdwCanIdHi = m.nCanIdHi;
    s.FeDirection = m.eDirection;
    s.FfBRS = m.fBRS;
    s.FfMultipacket = m.fMultipacket;
    s.FeJ1939Mask = m.eJ1939Mask;
    s.FdwIdMask = m.nIdMask;
    s.FsMarkerChar = Give(m.sMarkerChar);
    for (auto& x : m.Multiplexers) FillMultiplexer(x, *s.Multiplexers()->AddMultiplexer(), names);
    // The switch field is restored last, once the multiplexers exist, and is taken as the model
    // holds it without the checks of SetMuxStart and SetMuxLength.
    s.RestoreMuxLayout(m.nMuxStart, m.nMuxLength, m.fMuxMotorola, m.fMuxMotorolaSet);
  }
}

}  // namespace

TSymFile ModelOf(const TSymbols& root) { return ModelOfTree(root); }
TSymFile SettingsOf(const TSymbols& root) { return SettingsOfTree(root); }
TSymSymbol SymbolModelOf(const TSymbol& symbol, bool with_multiplexers) { return SymbolOfObject(symbol, with_multiplexers); }
TSymMultiplexer MultiplexerModelOf(const TMultiplexer& multiplexer) { return MultiplexerOf(multiplexer); }
TSymVariable VariableModelOf(const TVariable& variable) { return VariableOf(variable); }
TSymSignal SignalModelOf(const TSignal& signal) { return SignalOfObject(signal); }
TSymValueTable ValueTableModelOf(const TEnum& table) { return ValueTableOfEnum(table); }
void FillObjects(const TSymFile& file, TSymbols& root) { FillObjectsOf(file, root); }
// Inside this function `file` is a non-const lvalue, so FillObjectsOf is made for TSymFile and
// Give moves each text and list out, leaving the model's members moved-from.
void FillObjects(TSymFile&& file, TSymbols& root) { FillObjectsOf(file, root); }

bool ParseSymbolText(TSymbols& root, std::string_view utf8) { return ParseSymbolText(root, utf8, TParseOptions{}); }

// The error record is cleared first, so a successful parse leaves it empty. Reading starts from
// the root's settings, which carry the format version the caller set. The objects are filled even
// when the parser reports an error, so the tree then holds whatever the model received, and the
// error is recorded only after the fill.
bool ParseSymbolText(TSymbols& root, std::string_view utf8, const TParseOptions& options) {
  root.ParseError()->Clear();
  // The reading starts from the root's file-wide settings (its content the caller has cleared).
  TSymFile file = SettingsOf(root);
  const TSymError error = ParseSymbolModel(file, utf8, root.Language(), options);
  FillObjects(std::move(file), root);
  if (error) root.ParseError()->SetError(error);
  return !error;
}

}  // namespace kelo::lexica
