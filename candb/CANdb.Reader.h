// TDBCReader: a CANdb network file's text into TDBCFile's model, for TDBCFile::Read. Lenient as
// CANdb.Files.h says: statements it does not know are passed over. The tokenizer (CANdb.Parser.h)
// gives the tokens with their lines; a statement is read into its fields first, through its grammar
// (TCursor: each step takes a token of the kind expected, one place reports what a statement lacks),
// and then added to the model (the signal statement as TSignalStatement).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CANdb.Files.h"
#include "CANdb.Names.h"
#include "CANdb.Parser.h"

namespace kelo::candb {

class TDBCReader {
 public:
  enum class TEnd { teDone, teVersion, teTerminated };

  TDBCReader(TDBCFile& file, std::string_view text, const std::string& version_str)
      : F(file),
        M(file.FSymObj),
        N(file.FNetworks),
        P(text, static_cast<size_t>(file.FnMaxBufferSize)),
        FsText(text),
        FsVersion(version_str) {}

  TEnd Run();
  // A statement keyword stood first on a line somewhere: the text is a CANdb file.
  bool Recognized() const { return FfRecognized; }
  // Messages without a "VFrameFormat" or "CANFD_BRS" value of their own take the attribute's
  // default, as every CANdb tool reads them (so a frame whose bit-rate switch equals the default
  // keeps it through writing and reading).
  void ApplyDefaults();

 private:
  enum TKeyword : uint8_t {
    kwNone,
    kwVERSION,
    kwBU,
    kwVAL_TABLE,
    kwBO,
    kwSG,
    kwBO_TX_BU,
    kwVAL,
    kwCM,
    kwBA,
    kwBA_DEF,
    kwBA_DEF_DEF,
    kwSIG_VALTYPE,
    kwOther,  // GenMsgCycleTime, GenSigStartValue, STRING, ENUM, INT: keywords that start nothing
  };
  struct TAttributeType {
    TText sName;
    std::vector<TText> sValues;
    TText sDefault;
  };
  struct TAdvSignalType {
    int32_t nOrdinal;
    TText sType;
  };

  TKeyword Keyword() const;
  bool IsString() const { return P.Token() == toString || P.Token() == toWString; }
  bool IsValueToken() const {
    const int t = P.Token();
    return t == toInteger || t == toFloat || t == toString || t == toWString;
  }
  // The token's text where it lives as long as the model: in the file's text, or kept.
  TText Hold(std::string_view s) {
    if (s.empty()) return {};
    if (s.data() >= FsText.data() && s.data() + s.size() <= FsText.data() + FsText.size()) return s;
    return M.Keep(s);
  }
  // Passes over the rest of a signal's line (its receivers), so that nothing of it is taken for
  // another statement.
  void SkipToSemicolonOnLine(int line) {
    while (P.Token() != toEOF && P.SourceLine() == line) P.NextToken();
  }
  void SkipToSemicolon() {
    while (P.Token() != toSemicolon && P.Token() != toEOF) P.NextToken();
    if (P.Token() == toSemicolon) P.NextToken();
  }

  static bool IsStatementKeyword(std::string_view word);
  // A line that did not read and was passed over: reported through the file, the reading goes on.
  void Problem(const std::string& text, int line);
  // What stands at the current token, for a report about a statement on `line`.
  std::string Found(int line) const {
    if (P.Token() == toEOF) return "the file ends";
    if (P.SourceLine() != line) return "the line ends";
    std::string_view t = P.TokenString();
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return "'" + std::string(t) + "' found";
  }

  struct TStatement {
    int line = 0;
    size_t pos = 0;  // of the keyword
  };
  // A number that does not fit 64 bits, kept where its statement refuses it only when it is taken.
  struct TBadNumber {
    std::string_view text;
    int line = 0;  // 0: none
  };
  // One statement read by its grammar, token by token. A step takes the current token when it is
  // of the kind asked for and moves past it; otherwise it fails and leaves the token where it is.
  // A failing step that names what it expected ("a message name") is reported as
  // "<keyword> statement without <what> (<what stands there>) on line <n>" when the statement
  // reports (`reports` and its keyword first on its line); the others fail silently, and the
  // statement is passed over. A statement of one line (`one_line`) ends with its line; the others
  // end at their ";".
  class TCursor {
   public:
    TCursor(TDBCReader& reader, TStatement& statement, std::string_view keyword, bool reports = false,
            bool one_line = false)
        : R(reader), FsKeyword(keyword), FnLine(reader.P.SourceLine()), FfOneLine(one_line) {
      statement.line = FnLine;
      statement.pos = R.P.TokenPos();
      // A keyword inside a statement the reader passes over (BA_REL_ ... BO_ id) starts no
      // statement of its own: what does not read there is no line of its own either.
      FfReports = reports && R.P.TokenStartsLine();
      R.P.NextToken();
    }

    bool Is(int kind) const { return R.P.Token() == kind && OnLine(); }
    bool IsString() const { return R.IsString() && OnLine(); }
    bool AtEnd() const {
      const int t = R.P.Token();
      return t == toEOF || (FfOneLine ? R.P.SourceLine() != FnLine : t == toSemicolon);
    }
    // Steps that move past their token.
    [[gnu::always_inline]] bool Integer(int64_t& n, std::string_view what = {}) {  // beyond 64 bits: the reading ends (TokenInt)
      if (!Is(toInteger)) return Fail(what);
      n = R.P.TokenInt();
      FsTaken = R.P.TokenString();
      R.P.NextToken();
      return true;
    }
    bool Identifier(std::string_view& name, std::string_view what = {}) {
      if (!Is(toSymbol)) return Fail(what);
      name = FsTaken = R.P.TokenString();
      R.P.NextToken();
      return true;
    }
    bool String(TText& text) {  // its text kept as long as the model
      if (!IsString()) return false;
      text = R.Hold(R.P.TokenString());
      R.P.NextToken();
      return true;
    }
    bool Word(std::string_view word) {  // an identifier equal to `word`, ASCII case ignored
      if (!OnLine() || !R.P.TokenSymbolIs(word)) return false;
      R.P.NextToken();
      return true;
    }
    void Optional(int kind) {
      if (Is(kind)) R.P.NextToken();
    }
    void SkipTo(int kind) {  // to a token of that kind or the statement's end
      while (!Is(kind) && !AtEnd()) R.P.NextToken();
    }
    template <class TStep>
    void Each(TStep step) {  // every token up to the statement's end
      for (; !AtEnd(); R.P.NextToken()) step();
    }
    // Steps that leave their token the current one (a string's text may live in the tokenizer
    // only as long as its token is the current one).
    [[gnu::always_inline]] bool IdentifierHere(std::string_view& name) {
      if (!Is(toSymbol)) return false;
      name = R.P.TokenString();
      return true;
    }
    bool StringHere(std::string_view& text) {
      if (!IsString()) return false;
      text = R.P.TokenString();
      return true;
    }
    bool IntegerHere(int64_t& n, TBadNumber& bad) {  // beyond 64 bits: kept in `bad`, true
      if (!Is(toInteger)) return false;
      if (const std::optional<int64_t> v = R.P.SafeTokenInt64())
        n = *v;
      else
        bad = TBadNumber{R.P.TokenString(), R.P.SourceLine()};
      return true;
    }
    // The text of the token taken last.
    std::string_view Taken() const { return FsTaken; }
    // Reports "<keyword> statement <text>" (when the statement reports); false.
    bool Refuse(const std::string& text);
    // Reports "<keyword> statement without <what> (...)" (when it reports); false.
    bool Expected(std::string_view what);
    int Line() const { return FnLine; }

   private:
    bool OnLine() const { return !FfOneLine || R.P.SourceLine() == FnLine; }
    bool Fail(std::string_view what) { return what.empty() ? false : Expected(what); }

    TDBCReader& R;
    std::string_view FsKeyword;
    std::string_view FsTaken;
    int FnLine;
    bool FfReports;
    bool FfOneLine;
  };

  // A signal statement in two steps: its fields as the text gives them (false: nothing to add, the
  // line was reported or is none), then the model.
  struct TSignalStatement : TStatement {
    TText name, unit;
    std::string_view indicator;  // empty, "M", "m<n>", "m<n>M"
    int32_t start = -1, length = -1;  // start as written (big-endian signals: not yet mirrored)
    int64_t start_read = -1, length_read = -1;  // the numbers as the text gives them, before checking
    bool motorola = false, is_signed = true;
    double numbers[4] = {1, 0, 0, 0};  // factor, offset, minimum, maximum
    // The receivers are in FReceivers (kept between statements for its storage).
  };
  bool ReadSignal(TSignalStatement& statement);
  void AddSignal(const TSignalStatement& statement);

  // The other statements the same way: read into their fields (false: nothing to add), then added.
  // Texts are views into the file's text or kept by the model; lists live in the reader's storage
  // (FNames, FEntries) until the next statement of their kind.
  struct TVersionStatement : TStatement {  // "VERSION" text
    std::string_view text;  // valid while its token is the current one
  };
  struct TNodesStatement : TStatement {};  // "BU_" [":"] names (in FNames), "Vector__XXX" left out
  struct TMessageStatement : TStatement {  // "BO_" id name ":" length sender
    int64_t id = -1, dlc = -1;
    TText name;
    std::string_view sender;
    bool has_sender = false;
  };
  struct TTransmittersStatement : TStatement {  // "BO_TX_BU_" id ":" nodes (in FNames) ";"
    int64_t id = -1;
  };
  struct TValueTableStatement : TStatement {  // "VAL_" id signal entries (in FEntries) ";"
    int64_t id = -1;
    std::string_view signal;
    TBadNumber bad;  // a value beyond 64 bits (the entries end before it)
  };
  struct TCommentStatement : TStatement {  // "CM_" ("BO_" id | "SG_" id signal) text ";"
    bool message = false;
    int64_t id = -1;
    std::string_view signal, text;  // text: valid while its token is the current one
  };
  struct TValueTypeStatement : TStatement {  // "SIG_VALTYPE_" id signal ":" type ";"
    int64_t id = -1, type = 0;
    std::string_view signal;
    TBadNumber bad;  // a type beyond 64 bits
  };
  // The reading ends at a number the statement cannot hold, as the tokens' integer reader ends it.
  static void Refuse(const TBadNumber& bad) {  // throws when there is one
    if (bad.line > 0) Throw(bad);
  }
  [[noreturn]] static void Throw(const TBadNumber& bad);
  struct TAttributeDefinitionStatement : TStatement {  // "BA_DEF_" ["BO_" | "SG_"] name type (values in FValues)
    bool message = false, signal = false;  // BO_ or SG_: an enumeration; neither: a network STRING
    TText name;
  };
  bool ReadAttributeDefinition(TAttributeDefinitionStatement& statement);
  void AddAttributeDefinition(const TAttributeDefinitionStatement& statement);
  struct TAttributeDefaultStatement : TStatement {  // "BA_DEF_DEF_" name value ";"
    TText name, value;                               // value: a string's text
    bool cycle = false, has_integer = false;         // GenMsgCycleTime, and its value an integer
    int64_t integer = 0;
  };
  bool ReadAttributeDefault(TAttributeDefaultStatement& statement);
  void AddAttributeDefault(const TAttributeDefaultStatement& statement);
  struct TAttributeStatement : TStatement {  // "BA_" name [object] value ";", of the names read
    enum TKind { akBus, akProtocol, akCycle, akStart, akSPN, akFrame, akBRS, akSigType } kind = akBus;
    TText name, text;                // text: a string value (bus and protocol types, a start value)
    int64_t id = -1, integer = 0;    // the message; an integer value
    std::string_view signal;
    std::optional<int64_t> start_integer;  // a start value as the text gives it
    std::optional<double> start_float;
    TBadNumber bad;  // an integer value beyond 64 bits
  };
  bool ReadAttribute(TAttributeStatement& statement);
  void AddAttribute(const TAttributeStatement& statement);
  bool ReadVersion(TVersionStatement& statement);
  bool AddVersion(const TVersionStatement& statement);  // false: not the version asked for
  bool ReadNodes(TNodesStatement& statement);
  void AddNodes(const TNodesStatement& statement);
  bool ReadMessage(TMessageStatement& statement);
  void AddMessage(const TMessageStatement& statement);
  bool ReadTransmitters(TTransmittersStatement& statement);
  void AddTransmitters(const TTransmittersStatement& statement);
  bool ReadValueTable(TValueTableStatement& statement);
  // The entries of VAL_ in their plain form from `from` up to the ";", which becomes the current
  // token (in FEntries); false changes nothing.
  bool PlainEntries(const char* from);
  void AddValueTable(const TValueTableStatement& statement);
  bool ReadComment(TCommentStatement& statement);
  void AddComment(const TCommentStatement& statement);
  bool ReadValueType(TValueTypeStatement& statement);
  void AddValueType(const TValueTypeStatement& statement);

  bool Version();
  void Nodes();
  void Message();
  void Signal();
  void Transmitters();
  void ValueTable();
  void Comment();
  void AttributeDefinition();
  void AttributeDefault();
  void Attribute();
  void ValueType();

  static bool DecodeId(int64_t id, uint32_t& can_id, bool& extended);
  int32_t FindMessage(int64_t id);
  int32_t FindNode(std::string_view name) const;
  TVariable* FindPlain(int32_t m, std::string_view name);
  TVariable* FindSignal(int32_t m, std::string_view name);  // plain, then multiplexed
  TSymLink& LinkOf(int32_t node, int32_t message);  // the node's newest link to it, or a new one
  void AddLink(int32_t node, TSymLink link);
  static TDirection Receive(TSymLink& link);
  int32_t FindAttributeType(std::string_view name) const;  // the last one recorded
  bool MakeTableName(std::string_view signal, std::string& name);
  // The last table with those entries, -1 for none; `shape`: theirs, when they repeat none.
  int32_t FindSharedTable(const std::vector<TEnumValue>& entries, std::optional<uint64_t>& shape) const;
  // `name_hash`: of the table's name; `shape`: of its entries when known (nothing: they repeat).
  void IndexTable(int32_t index, uint64_t name_hash, const std::optional<uint64_t>* shape);
  TText CleanComment(std::string_view text);

  TDBCFile& F;
  TSymObject& M;
  std::vector<TNetwork>& N;
  TDBCParser P;
  std::string_view FsText;
  const std::string& FsVersion;
  bool FfStarted = false;    // a BU_ or BO_ statement was read
  bool FfRecognized = false;  // a statement keyword stood first on a line
  bool FfNodesRead = false;  // the first BU_ statement was read
  int32_t FnCurMsg = -1;     // the message of SG_ statements; -1: none or ignored
  int32_t FnLastFound = -1;  // the message found last by identifier
  int FnVtNumber = 1;        // running number of value-table names
  uint64_t FnTableNameHash = 0;  // of the name MakeTableName made last
  platform::TKeyIndex FMessages;  // (extended flag, 29-bit identifier) -> GlSyms
  platform::TKeyIndex FLinks;     // (node, message) -> the newest link in SymLnks
  uint64_t FnLastLinkKey = ~0ull;                    // the link found last
  int32_t FnLastLink = -1;
  THashIndex FNodeNames;
  THashIndex FTableNames;   // Enums by name
  THashIndex FTableShapes;  // Enums without repeated entries, by their entries in any order
  std::vector<TAttributeType> FAttributeTypes;
  THashIndex FAttributeNames;
  THashIndex FAttributeValues;  // by their value lists in any order, ASCII case ignored
  std::vector<TAdvSignalType> FSigTypes;
  std::vector<int32_t> FReceivers;
  std::vector<std::vector<uint32_t>> FPlainHashes;  // per message: the names of Mux.GlVars, hashed
  mutable std::string_view FsLastNodeQuery;  // the last node looked up, and what it gave
  mutable int32_t FnLastNode = -1;
  std::vector<uint8_t> FOwnValues;
  std::vector<int> FMessageLines;  // per message: the line of its BO_ statement
  // A name followed by characters that no name holds ("te<st&]]>" read as "te") is reported.
  void CheckNameEnds(std::string_view keyword, size_t name_pos, int line);
  size_t FnSignalsHint = 4;  // per message: bit 0 frame format, bit 1 bit-rate switch read
  std::vector<TEnumValue> FEntries;
  std::vector<std::string_view> FNames;
  std::vector<TText> FValues;
  std::vector<std::pair<int64_t, std::string_view>> FPlainEntries;
  // VAL_ entries read before, by the bytes they were read from (up to and with the ";"): files
  // give many signals the same entries ("1 "On" 0 "Off" ;"), and the same bytes read the same.
  // With them the table they share, while no table was added since it was looked for.
  struct TEntriesMemo {
    std::string_view sText;  // empty: unused
    std::vector<TEnumValue> Entries;
    size_t nTables = SIZE_MAX;  // M.Enums.size() when nShared and Shape were found
    int32_t nShared = -1;
    std::optional<uint64_t> Shape;
  };
  static constexpr size_t kEntriesMemos = 256;
  static constexpr size_t kEntriesMemoMax = 512;  // longer entries are read each time
  std::vector<TEntriesMemo> FEntriesMemos = std::vector<TEntriesMemo>(kEntriesMemos);
  TEntriesMemo* FpMemo = nullptr;  // of the VAL_ statement being read, if it has one
  std::string FsName;
  std::string FsBase;
};

}  // namespace kelo::candb
