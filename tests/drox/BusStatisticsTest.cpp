// The bus statistics as droxd keeps them and a client fetches them (opBusStatistics), and as the
// same meter gives them for frames read from a log: load from each frame's bits on the wire with
// its stuff bits, frames per second, error frames by kind, overruns, and each node's error state.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Drox.BusStatistics.h"
#include "Drox.BusTime.h"
#include "Drox.Server.h"
#include "Drox.Wire.h"
#include "ServerBus.h"

using namespace kelo::drox;
using kelo::drox::testing::TBus;

namespace {

TFrame Frame(uint32_t id, std::vector<uint8_t> data) {
  TFrame f;
  f.id = id;
  f.len = static_cast<uint8_t>(data.size());
  for (size_t i = 0; i < data.size(); ++i) f.data[i] = data[i];
  return f;
}

// The bits on the wire counted by hand: start of frame, identifier, RTR, IDE, r0, DLC, data and
// CRC-15 with a stuff bit after each five equal bits, then CRC delimiter, ACK slot and delimiter,
// end of frame and interframe space (13 bits, never stuffed). 111 bits is a standard 8-byte frame
// without a stuff bit.
TEST(BusStatistics, FrameWireBitsCountEveryStuffBit) {
  struct TCase {
    TFrame frame;
    uint32_t bits;
  };
  const TCase cases[] = {
      {Frame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 112},  // one stuff bit
      {Frame(0x555, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), 112},  // one, in the CRC
      {Frame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}), 127},                          // sixteen
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FrameWireBits(c.frame), c.bits) << std::hex << c.frame.id;
    EXPECT_EQ(FrameTimeNs(c.frame, 500000, 0), c.bits * 2000ull) << std::hex << c.frame.id;
  }
}

// 100 frames of 8 zero bytes in one second at 500 kbit/s: 127 bits each, 254 µs on the bus, 25.4 ms
// in all: a load of 2.54 %. droxd's record says so, and the meter says the same of a log of them.
TEST(BusStatistics, HundredFramesOfEightBytesInASecondAt500kbits) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  const TFrame f = Frame(0x000, {0, 0, 0, 0, 0, 0, 0, 0});
  TBusLoadMeter log_meter(500000);
  uint64_t last_ns = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(bus.Write(a, f), drOk) << i;
    bus.Pass(10000000);  // 10 ms
    const auto got = bus.Read(b);
    ASSERT_EQ(got.frames.size(), 1u) << i;
    last_ns = got.frames[0].time_us * 1000;
    log_meter.AddFrame(got.frames[0].frame, last_ns);
  }
  bus.Pass(100000000);  // the first second is over: it is the last whole one
  const TBusStatistics st = bus.Statistics();
  EXPECT_EQ(st.nominal_bitrate, 500000u);
  EXPECT_EQ(st.net, bus.Net());
  EXPECT_EQ(st.frames_last_second, 100u);
  EXPECT_EQ(st.frames, 100u);
  EXPECT_EQ(st.wire_bits, 12700u);
  EXPECT_EQ(st.busy_ns_last_second, 25400000u);
  EXPECT_NEAR(st.LoadPercent(), 2.54, 1e-9);
  EXPECT_EQ(st.ErrorFrames(), 0u);
  EXPECT_EQ(st.queue_overruns, 0u);
  ASSERT_EQ(st.nodes.size(), 2u);
  for (const TNodeStatistics& n : st.nodes) {
    EXPECT_EQ(n.state, 0u) << n.name;
    EXPECT_EQ(n.tec + n.rec + n.lost, 0u) << n.name;
    EXPECT_EQ(n.net, bus.Net()) << n.name;
  }
  // The same record through the net.
  EXPECT_EQ(bus.Statistics(poNet, bus.Net()), st);

  // A log of the same frames: the same load over the same second, and the same wire bits.
  TBusStatistics from_log;
  log_meter.Fill(last_ns + 100000000, &from_log);
  EXPECT_EQ(from_log.frames_last_second, 100u);
  EXPECT_EQ(from_log.wire_bits, 12700u);
  EXPECT_EQ(from_log.busy_ns_last_second, 25400000u);
  EXPECT_TRUE(from_log.nodes.empty());

  // A second later without a frame, the last second was idle; the totals stay.
  bus.Pass(1000000000);
  const TBusStatistics idle = bus.Statistics();
  EXPECT_EQ(idle.frames_last_second, 0u);
  EXPECT_EQ(idle.LoadPercent(), 0.0);
  EXPECT_EQ(idle.frames, 100u);
  EXPECT_GT(idle.MeanLoadPercent(), 0.0);
  EXPECT_LT(idle.MeanLoadPercent(), 2.54);
}

// Every transmission disturbed: the sender's controller repeats the frame until it goes bus off
// (32 errors of 8 on its transmit counter); each disturbance is one error frame on the bus, counted
// by its kind, and the receiver's counter rises by one each.
TEST(BusStatistics, InjectedErrorsAreCountedByKindWithEachNodesState) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  TFaults faults;
  faults.corrupt_percent = 100;
  faults.seed = 7;
  bus.SetFaults(faults);
  EXPECT_EQ(bus.Write(a, Frame(0x123, {1, 2, 3, 4, 5, 6, 7, 8})), drOk);
  for (int i = 0; i < 20; ++i) bus.Pass(100000000);
  const TBusStatistics st = bus.Statistics();
  EXPECT_EQ(st.ErrorFrames(), 32u);
  EXPECT_EQ(st.ErrorFrames(), bus.ErrorFrames());  // what kalvo monitor counts through the parameter
  EXPECT_EQ(st.frames, 0u);
  EXPECT_GT(st.busy_ns, 0u);  // the disturbed transmissions and error frames took the bus
  uint64_t kinds = 0;
  for (int k = 0; k < bkKindCount; ++k) kinds += st.error_frames[k] > 0 ? 1 : 0;
  EXPECT_GE(kinds, 2u) << "32 disturbed bits anywhere in the frame are not all of one kind";
  EXPECT_EQ(st.error_frames[bkOther], 0u);  // droxd knows each disturbance's kind
  ASSERT_EQ(st.nodes.size(), 2u);
  for (const TNodeStatistics& n : st.nodes) {
    if (n.client == a) {
      EXPECT_EQ(n.state, uint32_t{drBusOff});
      EXPECT_EQ(n.state, bus.State(a));
      EXPECT_GE(n.tec, 256u);
    } else {
      EXPECT_EQ(n.client, b);
      EXPECT_EQ(n.state, bus.State(b));
      EXPECT_EQ(n.rec, bus.Rec(b));
      EXPECT_EQ(n.rec, 32u);
    }
  }
}

// A receiver that never reads loses frames to its full queue: the record counts them, for the bus
// and for that node.
TEST(BusStatistics, QueueOverrunsAreCountedForTheBusAndTheNode) {
  TBus bus;
  const THandle a = bus.Node("a"), b = bus.Node("b");
  const uint32_t capacity = TServerOptions{}.queue_capacity;
  for (uint32_t i = 0; i < capacity + 10; ++i) {
    ASSERT_EQ(bus.Write(a, Frame(0x100, {static_cast<uint8_t>(i)})), drOk);
    bus.Pass(1000000);
  }
  const TBusStatistics st = bus.Statistics();
  EXPECT_EQ(st.frames, capacity + 10);
  EXPECT_EQ(st.queue_overruns, 10u);
  for (const TNodeStatistics& n : st.nodes) EXPECT_EQ(n.lost, n.client == b ? 10u : 0u) << n.name;
}

// The record crosses the wire whole, and a record of a later droxd with more kinds of error frame
// is read without them.
TEST(BusStatistics, TheRecordCrossesTheWire) {
  TBusStatisticsReply r;
  r.statistics.hardware = 2;
  r.statistics.net = 3;
  r.statistics.nominal_bitrate = 500000;
  r.statistics.frames = 1234567890123ull;
  r.statistics.busy_ns_last_second = 25400000;
  r.statistics.error_frames[bkStuff] = 5;
  r.statistics.queue_overruns = 9;
  r.statistics.nodes.push_back({4, "kalvo monitor", 3, drBusPassive, 130, 7, 2});
  TBusStatisticsReply back;
  ASSERT_TRUE(DecodeReply(Encode(r), &back));
  EXPECT_EQ(back, r);
  // Cut anywhere: refused, not read as a record.
  const std::string wire = Encode(r);
  for (size_t n = 0; n + 1 < wire.size(); ++n) {
    TBusStatisticsReply cut;
    EXPECT_FALSE(DecodeReply(wire.substr(0, n), &cut)) << n;
  }
}

}  // namespace
