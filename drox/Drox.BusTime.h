// Bus time of a frame: the number of bits a frame occupies on the bus, stuff bits counted, and the
// time that takes at a net's bit rates.
#pragma once

#include <cstdint>

#include "Drox.ErrorFrames.h"
#include "Drox.Types.h"

namespace kelo::drox {

struct TFrameBits {
  uint32_t nominal_bits = 0;  // bits at the nominal (arbitration) bit rate
  uint32_t data_bits = 0;     // bits at the data bit rate (FD frames with bit-rate switch), else 0
};

// Bits of a frame from start of frame to the end of the interframe space (3 bits), with the stuff
// bits that its content produces. Classic frames: dynamic stuffing from start of frame to the end
// of the CRC. FD frames: dynamic stuffing up to the end of the data field, then the stuff count and
// the CRC (17 or 21 bits) with their fixed stuff bits; the data phase runs from the bit-rate switch
// bit to the CRC delimiter.
TFrameBits FrameBits(const TFrame& f);

// Bus time of a frame in nanoseconds at the given bit rates (bit/s); data_bitrate is used for the
// data phase of FD frames with bit-rate switch (0: the nominal rate).
uint64_t FrameTimeNs(const TFrame& f, uint32_t nominal_bitrate, uint32_t data_bitrate);

// The bits of a frame on the wire, stuff bits and the interframe space counted (FrameBits, both
// phases): what a frame read from a log costs the bus, for its load.
inline uint32_t FrameWireBits(const TFrame& f) {
  const TFrameBits b = FrameBits(f);
  return b.nominal_bits + b.data_bits;
}

// What the nodes find when bit `bit` of the frame on the wire (0: the start of frame; stuff bits
// counted as FrameBits counts them) is disturbed, and where it lies (see Drox.ErrorFrames.h). A bit
// beyond the frame's last is the intermission.
TDisturbance DisturbanceAt(const TFrame& f, uint32_t bit);

// CRC-15 of classic CAN over a bit sequence (polynomial 0x4599).
uint16_t Crc15(const uint8_t* bits, uint32_t count);

}  // namespace kelo::drox
