// The rules of a symbol file that its reader, its writer and the interface's setters share: the
// format generations, names and texts, frame sizes, data types and start values, the library's
// named texts and its decimal separator (Lexica.Rules.cpp; the size rules of the data types in
// Lexica.SizeRules).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DataBuff.h"
#include "sym/SymField.h"
#include "sym/SymTypes.h"

namespace kelo::lexica {

inline constexpr int kFormat50 = 0x500;
inline constexpr int kFormat60 = 0x600;
inline constexpr int kFormat61 = 0x601;
inline constexpr int kNameMaxChars = 32;
inline constexpr int kLongNameMaxChars = 128;
inline constexpr uint32_t kCanIdMax = 0x1FFFFFFF;
inline constexpr int kJ1939MaxDataLength = 1785;
// The ranges of plain properties, for the setters and the reader alike (the setters also take -1
// for "not set" where the property has that state).
inline constexpr int kDecimalPlacesMax = 15;
inline constexpr int kColorMax = 0xFFFFFF;
inline constexpr int kSPNMax = 0x7FFFF;

inline bool DecimalPlacesAllowed(int32_t v) { return v >= -1 && v <= kDecimalPlacesMax; }
inline bool ColorAllowed(int32_t v) { return v >= -1 && v <= kColorMax; }
inline bool SPNAllowed(int32_t v) { return v >= -1 && v <= kSPNMax; }
inline bool OutputFormatAllowed(int32_t v) { return v >= sym::ofDec && v <= sym::ofBin; }
inline bool DisplayModeAllowed(int32_t v) { return v >= sym::dmOff && v <= sym::dmAll; }
inline bool DataTypeAllowed(int32_t v) { return v > sym::dtNone && v <= sym::dtRaw; }
// A multiplexer's timing value: never negative, and above 0 only where the symbol's direction
// uses it (`unused_in`: timeouts and minimum intervals not on sending symbols, repetitions and
// start delays not on receiving ones).
inline bool TimingAllowed(int32_t v, sym::TSymDirection direction, sym::TSymDirection unused_in) {
  return v >= 0 && (v == 0 || direction != unused_in);
}

// Compares without regard to case (ASCII and Latin-1 letters).
bool SameText(std::string_view a, std::string_view b);
// A letter or "_", then letters, digits and "_": a name the files write without quotes.
bool IsIdentifier(std::string_view s);
size_t CharCount(std::string_view utf8);
std::string CutChars(std::string_view utf8, size_t max_chars);
// A name as stored: dots and double quotes removed, blanks trimmed, cut to 32 characters.
std::string CleanName(std::string_view utf8);

// The frame's capacity in bits for a symbol type (classic 64, CAN FD 512, J1939 1785 bytes).
int FrameBits(sym::TSymFrameType type);
bool IsFDType(sym::TSymFrameType type);
bool IsClassicType(sym::TSymFrameType type);
bool IsStandardIdType(sym::TSymFrameType type);
// CAN FD: DLC 0..15 <-> data length; -1 when there is none.
int FDLengthOfDLC(int dlc);
int FDDLCOfLength(int length);

// Whether `count` bits suit `type` (none accepts any count of 1 or more). Types of a fixed size
// report it in *fixed (0 for others).
bool CountSuitsType(sym::TSymDataType type, int count, int* fixed = nullptr);
bool TypeNeedsByteAlignment(sym::TSymDataType type);
// Whether a field of `type` may have a value table.
bool ValueTableAllowed(sym::TSymDataType type);

// Whether a start or timeout value suits a definition: its type, bit count, scaling and range (a
// text that an entry of the definition's value table names is that entry's ordinal:
// `ordinal_of_text(text)`, null when none does). The value as the definition holds it in *out.
bool AcceptValueBy(const sym::TSymField& def, const std::function<const int32_t*(const std::string&)>& ordinal_of_text,
                   const TValue& value, TValue* out, bool old_style);

// An attribute of a variable or signal is written as the option "/name:value": its name is a word
// that is no option of the file's own.
bool AttributeNameAllowed(std::string_view name);
// Its value as stored, as `type` says: an integer, a decimal number, or a text without double
// quotes (stored with its double quotes); nothing when the value is none of its type.
std::optional<std::string> AttributeValue(std::string_view value, sym::TSymAttributeType type);
// Sets the attribute of its name (without regard to case) in `list`, or appends it.
void SetAttribute(std::vector<sym::TSymAttribute>& list, sym::TSymAttribute attribute);

// Named texts of the library in a language (9 English, 7 German).
std::string LexicaText(std::string_view name, int language);
// The English text of a name of the library; null when the library has no such name.
const std::string_view* LexicaBuiltinText(std::string_view name);

// The decimal separator of the whole library ("." or ","): the old form's numbers are read and
// written with it; a reading starts from the system's, a file from 5.0 on sets ".".
char LibraryDecimalSeparator();
void SetLibraryDecimalSeparator(char separator);
// Back to the system's separator (as Clear sets it).
void ResetLibraryDecimalSeparator();

}  // namespace kelo::lexica
