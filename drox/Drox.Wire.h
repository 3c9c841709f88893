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

#include "Drox.BusStatistics.h"
#include "Drox.SocketCan.h"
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
  opBusStatistics,      // u8 object (poHardware, poNet), u8 handle -> the bus statistics (TBusStatisticsReply)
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
  // Everything not read yet.
  std::string_view Rest();
  bool Ok() const { return FOk; }
  bool AtEnd() const { return FnPos == Fd.size(); }
  // Marks the packet as malformed (a field out of its range).
  bool Refuse() { return FOk = false; }

 private:
  bool Raw(void* p, size_t n);
  std::string_view Fd;
  size_t FnPos = 0;
  bool FOk = true;
};

// The packets, one struct per request and reply, each with its encoder (Put) and decoder (Get)
// side by side in Drox.Wire.cpp. Encode/DecodeRequest/DecodeReply work on the payload after the
// headers. A request must be read to its last byte; a reply may carry fields that a later droxd
// added at its end, which older clients leave unread.

struct TRequestHeader {
  uint32_t magic = kWireMagic;
  uint16_t op = 0;
  uint16_t reserved = 0;
  uint32_t seq = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TRequestHeader&) const = default;
};
struct TReplyHeader {
  uint32_t seq = 0;
  uint32_t result = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TReplyHeader&) const = default;
};

// opListHardware, opListNets, opListClients, opSocketCanStatus.
struct TEmptyRequest {
  void Put(TWireWriter&) const {}
  bool Get(TWireReader&) { return true; }
  bool operator==(const TEmptyRequest&) const = default;
};
// opHello
struct THelloRequest {
  uint32_t value = kVersionRequest;
  uint32_t version = kVersion;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const THelloRequest&) const = default;
};
struct THelloReply {
  uint32_t zero = 0;
  uint32_t version = kVersion;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const THelloReply&) const = default;
};
// opRegisterClient
struct TRegisterClientRequest {
  std::string name;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TRegisterClientRequest&) const = default;
};
// One handle: opRemoveClient, opRemoveNet, opRemoveAllMsgs, opResetClient, opResetHardware,
// opGetFaults (requests); opRegisterClient, opRegisterNet, opConnect (replies).
struct THandleMessage {
  THandle handle = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const THandleMessage&) const = default;
};
// opListHardware
struct THardwareListReply {
  std::vector<THardwareInfo> hardware;  // at most 255
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const THardwareListReply&) const = default;
};
// opListNets
struct TNetListReply {
  std::vector<TNetInfo> nets;  // at most 255
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TNetListReply&) const = default;
};
// opListClients
struct TClientListReply {
  std::vector<TClientInfo> clients;  // at most 255
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TClientListReply&) const = default;
};
// opRegisterNet
struct TRegisterNetRequest {
  THandle net = 0;  // 0: the first free handle of the kind
  THandle hardware = 0;
  std::string name;
  uint8_t flags = 0;  // TNetFlags
  uint16_t btr = 0;
  TTiming nominal, data;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TRegisterNetRequest&) const = default;
};
// opConnect
struct TConnectRequest {
  THandle client = 0;
  std::string net_name;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TConnectRequest&) const = default;
};
// opDisconnect
struct TDisconnectRequest {
  THandle client = 0, net = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TDisconnectRequest&) const = default;
};
// opRegisterMessages
struct TRegisterMessagesRequest {
  THandle client = 0, net = 0;
  uint32_t from = 0, to = 0;
  uint8_t extended = 0;  // 0 or 1; the daemon refuses other values
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TRegisterMessagesRequest&) const = default;
};
// opGetParam
struct TGetParamRequest {
  uint8_t object = 0;  // TParamObject
  THandle handle = 0;
  uint32_t number = 0;
  uint32_t buffer_len = 0;  // bytes the caller can take
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TGetParamRequest&) const = default;
};
// The value of opGetParam's reply: u16 length, bytes.
struct TParamValueReply {
  std::string value;  // at most 65535 bytes
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TParamValueReply&) const = default;
};
// opSetParam
struct TSetParamRequest {
  uint8_t object = 0;  // TParamObject
  THandle handle = 0;
  uint32_t number = 0;
  std::string value;  // 4 bytes little-endian, or a NUL-terminated text; at most 65535 bytes
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TSetParamRequest&) const = default;
};
// opWrite
struct TWriteRequest {
  THandle client = 0, net = 0;
  TFrame frame;
  int32_t wait_ms = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TWriteRequest&) const = default;
};
// opRead
struct TReadRequest {
  THandle client = 0;
  uint8_t max_frames = 1;
  int32_t wait_ms = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TReadRequest&) const = default;
};
// opRead's reply (also with a result other than drOk): the frames, then, when there are any, the
// end of the last one on the bus and each frame's lost_kinds. A reply without these (a droxd of
// before) decodes with ready_us 0 and lost_kinds 0; so does a shorter list of kinds.
struct TReadReply {
  std::vector<TRxFrame> frames;  // at most kMaxReadBatch
  uint64_t ready_us = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TReadReply&) const = default;
};
// opWaitFrame
struct TWaitFrameRequest {
  THandle client = 0;
  int32_t wait_ms = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TWaitFrameRequest&) const = default;
};
// opWaitFrame's reply with drOk.
struct TWaitFrameReply {
  uint64_t ready_us = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TWaitFrameReply&) const = default;
};
// opSetFaults
struct TSetFaultsRequest {
  THandle hardware = 0;
  TFaults faults;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TSetFaultsRequest&) const = default;
};
// opGetFaults' reply.
struct TFaultsReply {
  TFaults faults;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TFaultsReply&) const = default;
};
// opSocketCanStatus's reply (the record of Drox.SocketCan.h; empty: SocketCAN off).
struct TSocketCanStatusReply {
  TSocketCanStatus status;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TSocketCanStatusReply&) const = default;
};
// opBusStatistics: the statistics of a hardware's bus, or of the bus a net is on.
struct TBusStatisticsRequest {
  uint8_t object = poHardware;  // poHardware or poNet
  THandle handle = 0;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TBusStatisticsRequest&) const = default;
};
// opBusStatistics' reply: the record's fields in order, the error frames as u8 count and as many
// u64 (by TBusErrorKind; kinds a later droxd adds are left), then u8 n nodes (u8 client, str name,
// u8 net, u32 state, u32 tec, u32 rec, u32 lost).
struct TBusStatisticsReply {
  TBusStatistics statistics;
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TBusStatisticsReply&) const = default;
};
// The payload of a refused opRegisterNet or opConnect: why.
struct TRefusalReply {
  std::string why;  // at most 255 bytes
  void Put(TWireWriter& w) const;
  bool Get(TWireReader& r);
  bool operator==(const TRefusalReply&) const = default;
};

template <class TMessage>
std::string Encode(const TMessage& m) {
  TWireWriter w;
  m.Put(w);
  return std::move(w.Data());
}
// A request decodes only when every byte is read.
template <class TMessage>
bool DecodeRequest(std::string_view payload, TMessage* m) {
  *m = TMessage{};
  TWireReader r(payload);
  return m->Get(r) && r.Ok() && r.AtEnd();
}
// A reply decodes when its known fields are there; bytes after them are left.
template <class TMessage>
bool DecodeReply(std::string_view payload, TMessage* m) {
  *m = TMessage{};
  TWireReader r(payload);
  return m->Get(r) && r.Ok();
}

std::string MakeRequestHeader(TOp op, uint32_t seq);
// Name of a request, e.g. "Write"; "?" for an unknown number.
const char* OpName(uint16_t op);

}  // namespace kelo::drox
