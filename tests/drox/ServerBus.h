// A TServer driven through request packets on a clock of the test's own, as droxd drives it: one
// hardware, one net "Bus" at the bit rate of a register word, nodes connected to it.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Drox.Server.h"
#include "Drox.Wire.h"

namespace kelo::drox::testing {

// Drives a TServer through request packets, as droxd does, on a clock the test moves.
class TBus {
 public:
  // Opens connection 1 and registers the net "Bus" whose bit timing comes from the register word
  // `btr`. The first byte of the reply is the net's handle. The bit rate kept for BitNs is derived
  // from the same word, so the test's timing follows whatever `btr` it passes.
  explicit TBus(uint16_t btr = 0x001C) : FServer(Options(), [this] { return FnNow; }) {
    FServer.OpenConnection(1, 100);
    TWireWriter w;
    w.U8(0);
    w.U8(1);
    w.Str("Bus");
    w.U8(nfUseBtr);
    w.U16(btr);
    w.Timing({});
    w.Timing({});
    std::string r;
    EXPECT_EQ(Call(opRegisterNet, w.Data(), &r), drOk);
    FnNet = static_cast<THandle>(r.at(0));
    FnBitrate = TimingFromBtr(btr).Bitrate();
  }

  // A single hardware, so hardware handle 1 is the only one that Statistics, ErrorFrames and
  // SetFaults address.
  static TServerOptions Options() {
    TServerOptions o;
    o.hardware_count = 1;
    return o;
  }

  // Each request carries the next sequence number. The reply's result code is read from bytes 4 to
  // 7 and its payload starts at byte 8. A missing or shorter reply gives 0xFFFFFFFF, which matches
  // no result code the tests expect.
  uint32_t Call(TOp op, const std::string& payload, std::string* reply = nullptr) {
    const auto r = FServer.Handle(1, MakeRequestHeader(op, ++FnSeq) + payload);
    if (!r || r->size() < 8) return 0xFFFFFFFFu;  // never deferred: every call here asks not to wait
    uint32_t result = 0;
    std::memcpy(&result, r->data() + 4, 4);
    if (reply) *reply = r->substr(8);
    return result;
  }

  // Registers a client under `name`, connects it to "Bus" and registers identifiers 0 through
  // 0x7FF for it on that net. Each step is checked to return drOk.
  THandle Node(const std::string& name) {
    TWireWriter w;
    w.Str(name);
    std::string r;
    EXPECT_EQ(Call(opRegisterClient, w.Data(), &r), drOk);
    const THandle c = static_cast<THandle>(r.at(0));
    TWireWriter connect;
    connect.U8(c);
    connect.Str("Bus");
    EXPECT_EQ(Call(opConnect, connect.Data()), drOk);
    TWireWriter range;
    range.U8(c);
    range.U8(FnNet);
    range.U32(0);
    range.U32(0x7FF);
    range.U8(0);
    EXPECT_EQ(Call(opRegisterMessages, range.Data()), drOk);
    return c;
  }

  uint32_t Write(THandle c, const TFrame& f) {
    TWireWriter w;
    w.U8(c);
    w.U8(FnNet);
    w.Frame(f);
    w.I32(0);
    return Call(opWrite, w.Data());
  }

  struct TRead {
    uint32_t result = 0;
    std::vector<TRxFrame> frames;
    uint64_t ready_us = 0;
  };
  // Asks for up to 64 frames. The reply holds a count, then each frame with its net, time and
  // lost_before. Only when the count is nonzero do ready_us and one lost_kinds per frame follow,
  // in a second pass. The final check fails if any byte of the reply is left unread.
  TRead Read(THandle c) {
    TWireWriter w;
    w.U8(c);
    w.U8(64);
    w.I32(0);
    std::string reply;
    TRead out;
    out.result = Call(opRead, w.Data(), &reply);
    TWireReader r(reply);
    uint8_t n = 0;
    r.U8(&n);
    for (int i = 0; i < n; ++i) {
      TRxFrame x;
      r.Frame(&x.frame);
      r.U8(&x.net);
      r.U64(&x.time_us);
      r.U32(&x.lost_before);
      out.frames.push_back(x);
    }
    if (n > 0) {
      r.U64(&out.ready_us);
      for (TRxFrame& x : out.frames) r.U32(&x.lost_kinds);
    }
    EXPECT_TRUE(r.Ok() && r.AtEnd());
    return out;
  }

  // The value is taken from bytes 2 to 5 and only when the reply is exactly 6 bytes long; any
  // other length gives 0.
  uint32_t Param(TParamObject object, THandle h, uint32_t number) {
    TWireWriter w;
    w.U8(object);
    w.U8(h);
    w.U32(number);
    w.U32(4);
    std::string reply;
    EXPECT_EQ(Call(opGetParam, w.Data(), &reply), drOk);
    uint32_t v = 0;
    if (reply.size() == 6) std::memcpy(&v, reply.data() + 2, 4);
    return v;
  }
  uint32_t SetParam(TParamObject object, THandle h, uint32_t number, uint32_t value) {
    TWireWriter w;
    w.U8(object);
    w.U8(h);
    w.U32(number);
    w.U16(4);
    w.U32(value);
    return Call(opSetParam, w.Data());
  }
  // The statistics of the bus (hardware 1), as a client fetches them.
  TBusStatistics Statistics(TParamObject object = poHardware, THandle h = 1) {
    std::string reply;
    EXPECT_EQ(Call(opBusStatistics, Encode(TBusStatisticsRequest{object, h}), &reply), drOk);
    TBusStatisticsReply got;
    EXPECT_TRUE(DecodeReply(reply, &got));
    return got.statistics;
  }
  uint32_t State(THandle c) { return Param(poClient, c, cpBusState); }
  uint32_t Tec(THandle c) { return Param(poClient, c, cpTxErrorCount); }
  uint32_t Rec(THandle c) { return Param(poClient, c, cpRxErrorCount); }
  uint32_t ErrorFrames() { return Param(poHardware, 1, hpErrorFrames); }

  // The faults apply to hardware 1.
  void SetFaults(const TFaults& f) {
    TWireWriter w;
    w.U8(1);
    w.Faults(f);
    EXPECT_EQ(Call(opSetFaults, w.Data()), drOk);
  }

  // Moves the clock on, as time passes for droxd.
  void Pass(uint64_t ns) {
    // Advance runs the server at the new time; the replies it produces are taken and discarded.
    FnNow += ns;
    FServer.Advance();
    FServer.TakeReplies();
  }
  uint64_t Now() const { return FnNow; }
  // Integer division, e.g. 500000 bit/s gives 2000 ns per bit.
  uint64_t BitNs() const { return 1000000000ull / FnBitrate; }
  THandle Net() const { return FnNet; }

 private:
  // Starts at 1 s and is declared before FServer, because the server's clock lambda reads it.
  uint64_t FnNow = 1000000000;
  TServer FServer;
  uint32_t FnSeq = 0;
  THandle FnNet = 0;
  uint32_t FnBitrate = 0;
};

}  // namespace kelo::drox::testing
