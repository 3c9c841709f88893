// The writer of the object tree, kept beside the model writer while the two are compared: one string is built and grown in place; numbers are
// formatted with std::to_chars.
#include "OldWriter.h"
#include "Writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "CodePage.h"
#include "Lexica.Objects.h"

namespace kelo::lexica {

namespace old_writer {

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

class TWriter {
 public:
  explicit TWriter(TSymbols* root) : FRoot(root) {
    FVersion = root ? root->FormatVersion() : kFormat60;
    FNew = IsNewFormVersion(FVersion);
    F6 = FVersion == kFormat60 || FVersion == kFormat61;
    FSep = FNew ? '.' : LibraryDecimalSeparator();
  }

  std::string Take() { return std::move(FOut); }

  void Reserve(size_t n) { FOut.reserve(n); }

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

  // ---- Objects ----

  std::string_view TypeWord(const TValueDef& d) {
    switch (d.eDataType) {
      case psDataTypeBit: return "bit";
      case psDataTypeChar: return "char";
      case psDataTypeString: return "string";
      case psDataTypeSigned: return "signed";
      case psDataTypeUnsigned: return "unsigned";
      case psDataTypeFloat: return "float";
      case psDataTypeDouble: return "double";
      case psDataTypeRaw: return "raw";
      case psDataTypeEnum: return d.Enum ? std::string_view(d.Enum->FsName) : "unsigned";
      default: return {};
    }
  }
  void PutTypeWord(const TValueDef& d) {
    const std::string_view w = TypeWord(d);
    if (d.eDataType == psDataTypeEnum && d.Enum && (IsTypeKeyword(w) || !IsIdentifierName(w)))
      PutQuoted(w);
    else
      Put(w);
  }

  // A start or timeout value after its switch ("/d:" or "/t:").
  void PutValue(std::string_view option, const TValue& v, const TValueDef& d) {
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

  void PutScaling(const TValueDef& d) {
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
    if (d.Enum && (d.eDataType == psDataTypeBit || d.eDataType == psDataTypeSigned || d.eDataType == psDataTypeUnsigned)) {
      Put(" /e:");
      PutName(d.Enum->FsName);
    }
  }

  void PutStartValue(const TValueDef& d) {
    const TValue& v = d.DefaultValue;
    if (v.IsNumber() && v.AsDouble() == 0 && d.dFactor == 1 && d.dOffset == 0) return;
    PutValue(" /d:", v, d);
  }

  void PutNewFormTail(const TValueDef& d, bool j1939) {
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

  void Variable(TVariable& v) {
    const TValueDef& d = v.FDef;
    const bool is_virtual = v.FfVirtual;
    if (!FNew) {
      Put(v.FsMarkerChar);
      FOut += '=';
      PutName(v.FsName);
      FOut += '\t';
      PutTypeWord(d);
      FOut += ' ';
    } else {
      Put("Var=");
      PutName(v.FsName);
      if (!TypeWord(d).empty()) {
        FOut += ' ';
        PutTypeWord(d);
      }
      if (!is_virtual) {
        FOut += ' ';
        PutInt(v.FnBitStart);
        FOut += ',';
        PutInt(d.nBitCount);
      }
    }
    if (v.FeDisplayMode == psDisplayOff) Put(" -o");
    else if (v.FeDisplayMode == psDisplayValue) Put(" -v");
    if (d.eOutputFormat == psOutputHex) Put(" -h");
    else if (d.eOutputFormat == psOutputBin) Put(" -b");
    if (!is_virtual) {
      if (d.fMotorola && d.eDataType != psDataTypeRaw) Put(" -m");
      if (d.fTraced) Put(" -t");
      if (v.FfStandard) Put(" -s");
    }
    PutUnit(d.sUnit, FNew ? 16 : 10);
    PutScaling(d);
    PutStartValue(d);
    if (FNew) {
      const TSymbol* s = v.Symbol();
      PutNewFormTail(d, s && s->FeType == psSymbolTypeJ1939PG);
    }
    PutComment(v.FsComment);
    Eol();
  }

  void Signal(TSignal& s) {
    const TValueDef& d = s.FDef;
    Put("Sig=");
    PutName(s.FsName);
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
    PutStartValue(d);
    PutValue(" /t:", s.FTimeoutValue, d);
    PutNewFormTail(d, true);
    PutComment(s.FsComment);
    Eol();
  }

  void MessageSignal(TMessageSignal& m) {
    const TValueDef& d = m.Signal()->FDef;
    Put("Sig=");
    PutName(m.Signal()->FsName);
    FOut += ' ';
    PutInt(m.FnBitStart);
    if (m.FeOutputFormat != d.eOutputFormat) {
      Put(m.FeOutputFormat == psOutputHex ? " -h" : m.FeOutputFormat == psOutputBin ? " -b" : " -d");
    }
    PutStartValue(TValueDefWith(d, m.FDefaultValue));
    PutValue(" /t:", m.FTimeoutValue, d);
    PutComment(m.FsComment);
    Eol();
  }
  static TValueDef TValueDefWith(const TValueDef& d, const TValue& v) {
    TValueDef copy;
    copy.eDataType = d.eDataType;
    copy.nBitCount = d.nBitCount;
    copy.dFactor = d.dFactor;
    copy.dOffset = d.dOffset;
    copy.DefaultValue = v;
    return copy;
  }

  void Enum(TEnum& e) {
    if (!e.FsComment.empty()) {
      Put("// ");
      Put(e.FsComment);
      Eol();
    }
    size_t line_start = FOut.size();
    Put(F6 ? "Enum=" : "enum ");
    PutName(e.FsName);
    FOut += '(';
    const size_t n = e.FValues.size();
    const int max_line = FRoot ? FRoot->FnMaxLineLength : 80;
    for (size_t i = 0; i < n; ++i) {
      const TEnum::TEntry& v = e.FValues[i];
      const bool plain_separator = i > 0 && e.FValues[i - 1].sComment.empty();
      const size_t separator = FOut.size();
      if (plain_separator) Put(", ");
      PutInt(v.nMin);
      if (v.nMax != v.nMin && F6 && !e.FfBitMaskMode) {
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
    if (e.FfBitMaskMode && F6) Put(" -b");
    if (n > 0 && !e.FValues.back().sComment.empty()) {
      Put(" // ");
      Put(e.FValues.back().sComment);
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

  void MuxSwitches(const TMultiplexer& m, bool motorola) {
    if (motorola) Put(" -m");
    if (m.FeDisplayMode == psDisplayOff) Put(" -o");
    else if (m.FeDisplayMode == psDisplayValue) Put(" -v");
    if (m.FfTraced) Put(" -t");
    PutComment(m.FsComment);
  }
  static bool MuxLineWanted(const TMultiplexer& m) {
    return m.FsName != "<Empty>" || m.FeDisplayMode != psDisplayAll || m.FfTraced || !m.FsComment.empty();
  }

  void Multiplexer(TMultiplexer& m) {
    TSymbol& s = *m.Symbol();
    if (!FNew) {
      OldMultiplexer(m);
      return;
    }
    if (m.FnDataLength >= 0) {
      Put(F6 ? "Len=" : "DLC=");
      PutInt(F6 ? m.FnDataLength : m.FnDLC);
      Eol();
    }
    if (s.FeType == psSymbolTypeJ1939PG && s.FfMultipacket && m.FnDataLength <= 8) {
      Put("Multipacket=True");
      Eol();
    }
    CycleAndTimeout(m, "CycleTime=");
    if (F6) {
      if (m.FnMinInterval != 0) {
        Put("MinInterval=");
        PutInt(m.FnMinInterval);
        Eol();
      }
      if (m.FnRepetitionCount > 0) {
        Put("RepetitionCount=");
        PutInt(m.FnRepetitionCount);
        Eol();
      }
      if (m.FnStartDelay > 0) {
        Put("StartDelay=");
        PutInt(m.FnStartDelay);
        Eol();
      }
    }
    if (m.FnColor >= 0) {
      Put("Color=");
      PutHex(static_cast<uint64_t>(m.FnColor), 6);
      FOut += 'h';
      Eol();
    }
    if (s.HasMuxBits()) {
      Put("Mux=");
      PutName(m.FsName);
      FOut += ' ';
      PutInt(s.FnMuxStart);
      FOut += ',';
      PutInt(s.FnMuxLength);
      FOut += ' ';
      if (m.FEnum && m.FEnum->FindText(m.FsName)) {
        Put("/e:");
        PutName(m.FEnum->FsName);
      } else {
        MuxValue(m.FnMuxValue, s.FnMuxLength);
      }
      FOut += ' ';
      MuxSwitches(m, s.FfMuxMotorola);
      Eol();
    } else if (MuxLineWanted(m)) {
      Put("Mux=");
      PutName(m.FsName);
      Put(" 0,0 0");
      MuxSwitches(m, false);
      Eol();
    }
    for (auto& v : m.Variables()->Items()) Variable(*v);
    if (F6)
      for (auto& ms : m.MessageSignals()->Items()) MessageSignal(*ms);
    Eol();
  }

  // The cycle time (under the key of the format, paused with " -p") and the timeout, where set.
  void CycleAndTimeout(const TMultiplexer& m, const char* cycle_key) {
    if (m.FnCycleTime != 0) {
      Put(cycle_key);
      PutInt(m.FnCycleTime);
      if (m.FfPaused) Put(" -p");
      Eol();
    }
    if (m.FnTimeout != 0) {
      Put("Timeout=");
      PutInt(m.FnTimeout);
      Eol();
    }
  }

  // The picture form: markers are assigned anew and stored in the variables.
  void OldMultiplexer(TMultiplexer& m) {
    TSymbol& s = *m.Symbol();
    CycleAndTimeout(m, "Period=");
    if (m.FnColor >= 0) {
      Put("Color=");
      PutHex(static_cast<uint64_t>(m.FnColor), 6);
      FOut += 'h';
      Eol();
    }
    const int bytes = std::clamp(m.FnDataLength, 0, 8);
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
    const std::string mux_char = FRoot ? FRoot->MuxChar() : std::string("*");
    const bool mux_bits = s.HasMuxBits() && mux_char.size() == 1 && fits(s.FnMuxStart, s.FnMuxLength, s.FfMuxMotorola);
    if (mux_bits) mark(s.FnMuxStart, s.FnMuxLength, s.FfMuxMotorola, mux_char[0]);
    static const char kMarkers[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%&";
    size_t next = 0;
    for (auto& v : m.Variables()->Items()) {
      const TFieldLayout l = v->Layout();
      if (next < sizeof kMarkers - 1 && kMarkers[next] != mux_char[0] && fits(l.nStart, l.nCount, l.fMotorola)) {
        v->FsMarkerChar = std::string(1, kMarkers[next++]);
        mark(l.nStart, l.nCount, l.fMotorola, v->FsMarkerChar[0]);
      } else {
        v->FsMarkerChar = " ";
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
      PutName(m.FsName);
      FOut += '\t';
      MuxValue(m.FnMuxValue, s.FnMuxLength);
      FOut += ' ';
      MuxSwitches(m, s.FfMuxMotorola);
      Eol();
    } else if (MuxLineWanted(m)) {
      Put(mux_char);
      FOut += '=';
      PutName(m.FsName);
      MuxSwitches(m, false);
      Eol();
    }
    // A variable without a place in the picture cannot be written in this form.
    for (auto& v : m.Variables()->Items())
      if (v->FsMarkerChar != " ") Variable(*v);
    Eol();
  }

  void Symbol(TSymbol& s) {
    const auto& muxes = s.Multiplexers()->Items();
    for (size_t i = 0; i < std::max<size_t>(muxes.size(), 1); ++i) {
      FOut += '[';
      PutName(s.FsName);
      FOut += ']';
      Eol();
      if (i == 0) SymbolHead(s);
      if (i < muxes.size()) Multiplexer(*muxes[i]);
    }
    if (muxes.empty()) Eol();
  }

  void SymbolHead(TSymbol& s) {
    const bool ext = s.IsExtended();
    const int digits = ext ? 8 : 3;
    Put("ID=");
    PutHex(s.FdwCanId, digits);
    FOut += 'h';
    if (s.FdwCanIdHi > s.FdwCanId) {
      Put(FVersion >= kFormat61 && FNew ? ".." : "-");
      PutHex(s.FdwCanIdHi, digits);
      FOut += 'h';
    }
    PutComment(s.FsComment);
    Eol();
    if (!FNew) return;
    switch (s.FeType) {
      case psSymbolTypeExtended: Put("Type=Extended"); Eol(); break;
      case psSymbolTypeJ1939PG: Put("Type=J1939PG"); Eol(); break;
      case psSymbolTypeFDStandard: Put("Type=FDStandard"); Eol(); break;
      case psSymbolTypeFDExtended: Put("Type=FDExtended"); Eol(); break;
      default: break;
    }
    if (s.FeType == psSymbolTypeJ1939PG && s.FeJ1939Mask != psJ1939SymbolMaskPGN) {
      const int mask = s.FeJ1939Mask;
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
    if (IsFDType(s.FeType) && FRoot && s.FfBRS != FRoot->DefaultBRS()) {
      Put(s.FfBRS ? "BRS=True" : "BRS=False");
      Eol();
    }
  }

  // The frame a message key "symbol multiplexer" stands for.
  static TCANMessage KeyFrame(const TSymbol& s, const TMultiplexer& m) {
    TDataBuff data = m.DefaultData();
    data.Resize(8);
    data.OrData(m.MuxFrame());
    TCANMessage msg{};
    msg.CanId = static_cast<int32_t>(s.FdwCanId);
    msg.MsgType = s.IsExtended() ? 2 : 0;
    msg.DLC = std::clamp(m.FnDataLength, 0, 8);
    const uint64_t d = data.Data64();
    msg.DataLo = static_cast<int32_t>(static_cast<uint32_t>(d));
    msg.DataHi = static_cast<int32_t>(static_cast<uint32_t>(d >> 32));
    return msg;
  }

  void FunctionKeys() {
    bool any_key = false, any_macro = false;
    for (auto& k : FRoot->FMessageKeys) any_key = any_key || k.fAssigned;
    for (auto& m : FRoot->FMacroKeys) any_macro = any_macro || !m.empty();
    if (any_key) {
      Put("{MESSAGEKEYS}");
      Eol();
      for (size_t i = 0; i < FRoot->FMessageKeys.size(); ++i) {
        const auto& key = FRoot->FMessageKeys[i];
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
      for (size_t i = 0; i < FRoot->FMacroKeys.size(); ++i) {
        if (FRoot->FMacroKeys[i].empty()) continue;
        Put("F");
        PutInt(static_cast<int64_t>(i) + 2);
        FOut += '=';
        PutQuoted(FRoot->FMacroKeys[i]);
        Eol();
      }
      Eol();
    }
  }

  bool WriteKeyBySymbol(const TCANMessage& msg) {
    if (msg.MsgType & 1) return false;
    for (auto& s : FRoot->Symbols()) {
      if (s->FeDirection == psXferReceive || !s->HasCanId()) continue;
      for (auto& m : s->Multiplexers()->Items()) {
        const TCANMessage f = KeyFrame(*s, *m);
        if (f.CanId == msg.CanId && f.MsgType == msg.MsgType && f.DLC == msg.DLC && f.DataLo == msg.DataLo &&
            f.DataHi == msg.DataHi) {
          PutName(s->FsName);
          FOut += ' ';
          PutName(m->FsName);
          return true;
        }
      }
    }
    return false;
  }

  void File() {
    TSymbols& r = *FRoot;
    if (FNew) SetLibraryDecimalSeparator('.');
    if (!r.FsComment.empty()) {
      Put("// ");
      Put(r.FsComment);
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
      Put(r.MuxChar());
      Eol();
      Put("DecimalSeparator=");
      FOut += FSep;
      Eol();
      if (r.FfOldStyleDefaultValues) {
        Put("OldStyleDefaultValues=True");
        Eol();
      }
    }
    if (r.FfUniqueVariables) {
      Put("UniqueVariables=True");
      Eol();
    }
    if (r.FnFloatDecimalPlaces >= 0) {
      Put(FNew ? "FloatDecimalPlaces=" : "FloatPrecision=");
      PutInt(r.FnFloatDecimalPlaces);
      Eol();
    }
    if (FNew) {
      if (!r.FsTitle.empty()) {
        Put("Title=");
        PutQuoted(r.FsTitle);
        Eol();
      }
      if (r.FdwCanIdMask != kCanIdMax) {
        Put("IDMask=");
        PutHex(r.FdwCanIdMask, 1);
        FOut += 'h';
        Eol();
      }
    }
    if (F6 && !r.FfBRS) {
      Put("BRS=False");
      Eol();
    }
    Eol();
    const auto& tables = r.Enums()->Items();
    if (!tables.empty()) {
      Put("{ENUMS}");
      Eol();
      for (auto& e : tables) Enum(*e);
      Eol();
    }
    if (F6 && !r.Signals()->Items().empty()) {
      Put("{SIGNALS}");
      Eol();
      for (auto& s : r.Signals()->Items()) Signal(*s);
      Eol();
    }
    static const struct {
      PsXferDirection dir;
      const char* header;
    } kSections[] = {{psXferSend, "{SEND}"}, {psXferReceive, "{RECEIVE}"}, {psXferBidirectional, "{SENDRECEIVE}"}};
    for (const auto& sec : kSections) {
      bool header = false;
      for (auto& s : r.Symbols()) {
        if (s->FeDirection != sec.dir) continue;
        if (!F6 && IsFDType(s->FeType)) continue;  // CAN FD exists from 6.0 on
        if (!header) {
          Put(sec.header);
          Eol();
          Eol();
          header = true;
        }
        Symbol(*s);
      }
    }
    if (FVersion == kFormat50 && !r.VirtualVariables()->Items().empty()) {
      Put("{VIRTUALVARS}");
      Eol();
      for (auto& v : r.VirtualVariables()->Items()) Variable(*v);
      Eol();
    }
    if (!FNew) FunctionKeys();
  }

 private:
  TSymbols* FRoot;
  std::string FOut;
  int FVersion;
  bool FNew;
  bool F6;
  char FSep;
};

}  // namespace

std::string BuildSymbolText(TSymbols& root) {
  TWriter w(&root);
  // About 150 bytes per variable and per value table; growing costs little beyond that.
  size_t estimate = 4096;
  root.ForEachMultiplexer([&](TMultiplexer& m) { estimate += 128 + 150 * m.Variables()->Items().size(); });
  estimate += 150 * root.Enums()->Items().size();
  w.Reserve(estimate);
  w.File();
  return w.Take();
}

std::string SymbolText(TSymbol& symbol) {
  TWriter w(symbol.FpRoot);
  w.Symbol(symbol);
  return w.Take();
}

std::string MultiplexerText(TMultiplexer& multiplexer) {
  if (!multiplexer.Symbol()) return {};
  TWriter w(multiplexer.Root());
  w.Multiplexer(multiplexer);
  return w.Take();
}

std::string VariableText(TVariable& variable) {
  TWriter w(variable.Root());
  w.Variable(variable);
  return w.Take();
}

std::string SignalText(TSignal& signal) {
  TWriter w(signal.Root());
  w.Signal(signal);
  return w.Take();
}

std::string EnumText(TEnum& table) {
  TWriter w(table.Root());
  w.Enum(table);
  return w.Take();
}

}  // namespace old_writer
}  // namespace kelo::lexica
