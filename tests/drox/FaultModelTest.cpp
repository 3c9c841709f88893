// The bus faults of droxd as a real bus shows them, on the daemon's state with a clock of the
// test's own: disturbed transmissions (error frame, repetition, error counters and states),
// frames delivered with wrong bytes, drops as a receiver's overrun, and frames handed to the
// receive queues shortly before they end on the bus.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Drox.BusErrors.h"
#include "Drox.BusTime.h"
#include "Drox.Server.h"
#include "Drox.Wire.h"
#include "ServerBus.h"

using namespace kelo::drox;
using kelo::drox::testing::TBus;

namespace {

TFrame Frame(uint8_t first) {
  TFrame f;
  f.id = 0x7E7;
  f.len = 8;
  for (uint8_t i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(first + i * 17);
  return f;
}

// A disturbed transmission is answered by an error frame and sent again: the receivers get the
// frame's bytes as sent, later by the error frames' bus time, and the counters move as CAN's do.
TEST(FaultModel, ADisturbedTransmissionIsRepeatedAndArrivesIntact) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b"), c = bus.Node("c");
  bus.SetFaults({.corrupt_percent = 20, .seed = 3});  // 50 % would drive the sender to bus off
  uint32_t tec = 0, rec = 0, disturbed_frames = 0;
  for (uint8_t i = 0; i < 40; ++i) {
    const TFrame f = Frame(i);
    const uint64_t written = bus.Now();
    const uint32_t errors_before = bus.ErrorFrames();
    ASSERT_EQ(bus.Write(a, f), drOk);
    bus.Pass(20000000);  // 20 ms: the frame and its repetitions are through
    const uint32_t k = bus.ErrorFrames() - errors_before;
    disturbed_frames += k > 0;
    for (const THandle receiver : {b, c}) {
      const auto got = bus.Read(receiver);
      ASSERT_EQ(got.result, drOk);
      ASSERT_EQ(got.frames.size(), 1u);
      EXPECT_EQ(std::vector<uint8_t>(got.frames[0].frame.data.begin(), got.frames[0].frame.data.begin() + 8),
                std::vector<uint8_t>(f.data.begin(), f.data.begin() + 8));
      // The frame itself and at least the error frames' bits after each disturbed transmission.
      const uint64_t least_ns = FrameTimeNs(f, 500000, 0) + k * kErrorFrameBits * bus.BitNs();
      EXPECT_GE(got.frames[0].time_us * 1000 + 1000, written + least_ns) << int(i);
    }
    // Transmit errors +8 each, -1 for the frame that got through; receivers +1 and -1.
    tec = tec + 8 * k;
    tec -= tec > 0 ? 1 : 0;
    rec = rec + k;
    rec = rec > 127 ? 119 : rec > 0 ? rec - 1 : 0;
    ASSERT_EQ(bus.Tec(a), tec) << int(i);
    ASSERT_EQ(bus.Rec(b), rec) << int(i);
    ASSERT_EQ(bus.Rec(c), rec) << int(i);
    EXPECT_EQ(bus.Tec(b), 0u);
  }
  EXPECT_GE(disturbed_frames, 3u);
  EXPECT_EQ(bus.State(b), 0u);
}

// A bus that stays disturbed: the sender's controller climbs to warning, error passive and bus
// off, one error frame at a time, and then stays off the bus until its hardware is reset.
TEST(FaultModel, APersistentlyDisturbedBusGoesErrorPassiveThenBusOff) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  bus.SetFaults({.corrupt_percent = 100});
  const uint64_t start = bus.Now();
  ASSERT_EQ(bus.Write(a, Frame(1)), drOk);
  ASSERT_EQ(bus.Write(a, Frame(2)), drOk);  // waits behind the first in the controller
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (state, TEC) whenever the state changed
  uint32_t state = 0;
  uint64_t bus_off_at = 0;
  for (int step = 0; step < 4000 && !bus_off_at; ++step) {
    bus.Pass(5000);  // 5 µs
    const uint32_t now_state = bus.State(a);
    if (now_state != state) seen.emplace_back(now_state, bus.Tec(a));
    state = now_state;
    if (state == drBusOff) bus_off_at = bus.Now();
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(uint32_t{drBusHeavy}, 96u));     // 12th error
  EXPECT_EQ(seen[1], std::make_pair(uint32_t{drBusPassive}, 128u));  // 16th
  EXPECT_EQ(seen[2], std::make_pair(uint32_t{drBusOff}, 256u));      // 32nd
  EXPECT_EQ(bus.ErrorFrames(), 32u);
  EXPECT_GE(bus.Param(poHardware, 1, hpErrorBusTime) * 1000ull, 32 * kErrorFrameBits * bus.BitNs());
  // 32 error frames of at least kErrorFrameBits bits, and a suspension before each passive retry.
  EXPECT_GE(bus_off_at - start, (32 * kErrorFrameBits + 16 * kSuspendTransmissionBits) * bus.BitNs());
  EXPECT_EQ(bus.Write(a, Frame(3)), uint32_t{drBusOff});
  EXPECT_EQ(bus.Read(a).result, uint32_t{drQRcvEmpty | drBusOff});
  EXPECT_EQ(bus.Param(poHardware, 1, hpBusState), uint32_t{drBusOff});  // the worst node on the bus
  bus.Pass(50000000);
  EXPECT_EQ(bus.ErrorFrames(), 32u);  // the second frame never took the bus
  const auto got = bus.Read(b);
  EXPECT_EQ(got.result, uint32_t{drQRcvEmpty});  // 32 receive errors: b is still error active
  EXPECT_TRUE(got.frames.empty());
  EXPECT_EQ(bus.Rec(b), 32u);

  // A reset of the hardware brings the controllers back, error active.
  bus.SetFaults({});
  TWireWriter w;
  w.U8(1);
  ASSERT_EQ(bus.Call(opResetHardware, w.Data()), drOk);
  EXPECT_EQ(bus.State(a), 0u);
  EXPECT_EQ(bus.Tec(a), 0u);
  ASSERT_EQ(bus.Write(a, Frame(4)), drOk);
  bus.Pass(1000000);
  const auto after = bus.Read(b);
  ASSERT_EQ(after.frames.size(), 1u);
  EXPECT_EQ(after.frames[0].frame.data[0], 4);
}

// Bytes delivered wrong on request, for the checks of the protocols above the bus: one bit of the
// data flipped, no error frame, no error counted.
TEST(FaultModel, CorruptDeliveredFlipsOneBitAndCountsNoError) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  bus.SetFaults({.corrupt_delivered_percent = 100});
  for (uint8_t i = 0; i < 10; ++i) {
    const TFrame f = Frame(i);
    ASSERT_EQ(bus.Write(a, f), drOk);
    bus.Pass(1000000);
    const auto got = bus.Read(b);
    ASSERT_EQ(got.frames.size(), 1u);
    int flipped = 0;
    for (int k = 0; k < 8; ++k) flipped += __builtin_popcount(got.frames[0].frame.data[k] ^ f.data[k]);
    EXPECT_EQ(flipped, 1);
  }
  EXPECT_EQ(bus.ErrorFrames(), 0u);
  EXPECT_EQ(bus.Tec(a), 0u);
  EXPECT_EQ(bus.Rec(b), 0u);
}

// A dropped frame is lost by a receiver whose controller overran: drOverrun, reported once, or
// with the next frame as the kind of its loss; a full receive queue stays drQOverrun.
TEST(FaultModel, DropsAreAReceiversOverrun) {
  struct TCase {
    const char* what;
    uint32_t drops;          // frames dropped
    bool read_between;       // an empty read between the losses and the next frame
    uint32_t empty_result;   // what that read answers
  };
  const TCase cases[] = {
      {"loss reported by the next frame", 3, false, 0},
      {"loss reported by an empty read", 2, true, drQRcvEmpty | drOverrun},
  };
  for (const TCase& t : cases) {
    TBus bus;
    const THandle a = bus.Node("a"), b = bus.Node("b");
    bus.SetFaults({.drop_percent = 100});
    for (uint32_t i = 0; i < t.drops; ++i) ASSERT_EQ(bus.Write(a, Frame(static_cast<uint8_t>(i))), drOk);
    bus.Pass(5000000);
    EXPECT_EQ(bus.Param(poClient, b, cpFramesLost), t.drops) << t.what;
    if (t.read_between) {
      EXPECT_EQ(bus.Read(b).result, t.empty_result) << t.what;
      EXPECT_EQ(bus.Read(b).result, uint32_t{drQRcvEmpty}) << t.what;  // once
    }
    bus.SetFaults({});
    ASSERT_EQ(bus.Write(a, Frame(9)), drOk);
    bus.Pass(1000000);
    const auto got = bus.Read(b);
    ASSERT_EQ(got.frames.size(), 1u) << t.what;
    EXPECT_EQ(got.frames[0].lost_before, t.read_between ? 0u : t.drops) << t.what;
    EXPECT_EQ(got.frames[0].lost_kinds, t.read_between ? 0u : uint32_t{drOverrun}) << t.what;
    EXPECT_EQ(bus.Read(b).result, uint32_t{drQRcvEmpty}) << t.what;
    EXPECT_EQ(bus.Tec(a), 0u);  // the sender saw its frames acknowledged by the other nodes
  }
  // The queue's own overrun keeps its flag.
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  TWireWriter w;
  w.U8(poClient);
  w.U8(b);
  w.U32(cpQueueCapacity);
  w.U16(4);
  w.U32(1);
  ASSERT_EQ(bus.Call(opSetParam, w.Data()), drOk);
  for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(bus.Write(a, Frame(i)), drOk);
  bus.Pass(5000000);
  EXPECT_EQ(bus.Read(b).frames.size(), 1u);
  EXPECT_EQ(bus.Read(b).result, uint32_t{drQRcvEmpty | drQOverrun});
}

// Frames enter the receive queues a little before they end on the bus, and say when they end:
// the client library hands them to its caller no earlier (tested on the daemon).
TEST(FaultModel, FramesAreQueuedJustBeforeTheirEndWithIt) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  const TFrame f = Frame(5);
  const uint64_t end_ns = bus.Now() + FrameTimeNs(f, 500000, 0);
  const uint64_t hand_over_ns = TBus::Options().hand_over_us * 1000ull;
  ASSERT_EQ(bus.Write(a, f), drOk);
  bus.Pass(end_ns - bus.Now() - hand_over_ns - 1000);
  EXPECT_EQ(bus.Param(poClient, b, cpQueueCount), 0u);
  bus.Pass(2000);
  EXPECT_EQ(bus.Param(poClient, b, cpQueueCount), 1u);
  const auto got = bus.Read(b);
  ASSERT_EQ(got.frames.size(), 1u);
  EXPECT_EQ(got.frames[0].time_us, end_ns / 1000);
  EXPECT_EQ(got.ready_us, (end_ns + 999) / 1000);
  EXPECT_GT(got.ready_us * 1000, bus.Now());
}

}  // namespace
