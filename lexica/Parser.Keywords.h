// The words of the symbol-file format and the character classes of its text: keywords compared
// without regard to case, the name cleaning of the format, the message texts of the reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Kelo.Localization.Format.h"
#include "Lexica.Rules.h"
#include "TextHelpers.h"

namespace kelo::lexica::parsing {

// ---- Keywords (compared without regard to case) ----

enum class TKw {
  kwNone,
  kwPicture, kwMuxChar, kwBit, kwChar, kwString, kwSigned, kwUnsigned, kwFloat, kwDouble, kwRaw, kwDec, kwHex,
  kwInt, kwWord, kwLong, kwLongword, kwName, kwDecimalSeparator, kwId, kwPeriod, kwCycleTime, kwTimeout,
  kwFormatVersion, kwValueFormat, kwUniqueVariables, kwTrue, kwFalse, kwColor, kwOldStyleDefaultValues,
  kwByteOrder, kwIntFormat, kwWordFormat, kwLongFormat, kwFloatFormat, kwFloatPrecision, kwFloatDecimalPlaces,
  kwTitle, kwIdMask, kwType, kwStandard, kwExtended, kwFdStandard, kwFdExtended, kwJ1939Pg, kwDlc, kwLen, kwMux,
  kwVar, kwSig, kwMinInterval, kwRepetitionCount, kwStartDelay, kwMultipacket, kwEnum, kwIgnoreSource, kwJ1939Mask,
  kwPriority, kwPgn, kwDa, kwSa, kwBrs
};

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The keyword of a word, compared without regard to case; kwNone for any other word.
TKw Keyword(std::string_view name);

// Dots and double quotes removed, blanks trimmed; not yet cut to the maximum length.
std::string CleanNameText(std::string_view s);

// A name cleaned without a copy when there is nothing to clean (the usual case).
inline std::string_view CleanNameView(std::string_view s, std::string& storage) {
  bool plain = s.empty() || (s.front() != ' ' && s.back() != ' ' && s.front() != '\t' && s.back() != '\t');
  for (size_t i = 0; plain && i < s.size(); ++i) plain = s[i] != '.' && s[i] != '"';
  if (plain) return s;
  storage = CleanNameText(s);
  return storage;
}


inline bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
inline bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool HasControl(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
  }
  return false;
}

inline std::string Text(std::string_view name, int language) { return LexicaText(name, language); }

inline std::string FormatText(std::string_view format, std::initializer_list<localization::TFormatArg> args) {
  return localization::FormatText(format, std::span<const localization::TFormatArg>(args.begin(), args.size()));
}

// What the switches of variable, signal and multiplexer lines ("-a", "-m", ...) set.
struct TSwitches {
  std::optional<sym::TSymDisplayMode> display;  // -a all, -o off, -v value
  std::optional<sym::TSymOutputFormat> format;  // -b binary, -d decimal, -h and -x hexadecimal
  std::optional<bool> motorola;          // -m Motorola, -i Intel
  bool standard = false;                 // -s
  bool traced = false;                   // -t
};
// The kinds of switch a line takes; the letters of other kinds are ignored there, as are unknown ones.
enum TSwitchKinds : unsigned {
  skDisplay = 1, skFormat = 2, skMotorola = 4, skIntel = 8, skStandard = 16, skTraced = 32,
  skVariable = skDisplay | skFormat | skMotorola | skIntel | skStandard | skTraced,
  skSignal = skFormat,
  skMultiplexer = skDisplay | skMotorola | skTraced,
};
// The letter of a switch word ("-a" gives 'a', in lower case); 0 for a word of more letters.
inline char SwitchLetterOf(std::string_view word) { return word.size() == 1 ? LowerAscii(word[0]) : '\0'; }
// Sets in `s` what the switch letter `letter` (lower case) says, when its kind is among `kinds`.
inline void ApplySwitch(char letter, unsigned kinds, TSwitches& s) {
  switch (letter) {
    case 'a': if (kinds & skDisplay) s.display = sym::dmAll; break;
    case 'o': if (kinds & skDisplay) s.display = sym::dmOff; break;
    case 'v': if (kinds & skDisplay) s.display = sym::dmValue; break;
    case 'b': if (kinds & skFormat) s.format = sym::ofBin; break;
    case 'd': if (kinds & skFormat) s.format = sym::ofDec; break;
    case 'h':
    case 'x': if (kinds & skFormat) s.format = sym::ofHex; break;
    case 'i': if (kinds & skIntel) s.motorola = false; break;
    case 'm': if (kinds & skMotorola) s.motorola = true; break;
    case 's': if (kinds & skStandard) s.standard = true; break;
    case 't': if (kinds & skTraced) s.traced = true; break;
    default: break;
  }
}

// 2 .. 12 for the names F2 .. F12 of the function keys, else 0.
int FunctionKeyNumber(std::string_view n);

}  // namespace kelo::lexica::parsing
