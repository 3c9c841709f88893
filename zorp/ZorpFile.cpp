/*
 * Builds the byte packets that carry a file and puts them back together on the receiving side.
 * BuildFilePackets sends a header with a 24-bit length, then one or more 260-byte data packets,
 * each tagged with its 24-bit offset, then an end packet with a CRC-32 of the data.
 * TZorpFileReceiver takes packets one at a time through Take and appends blocks in offset order.
 * An end packet or an outside call to Finish closes the file, and the outcome decides whether
 * FData is kept or cleared; after that, Take ignores further packets.
 */
#include "ZorpFile.h"

#include <algorithm>

#include <zlib.h>

namespace kelo::zorp {
namespace {

// Writes the low 24 bits of v, most significant byte first; any higher bits are dropped.
void Put24(std::vector<uint8_t>& p, uint32_t v) {
  p.push_back(static_cast<uint8_t>(v >> 16));
  p.push_back(static_cast<uint8_t>(v >> 8));
  p.push_back(static_cast<uint8_t>(v));
}

// Reads three bytes at `at` as a big-endian value; the caller must make sure at + 2 is within the
// packet.
uint32_t Get24(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(p[at] << 16 | p[at + 1] << 8 | p[at + 2]);
}

uint32_t Crc32(std::span<const uint8_t> data) {
  uLong c = ::crc32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < data.size()) {
    // zlib's crc32 takes a uInt length, so the data is fed in chunks of at most 2^30 bytes to keep
    // the size from being cut short.
    const size_t n = std::min<size_t>(data.size() - done, 1u << 30);
    c = ::crc32(c, data.data() + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace

std::vector<uint8_t> BuildHeaderPacket(uint32_t total, std::string_view name) {
  std::vector<uint8_t> p{zptHeader};
  // Layout: type byte, three zero bytes, the 24-bit total at offset 4 (where Take reads it), then
  // the name, cut to 255 bytes.
  Put24(p, 0);
  Put24(p, total);
  const size_t n = std::min<size_t>(name.size(), 255);
  p.insert(p.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
  return p;
}

std::vector<uint8_t> BuildDataPacket(std::span<const uint8_t> data, uint32_t offset) {
  std::vector<uint8_t> p{zptData};
  Put24(p, offset);
  // Always padded to 260 bytes. For a 300-byte file, offset 256 copies 44 bytes and leaves 212
  // zeros; an offset at or past the end leaves the block all zeros.
  p.resize(kDataPacketSize, 0);
  if (offset < data.size()) {
    const size_t n = std::min<size_t>(kFileBlockSize, data.size() - offset);
    std::copy_n(data.begin() + offset, n, p.begin() + 4);
  }
  return p;
}

std::vector<uint8_t> BuildEndPacket(uint32_t crc) {
  return {zptEnd, zckCrc32, static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
          static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
}

std::vector<uint8_t> BuildReadRequest(uint8_t block, uint32_t wait_time_ms) {
  // Only the low byte of the wait time is kept.
  return {zptReadRequest, 0, 0, 0, block, static_cast<uint8_t>(wait_time_ms & 0xFF)};
}

std::vector<std::vector<uint8_t>> BuildFilePackets(std::span<const uint8_t> data, std::string_view name) {
  std::vector<std::vector<uint8_t>> packets;
  packets.push_back(BuildHeaderPacket(static_cast<uint32_t>(data.size()), name));
  uint32_t sent = 0;
  // do-while gives at least one data packet. With empty data, sent stays 0 and the loop ends after
  // a single zero block.
  do {
    packets.push_back(BuildDataPacket(data, sent));
    sent += static_cast<uint32_t>(std::min<size_t>(kFileBlockSize, data.size() - sent));
  } while (sent < data.size());
  packets.push_back(BuildEndPacket(Crc32(data)));
  return packets;
}

void TZorpFileReceiver::Fail(TOutcome outcome) {
  FOutcome = outcome;
  FState = frsFinished;
  FData.clear();
}

TZorpFileReceiver::TState TZorpFileReceiver::Take(std::span<const uint8_t> p) {
  // A finished receiver or an empty packet leaves the state unchanged.
  if (FState == frsFinished || p.empty()) return FState;
  switch (p[0]) {
    case zptHeader:
      // A header again before any block: its sender repeated the packet (its answer was lost).
      if (FHeader && FReceived == 0 && p.size() >= 7 && Get24(p, 4) == FTotal) break;
      if (p.size() < 7 || FHeader) {
        Fail(froRefused);
        break;
      }
      FHeader = true;
      FTotal = Get24(p, 4);
      FData.clear();
      // Room for one extra block, because full blocks can run past FTotal; Finish trims the
      // padding.
      FData.reserve(FTotal + kFileBlockSize);
      break;
    case zptData: {
      // Blocks carry their offset: a block at an offset already taken is its sender's repetition
      // (the answer to it was lost) and is passed over; a gap fails the file.
      const uint32_t offset = p.size() >= 4 ? Get24(p, 1) : 0;
      // A repeat is skipped only at a block-aligned offset below FReceived.
      if (FHeader && p.size() >= 4 && offset < FReceived && offset % kFileBlockSize == 0) break;
      // A block before any header, or beyond the announced length, is refused: the file fails.
      if (!FHeader || p.size() < 4 || FReceived >= std::max<uint32_t>(FTotal, 1)) {
        Fail(froRefused);
        break;
      }
      if (offset != FReceived) {
        Fail(froRefused);
        break;
      }
      size_t n;
      // Below 256 bytes, the packet length sets the payload size; a 100-byte file may arrive as a
      // 104-byte packet. Otherwise every block must be a full 260 bytes.
      if (FTotal < kFileBlockSize) {
        n = p.size() - 4;
        if (n > kFileBlockSize) {
          Fail(froRefused);
          break;
        }
      } else {
        if (p.size() != kDataPacketSize) {
          Fail(froRefused);
          break;
        }
        n = kFileBlockSize;
      }
      FData.insert(FData.end(), p.begin() + 4, p.begin() + 4 + static_cast<std::ptrdiff_t>(n));
      FReceived += static_cast<uint32_t>(n);
      break;
    }
    case zptEnd: {
      const uint8_t kind = p.size() > 1 ? p[1] : 0xFF;
      // With no checksum, both values are zero and the check passes. An unknown kind or a short
      // packet leaves both values as they were.
      if (kind == zckNone) {
        FExpected = FComputed = 0;
      } else if (kind == zckCrc32 && p.size() >= 6) {
        FExpected = static_cast<uint32_t>(p[2] << 24 | p[3] << 16 | p[4] << 8 | p[5]);
        // The CRC covers only the first FTotal bytes, so the padding of the last block is left
        // out.
        FComputed = Crc32(std::span<const uint8_t>(FData.data(), std::min<size_t>(FTotal, FData.size())));
      } else if (kind == zckValue16 && p.size() >= 4) {
        FExpected = static_cast<uint32_t>(p[2] << 8 | p[3]);
        FComputed = 0;
      }
      Finish();
      break;
    }
    default: Fail(froRefused); break;
  }
  return FState;
}

void TZorpFileReceiver::Finish() {
  if (FState == frsFinished) return;
  FState = frsFinished;
  if (!FHeader) {
    FOutcome = froNone;
    FData.clear();
    return;
  }
  if (FReceived < FTotal) {
    FOutcome = froIncomplete;
    FData.clear();
    return;
  }
  if (FExpected != FComputed) {
    FOutcome = froBadChecksum;
    FData.clear();
    return;
  }
  // Cuts off the padding: a 300-byte file received as 512 bytes ends at 300.
  FData.resize(FTotal);
  FOutcome = froComplete;
}

int TZorpFileReceiver::ProgressPercent() const {
  if (FTotal == 0) return 0;
  // For example, total 300 and received 256 gives 85.
  return static_cast<int>((100.0 / FTotal) * FReceived);
}

}  // namespace kelo::zorp
