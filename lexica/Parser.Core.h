// The symbol-file parser's state and steps (the implementation of Parser.h). The steps live in
// files of their own:
//   Parser.cpp            the top level, section heads, header keywords, value tables, function keys
//   Parser.FastPaths.cpp  the usual lines read without tokens (TParseOptions::fast_paths)
//   Parser.Symbols.cpp    symbol sections: identifiers, types, lengths, multiplexer lines
//   Parser.Variables.cpp  variable and signal lines: types, switches, options, sizes, values
//   Parser.OldFormat.cpp  the old form below 5.0: bit pictures and marker characters
// Tokens and values are read by TTokenReader (Parser.Tokens.h), keywords in Parser.Keywords, error
// types named in Parser.Errors.h, the size rules of the data types in Lexica.SizeRules.h.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Lexica.Rules.h"
#include "NameIndex.h"
#include "Parser.Tokens.h"
#include "sym/SymFile.h"

namespace kelo::lexica::parsing {

using platform::TNameIndex;
using platform::TNameSet;

// Per symbol: what the sections read so far fixed.
struct TSymState {
  size_t nSymbol = 0;  // its place in the file's list
  int nMinDataLength = 0;  // the least data length that holds the switch field (0 without one)
  bool fIdSet = false;
  bool fLayoutSeen = false;  // the first multiplexer line fixed start, length and byte order
  int nMuxStart = 0;
  int nMuxLength = 0;
  bool fMuxMotorola = false;
  // The multiplexers of the sections read before (each section adds one, and the later ones do
  // not change it): their names, values with data lengths and data lengths, so that a new one is
  // checked against them in constant time, not against each of them.
  struct TValueKey {
    uint64_t value;
    int length;
    bool operator==(const TValueKey& o) const { return value == o.value && length == o.length; }
  };
  struct TValueHash {
    size_t operator()(const TValueKey& k) const {
      return std::hash<uint64_t>()(k.value * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k.length));
    }
  };
  TNameIndex<size_t> muxNames;  // to their places in the symbol's list
  std::unordered_set<TValueKey, TValueHash> muxValues;
  std::unordered_set<int> muxLengths;
  // Another multiplexer than the current one has this name, value and data length, data length.
  bool MuxNameTaken(std::string_view name) { return muxNames.Contains(name); }
  bool MuxValueTaken(uint64_t value, int length) const { return muxValues.count(TValueKey{value, length}) != 0; }
  bool MuxLengthTaken(int length) const { return muxLengths.count(length) != 0; }
  // The place of the multiplexer with this name in the symbol's list (or null).
  const size_t* MuxPlace(std::string_view name) { return muxNames.Find(name); }
  // A section's multiplexer (the last of the symbol's list, `place`) is complete; `key` is its
  // name where it outlives the parse (the model's lists may still move).
  void NoteMux(const sym::TSymMultiplexer& m, size_t place, std::string_view key) {
    if (!m.sName.empty()) muxNames.Insert(key, place);
    muxValues.insert(TValueKey{m.nMuxValue, m.nDataLength});
    muxLengths.insert(m.nDataLength);
  }
};

// The ordinals the values of a table read so far take. A new value is checked against them in
// constant time while they come in ascending order (as tables are written), in logarithmic time
// from the first one that does not on.
class TOrdinalRanges {
 public:
  void Clear() {
    FnMax = INT64_MIN;
    FfAscending = true;
    FRanges.clear();
  }
  // `values` are the entries added so far.
  bool Overlaps(int32_t lo, int32_t hi, const std::vector<sym::TSymValue>& values) {
    if (lo > FnMax) return false;
    if (FfAscending) {
      FfAscending = false;
      for (const auto& e : values) FRanges.emplace(e.nMin, e.nMax);
    }
    // The ranges do not overlap: the last one that starts at or below `hi` ends highest of those.
    auto it = FRanges.upper_bound(hi);
    if (it == FRanges.begin()) return false;
    --it;
    return it->second >= lo;
  }
  void Add(int32_t lo, int32_t hi) {
    FnMax = std::max<int64_t>(FnMax, hi);
    if (!FfAscending) FRanges.emplace(lo, hi);
  }

 private:
  int64_t FnMax = INT64_MIN;
  bool FfAscending = true;
  std::map<int32_t, int32_t> FRanges;  // min -> max
};

// What one value-definition line (variable or signal) says besides its head.
struct TDefLine : TSwitches {
  std::optional<std::string> unit;
  std::optional<double> factor, offset, min, max;
  std::optional<int> places;
  std::optional<TToken> enumName;
  std::optional<TToken> defaultValue;
  std::optional<TToken> timeoutValue;
  std::optional<std::string> longName;
  std::optional<int> spn;
  std::optional<TToken> spnToken;
  char separator = 0;
  int stringIndex = -1;
  bool posSet = false;
  TToken posToken;
  std::vector<sym::TSymAttribute> attributes;
  std::string comment;
  TToken factorToken;
};

enum class TDefKind { dkVariable, dkVirtual, dkOldVariable, dkSignal };
enum class TSection { scNone, scEnums, scSignals, scDirection, scVirtualVars, scMessageKeys, scMacroKeys };

// The data type word of a variable or signal line. False when the next token is no type word.
struct TTypeWord {
  sym::TSymDataType type = sym::dtNone;
  const sym::TSymValueTable* table = nullptr;
  TKw kw = TKw::kwNone;
};

struct TPicture {
  std::string chars;  // 8 per data byte, most significant bit of each byte first
  int bytes = -1;     // -1: no picture
};

class TParser : public TTokenReader {
 public:
  TParser(sym::TSymFile& file, sym::TSymError& error, int language, std::string_view text, bool fast_paths)
      : TTokenReader(error, language, text), FFile(file), FFastPaths(fast_paths) {
    FVersion = file.nFormatVersion;
  }
  bool Run();
  bool NewForm() const { return FVersion == kFormat50 || FVersion == kFormat60 || FVersion == kFormat61; }
  bool Version6() const { return FVersion == kFormat60 || FVersion == kFormat61; }
  bool Version5() const { return FVersion == kFormat50; }

 private:
  void ParseTop();
  void ParseSectionHeader();
  // The one character after "=": MuxChar and DecimalSeparator take it as it stands.
  std::pair<std::string, const char*> RawCharacter();
  void ParseHeaderKeyword(const TToken& key);
  void ParseFormatVersion();
  void ParseEnum(const TToken& key);
  // A keyword line's start, `word=` (the word in lower case), read without tokens when it stands
  // there: `key` is then the word's token and the position is after "=". False (nothing read but
  // the blanks and line breaks before it) otherwise. No token may be peeked.
  bool PlainKeyword(std::string_view word, TToken& key);
  // "=" after blanks on the line, read without tokens; false (nothing read) otherwise. No token may
  // be peeked.
  bool PlainEquals();
  // The usual head of a table after "Enum=": a plain name that is new, then "(", on the line.
  // False (nothing read) otherwise. No token may be peeked.
  bool PlainEnumHead(TToken& nt, std::string_view& name);
  void ParseEnumTable(const TToken& key);
  // Entries of the form `n="text"` followed by "," or ")", with blanks between the parts and all
  // on the current line, read without tokens: exactly what the token loop of ParseEnum makes of
  // them. Stops before anything else (ranges, other number forms, quotes in a text, comments,
  // line breaks, an entry the loop would refuse) and leaves it to the tokens. True when ")"
  // closed the table (`close` is that token). `last_line` follows the line of the last value. No
  // token may be peeked.
  bool PlainEnumEntries(std::vector<sym::TSymValue>& values, int& last_line, TToken& close);
  // The name between "[" and "]": one string, or the text of the line up to "]".
  std::pair<std::string, TToken> BracketName(const TToken& open);
  static const char* SectionName(sym::TSymDirection d);
  void ParseSymbol(const TToken& open);
  bool AtSectionEnd();
  static std::string IdText(const sym::TSymSymbol& s);
  // The symbol of a state.
  sym::TSymSymbol& SymbolOf(const TSymState& st) { return FFile.Symbols[st.nSymbol]; }
  void ParseId(TSymState& st, bool continued, TToken& id_token);
  void ParseType(TSymState& st, bool continued, const TToken& v);
  void SetLength(TSymState& st, sym::TSymMultiplexer* mux, const TToken& v, bool is_dlc);
  int PositiveTime(const TToken& v, int min);
  void ParseSymbolSection(size_t state_index, sym::TSymMultiplexer* mux, bool continued, const TToken& name_token);
  void FinishSymbolSection(TSymState& st, sym::TSymMultiplexer* mux, bool continued, const TToken& id_token);
  void ParseJ1939Mask(sym::TSymSymbol& sym, const TToken& first);
  void SetJ1939Mask(sym::TSymSymbol& sym, int mask);
  static bool HasMuxBits(const sym::TSymSymbol& s) { return s.nMuxLength > 0 && s.nMuxStart >= 0; }
  // True when every variable, placed signal and data length of the symbol fits a frame of `type`.
  bool ContentFits(const sym::TSymSymbol& sym, sym::TSymFrameType type);
  // The definition of a placed signal (by the name the placement holds).
  const sym::TSymField& PlacedField(const sym::TSymPlacement& p) {
    return FFile.Signals[*FSignalsByName.Find(p.sSignal)].Field;
  }
  // Switch letters on a line: "-" and a letter; returns the letter (lower case), or 0 with error 113.
  char SwitchLetter(const TToken& dash);
  void ParseMuxLine(TSymState& st, sym::TSymMultiplexer* mux, const TToken& key);
  // The first multiplexer line of a symbol fixes start, length and byte order; later ones repeat them.
  void ApplyMuxLayout(TSymState& st, sym::TSymMultiplexer* mux, int start, int length, bool motorola,
                      const TToken& start_t, const TToken& length_t);
  const sym::TSymValueTable* FindEnum(std::string_view name) {
    std::string storage;
    const size_t* found = FEnumsByName.Find(CleanNameView(name, storage));
    return found ? &FFile.ValueTables[*found] : nullptr;
  }
  TTypeWord TypeWord(const TToken& t, bool old_form);
  // The text of "/u:" and "/ln:": a quoted string, or the characters up to the next blank.
  std::string RawOptionText(int line);
  double NumberOption(const TToken& slash, const TToken& name, int line);
  TToken ValueOption(const TToken& name, int line);
  // Switches, options and the comment after the head of a variable or signal line.
  void ParseDefTail(TDefLine& d, int line, TDefKind kind, bool j1939_symbol);
  // The smallest and largest physical value of a definition, for the range message.
  static std::pair<double, double> PhysicalRange(const sym::TSymField& def, bool old_style);
  // A start or timeout value of the file as the definition holds it; errors 16 and 41.
  TValue DefValue(const TToken& v, const sym::TSymField& def);
  // Applies what a line said to a definition, checking the value table and the start value.
  void ApplyDefLine(TDefLine& d, sym::TSymField& def, TDefKind kind);
  void CheckVariableSize(sym::TSymFrameType type_of_symbol, sym::TSymDataType type, int start, int count, const TToken& start_t,
                         const TToken& count_t);
  // The variable's name: unique in its multiplexer and, with UniqueVariables, in the file.
  std::string VariableName(const TToken& nt, TNameSet& names, bool is_virtual);
  // Records the name of a variable that joined the model (`key`: its name where it outlives the parse).
  void NoteVariable(std::string_view key, bool is_virtual, TNameSet& names);
  // A name as a key of the name indexes, which must outlive the parse (the model's lists move
  // their texts as they grow): the token's text when the name stands there as it is, else a copy
  // the parser keeps.
  std::string_view KeyOf(std::string_view name, const TToken& t) { return t.view == name ? t.view : KeyOf(name); }
  std::string_view KeyOf(std::string_view name) { return FOwnedTexts.emplace_back(name); }
  // "Var=" name type start "," count (5.0 and later) or "Var=" name type (virtual). The variable
  // joins the multiplexer only when its whole line is good.
  void ParseVariable(const TToken& key, sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol, TDefKind kind,
                     TNameSet& names);
  // The usual variable line after "Var=", read without tokens: a name, a type word, start and
  // count, the switches -a -o -v -b -d -h -x -i -m -s -t and the options /u: (without quotes),
  // /f: /m: /o: /min: /max: (decimal numbers) and /e:, all on one line. Exactly what the token
  // path makes of such a line; anything else, and any line it would refuse, is left to it
  // (false, nothing consumed). No token may be peeked, and the line must be that of "Var".
  bool PlainVariableLine(sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol, TNameSet& names);
  void ParseVirtualVariable(const TToken& key);
  void CheckSignalSize(sym::TSymDataType type, int count, const TToken& t);
  void ParseGlobalSignal(const TToken& key);
  // "Sig=" signal start in a symbol (6.x): a global signal placed into the multiplexer.
  void ParseMessageSignal(const TToken& key, sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol);
  TPicture ReadPicture(const TToken& key);
  // The positions of `marker` in the picture in the given byte order: start and count; errors 34, 35.
  std::pair<int, int> BitGroup(const TPicture& pic, char marker, bool motorola, const TToken& at);
  void ParseOldSymbolSection(size_t state_index, sym::TSymMultiplexer* mux, bool continued, const TToken& name_token);
  void ParseOldMuxLine(TSymState& st, sym::TSymMultiplexer* mux, const TPicture& pic, const TToken& key);
  void ParseOldVariable(const TToken& key, char marker, sym::TSymMultiplexer* mux, sym::TSymFrameType type_of_symbol,
                        const TPicture& pic, TNameSet& names);
  void ParseFunctionKey(const TToken& key);
  sym::TSymFile& FFile;
  bool FFastPaths = true;  // the usual lines read without tokens (TParseOptions)
  int FVersion;
  bool FValueFormatMotorola = false;
  TSection FSection = TSection::scNone;
  sym::TSymDirection FDirection = sym::xdBidirectional;
  std::string FEnumComment;
  int FEnumCommentLine = -10;
  std::array<bool, 11> FKeyAssigned{};
  std::array<bool, 11> FMacroAssigned{};
  std::vector<TSymState> FSymStates;
  TNameIndex<size_t> FSymbolsByName;  // to places in the file's lists
  TNameIndex<size_t> FEnumsByName;
  TNameIndex<size_t> FSignalsByName;
  TNameSet FAllVariableNames;  // kept while UniqueVariables is on
  TNameSet FMuxNames;
  std::vector<sym::TSymValue> FEnumValues;
  TOrdinalRanges FEnumRanges;  // of FEnumValues
  TNameSet FVirtualNames;
  std::unordered_map<uint64_t, size_t> FReceiveIds;  // to the symbols' places
};

}  // namespace kelo::lexica::parsing
