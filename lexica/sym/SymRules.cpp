#include "sym/SymRules.h"

#include <algorithm>

#include "Lexica.Objects.h"
#include "TextHelpers.h"

namespace kelo::lexica::sym {

namespace {

std::string Without(std::string_view s, std::string_view chars) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s)
    if (chars.find(c) == std::string_view::npos) out += c;
  return out;
}

}  // namespace

bool SymTextAllowed(std::string_view utf8, bool allow_breaks) {
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (allow_breaks && (b == '\r' || b == '\n' || b == '\t')) continue;
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::string SymName(std::string_view utf8) { return CleanName(utf8); }

bool SymNameAllowed(std::string_view clean_name) { return !clean_name.empty() && !SameText(clean_name, "rtr"); }

std::string SymUnit(std::string_view utf8, int format_version) {
  const size_t max = format_version >= kFormat50 ? 16 : 10;
  return CutChars(platform::TrimBlanks(Without(utf8, "\"")), max);
}

std::string SymComment(std::string_view utf8) { return std::string(platform::TrimBlanks(Without(utf8, "\r\n"))); }

PsSymbolType SymTypeForId(PsSymbolType type, uint32_t id) {
  if (id < 2048) return type;
  if (type == psSymbolTypeStandard) return psSymbolTypeExtended;
  if (type == psSymbolTypeFDStandard) return psSymbolTypeFDExtended;
  return type;
}

int SymDataLengthCode(PsSymbolType type, int length) {
  if (length < 0 || length > SymMaxDataLength(type)) return -1;
  return IsFDType(type) ? FDDLCOfLength(length) : length;
}

int SymMaxDataLength(PsSymbolType type) {
  return IsFDType(type) ? 64 : type == psSymbolTypeJ1939PG ? kJ1939MaxDataLength : 8;
}

}  // namespace kelo::lexica::sym
