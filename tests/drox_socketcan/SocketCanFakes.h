// A fake of the machine's SocketCAN for the bridge's tests: interfaces as the test sets them, sockets
// that record what droxd sends and hand out what the test puts on the bus, and a TServer driven by
// request packets as droxd drives it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Drox.Server.h"
#include "Drox.SocketCan.h"
#include "Drox.SocketCanLink.h"
#include "Drox.Wire.h"

namespace kelo::drox::testing {

// What the fake kernel holds; shared between the test and the fake it hands to the bridge.
struct TFakeCanState {
  std::string unavailable;                  // non-empty: no AF_CAN
  std::vector<TCanLink> links;
  bool may_configure = false;
  int set_bitrate_errno = 0;                // the kernel refuses the bit rate with this
  struct TSetBitrate { std::string name; uint32_t nominal, data; bool fd; };
  std::vector<TSetBitrate> set_bitrate_calls;
  std::vector<std::string> restarts;
  // The open socket of each interface: what droxd sent, what waits for it to take.
  struct TSocket {
    std::vector<TFrame> sent;
    std::deque<TCanReceived> inbox;
    int send_errno = 0;
    bool open = true;
    bool echo = true;  // frames come back as own frames, as the kernel's loopback does
    uint64_t echo_time_ns = 0;
  };
  std::map<std::string, std::shared_ptr<TSocket>> sockets;  // the last socket opened per interface
  int opened = 0;

  TCanLink* Link(const std::string& name) {
    for (TCanLink& l : links)
      if (l.name == name) return &l;
    return nullptr;
  }
  std::shared_ptr<TSocket> Socket(const std::string& name) {
    const auto it = sockets.find(name);
    return it == sockets.end() ? nullptr : it->second;
  }
};

class TFakeCanSocket final : public ICanSocket {
 public:
  explicit TFakeCanSocket(std::shared_ptr<TFakeCanState::TSocket> s) : FS(std::move(s)) {}
  ~TFakeCanSocket() override { FS->open = false; }
  int Fd() const override { return -1; }
  int Send(const TFrame& f) override {
    if (FS->send_errno) return FS->send_errno;
    FS->sent.push_back(f);
    if (FS->echo) {
      TCanReceived rx;
      rx.frame = f;
      rx.own = true;
      rx.time_ns = FS->echo_time_ns;
      FS->inbox.push_back(rx);
    }
    return 0;
  }
  int Receive(TCanReceived* out) override {
    if (FS->inbox.empty()) return EAGAIN;
    *out = FS->inbox.front();
    FS->inbox.pop_front();
    return 0;
  }

 private:
  std::shared_ptr<TFakeCanState::TSocket> FS;
};

class TFakeCanSystem final : public ICanSystem {
 public:
  explicit TFakeCanSystem(std::shared_ptr<TFakeCanState> s) : FS(std::move(s)) {}
  std::string Unavailable() override { return FS->unavailable; }
  int ListLinks(std::vector<TCanLink>* out) override {
    *out = FS->links;
    return 0;
  }
  int OpenSocket(const TCanLink& link, std::unique_ptr<ICanSocket>* out, std::string*) override {
    auto s = std::make_shared<TFakeCanState::TSocket>();
    FS->sockets[link.name] = s;
    ++FS->opened;
    *out = std::make_unique<TFakeCanSocket>(s);
    return 0;
  }
  bool MayConfigure() override { return FS->may_configure; }
  int SetBitrate(const std::string& name, uint32_t nominal, uint32_t data, bool fd, std::string* error) override {
    FS->set_bitrate_calls.push_back({name, nominal, data, fd});
    if (FS->set_bitrate_errno) {
      *error = "can_set_bitrate failed: Numerical result out of range";
      return FS->set_bitrate_errno;
    }
    if (TCanLink* l = FS->Link(name)) {
      l->bitrate = nominal;
      l->data_bitrate = fd ? data : 0;
      l->fd_mode = fd;
      l->up = true;
    }
    return 0;
  }
  int Restart(const std::string& name) override {
    FS->restarts.push_back(name);
    return 0;
  }
  int WatchFd() override { return -1; }
  void DrainWatch() override {}

 private:
  std::shared_ptr<TFakeCanState> FS;
};

inline TCanLink CanLink(const std::string& name, int index, uint32_t bitrate, bool up = true) {
  TCanLink l;
  l.name = name;
  l.index = index;
  l.kind = "can";
  l.up = up;
  l.bitrate = bitrate;
  return l;
}

inline TCanLink VcanLink(const std::string& name, int index, bool fd_mtu = true) {
  TCanLink l;
  l.name = name;
  l.index = index;
  l.kind = "vcan";
  l.up = true;
  l.mtu = fd_mtu ? 72 : 16;
  return l;
}

// A reply as the server gave it.
struct TReply {
  uint32_t result = 0;
  std::string payload;
};

// A TServer with the bridge on a fake kernel, and requests as droxd's clients send them. The clock
// is the test's: `now_ns`.
class TBridgeRig {
 public:
  explicit TBridgeRig(std::shared_ptr<TFakeCanState> state, int virtual_hardware = 2)
      : FState(std::move(state)), FServer(Options(virtual_hardware), [this] { return now_ns; }),
        FBridge(FServer, std::make_unique<TFakeCanSystem>(FState)) {
    FBridge.Start();
  }

  TServer& Server() { return FServer; }
  TSocketCanBridge& Bridge() { return FBridge; }
  TFakeCanState& State() { return *FState; }

  // One request on connection `conn` (a process of its own per connection); nullopt when deferred.
  std::optional<TReply> Call(TServer::TConnId conn, TOp op, const std::string& payload) {
    if (!FOpened.count(conn)) {
      FServer.OpenConnection(conn, static_cast<int32_t>(1000 + conn));
      FOpened[conn] = true;
    }
    const auto r = FServer.Handle(conn, MakeRequestHeader(op, ++FnSeq) + payload);
    if (!r) return std::nullopt;
    return Parse(*r);
  }
  // The deferred reply that came for `conn` by now, if any.
  std::optional<TReply> Deferred(TServer::TConnId conn) {
    for (auto& [id, reply] : FServer.TakeReplies()) FPending[id].push_back(Parse(reply));
    auto& q = FPending[conn];
    if (q.empty()) return std::nullopt;
    TReply r = q.front();
    q.erase(q.begin());
    return r;
  }

  THandle RegisterClient(TServer::TConnId conn, const std::string& name) {
    TWireWriter w;
    w.Str(name);
    const auto r = Call(conn, opRegisterClient, w.Data());
    EXPECT_TRUE(r && r->result == drOk && r->payload.size() == 1);
    return r && r->payload.size() == 1 ? static_cast<THandle>(r->payload[0]) : 0;
  }
  // A classic net from a bus-timing word at 8 MHz (0x001C: 500 kbit/s, 0x011C: 250 kbit/s).
  TReply RegisterClassicNet(TServer::TConnId conn, THandle hw, const std::string& name, uint16_t btr) {
    TWireWriter w;
    w.U8(0);
    w.U8(hw);
    w.Str(name);
    w.U8(nfUseBtr);
    w.U16(btr);
    w.Timing({});
    w.Timing({});
    return *Call(conn, opRegisterNet, w.Data());
  }
  // An FD net at 500 kbit/s with 2 Mbit/s (data_brp 2) or 4 Mbit/s (data_brp 1) in the data phase.
  TReply RegisterFdNet(TServer::TConnId conn, THandle hw, const std::string& name, uint32_t data_brp = 2) {
    TWireWriter w;
    w.U8(0);
    w.U8(hw);
    w.Str(name);
    w.U8(nfFd);
    w.U16(0);
    w.Timing({80000000, 2, 63, 16, 16});
    w.Timing({80000000, data_brp, 15, 4, 4});
    return *Call(conn, opRegisterNet, w.Data());
  }
  TReply Connect(TServer::TConnId conn, THandle client, const std::string& net) {
    TWireWriter w;
    w.U8(client);
    w.Str(net);
    return *Call(conn, opConnect, w.Data());
  }
  // Connects and registers every standard and extended identifier.
  void Join(TServer::TConnId conn, THandle client, const std::string& net) {
    const TReply r = Connect(conn, client, net);
    ASSERT_EQ(r.result, drOk) << Text(r);
    for (const bool ext : {false, true}) {
      TWireWriter w;
      w.U8(client);
      w.U8(static_cast<uint8_t>(r.payload[0]));
      w.U32(0);
      w.U32(ext ? 0x1FFFFFFF : 0x7FF);
      w.U8(ext ? 1 : 0);
      ASSERT_EQ(Call(conn, opRegisterMessages, w.Data())->result, drOk);
    }
  }
  std::optional<TReply> Write(TServer::TConnId conn, THandle client, THandle net, const TFrame& f, int32_t wait_ms = 0) {
    TWireWriter w;
    w.U8(client);
    w.U8(net);
    w.Frame(f);
    w.I32(wait_ms);
    return Call(conn, opWrite, w.Data());
  }
  // Reads up to `max` frames; *frames gets them.
  std::optional<TReply> Read(TServer::TConnId conn, THandle client, std::vector<TRxFrame>* frames, int32_t wait_ms = 0,
                             uint8_t max = 64) {
    TWireWriter w;
    w.U8(client);
    w.U8(max);
    w.I32(wait_ms);
    auto r = Call(conn, opRead, w.Data());
    if (r && frames) *frames = Frames(r->payload);
    return r;
  }
  static std::vector<TRxFrame> Frames(const std::string& payload) {
    TReadReply read;
    DecodeReply(payload, &read);
    return read.frames;
  }
  std::vector<THardwareInfo> ListHardware() {
    THardwareListReply list;
    const auto r = Call(99, opListHardware, {});
    EXPECT_TRUE(DecodeRequest(r->payload, &list));  // every byte read
    return list.hardware;
  }
  uint32_t HwParam(THandle hw, uint32_t number, uint32_t* value, std::string* text = nullptr) {
    const auto r = Call(99, opGetParam, Encode(TGetParamRequest{poHardware, hw, number, 256}));
    if (r->result != drOk) return r->result;
    TParamValueReply reply;
    EXPECT_TRUE(DecodeReply(r->payload, &reply));
    const std::string& bytes = reply.value;
    if (text) *text = bytes.substr(0, bytes.find('\0'));
    if (value && bytes.size() == 4) std::memcpy(value, bytes.data(), 4);
    return drOk;
  }
  TSocketCanStatus Status() {
    const auto r = Call(99, opSocketCanStatus, {});
    TSocketCanStatus s;
    EXPECT_EQ(r->result, drOk);
    EXPECT_TRUE(DecodeSocketCanStatus(r->payload, &s));
    return s;
  }
  // The refusal text a failed reply carries.
  static std::string Text(const TReply& r) {
    if (r.result == drOk || r.payload.empty()) return {};
    TRefusalReply refusal;
    DecodeReply(r.payload, &refusal);
    return refusal.why;
  }
  // The handle of the hardware named `name` ("SocketCAN can0"); 0 when not listed.
  THandle HardwareOf(const std::string& name) {
    for (const THardwareInfo& h : ListHardware())
      if (h.name == name) return h.handle;
    return 0;
  }

  uint64_t now_ns = 1000000000;

 private:
  static TServerOptions Options(int hw) {
    TServerOptions o;
    o.hardware_count = hw;
    return o;
  }
  static TReply Parse(const std::string& reply) {
    TReply r;
    TWireReader rd(reply);
    uint32_t seq = 0;
    rd.U32(&seq);
    rd.U32(&r.result);
    if (reply.size() > kReplyHeader) r.payload = reply.substr(kReplyHeader);
    return r;
  }

  std::shared_ptr<TFakeCanState> FState;
  TServer FServer;
  TSocketCanBridge FBridge;
  uint32_t FnSeq = 0;
  std::map<TServer::TConnId, bool> FOpened;
  std::map<TServer::TConnId, std::vector<TReply>> FPending;
};

inline TFrame Frame(uint32_t id, std::vector<uint8_t> bytes, uint8_t type = mtStandard) {
  TFrame f;
  f.id = id;
  f.type = type;
  f.len = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size() && i < 64; ++i) f.data[i] = bytes[i];
  return f;
}

inline bool SameFrame(const TFrame& a, const TFrame& b) {
  return a.id == b.id && a.type == b.type && a.len == b.len && std::equal(a.data.begin(), a.data.begin() + a.len, b.data.begin());
}

}  // namespace kelo::drox::testing
