/*
 * Applies the symbol file's rules to plain-model texts and frames: text checks by format version,
 * cleaning of names, units, comments and long names, identifier and length rules per frame type,
 * and the bytes and frame a multiplexer's message key sends. The cleaners build on the local
 * Without, which drops the listed characters before any trimming or cutting.
 */
#include "sym/SymRules.h"

#include <algorithm>

#include "CodePage.h"
#include "Lexica.Rules.h"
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

// Tab, CR and LF pass only with allow_breaks; every other byte below 0x20, and DEL, fails. Bytes
// from 0x80 up, as in UTF-8 sequences, always pass.
bool SymTextAllowed(std::string_view utf8, bool allow_breaks) {
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (allow_breaks && (b == '\r' || b == '\n' || b == '\t')) continue;
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

bool SymTextAllowedIn(std::string_view utf8, int format_version, bool allow_breaks) {
  if (!SymTextAllowed(utf8, allow_breaks)) return false;
  // Below kFormat60 the text must also convert to the single-byte code page, and it is accepted
  // only when the conversion reports no character replaced.
  if (format_version >= kFormat60) return true;
  bool lossless = true;
  platform::Utf8ToCp1252(utf8, '?', &lossless);
  return lossless;
}

bool SymMessageKeyAllowed(const TSymFrame& frame, int format_version) {
  // From kFormat50 on no message key is allowed. Otherwise an identifier above 0x7FF needs kind
  // bit 1: id 0x800 fails with kind 0 and passes with kind 2.
  if (format_version >= kFormat50) return false;
  const bool extended = (frame.nKind & 2) != 0;
  return frame.nId <= (extended ? kCanIdMax : 0x7FFu) && frame.nDLC >= 0 && frame.nDLC <= 8 && (frame.nKind & ~3) == 0;
}

uint32_t SymJ1939IdMask(uint32_t id, int mask) {
  // The PDU format byte is bits 16 to 23. Below 240 (PDU1) the PGN mask leaves out the destination
  // byte; from 240 (PDU2) it takes it in. E.g. 0x18FEF100 has format 0xFE, so PDU2 gives
  // 0x3FFFF00, and with jmSA 0x3FFFFFF; jmDA adds nothing there.
  const bool pdu1 = id == 0xFFFFFFFFu || ((id >> 16) & 0xFF) < 240;
  uint32_t m = pdu1 ? 0x3FF0000u : 0x3FFFF00u;
  if (mask & jmPriority) m |= 0x1C000000u;
  if ((mask & jmDA) && pdu1) m |= 0xFF00u;
  if (mask & jmSA) m |= 0xFFu;
  return m;
}

std::string SymName(std::string_view utf8) { return CleanName(utf8); }

bool SymNameAllowed(std::string_view clean_name) { return !clean_name.empty() && !SameText(clean_name, "rtr"); }

std::string SymUnit(std::string_view utf8, int format_version) {
  const size_t max = format_version >= kFormat50 ? 16 : 10;
  return CutChars(platform::TrimBlanks(Without(utf8, "\"")), max);
}

std::string SymComment(std::string_view utf8) { return std::string(platform::TrimBlanks(Without(utf8, "\r\n"))); }

std::string SymLongName(std::string_view utf8) { return CutChars(Without(utf8, "\""), kLongNameMaxChars); }

TSymFrameType SymTypeForId(TSymFrameType type, uint32_t id) {
  // E.g. id 0x800 turns stStandard into stExtended and stFDStandard into stFDExtended; J1939 and
  // extended types stay as given.
  if (id < 2048) return type;
  if (type == stStandard) return stExtended;
  if (type == stFDStandard) return stFDExtended;
  return type;
}

int SymDataLengthCode(TSymFrameType type, int length) {
  if (length < 0 || length > SymMaxDataLength(type)) return -1;
  return IsFDType(type) ? FDDLCOfLength(length) : length;
}

int SymMaxDataLength(TSymFrameType type) {
  return IsFDType(type) ? 64 : type == stJ1939PG ? kJ1939MaxDataLength : 8;
}

TDataBuff SymKeyData(const TSymSymbol& s, const TSymMultiplexer& m, bool old_style,
                     const std::function<const TSymField*(const TSymPlacement&)>& placed) {
  // Sized to the multiplexer's data length when set, else to the frame type's size, both capped at
  // TDataBuff::kMaxSize.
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
    // A placement's own start value wins over the signal's default.
    const TValue& value = p.DefaultValue.IsNone() ? d->DefaultValue : p.DefaultValue;
    EncodeValue(d->eDataType, TFieldLayout{p.nBitStart, d->nBitCount, d->fMotorola}, d->dFactor, d->dOffset, value, data,
                old_style);
  }
  // Only the first 8 bytes are kept. The switch value is written into a zeroed 8-byte frame and
  // OR'd in, so it adds its bits to what the fields already put there.
  data.Resize(8);
  TDataBuff frame(8);
  if (s.nMuxLength > 0 && s.nMuxStart >= 0) frame.InsertData(s.nMuxStart, s.nMuxLength, s.fMuxMotorola, m.nMuxValue);
  data.OrData(frame);
  return data;
}

TSymFrame SymKeyFrame(const TSymSymbol& s, const TSymMultiplexer& m, const TDataBuff& data) {
  TSymFrame frame;
  frame.nId = s.nCanId;
  frame.nKind = s.Extended() ? 2 : 0;
  // A data length of -1 (not set) gives DLC 0, and one above 8 gives 8.
  frame.nDLC = std::clamp(m.nDataLength, 0, 8);
  frame.nData = data.Data64();
  return frame;
}

}  // namespace kelo::lexica::sym
