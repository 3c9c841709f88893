// The symbol-file writer (see Writer.h): one string is built and grown in place; integers are
// written with std::to_chars, other numbers by platform's "%g" writer (NumberGeneral.h).
#include "Writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "CodePage.h"
#include "Lexica.Rules.h"
#include "NameIndex.h"
#include "NumberGeneral.h"
#include "sym/SymRules.h"

namespace kelo::lexica {

bool IsNewFormVersion(int version) { return version == kFormat50 || version == kFormat60 || version == kFormat61; }

namespace {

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

// A model's names: without regard to case, the first item of a name (as the interface's objects
// made of the model refer).
class TNameLinks final : public sym::TSymLinks {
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

bool HasMuxBits(const sym::TSymSymbol& s) { return s.nMuxLength > 0 && s.nMuxStart >= 0; }

class TWriter {
 public:
  // `file` gives the file-wide settings; null for an item outside a file. The text is of the format
  // version `version`, by default the file's.
  TWriter(const sym::TSymFile* file, sym::TSymLinks& links, int version = 0) : FFile(file), FLinks(links) {
    FVersion = version ? version : file ? file->nFormatVersion : kFormat60;
    FNew = IsNewFormVersion(FVersion);
    F6 = FVersion == kFormat60 || FVersion == kFormat61;
    FSep = FNew ? '.' : LibraryDecimalSeparator();
  }

  std::string Take() { return std::move(FOut); }

  void Reserve(size_t n) { FOut.reserve(n); }

  // The marker characters that writing the old form assigned, one per variable, by multiplexer.
  sym::TSymMarkers& Markers() { return FMarkers; }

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
  void PutG(double v) { platform::AppendG15(FOut, v, FSep); }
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
    if (IsIdentifier(s))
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
      case sym::dtBit: return "bit";
      case sym::dtChar: return "char";
      case sym::dtString: return "string";
      case sym::dtSigned: return "signed";
      case sym::dtUnsigned: return "unsigned";
      case sym::dtFloat: return "float";
      case sym::dtDouble: return "double";
      case sym::dtRaw: return "raw";
      case sym::dtEnum: {
        const std::string_view table = FLinks.FieldTable(d);
        return table.empty() ? "unsigned" : table;
      }
      default: return {};
    }
  }
  void PutTypeWord(const sym::TSymField& d) {
    const std::string_view w = TypeWord(d);
    if (d.eDataType == sym::dtEnum && !FLinks.FieldTable(d).empty() && (IsTypeKeyword(w) || !IsIdentifier(w)))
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
        if (d.eDataType == sym::dtChar && v.eKind == TValue::TKind::vkInteger && v.nValue >= 0 && v.nValue <= 255) {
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
        const bool text_type = d.eDataType == sym::dtString || d.eDataType == sym::dtRaw;
        if (FVersion == kFormat60 && text_type) {
          std::string cut = d.nBitCount > 0 ? CutChars(v.sText, static_cast<size_t>(d.nBitCount / 4)) : v.sText;
          // "r" and the text, where the text can stand as part of a word; a quoted string otherwise.
          const std::string probe = "r" + cut;
          if (IsIdentifier(probe)) {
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
        (d.eDataType == sym::dtBit || d.eDataType == sym::dtSigned || d.eDataType == sym::dtUnsigned)) {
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
    if (d.eDataType == sym::dtString && d.cStringSeparator && d.nStringIndex >= 0) {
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
    if (v.eDisplayMode == sym::dmOff) Put(" -o");
    else if (v.eDisplayMode == sym::dmValue) Put(" -v");
    if (d.eOutputFormat == sym::ofHex) Put(" -h");
    else if (d.eOutputFormat == sym::ofBin) Put(" -b");
    if (!is_virtual) {
      if (d.fMotorola && d.eDataType != sym::dtRaw) Put(" -m");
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
    if (d.nBitCount > 0 && fixed == 0 && d.eDataType != sym::dtNone) {
      FOut += ' ';
      PutInt(d.nBitCount);
    } else if (d.nBitCount > 0 && d.eDataType == sym::dtNone) {
      FOut += ' ';
      PutInt(d.nBitCount);
    }
    if (d.eOutputFormat == sym::ofHex) Put(" -h");
    else if (d.eOutputFormat == sym::ofBin) Put(" -b");
    if (d.fMotorola && d.eDataType != sym::dtRaw) Put(" -m");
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
      Put(m.eOutputFormat == sym::ofHex ? " -h" : m.eOutputFormat == sym::ofBin ? " -b" : " -d");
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
    if (m.eDisplayMode == sym::dmOff) Put(" -o");
    else if (m.eDisplayMode == sym::dmValue) Put(" -v");
    if (m.fTraced) Put(" -t");
    PutComment(m.sComment);
  }
  static bool MuxLineWanted(const sym::TSymMultiplexer& m) {
    return m.sName != "<Empty>" || m.eDisplayMode != sym::dmAll || m.fTraced || !m.sComment.empty();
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
    if (s.eType == sym::stJ1939PG && s.fMultipacket && m.nDataLength <= 8) {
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
    const bool j1939 = s.eType == sym::stJ1939PG;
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
      case sym::stExtended: Put("Type=Extended"); Eol(); break;
      case sym::stJ1939PG: Put("Type=J1939PG"); Eol(); break;
      case sym::stFDStandard: Put("Type=FDStandard"); Eol(); break;
      case sym::stFDExtended: Put("Type=FDExtended"); Eol(); break;
      default: break;
    }
    if (s.eType == sym::stJ1939PG && s.eJ1939Mask != sym::jmPGN) {
      const int mask = s.eJ1939Mask;
      if (!F6 && !(mask & (sym::jmPriority | sym::jmDA))) {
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
        flag(sym::jmPriority, "Priority");
        flag(sym::jmPGN, "PGN");
        flag(sym::jmDA, "DA");
        flag(sym::jmSA, "SA");
      }
      Eol();
    }
    if (IsFDType(s.eType) && FFile && s.fBRS != FFile->fBRS) {
      Put(s.fBRS ? "BRS=True" : "BRS=False");
      Eol();
    }
  }

  // The frame a message key "symbol multiplexer" stands for.
  sym::TSymFrame KeyFrame(const sym::TSymSymbol& s, const sym::TSymMultiplexer& m) {
    const TDataBuff data = sym::SymKeyData(s, m, FFile && FFile->fOldStyleDefaultValues, [&](const sym::TSymPlacement& p) {
      const sym::TSymSignal* signal = FLinks.Placed(p);
      return signal ? &signal->Field : nullptr;
    });
    return sym::SymKeyFrame(s, m, data);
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
        const sym::TSymFrame& msg = key.Frame;
        Put("F");
        PutInt(static_cast<int64_t>(i) + 2);
        FOut += '=';
        if (!WriteKeyBySymbol(msg)) {
          const bool ext = (msg.nKind & 2) != 0;
          PutHex(msg.nId, ext ? 8 : 3);
          Put("h ");
          PutInt(msg.nDLC);
          if (msg.nKind & 1) {
            Put(" RTR");
          } else {
            for (int b = 0; b < msg.nDLC && b < 8; ++b) {
              FOut += ' ';
              PutHex((msg.nData >> (8 * b)) & 0xFF, 2);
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

  bool WriteKeyBySymbol(const sym::TSymFrame& msg) {
    if (msg.nKind & 1) return false;
    for (const sym::TSymSymbol& s : FFile->Symbols) {
      if (s.eDirection == sym::xdReceive || !s.HasCanId()) continue;
      for (const sym::TSymMultiplexer& m : s.Multiplexers) {
        if (KeyFrame(s, m) == msg) {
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
      sym::TSymDirection dir;
      const char* header;
    } kSections[] = {{sym::xdSend, "{SEND}"}, {sym::xdReceive, "{RECEIVE}"}, {sym::xdBidirectional, "{SENDRECEIVE}"}};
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
  sym::TSymLinks& FLinks;
  sym::TSymMarkers FMarkers;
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

}  // namespace

std::string SymFileText(const sym::TSymFile& file, int version) {
  TNameLinks links(file);
  TWriter w(&file, links, version);
  w.Reserve(TextEstimate(file));
  w.File();
  return w.Take();
}

std::string SymFileText(const sym::TSymFile& file, sym::TSymLinks& links, sym::TSymMarkers* markers) {
  TWriter w(&file, links);
  w.Reserve(TextEstimate(file));
  w.File();
  if (markers) *markers = std::move(w.Markers());
  return w.Take();
}

std::string SymSymbolText(const sym::TSymFile* settings, const sym::TSymSymbol& symbol, sym::TSymLinks& links,
                          sym::TSymMarkers* markers) {
  TWriter w(settings, links);
  w.Symbol(symbol);
  if (markers) *markers = std::move(w.Markers());
  return w.Take();
}

std::string SymMultiplexerText(const sym::TSymFile* settings, const sym::TSymSymbol& head,
                               const sym::TSymMultiplexer& multiplexer, sym::TSymLinks& links, sym::TSymMarkers* markers) {
  TWriter w(settings, links);
  w.Multiplexer(head, multiplexer);
  if (markers) *markers = std::move(w.Markers());
  return w.Take();
}

std::string SymVariableText(const sym::TSymFile* settings, const sym::TSymVariable& variable, bool is_virtual, bool j1939,
                            sym::TSymLinks& links) {
  TWriter w(settings, links);
  w.Variable(variable, variable.sMarkerChar, is_virtual, j1939);
  return w.Take();
}

std::string SymSignalText(const sym::TSymFile* settings, const sym::TSymSignal& signal, sym::TSymLinks& links) {
  TWriter w(settings, links);
  w.Signal(signal);
  return w.Take();
}

std::string SymValueTableText(const sym::TSymFile* settings, const sym::TSymValueTable& table, sym::TSymLinks& links) {
  TWriter w(settings, links);
  w.ValueTable(table);
  return w.Take();
}

}  // namespace kelo::lexica
