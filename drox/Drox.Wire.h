// The request protocol between droxd and its clients: one request or reply per packet on a Unix
// SOCK_SEQPACKET socket, little-endian fields read with bounds checks.
//   request: u32 magic, u16 op, u16 reserved (0), u32 sequence, payload
//   reply:   u32 sequence, u32 result, payload
// A refused opRegisterNet or opConnect may carry a text saying why (str) as its payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Types.h"

namespace kelo::drox {

inline constexpr uint32_t kWireMagic = 0x31585244;  // "DRX1"
inline constexpr size_t kMaxPacket = 8192;           // larger packets are refused
inline constexpr size_t kRequestHeader = 12;
inline constexpr size_t kReplyHeader = 8;
// The version handshake: request value and version; the answer's first value is 0.
inline constexpr uint32_t kVersionRequest = 0x87654321;
inline constexpr uint32_t kVersion = 97;
inline constexpr int kMaxReadBatch = 64;

enum TOp : uint16_t {
  opHello = 1,          // u32 request value, u32 version -> u32 0, u32 version
  opRegisterClient,     // str name -> u8 client
  opRemoveClient,       // u8 client
  opListHardware,       // -> u8 n, n x (u8 hw, str name, u32 channel, u32 count, u32 kind, u8 fixed, u8 net, u32 state)
  opListNets,           // -> u8 n, n x (u8 net, str name, u8 hw, u8 fd, u32 nom, u32 data, u32 clients, u8 persistent)
  opListClients,        // -> u8 n, n x (u8 client, str name, i32 pid, u8 net, u32 queued, u32 lost)
  opRegisterNet,        // u8 net (0: first free), u8 hw, str name, u8 flags, u16 btr, timing nominal, timing data -> u8 net
  opRemoveNet,          // u8 net
  opConnect,            // u8 client, str net name -> u8 net
  opDisconnect,         // u8 client, u8 net
  opRegisterMessages,   // u8 client, u8 net, u32 from, u32 to, u8 extended
  opRemoveAllMsgs,      // u8 client
  opResetClient,        // u8 client
  opResetHardware,      // u8 hw
  opGetParam,           // u8 object, u8 handle, u32 number, u32 buffer length -> u16 n, bytes
  opSetParam,           // u8 object, u8 handle, u32 number, u16 n, bytes
  opWrite,              // u8 client, u8 net, frame, i32 wait_ms
  opRead,               // u8 client, u8 max frames, i32 wait_ms -> u8 n, n x (frame, u8 net, u64 time_us, u32 lost),
                        //   then (n > 0) u64 ready_us, n x u32 lost kinds (drOverrun, drQOverrun); see below
  opSetFaults,          // u8 hw, faults
  opGetFaults,          // u8 hw -> faults
  opWaitFrame,          // u8 client, i32 wait_ms -> drOk once a frame is queued, with u64 ready_us; takes none
  opSocketCanStatus,    // -> the SocketCAN status record (Drox.SocketCan.h; empty: SocketCAN off)
  opOpCount
};

// droxd puts a frame into the receive queues shortly before it ends on the bus, so that waking
// droxd and the reader overlaps with the frame's last bits. Replies that hand out frames therefore
// carry `ready_us`, the end of the last frame on the bus (CLOCK_MONOTONIC µs): the client library
// returns them to its caller no earlier. The fields come after everything older clients read, and
// a reply without them means "ready now".

enum TParamObject : uint8_t { poHardware = 1, poNet = 2, poClient = 3 };
enum TNetFlags : uint8_t { nfFd = 0x01, nfPersistent = 0x02, nfUseBtr = 0x04 };

class TWireWriter {
 public:
  void U8(uint8_t v) { Fs.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void U32(uint32_t v) { Raw(&v, 4); }
  void I32(int32_t v) { Raw(&v, 4); }
  void U64(uint64_t v) { Raw(&v, 8); }
  void Str(std::string_view s);  // u16 length (at most 255) + bytes
  void Bytes(std::string_view s) { Fs.append(s); }
  void Frame(const TFrame& f);
  void Timing(const TTiming& t);
  void Faults(const TFaults& f);
  std::string& Data() { return Fs; }

 private:
  void Raw(const void* p, size_t n);  // little-endian host assumed (x86-64, aarch64)
  std::string Fs;
};

// Reads fields; after the first failure every further read fails and Ok() is false.
class TWireReader {
 public:
  explicit TWireReader(std::string_view data) : Fd(data) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool I32(int32_t* v);
  bool U64(uint64_t* v);
  bool Str(std::string* s, size_t max_len = 255);
  bool Bytes(std::string* s, size_t n);
  bool Frame(TFrame* f);  // refuses len > 64
  bool Timing(TTiming* t);
  bool Faults(TFaults* f);
  // The reply of opListHardware: u8 count, then per hardware its fields (appended to `out`).
  bool HardwareList(std::vector<THardwareInfo>* out);
  bool Ok() const { return FOk; }
  bool AtEnd() const { return FnPos == Fd.size(); }

 private:
  bool Raw(void* p, size_t n);
  std::string_view Fd;
  size_t FnPos = 0;
  bool FOk = true;
};

std::string MakeRequestHeader(TOp op, uint32_t seq);
// Name of a request, e.g. "Write"; "?" for an unknown number.
const char* OpName(uint16_t op);

}  // namespace kelo::drox
