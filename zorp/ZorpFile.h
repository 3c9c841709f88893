// Files on top of the packets of the protocol: a whole data block of any length travels as a
// header packet, 260-byte data blocks and an end packet with a CRC-32; a reader asks for a numbered
// block with a read request. Shared by the library and the simulated module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelo::zorp {

enum TZorpPacketType : uint8_t {
  zptHeader = 0xFD,
  zptData = 0xFC,
  zptEnd = 0xFF,
  zptReadRequest = 0xFE,
};

inline constexpr size_t kFileBlockSize = 256;
inline constexpr size_t kDataPacketSize = 4 + kFileBlockSize;  // always 260 bytes
inline constexpr uint32_t kMaxFileSize = 0xFFFFFF;              // the 24-bit length field

// Checksum kinds of the end packet.
enum TZorpChecksumKind : uint8_t { zckNone = 0, zckCrc32 = 1, zckValue16 = 2 };

// Block numbers of a read.
inline constexpr uint8_t kBlockBaseboardInfo = 253;
inline constexpr uint8_t kBlockFirmwareInfo = 254;
inline constexpr uint8_t kBlockFailureRegister = 255;

std::vector<uint8_t> BuildHeaderPacket(uint32_t total, std::string_view name = {});
// A data block: the bytes of `data` from `offset`, at most 256, zero-filled to 256.
std::vector<uint8_t> BuildDataPacket(std::span<const uint8_t> data, uint32_t offset);
std::vector<uint8_t> BuildEndPacket(uint32_t crc32);  // kind 1, CRC most significant byte first
std::vector<uint8_t> BuildReadRequest(uint8_t block, uint32_t wait_time_ms);

// The packets that carry a file, in order: header, data blocks (one block of zeros when the file is
// empty), end packet with the CRC-32 of the data.
std::vector<std::vector<uint8_t>> BuildFilePackets(std::span<const uint8_t> data, std::string_view name = {});

// Collects the packets of a file as they are taken from the engine.
class TZorpFileReceiver {
 public:
  enum TState { frsWaiting, frsFinished };
  enum TOutcome {
    froNone,         // finished without any header
    froComplete,     // all bytes present and the checksum matches
    froBadChecksum,  // the checksum differs
    froIncomplete,   // fewer bytes than announced
    froRefused,      // a packet the file cannot take: data before the header, blocks beyond the
                     // announced length, a wrong block length, an unknown packet
  };

  // Takes one packet; returns the state afterwards. After frsFinished further packets are ignored.
  TState Take(std::span<const uint8_t> packet);
  // Ends the file (for example when no further packet came in time).
  void Finish();

  TState State() const { return FState; }
  TOutcome Outcome() const { return FOutcome; }
  bool HasHeader() const { return FHeader; }
  uint32_t Total() const { return FTotal; }
  uint32_t Received() const { return FReceived; }
  int ProgressPercent() const;  // (100 / total) * received, truncated
  // The file, valid when the outcome is froComplete.
  const std::vector<uint8_t>& Data() const { return FData; }
  std::vector<uint8_t> TakeData() { return std::move(FData); }

 private:
  void Fail(TOutcome outcome);

  TState FState = frsWaiting;
  TOutcome FOutcome = froNone;
  bool FHeader = false;
  uint32_t FTotal = 0;
  uint32_t FReceived = 0;
  uint32_t FExpected = 0;
  uint32_t FComputed = 0;
  std::vector<uint8_t> FData;
};

}  // namespace kelo::zorp
