// Frame data of up to 64 bytes and the bit fields in it.
//
// A field with start s and count n occupies the positions s .. s + n - 1, data bytes numbered from
// 0. Intel: position k is bit k mod 8 (0 = least significant) of byte k div 8 and the field's least
// significant bit lies at s. Motorola: position q is bit 7 - (q mod 8) of byte q div 8 and the
// field's most significant bit lies at s, its least significant at s + n - 1. Within the first 8
// bytes this is the data read as one 64-bit number, little-endian for Intel and big-endian for
// Motorola.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sym/SymTypes.h"

namespace kelo::lexica {

class TDataBuff {
 public:
  static constexpr int kMaxSize = 64;  // bytes: the longest CAN FD frame

  explicit TDataBuff(int size = 8, uint8_t init = 0);

  int Size() const { return FnSize; }
  int BitSize() const { return FnSize * 8; }
  void Resize(int size, uint8_t fill = 0);  // clamped to 0 .. kMaxSize
  uint8_t Byte(int index) const { return index >= 0 && index < FnSize ? FData[index] : 0; }
  void SetByte(int index, uint8_t value) {
    if (index >= 0 && index < FnSize) FData[index] = value;
  }
  const uint8_t* DataPointer() const { return FData.data(); }
  uint64_t Data64() const;  // bytes 0 to 7, byte 0 in the low byte
  void SetData64(uint64_t data);
  void ZeroData() { InitData(0); }
  void InitData(uint8_t value);
  bool IsZero() const;
  bool IsEqual(const TDataBuff& other) const;
  std::string AsString() const;  // "01 A2 ..." upper-case hexadecimal, blank-separated

  // True when the field lies inside the buffer.
  bool Fits(int start, int count) const { return start >= 0 && count >= 1 && start + count <= BitSize(); }

  bool GetBit(int position, bool motorola) const;
  void SetBit(int position, bool motorola, bool value);

  // Fields of 1 to 64 bits; outside the buffer they read 0 and write nothing.
  uint64_t GetUnsigned(int start, int count, bool motorola) const;
  int64_t GetSigned(int start, int count, bool motorola) const;
  void InsertData(int start, int count, bool motorola, uint64_t value);

  // Fields of any length: the value as bytes, least significant first.
  std::vector<uint8_t> GetBytes(int start, int count, bool motorola) const;
  void InsertBytes(int start, int count, bool motorola, const std::vector<uint8_t>& value);

  // Ones at the field's positions, zeros elsewhere.
  void CreateMask(int start, int count, bool motorola);
  void OrData(const TDataBuff& other);
  void AndData(const TDataBuff& other);
  void AndNotData(const TDataBuff& other);

 private:
  int FnSize;
  std::array<uint8_t, kMaxSize> FData{};
};

// How a value is held in a field.
struct TFieldLayout {
  int nStart = 0;
  int nCount = 0;
  bool fMotorola = false;
};

// A start or timeout value: none, a number or a text.
struct TValue {
  enum class TKind { vkNone, vkInteger, vkFloat, vkText };
  TKind eKind = TKind::vkNone;
  int64_t nValue = 0;
  double dValue = 0;
  std::string sText;  // UTF-8

  bool IsNone() const { return eKind == TKind::vkNone; }
  bool IsNumber() const { return eKind == TKind::vkInteger || eKind == TKind::vkFloat; }
  double AsDouble() const { return eKind == TKind::vkInteger ? static_cast<double>(nValue) : dValue; }
  static TValue Integer(int64_t v) { return {TKind::vkInteger, v, static_cast<double>(v), {}}; }
  static TValue Float(double v) { return {TKind::vkFloat, 0, v, {}}; }
  static TValue Text(std::string v) { return {TKind::vkText, 0, 0, std::move(v)}; }
  bool operator==(const TValue&) const = default;
};

// Scaling of numeric types: raw = (physical - offset) / factor, rounded for integer types; with
// `raw_value` the value is taken as raw as it is. Refused (nullopt) when the raw value does not fit
// the type and bit count: bit 1 bit, char 8 bits, signed 2..64 bits (two's complement), unsigned
// and enumerations 1..64 bits, float 32 bits (IEEE single), double 64 bits (IEEE double).
std::optional<uint64_t> PhysicalToRaw(sym::TSymDataType type, int count, double factor, double offset, double physical,
                                      bool raw_value = false);
double RawToPhysical(sym::TSymDataType type, int count, double factor, double offset, uint64_t raw);

// The bytes of a text value in a field of a string or raw type (nullopt when it does not fit):
// string: the characters in the single-byte code page, first character first, padded with zeros;
// raw: hexadecimal digits read as one number, least significant byte first.
std::optional<std::vector<uint8_t>> TextToFieldBytes(sym::TSymDataType type, int count, const std::string& text);
std::string FieldBytesToText(sym::TSymDataType type, const std::vector<uint8_t>& bytes);

// Places a value into the data (false, data unchanged, when it does not fit). Strings are copied in
// text order in either byte order; every other type follows the bit layout.
bool EncodeValue(sym::TSymDataType type, const TFieldLayout& layout, double factor, double offset, const TValue& value,
                 TDataBuff& data, bool raw_value = false);
// Reads a value back: a number (physical) for numeric types, a text for string and raw.
TValue DecodeValue(sym::TSymDataType type, const TFieldLayout& layout, double factor, double offset, const TDataBuff& data);

}  // namespace kelo::lexica
