/*
 * Implements the frame buffer, its bit fields and the conversions between values and field bits.
 * The data sits in a fixed 64-byte array of which FnSize bytes are valid. The constructor, Resize,
 * InitData and every writer keep the bytes beyond the size at zero, and the 64-bit fast paths rely
 * on this when they read all of the first 8 bytes. EncodeValue and DecodeValue join the value
 * conversions (PhysicalToRaw and RawToPhysical, TextToFieldBytes and FieldBytesToText) to the
 * field accessors.
 */
#include "DataBuff.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "CodePage.h"

namespace kelo::lexica {

// The size is clamped before InitData runs, so -3 gives an empty buffer and 100 gives 64 bytes.
TDataBuff::TDataBuff(int size, uint8_t init) : FnSize(std::clamp(size, 0, kMaxSize)) { InitData(init); }

void TDataBuff::Resize(int size, uint8_t fill) {
  const int n = std::clamp(size, 0, kMaxSize);
  for (int i = FnSize; i < n; ++i) FData[i] = fill;
  for (int i = n; i < kMaxSize; ++i) FData[i] = 0;
  FnSize = n;
}

// Stops at the size, so with 2 bytes 0x34, 0x12 the result is 0x1234.
uint64_t TDataBuff::Data64() const {
  uint64_t d = 0;
  for (int i = 0; i < 8 && i < FnSize; ++i) d |= static_cast<uint64_t>(FData[i]) << (8 * i);
  return d;
}

// Only the first min(8, size) bytes are written, and the higher bytes of data are dropped.
void TDataBuff::SetData64(uint64_t data) {
  for (int i = 0; i < 8 && i < FnSize; ++i) FData[i] = static_cast<uint8_t>(data >> (8 * i));
}

void TDataBuff::InitData(uint8_t value) {
  // Clearing the whole array first keeps bytes beyond a shrunken size at zero.
  FData.fill(0);
  for (int i = 0; i < FnSize; ++i) FData[i] = value;
}

bool TDataBuff::IsZero() const {
  for (int i = 0; i < FnSize; ++i)
    if (FData[i]) return false;
  return true;
}

bool TDataBuff::IsEqual(const TDataBuff& other) const {
  return FnSize == other.FnSize && std::memcmp(FData.data(), other.FData.data(), FnSize) == 0;
}

std::string TDataBuff::AsString() const {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < FnSize; ++i) {
    if (i) s += ' ';
    s += kHex[FData[i] >> 4];
    s += kHex[FData[i] & 15];
  }
  return s;
}

bool TDataBuff::GetBit(int position, bool motorola) const {
  if (position < 0 || position >= BitSize()) return false;
  // Motorola numbers bits from the top of each byte. Position 10 is byte 1, bit 5 for Motorola and
  // byte 1, bit 2 for Intel.
  const int bit = motorola ? 7 - position % 8 : position % 8;
  return (FData[position / 8] >> bit) & 1;
}

void TDataBuff::SetBit(int position, bool motorola, bool value) {
  if (position < 0 || position >= BitSize()) return;
  const int bit = motorola ? 7 - position % 8 : position % 8;
  if (value)
    FData[position / 8] |= static_cast<uint8_t>(1u << bit);
  else
    FData[position / 8] &= static_cast<uint8_t>(~(1u << bit));
}

namespace {

// 64 needs its own case because shifting a 64-bit value by 64 is undefined. A count of 0 gives 0.
uint64_t LowMask(int count) { return count >= 64 ? ~0ull : ((1ull << count) - 1); }

// Reads all 8 bytes whatever the size, which is correct only because bytes beyond the size hold
// zero.
uint64_t BigEndian64(const std::array<uint8_t, TDataBuff::kMaxSize>& d) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v;
}

}  // namespace

// Intel, start 4, count 8, bytes 0xAB 0xCD: d = 0xCDAB, shifted right by 4 gives 0xCDA, masked
// gives 0xDA. Motorola shifts the big-endian view right by 64 - start - count, so the field's last
// position lands in bit 0.
uint64_t TDataBuff::GetUnsigned(int start, int count, bool motorola) const {
  if (count > 64 || !Fits(start, count)) return 0;
  if (start + count <= 64) {  // the 64-bit view of the first 8 bytes (bytes beyond Size are 0)
    if (motorola) return (BigEndian64(FData) >> (64 - start - count)) & LowMask(count);
    uint64_t d = 0;
    for (int i = 0; i < 8; ++i) d |= static_cast<uint64_t>(FData[i]) << (8 * i);
    return (d >> start) & LowMask(count);
  }
  uint64_t v = 0;
  // Fields reaching past bit 64: bit i of the result comes from position start + i for Intel, or
  // start + count - 1 - i for Motorola, least significant first.
  for (int i = 0; i < count; ++i) {
    const int pos = motorola ? start + count - 1 - i : start + i;
    if (GetBit(pos, motorola)) v |= 1ull << i;
  }
  return v;
}

int64_t TDataBuff::GetSigned(int start, int count, bool motorola) const {
  const uint64_t u = GetUnsigned(start, count, motorola);
  if (count <= 0 || count >= 64) return static_cast<int64_t>(u);
  const uint64_t sign = 1ull << (count - 1);
  // Sign extension by xor and subtract. With count 4 and u = 0xE: (0xE ^ 8) - 8 = -2.
  return static_cast<int64_t>((u ^ sign) - sign);
}

void TDataBuff::InsertData(int start, int count, bool motorola, uint64_t value) {
  if (count > 64 || !Fits(start, count)) return;
  // Masking stops stray high bits from spilling into neighbouring fields, so count 4 with value
  // 0x1F writes 0xF.
  value &= LowMask(count);
  if (start + count <= 64) {
    if (motorola) {
      const int shift = 64 - start - count;
      uint64_t d = BigEndian64(FData);
      d = (d & ~(LowMask(count) << shift)) | (value << shift);
      // Writes from byte 7 down while shifting d right a byte at a time. Bytes beyond the size are
      // skipped, so they stay zero.
      for (int i = 7; i >= 0; --i, d >>= 8)
        if (i < FnSize) FData[i] = static_cast<uint8_t>(d);
    } else {
      uint64_t d = Data64();
      d = (d & ~(LowMask(count) << start)) | (value << start);
      SetData64(d);
    }
    return;
  }
  // The same bit order as GetUnsigned, so a value written here reads back unchanged.
  for (int i = 0; i < count; ++i) SetBit(motorola ? start + count - 1 - i : start + i, motorola, (value >> i) & 1);
}

std::vector<uint8_t> TDataBuff::GetBytes(int start, int count, bool motorola) const {
  // Holds ceil(count / 8) bytes, so 12 bits give 2 bytes. A field that does not fit returns these
  // bytes as all zeros.
  std::vector<uint8_t> out((std::max(count, 0) + 7) / 8, 0);
  if (!Fits(start, count)) return out;
  if (start % 8 == 0 && count % 8 == 0) {  // byte by byte: lowest first (Intel), highest first (Motorola)
    const int first = start / 8, n = count / 8;
    // Motorola reverses the order so the least significant byte comes first. Start 8, count 16
    // with bytes 1 = 0x12 and 2 = 0x34 gives {0x34, 0x12}.
    for (int i = 0; i < n; ++i) out[i] = motorola ? FData[first + n - 1 - i] : FData[first + i];
    return out;
  }
  for (int i = 0; i < count; ++i)
    if (GetBit(motorola ? start + count - 1 - i : start + i, motorola)) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return out;
}

void TDataBuff::InsertBytes(int start, int count, bool motorola, const std::vector<uint8_t>& value) {
  if (!Fits(start, count)) return;
  // Bits past the end of value read 0, so a short vector fills the rest of the field with zeros.
  auto bit = [&](int i) { return i / 8 < static_cast<int>(value.size()) && ((value[i / 8] >> (i % 8)) & 1); };
  if (start % 8 == 0 && count % 8 == 0) {
    const int first = start / 8, n = count / 8;
    for (int i = 0; i < n; ++i) {
      const uint8_t b = i < static_cast<int>(value.size()) ? value[i] : 0;
      FData[motorola ? first + n - 1 - i : first + i] = b;
    }
    return;
  }
  for (int i = 0; i < count; ++i) SetBit(motorola ? start + count - 1 - i : start + i, motorola, bit(i));
}

void TDataBuff::CreateMask(int start, int count, bool motorola) {
  // Cleared even when the field does not fit, which leaves an empty mask.
  ZeroData();
  if (!Fits(start, count)) return;
  // Sets the positions start .. start + count - 1 directly, since a mask needs no bit order within
  // the field.
  for (int i = 0; i < count; ++i) SetBit(start + i, motorola, true);
}

void TDataBuff::OrData(const TDataBuff& other) {
  // other.Byte gives 0 beyond the other buffer's size. Bytes there stay unchanged here, AndData
  // clears them and AndNotData keeps them.
  for (int i = 0; i < FnSize; ++i) FData[i] |= other.Byte(i);
}

void TDataBuff::AndData(const TDataBuff& other) {
  for (int i = 0; i < FnSize; ++i) FData[i] &= other.Byte(i);
}

void TDataBuff::AndNotData(const TDataBuff& other) {
  for (int i = 0; i < FnSize; ++i) FData[i] &= static_cast<uint8_t>(~other.Byte(i));
}

// ---- Values ----

std::optional<uint64_t> PhysicalToRaw(sym::TSymDataType type, int count, double factor, double offset, double physical,
                                      bool raw_value) {
  if (!std::isfinite(physical) || !std::isfinite(factor) || !std::isfinite(offset)) return std::nullopt;
  // A zero factor is accepted only when the value is already raw, since it would otherwise divide
  // by zero.
  if (!raw_value && factor == 0) return std::nullopt;
  const double r = raw_value ? physical : (physical - offset) / factor;
  if (!std::isfinite(r)) return std::nullopt;
  switch (type) {
    case sym::dtFloat: {
      // A result past the float range is refused instead of becoming infinity.
      if (count != 32 || std::fabs(r) > std::numeric_limits<float>::max()) return std::nullopt;
      return std::bit_cast<uint32_t>(static_cast<float>(r));
    }
    case sym::dtDouble:
      if (count != 64) return std::nullopt;
      return std::bit_cast<uint64_t>(r);
    case sym::dtSigned: {
      if (count < 2 || count > 64) return std::nullopt;
      const double v = std::round(r);
      const double lim = std::ldexp(1.0, count - 1);
      // With count 8 the limit is 128: -128.4 rounds to -128 and is accepted, while 127.6 rounds
      // to 128 and is refused.
      if (v < -lim || v >= lim) return std::nullopt;
      // The two's complement cut to count bits: -1 with count 8 gives 0xFF.
      return static_cast<uint64_t>(static_cast<int64_t>(v)) & LowMask(count);
    }
    case sym::dtBit:
    case sym::dtChar:
    case sym::dtUnsigned:
    case sym::dtEnum:
    case sym::dtNone: {
      const int max_bits = type == sym::dtBit ? 1 : type == sym::dtChar ? 8 : 64;
      if (count < 1 || count > max_bits) return std::nullopt;
      const double v = std::round(r);
      // Unsigned example: count 8, physical 25, factor 0.5, offset -10 gives r = 70, accepted
      // because it is below 256.
      if (v < 0 || v >= std::ldexp(1.0, count)) return std::nullopt;
      return static_cast<uint64_t>(v);
    }
    default: return std::nullopt;
  }
}

double RawToPhysical(sym::TSymDataType type, int count, double factor, double offset, uint64_t raw) {
  double r;
  switch (type) {
    // Only the low 32 bits hold the single-precision pattern.
    case sym::dtFloat: r = std::bit_cast<float>(static_cast<uint32_t>(raw)); break;
    case sym::dtDouble: r = std::bit_cast<double>(raw); break;
    case sym::dtSigned: {
      if (count > 0 && count < 64) {
        const uint64_t sign = 1ull << (count - 1);
        raw &= LowMask(count);
        // Sign extension as in GetSigned, after masking away bits above the field.
        r = static_cast<double>(static_cast<int64_t>((raw ^ sign) - sign));
      } else {
        r = static_cast<double>(static_cast<int64_t>(raw));
      }
      break;
    }
    // The count is clamped to 1..64 so the mask is always defined.
    default: r = static_cast<double>(raw & LowMask(std::clamp(count, 1, 64)));
  }
  return r * factor + offset;
}

std::optional<std::vector<uint8_t>> TextToFieldBytes(sym::TSymDataType type, int count, const std::string& text) {
  // Both text types need a whole number of bytes.
  if (count <= 0 || count % 8 != 0) return std::nullopt;
  const size_t size = static_cast<size_t>(count / 8);
  std::vector<uint8_t> out(size, 0);
  if (type == sym::dtString) {
    bool lossless = true;
    const std::string bytes = platform::Utf8ToCp1252(text, '?', &lossless);
    // A character the code page cannot hold, or more bytes than the field has, refuses the text. A
    // shorter text keeps zero padding.
    if (!lossless || bytes.size() > size) return std::nullopt;
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
    return out;
  }
  if (type == sym::dtRaw) {
    // Hexadecimal digits, the last one the least significant.
    if (text.size() > 2 * size) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[text.size() - 1 - i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return std::nullopt;
      // Digits are read from the end: "1A2" with count 16 gives out[0] = 0xA2 and out[1] = 0x01.
      // An empty text gives all zeros.
      out[i / 2] |= static_cast<uint8_t>(d << (4 * (i % 2)));
    }
    return out;
  }
  return std::nullopt;
}

std::string FieldBytesToText(sym::TSymDataType type, const std::vector<uint8_t>& bytes) {
  if (type == sym::dtString) {
    std::string s;
    for (const uint8_t b : bytes) {
      // A zero byte ends the text, matching the zero padding TextToFieldBytes adds.
      if (!b) break;
      s.push_back(static_cast<char>(b));
    }
    return platform::Cp1252ToUtf8(s);
  }
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  // Writes the highest byte first, so {0xA2, 0x01} gives "01A2", which TextToFieldBytes turns back
  // into the same bytes.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    s += kHex[*it >> 4];
    s += kHex[*it & 15];
  }
  return s;
}

bool EncodeValue(sym::TSymDataType type, const TFieldLayout& layout, double factor, double offset, const TValue& value,
                 TDataBuff& data, bool raw_value) {
  // Checked before anything is written, so a refused value leaves the data unchanged.
  if (!data.Fits(layout.nStart, layout.nCount) || value.IsNone()) return false;
  if (type == sym::dtString || type == sym::dtRaw) {
    if (value.eKind != TValue::TKind::vkText) return false;
    const auto bytes = TextToFieldBytes(type, layout.nCount, value.sText);
    if (!bytes) return false;
    if (type == sym::dtString) {
      // Text order in either byte order.
      if (layout.nStart % 8 != 0) return false;
      for (size_t i = 0; i < bytes->size(); ++i) data.SetByte(layout.nStart / 8 + static_cast<int>(i), (*bytes)[i]);
      return true;
    }
    data.InsertBytes(layout.nStart, layout.nCount, layout.fMotorola, *bytes);
    return true;
  }
  if (!value.IsNumber() || layout.nCount > 64) return false;
  const auto raw = PhysicalToRaw(type, layout.nCount, factor, offset, value.AsDouble(), raw_value);
  if (!raw) return false;
  data.InsertData(layout.nStart, layout.nCount, layout.fMotorola, *raw);
  return true;
}

TValue DecodeValue(sym::TSymDataType type, const TFieldLayout& layout, double factor, double offset, const TDataBuff& data) {
  if (!data.Fits(layout.nStart, layout.nCount)) return {};
  if (type == sym::dtString) {
    // Reads the same bytes EncodeValue wrote, in text order and ignoring the bit layout.
    std::vector<uint8_t> bytes(static_cast<size_t>(layout.nCount / 8));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = data.Byte(layout.nStart / 8 + static_cast<int>(i));
    return TValue::Text(FieldBytesToText(type, bytes));
  }
  if (type == sym::dtRaw)
    return TValue::Text(FieldBytesToText(type, data.GetBytes(layout.nStart, layout.nCount, layout.fMotorola)));
  if (layout.nCount > 64) return {};
  const uint64_t raw = data.GetUnsigned(layout.nStart, layout.nCount, layout.fMotorola);
  const double phys = RawToPhysical(type, layout.nCount, factor, offset, raw);
  // Unscaled integer types come back as exact integers, keeping values above 2^53 precise.
  // Unsigned values above INT64_MAX fall through to Float.
  if (type != sym::dtFloat && type != sym::dtDouble && factor == 1 && offset == 0) {
    if (type == sym::dtSigned) return TValue::Integer(data.GetSigned(layout.nStart, layout.nCount, layout.fMotorola));
    if (raw <= static_cast<uint64_t>(INT64_MAX)) return TValue::Integer(static_cast<int64_t>(raw));
  }
  return TValue::Float(phys);
}

}  // namespace kelo::lexica
