#include "sym/SymRules.h"

#include <algorithm>

#include "CodePage.h"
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

bool SymTextAllowedIn(std::string_view utf8, int format_version) {
  if (!SymTextAllowed(utf8)) return false;
  if (format_version >= kFormat60) return true;
  bool lossless = true;
  platform::Utf8ToCp1252(utf8, '?', &lossless);
  return lossless;
}

bool SymMessageKeyAllowed(const TCANMessage& msg, int format_version) {
  if (format_version >= kFormat50) return false;
  const bool extended = (msg.MsgType & 2) != 0;
  const auto id = static_cast<uint32_t>(msg.CanId);
  return id <= (extended ? kCanIdMax : 0x7FFu) && msg.DLC >= 0 && msg.DLC <= 8 && (msg.MsgType & ~3) == 0;
}

uint32_t SymJ1939IdMask(uint32_t id, int mask) {
  const bool pdu1 = id == 0xFFFFFFFFu || ((id >> 16) & 0xFF) < 240;
  uint32_t m = pdu1 ? 0x3FF0000u : 0x3FFFF00u;
  if (mask & psJ1939SymbolMaskPriority) m |= 0x1C000000u;
  if ((mask & psJ1939SymbolMaskDA) && pdu1) m |= 0xFF00u;
  if (mask & psJ1939SymbolMaskSA) m |= 0xFFu;
  return m;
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

TDataBuff SymKeyData(const TSymSymbol& s, const TSymMultiplexer& m, bool old_style,
                     const std::function<const TSymField*(const TSymPlacement&)>& placed) {
  TDataBuff data(m.nDataLength >= 0 ? std::min(m.nDataLength, TDataBuff::kMaxSize)
                                    : std::min(FrameBits(s.eType) / 8, TDataBuff::kMaxSize));
  for (const TSymVariable& v : m.Variables) {
    const TSymField& d = v.Field;
    EncodeValue(d.eDataType, TFieldLayout{v.nBitStart, d.nBitCount, d.fMotorola}, d.dFactor, d.dOffset, d.DefaultValue,
                data, old_style);
  }
  for (const TSymPlacement& p : m.Placements) {
    const TSymField* d = placed(p);
    if (!d) continue;
    const TValue& value = p.DefaultValue.IsNone() ? d->DefaultValue : p.DefaultValue;
    EncodeValue(d->eDataType, TFieldLayout{p.nBitStart, d->nBitCount, d->fMotorola}, d->dFactor, d->dOffset, value, data,
                old_style);
  }
  data.Resize(8);
  TDataBuff frame(8);
  if (s.nMuxLength > 0 && s.nMuxStart >= 0) frame.InsertData(s.nMuxStart, s.nMuxLength, s.fMuxMotorola, m.nMuxValue);
  data.OrData(frame);
  return data;
}

}  // namespace kelo::lexica::sym
