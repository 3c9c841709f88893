#include "Drox.BusTime.h"

#include <array>
#include <cstddef>

namespace kelo::drox {

namespace {

// The bits of one frame up to its CRC, on the stack (every frame computes them once: no heap). The
// longest, an extended CAN FD frame of 64 bytes, has fewer than 600.
class TBits {
 public:
  void push_back(uint8_t b) {
    if (FnSize < FBits.size()) FBits[FnSize++] = b;
  }
  const uint8_t* data() const { return FBits.data(); }
  size_t size() const { return FnSize; }
  const uint8_t* begin() const { return FBits.data(); }
  const uint8_t* end() const { return FBits.data() + FnSize; }

 private:
  std::array<uint8_t, 700> FBits;
  size_t FnSize = 0;
};

void Put(TBits& bits, uint32_t value, int width) {
  for (int i = width - 1; i >= 0; --i) bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
}

// A transmitter's stuffing: after five equal bits one of the opposite value, which itself starts
// the next run. Take(b) says whether a stuff bit follows b.
struct TStuffing {
  int run = 0;
  uint8_t last = 2;
  bool Take(uint8_t b) {
    if (b == last) {
      ++run;
    } else {
      last = b;
      run = 1;
    }
    if (run < 5) return false;
    last = static_cast<uint8_t>(1 - b);
    run = 1;
    return true;
  }
};

// Stuff bits that a transmitter inserts into `bits`.
uint32_t StuffCount(const TBits& bits) {
  uint32_t stuffed = 0;
  TStuffing stuffing;
  for (const uint8_t b : bits) stuffed += stuffing.Take(b) ? 1 : 0;
  return stuffed;
}

// The bits of one frame with the field each lies in, for DisturbanceAt.
struct TTaggedBits {
  std::array<uint8_t, 700> value{}, where{};
  std::array<bool, 700> stuff{};
  size_t size = 0;
  void Add(uint8_t b, uint8_t loc, bool is_stuff = false) {
    if (size >= value.size()) return;
    value[size] = b;
    where[size] = loc;
    stuff[size] = is_stuff;
    ++size;
  }
  void AddValue(uint32_t v, int width, uint8_t loc) {
    for (int i = width - 1; i >= 0; --i) Add(static_cast<uint8_t>((v >> i) & 1u), loc);
  }
};

// `raw` with the stuff bits a transmitter inserts (as StuffCount counts them), each in the field of
// the bit before it.
TTaggedBits Stuffed(const TTaggedBits& raw) {
  TTaggedBits out;
  TStuffing stuffing;
  for (size_t i = 0; i < raw.size; ++i) {
    const uint8_t b = raw.value[i];
    out.Add(b, raw.where[i]);
    if (stuffing.Take(b)) out.Add(static_cast<uint8_t>(1 - b), raw.where[i], true);
  }
  return out;
}

}  // namespace

TDisturbance DisturbanceAt(const TFrame& f, uint32_t bit) {
  const bool ext = f.type & mtExtended;
  const bool fd = f.type & mtFd;
  TTaggedBits raw;
  raw.Add(0, kLocSof);
  raw.AddValue(ext ? f.id >> 21 : f.id >> 3, 8, kLocId28To21);
  raw.AddValue(ext ? (f.id >> 18) & 7 : f.id & 7, 3, kLocId20To18);
  if (ext) {
    raw.Add(1, kLocSrtr);  // SRR
    raw.Add(1, kLocIde);
    raw.AddValue((f.id >> 13) & 0x1F, 5, kLocId17To13);
    raw.AddValue((f.id >> 5) & 0xFF, 8, kLocId12To05);
    raw.AddValue(f.id & 0x1F, 5, kLocId04To00);
    raw.Add(fd ? 0 : (f.type & mtRtr) ? 1 : 0, kLocRtr);  // RTR, or RRS of CAN FD
    raw.Add(fd ? 1 : 0, kLocRes1);                        // r1, or FDF
    raw.Add(0, kLocRes0);                                 // r0, or res
  } else {
    raw.Add(fd ? 0 : (f.type & mtRtr) ? 1 : 0, kLocSrtr);  // RTR, or RRS
    raw.Add(0, kLocIde);
    raw.Add(fd ? 1 : 0, kLocRes0);  // r0, or FDF
    if (fd) raw.Add(0, kLocRes1);   // res
  }
  if (fd) {
    raw.Add((f.type & mtBrs) ? 1 : 0, kLocUnspecified);
    raw.Add((f.type & mtEsi) ? 1 : 0, kLocUnspecified);
  }
  const uint8_t dlc = fd ? FdLengthToDlc(f.len) : static_cast<uint8_t>(f.len > 8 ? 8 : f.len);
  raw.AddValue(dlc, 4, kLocDlc);
  const uint8_t len = fd ? FdDlcToLength(dlc) : (f.type & mtRtr) ? 0 : dlc;
  for (uint8_t i = 0; i < len; ++i) raw.AddValue(i < f.len ? f.data[i] : 0, 8, kLocData);
  if (!fd) raw.AddValue(Crc15(raw.value.data(), static_cast<uint32_t>(raw.size)), 15, kLocCrcSequence);
  TTaggedBits wire = Stuffed(raw);
  if (fd) {  // the stuff count and the CRC with their fixed stuff bits (their values do not matter here)
    const uint32_t crc_bits = len > 16 ? 21 : 17;
    for (uint32_t i = 0; i < 4 + crc_bits + (4 + crc_bits + 3) / 4; ++i) wire.Add(0, kLocCrcSequence);
  }
  wire.Add(1, kLocCrcDelimiter);
  wire.Add(1, kLocAck);
  wire.Add(1, kLocAckDelimiter);
  for (int i = 0; i < 7; ++i) wire.Add(1, kLocEof);
  if (bit >= wire.size) return {bkForm, kLocIntermission};
  const uint8_t loc = wire.where[bit];
  if (wire.stuff[bit]) return {bkStuff, loc};
  switch (loc) {
    case kLocCrcSequence: return {bkCrc, loc};
    case kLocCrcDelimiter: case kLocAckDelimiter: case kLocEof: return {bkForm, loc};
    case kLocAck: return {bkAck, loc};
    default: return {bkBit, loc};
  }
}

uint16_t Crc15(const uint8_t* bits, uint32_t count) {
  uint16_t crc = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const bool next = ((crc >> 14) & 1u) ^ bits[i];
    crc = static_cast<uint16_t>((crc << 1) & 0x7FFF);
    if (next) crc ^= 0x4599;
  }
  return crc;
}

TFrameBits FrameBits(const TFrame& f) {
  const bool ext = f.type & mtExtended;
  TBits bits;
  bits.push_back(0);  // start of frame
  if (ext) {
    Put(bits, f.id >> 18, 11);
    bits.push_back(1);  // SRR
    bits.push_back(1);  // IDE
    Put(bits, f.id & 0x3FFFF, 18);
  } else {
    Put(bits, f.id & 0x7FF, 11);
  }
  constexpr uint32_t kTail = 1 + 1 + 1 + 7 + 3;  // CRC delimiter, ACK slot, ACK delimiter, EOF, IFS
  if (!(f.type & mtFd)) {
    const bool rtr = f.type & mtRtr;
    bits.push_back(rtr ? 1 : 0);  // RTR
    if (ext) {
      bits.push_back(0);  // r1
      bits.push_back(0);  // r0
    } else {
      bits.push_back(0);  // IDE
      bits.push_back(0);  // r0
    }
    const uint8_t len = f.len > 8 ? 8 : f.len;
    Put(bits, len, 4);
    if (!rtr)
      for (uint8_t i = 0; i < len; ++i) Put(bits, f.data[i], 8);
    Put(bits, Crc15(bits.data(), static_cast<uint32_t>(bits.size())), 15);
    const uint32_t n = static_cast<uint32_t>(bits.size()) + StuffCount(bits) + kTail;
    return {n, 0};
  }
  // CAN FD.
  bits.push_back(0);  // RRS
  if (!ext) bits.push_back(0);  // IDE
  bits.push_back(1);  // FDF
  bits.push_back(0);  // res
  const size_t arbitration_end = bits.size();  // BRS is the last bit of the arbitration phase
  bits.push_back((f.type & mtBrs) ? 1 : 0);
  bits.push_back((f.type & mtEsi) ? 1 : 0);
  const uint8_t dlc = FdLengthToDlc(f.len);
  Put(bits, dlc, 4);
  const uint8_t len = FdDlcToLength(dlc);
  for (uint8_t i = 0; i < len; ++i) Put(bits, i < f.len ? f.data[i] : 0, 8);
  const uint32_t dynamic_stuff = StuffCount(bits);
  const uint32_t crc_bits = len > 16 ? 21 : 17;
  const uint32_t fixed_stuff = (4 + crc_bits + 3) / 4;  // one before the stuff count, then every 4 bits
  // Dynamic stuff bits are spread over the frame; count those after the arbitration phase as data
  // phase by their share of the bits.
  const uint32_t total_dynamic = static_cast<uint32_t>(bits.size());
  const uint32_t arb_bits = static_cast<uint32_t>(arbitration_end) + 1;  // up to and including BRS
  const uint32_t arb_stuff = static_cast<uint32_t>(static_cast<uint64_t>(dynamic_stuff) * arb_bits / total_dynamic);
  const uint32_t data_phase = (total_dynamic - arb_bits) + (dynamic_stuff - arb_stuff) + 4 + crc_bits + fixed_stuff + 1;
  const uint32_t nominal_phase = arb_bits + arb_stuff + (kTail - 1);
  if (f.type & mtBrs) return {nominal_phase, data_phase};
  return {nominal_phase + data_phase, 0};
}

uint64_t FrameTimeNs(const TFrame& f, uint32_t nominal_bitrate, uint32_t data_bitrate) {
  if (nominal_bitrate == 0) return 0;
  const TFrameBits b = FrameBits(f);
  const uint32_t dr = data_bitrate ? data_bitrate : nominal_bitrate;
  return b.nominal_bits * 1000000000ull / nominal_bitrate + b.data_bits * 1000000000ull / dr;
}

}  // namespace kelo::drox
