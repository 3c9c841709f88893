// The symbol-file writer (see Writer.h): one string is built and grown in place; numbers are
// formatted with std::to_chars. It writes the plain model; the objects' texts are those of their
// model, with the objects' references to value tables and signals followed (TObjectLinks).
#include "Writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "CodePage.h"
#include "Lexica.Objects.h"
#include "NameIndex.h"
#include "sym/SymObjects.h"
#include "sym/SymRules.h"

namespace kelo::lexica {

bool IsNewFormVersion(int version) { return version == kFormat50 || version == kFormat60 || version == kFormat61; }

void AppendG15(std::string& out, double value, char sep) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out += '0';
    return;
  }
  // The shortest digits that read back to the value; when they are more than 15, the value
  // rounded to 15 significant digits (what "%.15g" prints).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  auto split = [&](const char* end, std::string_view& digits_out, char* digits, int& exponent) {
    const char* p = buf;
    if (*p == '-') ++p;
    size_t n = 0;
    for (; p < end && *p != 'e'; ++p)
      if (*p != '.') digits[n++] = *p;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    while (n > 1 && digits[n - 1] == '0') --n;
    digits_out = std::string_view(digits, n);
  };
  char digits_buf[40];
  std::string_view digits;
  int exponent = 0;
  split(res.ptr, digits, digits_buf, exponent);
  // Below the smallest normal double fewer than 15 digits are exact: take the rounded form.
  if (digits.size() > 15 || std::fabs(value) < 2.2250738585072014e-308) {
    res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    split(res.ptr, digits, digits_buf, exponent);
  }
  if (value < 0) out += '-';
  const int nd = static_cast<int>(digits.size());
  if (exponent + 1 <= 15 && exponent >= -4) {
    if (exponent >= 0) {
      for (int k = 0; k <= exponent; ++k) out += k < nd ? digits[static_cast<size_t>(k)] : '0';
      if (nd > exponent + 1) {
        out += sep;
        out.append(digits.substr(static_cast<size_t>(exponent + 1)));
      }
    } else {
      out += '0';
      out += sep;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    }
  } else {
    out += digits[0];
    if (nd > 1) {
      out += sep;
      out.append(digits.substr(1));
    }
    out += 'E';
    if (exponent < 0) out += '-';
    char e[8];
    const auto r = std::to_chars(e, e + sizeof e, exponent < 0 ? -exponent : exponent);
    out.append(e, r.ptr);
  }
}

namespace {

bool IsIdentifierName(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (const char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Words that the reader takes as a data type where a value table's name stands.
bool IsTypeKeyword(std::string_view s) {
  static const char* const kWords[] = {"bit", "char", "string", "signed", "unsigned", "float", "double",
                                       "raw", "dec",  "hex",    "int",    "word",     "long",  "longword"};
  for (const char* w : kWords)
    if (s.size() == std::strlen(w) && std::equal(s.begin(), s.end(), w, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
        }))
      return true;
  return false;
}

// What the names of a model refer to, as the writer follows them.
class TLinks {
 public:
  // The value table of a multiplexer's switch values; null for none.
  virtual const sym::TSymValueTable* MuxTable(const sym::TSymMultiplexer& m) = 0;
  // The name of a field's value table as written; empty for none.
  virtual std::string_view FieldTable(const sym::TSymField& f) = 0;
  // The signal a placement places; null when there is none (the placement is not written).
  virtual const sym::TSymSignal* Placed(const sym::TSymPlacement& p) = 0;

 protected:
  ~TLinks() = default;
};

// A model's names: without regard to case, the first item of a name, as the objects made of the
// model refer (sym::FillObjects).
class TNameLinks final : public TLinks {
 public:
  explicit TNameLinks(const sym::TSymFile& file) {
    for (const sym::TSymValueTable& t : file.ValueTables) FTables.Insert(t.sName, &t);
    for (const sym::TSymSignal& s : file.Signals) FSignals.Insert(s.sName, &s);
  }
  const sym::TSymValueTable* MuxTable(const sym::TSymMultiplexer& m) override { return Table(m.sValueTable); }
  std::string_view FieldTable(const sym::TSymField& f) override {
    const sym::TSymValueTable* t = Table(f.sValueTable);
    return t ? std::string_view(t->sName) : std::string_view();
  }
  const sym::TSymSignal* Placed(const sym::TSymPlacement& p) override {
    const sym::TSymSignal* const* s = FSignals.Find(p.sSignal);
    return s ? *s : nullptr;
  }

 private:
  const sym::TSymValueTable* Table(const std::string& name) {
    if (name.empty()) return nullptr;
    const sym::TSymValueTable* const* t = FTables.Find(name);
    return t ? *t : nullptr;
  }
  platform::TNameIndex<const sym::TSymValueTable*> FTables;
  platform::TNameIndex<const sym::TSymSignal*> FSignals;
};

// The objects' references, for the model taken of them: a field names its table as the object's
// reference does (a value table's name is never empty), a multiplexer and a placement refer to the
// table and signal their objects refer to, also where these are no longer in the file (the model of
// each table and signal so referred to is taken once).
class TObjectLinks final : public TLinks {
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
  void GiveMarkers(const std::unordered_map<const sym::TSymMultiplexer*, std::string>& markers) {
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
    return FTableOf.emplace(&e, &FOwnTables.emplace_back(sym::ValueTableOf(e))).first->second;
  }
  const sym::TSymSignal* Signal(const TSignal& s) {
    const auto it = FSignalOf.find(&s);
    if (it != FSignalOf.end()) return it->second;
    return FSignalOf.emplace(&s, &FOwnSignals.emplace_back(sym::SignalOf(s))).first->second;
  }

  std::unordered_map<const TEnum*, const sym::TSymValueTable*> FTableOf;
  std::unordered_map<const TSignal*, const sym::TSymSignal*> FSignalOf;
  std::deque<sym::TSymValueTable> FOwnTables;
  std::deque<sym::TSymSignal> FOwnSignals;
  std::unordered_map<const sym::TSymMultiplexer*, const sym::TSymValueTable*> FMuxTables;
  std::unordered_map<const sym::TSymPlacement*, const sym::TSymSignal*> FPlaced;
  std::vector<std::pair<TMultiplexer*, const sym::TSymMultiplexer*>> FMultiplexers;
};

bool HasMuxBits(const sym::TSymSymbol& s) { return s.nMuxLength > 0 && s.nMuxStart >= 0; }

class TWriter {
 public:
  // `file` gives the file-wide settings; null for an item outside a file. The text is of the format
  // version `version`, by default the file's.
  TWriter(const sym::TSymFile* file, TLinks& links, int version = 0) : FFile(file), FLinks(links) {
    FVersion = version ? version : file ? file->nFormatVersion : kFormat60;
    FNew = IsNewFormVersion(FVersion);
    F6 = FVersion == kFormat60 || FVersion == kFormat61;
    FSep = FNew ? '.' : LibraryDecimalSeparator();
  }

  std::string Take() { return std::move(FOut); }

  void Reserve(size_t n) { FOut.reserve(n); }

  // The marker characters that writing the old form assigned, one per variable, by multiplexer.
  std::unordered_map<const sym::TSymMultiplexer*, std::string>& Markers() { return FMarkers; }

  // ---- Pieces ----

  void Eol() { FOut += "\r\n"; }
  void Put(std::string_view s) { FOut.append(s); }
  void PutInt(int64_t v) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v);
    FOut.append(b, r.ptr);
  }
  void PutHex(uint64_t v, int digits) {
    char b[24];
    const auto r = std::to_chars(b, b + sizeof b, v, 16);
    const int n = static_cast<int>(r.ptr - b);
    for (int i = n; i < digits; ++i) FOut += '0';
    for (char* p = b; p < r.ptr; ++p) FOut += (*p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 32) : *p;
  }
  void PutG(double v) { AppendG15(FOut, v, FSep); }
  // A text between double quotes: a double quote doubled, control characters as #nnn outside.
  void PutQuoted(std::string_view s) {
    FOut += '"';
    for (const char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20) {
        FOut += '"';
        FOut += '#';
        PutInt(b);
        FOut += '"';
      } else {
        if (c == '"') FOut += '"';
        FOut += c;
      }
    }
    FOut += '"';
  }
  void PutName(std::string_view s) {
    if (IsIdentifierName(s))
      Put(s);
    else
      PutQuoted(s);
  }
  void PutComment(std::string_view c) {
    if (c.empty()) return;
    FOut += "\t// ";
    Put(c);
  }

  // ---- Items ----

  std::string_view TypeWord(const sym::TSymField& d) {
    switch (d.eDataType) {
      case psDataTypeBit: return "bit";
      case psDataTypeChar: return "char";
      case psDataTypeString: return "string";
      case psDataTypeSigned: return "signed";
      case psDataTypeUnsigned: return "unsigned";
      case psDataTypeFloat: return "float";
      case psDataTypeDouble: return "double";
      case psDataTypeRaw: return "raw";
      case psDataTypeEnum: {
        const std::string_view table = FLinks.FieldTable(d);
        return table.empty() ? "unsigned" : table;
      }
      default: return {};
    }
  }
  void PutTypeWord(const sym::TSymField& d) {
    const std::string_view w = TypeWord(d);
    if (d.eDataType == psDataTypeEnum && !FLinks.FieldTable(d).empty() && (IsTypeKeyword(w) || !IsIdentifierName(w)))
      PutQuoted(w);
    else
      Put(w);
  }

  // A start or timeout value after its switch ("/d:" or "/t:"); `d` gives its type and size.
  void PutValue(std::string_view option, const TValue& v, const sym::TSymField& d) {
    switch (v.eKind) {
      case TValue::TKind::vkNone: return;
      case TValue::TKind::vkInteger:
      case TValue::TKind::vkFloat:
        Put(option);
        if (d.eDataType == psDataTypeChar && v.eKind == TValue::TKind::vkInteger && v.nValue >= 0 && v.nValue <= 255) {
          const auto code = static_cast<unsigned char>(v.nValue);
          if (code >= 0x20 && code != 0x7F && code != 0x81 && code != 0x8D && code != 0x8F && code != 0x90 && code != 0x9D &&
              code != 0xA0) {
            const std::string ch = platform::Cp1252ToUtf8(std::string(1, static_cast<char>(code)));
            FOut += '\'';
            if (ch == "'") FOut += '\'';
            Put(ch);
            FOut += '\'';
          } else {
            FOut += '#';
            PutInt(code);
          }
        } else if (v.eKind == TValue::TKind::vkInteger) {
          PutInt(v.nValue);
        } else {
          PutG(v.dValue);
        }
        return;
      case TValue::TKind::vkText: {
        Put(option);
        const bool text_type = d.eDataType == psDataTypeString || d.eDataType == psDataTypeRaw;
        if (FVersion == kFormat60 && text_type) {
          std::string cut = d.nBitCount > 0 ? CutChars(v.sText, static_cast<size_t>(d.nBitCount / 4)) : v.sText;
          // "r" and the text, where the text can stand as part of a word; a quoted string otherwise.
          const std::string probe = "r" + cut;
          if (IsIdentifierName(probe)) {
            Put(probe);
            return;
          }
        }
        PutQuoted(v.sText);
        return;
      }
    }
  }

  void PutUnit(const std::string& unit, size_t max_chars) {
    if (unit.empty()) return;
    Put(" /u:");
    const std::string u = CutChars(unit, max_chars);
    if (u.find(' ') != std::string::npos)
      PutQuoted(u);
    else
      Put(u);
  }

  void PutScaling(const sym::TSymField& d) {
    if (d.dFactor != 1) {
      Put(" /f:");
      PutG(d.dFactor);
    }
    if (d.dOffset != 0) {
      Put(" /o:");
      PutG(d.dOffset);
    }
    if (d.fMinSet) {
      Put(" /min:");
      PutG(d.dMin);
    }
    if (d.fMaxSet) {
      Put(" /max:");
      PutG(d.dMax);
    }
    if (d.nFloatDecimalPlaces >= 0) {
      Put(" /p:");
      PutInt(d.nFloatDecimalPlaces);
    }
    const std::string_view table = FLinks.FieldTable(d);
    if (!table.empty() &&
        (d.eDataType == psDataTypeBit || d.eDataType == psDataTypeSigned || d.eDataType == psDataTypeUnsigned)) {
      Put(" /e:");
      PutName(table);
    }
  }

  // The start value `v` of a field of type, size and scaling `d`.
  void PutStartValue(const TValue& v, const sym::TSymField& d) {
    if (v.IsNumber() && v.AsDouble() == 0 && d.dFactor == 1 && d.dOffset == 0) return;
    PutValue(" /d:", v, d);
  }

  void PutNewFormTail(const sym::TSymField& d, bool j1939) {
    if (!d.sLongName.empty()) {
      Put(" /ln:");
      PutQuoted(d.sLongName);
    }
    if (j1939 && d.nSPN >= 0) {
      Put(" /spn:");
      PutInt(d.nSPN);
    }
    if (d.eDataType == psDataTypeString && d.cStringSeparator && d.nStringIndex >= 0) {
      Put(" /pos:");
      PutQuoted(platform::Cp1252ToUtf8(std::string(1, d.cStringSeparator)));
      FOut += ',';
      PutInt(d.nStringIndex);
    }
    for (const auto& a : d.Attributes) {
      Put(" /");
      Put(a.sName);
      FOut += ':';
      Put(a.sValue);
    }
  }

  // A variable; `marker` is its character in the old form's picture, `j1939` whether its symbol is
  // a J1939 parameter group.
  void Variable(const sym::TSymVariable& v, std::string_view marker, bool is_virtual, bool j1939) {
    const sym::TSymField& d = v.Field;
    if (!FNew) {
      Put(marker);
      FOut += '=';
      PutName(v.sName);
      FOut += '\t';
      PutTypeWord(d);
      FOut += ' ';
    } else {
      Put("Var=");
      PutName(v.sName);
      if (!TypeWord(d).empty()) {
        FOut += ' ';
        PutTypeWord(d);
      }
      if (!is_virtual) {
        FOut += ' ';
        PutInt(v.nBitStart);
        FOut += ',';
        PutInt(d.nBitCount);
      }
    }
    if (v.eDisplayMode == psDisplayOff) Put(" -o");
    else if (v.eDisplayMode == psDisplayValue) Put(" -v");
    if (d.eOutputFormat == psOutputHex) Put(" -h");
    else if (d.eOutputFormat == psOutputBin) Put(" -b");
    if (!is_virtual) {
      if (d.fMotorola && d.eDataType != psDataTypeRaw) Put(" -m");
      if (d.fTraced) Put(" -t");
      if (v.fStandard) Put(" -s");
    }
    PutUnit(d.sUnit, FNew ? 16 : 10);
    PutScaling(d);
    PutStartValue(d.DefaultValue, d);
    if (FNew) PutNewFormTail(d, j1939);
    PutComment(v.sComment);
    Eol();
  }

  void Signal(const sym::TSymSignal& s) {
    const sym::TSymField& d = s.Field;
    Put("Sig=");
    PutName(s.sName);
    if (!TypeWord(d).empty()) {
      FOut += ' ';
      PutTypeWord(d);
    }
    int fixed = 0;
    CountSuitsType(d.eDataType, 1, &fixed);
    if (d.nBitCount > 0 && fixed == 0 && d.eDataType != psDataTypeNone) {
      FOut += ' ';
      PutInt(d.nBitCount);
    } else if (d.nBitCount > 0 && d.eDataType == psDataTypeNone) {
      FOut += ' ';
      PutInt(d.nBitCount);
    }
    if (d.eOutputFormat == psOutputHex) Put(" -h");
    else if (d.eOutputFormat == psOutputBin) Put(" -b");
    if (d.fMotorola && d.eDataType != psDataTypeRaw) Put(" -m");
    if (d.fTraced) Put(" -t");
    PutUnit(d.sUnit, 16);
    PutScaling(d);
    PutStartValue(d.DefaultValue, d);
    PutValue(" /t:", s.TimeoutValue, d);
    PutNewFormTail(d, true);
    PutComment(s.sComment);
    Eol();
  }

  void Placement(const sym::TSymPlacement& m, const sym::TSymSignal& signal) {
    const sym::TSymField& d = signal.Field;
    Put("Sig=");
    PutName(signal.sName);
    FOut += ' ';
    PutInt(m.nBitStart);
    if (m.eOutputFormat != d.eOutputFormat) {
      Put(m.eOutputFormat == psOutputHex ? " -h" : m.eOutputFormat == psOutputBin ? " -b" : " -d");
    }
    PutStartValue(m.DefaultValue, d);
    PutValue(" /t:", m.TimeoutValue, d);
    PutComment(m.sComment);
    Eol();
  }

  void ValueTable(const sym::TSymValueTable& e) {
    if (!e.sComment.empty()) {
      Put("// ");
      Put(e.sComment);
      Eol();
    }
    size_t line_start = FOut.size();
    Put(F6 ? "Enum=" : "enum ");
    PutName(e.sName);
    FOut += '(';
    const size_t n = e.Values.size();
    const int max_line = FFile ? FFile->nMaxLineLength : 80;
    for (size_t i = 0; i < n; ++i) {
      const sym::TSymValue& v = e.Values[i];
      const bool plain_separator = i > 0 && e.Values[i - 1].sComment.empty();
      const size_t separator = FOut.size();
      if (plain_separator) Put(", ");
      PutInt(v.nMin);
      if (v.nMax != v.nMin && F6 && !e.fBitMask) {
        Put("..");
        PutInt(v.nMax);
      }
      FOut += '=';
      PutQuoted(v.sText);
      // A value that would make the line longer than the maximum starts a continuation line.
      if (plain_separator && static_cast<int>(FOut.size() - line_start) > max_line - 2) {
        FOut.replace(separator, 2, ",\r\n  ");
        line_start = separator + 3;
      }
      if (!v.sComment.empty() && i + 1 < n) {
        Put(", // ");
        Put(v.sComment);
        Eol();
        line_start = FOut.size();
        Put("  ");
      }
    }
    FOut += ')';
    if (e.fBitMask && F6) Put(" -b");
    if (n > 0 && !e.Values.back().sComment.empty()) {
      Put(" // ");
      Put(e.Values.back().sComment);
    }
    Eol();
  }

  void MuxValue(uint64_t value, int length) {
    if (value < 10) {
      PutInt(static_cast<int64_t>(value));
    } else {
      PutHex(value, (length + 3) / 4);
      FOut += 'h';
    }
  }

  void MuxSwitches(const sym::TSymMultiplexer& m, bool motorola) {
    if (motorola) Put(" -m");
    if (m.eDisplayMode == psDisplayOff) Put(" -o");
    else if (m.eDisplayMode == psDisplayValue) Put(" -v");
    if (m.fTraced) Put(" -t");
    PutComment(m.sComment);
  }
  static bool MuxLineWanted(const sym::TSymMultiplexer& m) {
    return m.sName != "<Empty>" || m.eDisplayMode != psDisplayAll || m.fTraced || !m.sComment.empty();
  }

  void Multiplexer(const sym::TSymSymbol& s, const sym::TSymMultiplexer& m) {
    if (!FNew) {
      OldMultiplexer(s, m);
      return;
    }
    if (m.nDataLength >= 0) {
      Put(F6 ? "Len=" : "DLC=");
      PutInt(F6 ? m.nDataLength : m.nDLC);
      Eol();
    }
    if (s.eType == psSymbolTypeJ1939PG && s.fMultipacket && m.nDataLength <= 8) {
      Put("Multipacket=True");
      Eol();
    }
    CycleAndTimeout(m, "CycleTime=");
    if (F6) {
      if (m.nMinInterval != 0) {
        Put("MinInterval=");
        PutInt(m.nMinInterval);
        Eol();
      }
      if (m.nRepetitionCount > 0) {
        Put("RepetitionCount=");
        PutInt(m.nRepetitionCount);
        Eol();
      }
      if (m.nStartDelay > 0) {
        Put("StartDelay=");
        PutInt(m.nStartDelay);
        Eol();
      }
    }
    if (m.nColor >= 0) {
      Put("Color=");
      PutHex(static_cast<uint64_t>(m.nColor), 6);
      FOut += 'h';
      Eol();
    }
    if (HasMuxBits(s)) {
      Put("Mux=");
      PutName(m.sName);
      FOut += ' ';
      PutInt(s.nMuxStart);
      FOut += ',';
      PutInt(s.nMuxLength);
      FOut += ' ';
      const sym::TSymValueTable* table = FLinks.MuxTable(m);
      if (table && NamesValue(*table, m.sName)) {
        Put("/e:");
        PutName(table->sName);
      } else {
        MuxValue(m.nMuxValue, s.nMuxLength);
      }
      FOut += ' ';
      MuxSwitches(m, s.fMuxMotorola);
      Eol();
    } else if (MuxLineWanted(m)) {
      Put("Mux=");
      PutName(m.sName);
      Put(" 0,0 0");
      MuxSwitches(m, false);
      Eol();
    }
    const bool j1939 = s.eType == psSymbolTypeJ1939PG;
    for (const sym::TSymVariable& v : m.Variables) Variable(v, v.sMarkerChar, false, j1939);
    if (F6)
      for (const sym::TSymPlacement& p : m.Placements)
        if (const sym::TSymSignal* signal = FLinks.Placed(p)) Placement(p, *signal);
    Eol();
  }
  static bool NamesValue(const sym::TSymValueTable& table, std::string_view text) {
    for (const sym::TSymValue& v : table.Values)
      if (v.sText == text) return true;
    return false;
  }

  // The cycle time (under the key of the format, paused with " -p") and the timeout, where set.
  void CycleAndTimeout(const sym::TSymMultiplexer& m, const char* cycle_key) {
    if (m.nCycleTime != 0) {
      Put(cycle_key);
      PutInt(m.nCycleTime);
      if (m.fPaused) Put(" -p");
      Eol();
    }
    if (m.nTimeout != 0) {
      Put("Timeout=");
      PutInt(m.nTimeout);
      Eol();
    }
  }

  // The picture form: markers are assigned anew (Markers() holds them).
  void OldMultiplexer(const sym::TSymSymbol& s, const sym::TSymMultiplexer& m) {
    CycleAndTimeout(m, "Period=");
    if (m.nColor >= 0) {
      Put("Color=");
      PutHex(static_cast<uint64_t>(m.nColor), 6);
      FOut += 'h';
      Eol();
    }
    const int bytes = std::clamp(m.nDataLength, 0, 8);
    std::string pic(static_cast<size_t>(bytes) * 8, '-');
    auto column_of = [](int position, bool motorola) {
      const int byte = position / 8;
      return byte * 8 + (motorola ? position % 8 : 7 - position % 8);
    };
    auto fits = [&](int start, int count, bool motorola) {
      if (start < 0 || count < 1 || start + count > bytes * 8) return false;
      for (int k = start; k < start + count; ++k)
        if (pic[static_cast<size_t>(column_of(k, motorola))] != '-') return false;
      return true;
    };
    auto mark = [&](int start, int count, bool motorola, char c) {
      for (int k = start; k < start + count; ++k) pic[static_cast<size_t>(column_of(k, motorola))] = c;
    };
    const std::string mux_char = FFile ? FFile->sMuxChar : std::string("*");
    const bool mux_bits = HasMuxBits(s) && mux_char.size() == 1 && fits(s.nMuxStart, s.nMuxLength, s.fMuxMotorola);
    if (mux_bits) mark(s.nMuxStart, s.nMuxLength, s.fMuxMotorola, mux_char[0]);
    static const char kMarkers[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%&";
    std::string& markers = FMarkers[&m];
    markers.assign(m.Variables.size(), ' ');
    size_t next = 0;
    for (size_t i = 0; i < m.Variables.size(); ++i) {
      const sym::TSymVariable& v = m.Variables[i];
      if (next < sizeof kMarkers - 1 && kMarkers[next] != mux_char[0] && fits(v.nBitStart, v.Field.nBitCount, v.Field.fMotorola)) {
        markers[i] = kMarkers[next++];
        mark(v.nBitStart, v.Field.nBitCount, v.Field.fMotorola, markers[i]);
      }
      if (next < sizeof kMarkers - 1 && kMarkers[next] == mux_char[0]) ++next;
    }
    Put("Picture=");
    for (int b = 0; b < bytes; ++b) {
      Put(std::string_view(pic).substr(static_cast<size_t>(b) * 8, 8));
      FOut += ' ';
    }
    Eol();
    if (mux_bits) {
      Put(mux_char);
      FOut += '=';
      PutName(m.sName);
      FOut += '\t';
      MuxValue(m.nMuxValue, s.nMuxLength);
      FOut += ' ';
      MuxSwitches(m, s.fMuxMotorola);
      Eol();
    } else if (MuxLineWanted(m)) {
      Put(mux_char);
      FOut += '=';
      PutName(m.sName);
      MuxSwitches(m, false);
      Eol();
    }
    // A variable without a place in the picture cannot be written in this form.
    for (size_t i = 0; i < m.Variables.size(); ++i)
      if (markers[i] != ' ') Variable(m.Variables[i], std::string_view(&markers[i], 1), false, false);
    Eol();
  }

  void Symbol(const sym::TSymSymbol& s) {
    const auto& muxes = s.Multiplexers;
    for (size_t i = 0; i < std::max<size_t>(muxes.size(), 1); ++i) {
      FOut += '[';
      PutName(s.sName);
      FOut += ']';
      Eol();
      if (i == 0) SymbolHead(s);
      if (i < muxes.size()) Multiplexer(s, muxes[i]);
    }
    if (muxes.empty()) Eol();
  }

  void SymbolHead(const sym::TSymSymbol& s) {
    const bool ext = s.Extended();
    const int digits = ext ? 8 : 3;
    Put("ID=");
    PutHex(s.nCanId, digits);
    FOut += 'h';
    if (s.nCanIdHi > s.nCanId) {
      Put(FVersion >= kFormat61 && FNew ? ".." : "-");
      PutHex(s.nCanIdHi, digits);
      FOut += 'h';
    }
    PutComment(s.sComment);
    Eol();
    if (!FNew) return;
    switch (s.eType) {
      case psSymbolTypeExtended: Put("Type=Extended"); Eol(); break;
      case psSymbolTypeJ1939PG: Put("Type=J1939PG"); Eol(); break;
      case psSymbolTypeFDStandard: Put("Type=FDStandard"); Eol(); break;
      case psSymbolTypeFDExtended: Put("Type=FDExtended"); Eol(); break;
      default: break;
    }
    if (s.eType == psSymbolTypeJ1939PG && s.eJ1939Mask != psJ1939SymbolMaskPGN) {
      const int mask = s.eJ1939Mask;
      if (!F6 && !(mask & (psJ1939SymbolMaskPriority | psJ1939SymbolMaskDA))) {
        Put("IgnoreSource=False");
      } else {
        Put("J1939Mask=");
        bool first = true;
        auto flag = [&](int bit, const char* name) {
          if (!(mask & bit)) return;
          if (!first) FOut += ',';
          Put(name);
          first = false;
        };
        flag(psJ1939SymbolMaskPriority, "Priority");
        flag(psJ1939SymbolMaskPGN, "PGN");
        flag(psJ1939SymbolMaskDA, "DA");
        flag(psJ1939SymbolMaskSA, "SA");
      }
      Eol();
    }
    if (IsFDType(s.eType) && FFile && s.fBRS != FFile->fBRS) {
      Put(s.fBRS ? "BRS=True" : "BRS=False");
      Eol();
    }
  }

  // The frame a message key "symbol multiplexer" stands for.
  TCANMessage KeyFrame(const sym::TSymSymbol& s, const sym::TSymMultiplexer& m) {
    const TDataBuff data = sym::SymKeyData(s, m, FFile && FFile->fOldStyleDefaultValues, [&](const sym::TSymPlacement& p) {
      const sym::TSymSignal* signal = FLinks.Placed(p);
      return signal ? &signal->Field : nullptr;
    });
    TCANMessage msg{};
    msg.CanId = static_cast<int32_t>(s.nCanId);
    msg.MsgType = s.Extended() ? 2 : 0;
    msg.DLC = std::clamp(m.nDataLength, 0, 8);
    const uint64_t d = data.Data64();
    msg.DataLo = static_cast<int32_t>(static_cast<uint32_t>(d));
    msg.DataHi = static_cast<int32_t>(static_cast<uint32_t>(d >> 32));
    return msg;
  }

  void FunctionKeys() {
    const sym::TSymFile& r = *FFile;
    bool any_key = false, any_macro = false;
    for (auto& k : r.MessageKeys) any_key = any_key || k.fAssigned;
    for (auto& m : r.MacroKeys) any_macro = any_macro || !m.empty();
    if (any_key) {
      Put("{MESSAGEKEYS}");
      Eol();
      for (size_t i = 0; i < r.MessageKeys.size(); ++i) {
        const auto& key = r.MessageKeys[i];
        if (!key.fAssigned) continue;
        const TCANMessage& msg = key.Msg;
        Put("F");
        PutInt(static_cast<int64_t>(i) + 2);
        FOut += '=';
        if (!WriteKeyBySymbol(msg)) {
          const bool ext = (msg.MsgType & 2) != 0;
          PutHex(static_cast<uint32_t>(msg.CanId), ext ? 8 : 3);
          Put("h ");
          PutInt(msg.DLC);
          if (msg.MsgType & 1) {
            Put(" RTR");
          } else {
            for (int b = 0; b < msg.DLC && b < 8; ++b) {
              const uint32_t word = static_cast<uint32_t>(b < 4 ? msg.DataLo : msg.DataHi);
              FOut += ' ';
              PutHex((word >> (8 * (b % 4))) & 0xFF, 2);
              FOut += 'h';
            }
          }
        }
        Eol();
      }
      Eol();
    }
    if (any_macro) {
      Put("{MACROKEYS}");
      Eol();
      for (size_t i = 0; i < r.MacroKeys.size(); ++i) {
        if (r.MacroKeys[i].empty()) continue;
        Put("F");
        PutInt(static_cast<int64_t>(i) + 2);
        FOut += '=';
        PutQuoted(r.MacroKeys[i]);
        Eol();
      }
      Eol();
    }
  }

  bool WriteKeyBySymbol(const TCANMessage& msg) {
    if (msg.MsgType & 1) return false;
    for (const sym::TSymSymbol& s : FFile->Symbols) {
      if (s.eDirection == psXferReceive || !s.HasCanId()) continue;
      for (const sym::TSymMultiplexer& m : s.Multiplexers) {
        const TCANMessage f = KeyFrame(s, m);
        if (f.CanId == msg.CanId && f.MsgType == msg.MsgType && f.DLC == msg.DLC && f.DataLo == msg.DataLo &&
            f.DataHi == msg.DataHi) {
          PutName(s.sName);
          FOut += ' ';
          PutName(m.sName);
          return true;
        }
      }
    }
    return false;
  }

  void File() {
    const sym::TSymFile& r = *FFile;
    if (FNew) SetLibraryDecimalSeparator('.');
    if (!r.sComment.empty()) {
      Put("// ");
      Put(r.sComment);
      Eol();
      Eol();
    }
    Put("FormatVersion=");
    PutInt(FVersion >> 8);
    FOut += '.';
    PutInt(FVersion & 0xFF);
    Put(" // Do not edit this line!");
    Eol();
    if (!FNew) {
      Put("MuxChar=");
      Put(r.sMuxChar);
      Eol();
      Put("DecimalSeparator=");
      FOut += FSep;
      Eol();
      if (r.fOldStyleDefaultValues) {
        Put("OldStyleDefaultValues=True");
        Eol();
      }
    }
    if (r.fUniqueVariables) {
      Put("UniqueVariables=True");
      Eol();
    }
    if (r.nFloatDecimalPlaces >= 0) {
      Put(FNew ? "FloatDecimalPlaces=" : "FloatPrecision=");
      PutInt(r.nFloatDecimalPlaces);
      Eol();
    }
    if (FNew) {
      if (!r.sTitle.empty()) {
        Put("Title=");
        PutQuoted(r.sTitle);
        Eol();
      }
      if (r.nCanIdMask != kCanIdMax) {
        Put("IDMask=");
        PutHex(r.nCanIdMask, 1);
        FOut += 'h';
        Eol();
      }
    }
    if (F6 && !r.fBRS) {
      Put("BRS=False");
      Eol();
    }
    Eol();
    if (!r.ValueTables.empty()) {
      Put("{ENUMS}");
      Eol();
      for (const sym::TSymValueTable& e : r.ValueTables) ValueTable(e);
      Eol();
    }
    if (F6 && !r.Signals.empty()) {
      Put("{SIGNALS}");
      Eol();
      for (const sym::TSymSignal& s : r.Signals) Signal(s);
      Eol();
    }
    static const struct {
      PsXferDirection dir;
      const char* header;
    } kSections[] = {{psXferSend, "{SEND}"}, {psXferReceive, "{RECEIVE}"}, {psXferBidirectional, "{SENDRECEIVE}"}};
    for (const auto& sec : kSections) {
      bool header = false;
      for (const sym::TSymSymbol& s : r.Symbols) {
        if (s.eDirection != sec.dir) continue;
        if (!F6 && IsFDType(s.eType)) continue;  // CAN FD exists from 6.0 on
        if (!header) {
          Put(sec.header);
          Eol();
          Eol();
          header = true;
        }
        Symbol(s);
      }
    }
    if (FVersion == kFormat50 && !r.VirtualVariables.empty()) {
      Put("{VIRTUALVARS}");
      Eol();
      for (const sym::TSymVariable& v : r.VirtualVariables) Variable(v, v.sMarkerChar, true, false);
      Eol();
    }
    if (!FNew) FunctionKeys();
  }

 private:
  const sym::TSymFile* FFile;
  TLinks& FLinks;
  std::unordered_map<const sym::TSymMultiplexer*, std::string> FMarkers;
  std::string FOut;
  int FVersion;
  bool FNew;
  bool F6;
  char FSep;
};

// The whole file: about 150 bytes per variable and per value table; growing costs little beyond that.
size_t TextEstimate(const sym::TSymFile& file) {
  size_t estimate = 4096;
  for (const sym::TSymSymbol& s : file.Symbols)
    for (const sym::TSymMultiplexer& m : s.Multiplexers) estimate += 128 + 150 * m.Variables.size();
  return estimate + 150 * file.ValueTables.size();
}

// The settings of the file an object is in; null outside a file.
struct TRootSettings {
  explicit TRootSettings(const TSymbols* root) {
    if (root) File = sym::SettingsOf(*root);
  }
  const sym::TSymFile* Get() const { return File ? &*File : nullptr; }
  std::optional<sym::TSymFile> File;
};

}  // namespace

std::string SymFileText(const sym::TSymFile& file, int version) {
  TNameLinks links(file);
  TWriter w(&file, links, version);
  w.Reserve(TextEstimate(file));
  w.File();
  return w.Take();
}

std::string BuildSymbolText(TSymbols& root) {
  const sym::TSymFile file = sym::ModelOf(root);
  TObjectLinks links;
  for (size_t i = 0; i < root.Symbols().size() && i < file.Symbols.size(); ++i)
    links.Link(*root.Symbols()[i], file.Symbols[i]);
  TWriter w(&file, links);
  w.Reserve(TextEstimate(file));
  w.File();
  links.GiveMarkers(w.Markers());
  return w.Take();
}

std::string SymbolText(TSymbol& symbol) {
  const TRootSettings settings(symbol.FpRoot);
  const sym::TSymSymbol model = sym::SymbolOf(symbol, true);
  TObjectLinks links;
  links.Link(symbol, model);
  TWriter w(settings.Get(), links);
  w.Symbol(model);
  links.GiveMarkers(w.Markers());
  return w.Take();
}

std::string MultiplexerText(TMultiplexer& multiplexer) {
  const TSymbol* symbol = multiplexer.Symbol();
  if (!symbol) return {};
  const TRootSettings settings(multiplexer.Root());
  const sym::TSymSymbol head = sym::SymbolOf(*symbol, false);
  const sym::TSymMultiplexer model = sym::MultiplexerModelOf(multiplexer);
  TObjectLinks links;
  links.Link(multiplexer, model);
  TWriter w(settings.Get(), links);
  w.Multiplexer(head, model);
  links.GiveMarkers(w.Markers());
  return w.Take();
}

std::string VariableText(TVariable& variable) {
  const TRootSettings settings(variable.Root());
  const sym::TSymVariable model = sym::VariableModelOf(variable);
  const TSymbol* symbol = variable.Symbol();
  TObjectLinks links;
  TWriter w(settings.Get(), links);
  w.Variable(model, model.sMarkerChar, variable.FfVirtual, symbol && symbol->FeType == psSymbolTypeJ1939PG);
  return w.Take();
}

std::string SignalText(TSignal& signal) {
  const TRootSettings settings(signal.Root());
  TObjectLinks links;
  TWriter w(settings.Get(), links);
  w.Signal(sym::SignalOf(signal));
  return w.Take();
}

std::string EnumText(TEnum& table) {
  const TRootSettings settings(table.Root());
  TObjectLinks links;
  TWriter w(settings.Get(), links);
  w.ValueTable(sym::ValueTableOf(table));
  return w.Take();
}

}  // namespace kelo::lexica
