#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Drox.Access.h"
#include "Drox.BusTime.h"
#include "Drox.Client.h"
#include "Drox.Wire.h"
#include "DroxTestDaemon.h"

using namespace kelo::drox;
using namespace kelo::drox::testing;
using Clock = std::chrono::steady_clock;

namespace {

THandle ClassicNet(TDroxSession& s, const std::string& name, uint16_t btr = 0x001C, THandle hw = 1) {
  TNetSpec net_spec;
  net_spec.name = name;
  net_spec.hardware = hw;
  net_spec.btr = btr;
  THandle n = 0;
  EXPECT_EQ(s.RegisterNet(net_spec, &n), drOk);
  return n;
}

TNetSpec FdSpec(const std::string& name, uint32_t data_brp = 2) {
  TNetSpec net_spec;
  net_spec.name = name;
  net_spec.fd = true;
  net_spec.use_btr = false;
  net_spec.nominal = {80000000, 2, 63, 16, 16};
  net_spec.data = {80000000, data_brp, 15, 4, 4};
  return net_spec;
}

TEST(Droxd, FramesReachEveryOtherClientInOrderThroughTheirRanges) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  THandle c = 0, n = 0;
  ASSERT_EQ(s.RegisterClient("only 7E7", &c), drOk);
  ASSERT_EQ(s.Connect(c, "Bench", &n), drOk);
  ASSERT_EQ(s.RegisterMessages(c, n, 0x7E7, 0x7E7, false), drOk);
  for (uint8_t i = 0; i < 20; ++i) ASSERT_EQ(s.Write(a, net, MakeFrame(i % 2 ? 0x7E7 : 0x100, {i})), drOk);
  ASSERT_EQ(s.Write(a, net, MakeFrame(0x7E7, {0xEE}, mtExtended)), drOk);  // extended: no range accepts it
  std::vector<TRxFrame> got;
  uint64_t last = 0;
  for (uint8_t i = 0; i < 20; ++i) {
    TRxFrame rx;
    ASSERT_EQ(s.Read(b, &rx, 2000), drOk) << int(i);
    EXPECT_EQ(rx.frame.data[0], i);
    EXPECT_EQ(rx.net, net);
    EXPECT_GT(rx.time_us, last);
    last = rx.time_us;
  }
  for (uint8_t i = 1; i < 20; i += 2) {
    TRxFrame rx;
    ASSERT_EQ(s.Read(c, &rx, 2000), drOk);
    EXPECT_EQ(rx.frame.id, 0x7E7u);
    EXPECT_EQ(rx.frame.data[0], i);
  }
  TRxFrame rx;
  EXPECT_EQ(s.Read(a, &rx, 0), uint32_t{drQRcvEmpty});  // a sender does not hear itself
  EXPECT_EQ(s.Read(c, &rx, 50), uint32_t{drQRcvEmpty});
  uint32_t count = 0;
  EXPECT_EQ(s.GetParam(poNet, net, npClientCount, &count), drOk);
  EXPECT_EQ(count, 3u);
}

TEST(Droxd, RequestsAnswerTheirResultCodes) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  THandle h = 0;
  TNetSpec fd5 = FdSpec("Fd5");
  fd5.handle = 5;
  TNetSpec dup;
  dup.name = "Other";
  dup.handle = net;
  TNetSpec badbtr;
  badbtr.name = "BadBtr";
  badbtr.use_btr = false;
  badbtr.nominal = {80000000, 2, 257, 16, 16};  // tseg1 above 256
  TNetSpec nohw;
  nohw.name = "NoHw";
  nohw.hardware = 9;
  TNetSpec samename;
  samename.name = "Bench";
  TFrame f9 = MakeFrame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8});
  f9.len = 9;
  TRxFrame rx;
  uint32_t v = 0;
  struct TCase { const char* what; uint32_t got; uint32_t want; };
  const TCase cases[] = {
      {"FD net below 33", s.RegisterNet(fd5, &h), drIllNet},
      {"net handle in use", s.RegisterNet(dup, &h), drNetInUse},
      {"nominal timing out of range", s.RegisterNet(badbtr, &h), drIllParamVal},
      {"no such hardware", s.RegisterNet(nohw, &h), drIllHw},
      {"net name taken", s.RegisterNet(samename, &h), drIllParamVal},
      {"classic frame of 9 bytes", s.Write(a, net, f9), drIllParamVal},
      {"FD frame on a classic net", s.Write(a, net, MakeFrame(1, {1}, mtFd)), drIllMode},
      {"unknown client writes", s.Write(77, net, MakeFrame(1, {1})), drIllClient},
      {"wrong net", s.Write(a, 9, MakeFrame(1, {1})), drIllNet},
      {"unknown client reads", s.Read(77, &rx, 0), drIllClient},
      {"empty queue", s.Read(a, &rx, 0), drQRcvEmpty},
      {"removing a net in use", s.RemoveNet(net), drNetInUse},
      {"connect to unknown net", s.Connect(a, "Nowhere", &h), drIllNet},
      {"range upside down", s.RegisterMessages(a, net, 5, 4, false), drIllParamVal},
      {"standard range above 7FF", s.RegisterMessages(a, net, 0, 0x800, false), drIllParamVal},
      {"unknown parameter", s.GetParam(poNet, net, 999, &v), drIllParamType},
      {"hardware parameters are read only", s.SetParam(poHardware, 1, hpNet, 2), drIllParamType},
      {"queue capacity 0", s.SetParam(poClient, a, cpQueueCapacity, 0), drIllParamVal},
      {"reset of unknown hardware", s.ResetHardware(0), drIllHw},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << ResultText(c.got);
  char small[3];
  EXPECT_EQ(s.GetParam(poNet, net, npName, small, sizeof(small)), uint32_t{drIllParamVal});  // no overflow
  std::string name;
  EXPECT_EQ(s.GetParam(poNet, net, npName, &name), drOk);
  EXPECT_EQ(name, "Bench");
  EXPECT_EQ(s.GetParam(poHardware, 1, hpNet, &v), drOk);
  EXPECT_EQ(v, net);  // the hardware is assigned to the net of its first client
}

TEST(Droxd, ANodeAtAnotherBitRateSeesNothingAndIsSeenByNoOne) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle fast = ClassicNet(s, "Fast", 0x001C);  // 500 kbit/s
  const THandle slow = ClassicNet(s, "Slow", 0x011C);  // 250 kbit/s, same hardware
  const THandle a = Join(s, "a", "Fast");
  const THandle b = Join(s, "b", "Fast");
  const THandle c = Join(s, "c at 250k", "Slow");
  ASSERT_EQ(s.Write(a, fast, MakeFrame(0x10, {1})), drOk);
  ASSERT_EQ(s.Write(c, slow, MakeFrame(0x20, {2})), drOk);
  ASSERT_EQ(s.Write(a, fast, MakeFrame(0x30, {3})), drOk);
  TRxFrame rx;
  ASSERT_EQ(s.Read(b, &rx, 2000), drOk);
  EXPECT_EQ(rx.frame.id, 0x10u);
  ASSERT_EQ(s.Read(b, &rx, 2000), drOk);
  EXPECT_EQ(rx.frame.id, 0x30u);
  EXPECT_EQ(s.Read(b, &rx, 50), uint32_t{drQRcvEmpty});
  EXPECT_EQ(s.Read(c, &rx, 50), uint32_t{drQRcvEmpty});
  // A second hardware is a separate bus.
  const THandle other = ClassicNet(s, "Hw2", 0x001C, 2);
  const THandle e = Join(s, "e", "Hw2");
  ASSERT_EQ(s.Write(e, other, MakeFrame(0x40, {4})), drOk);
  EXPECT_EQ(s.Read(b, &rx, 50), uint32_t{drQRcvEmpty});
}

TEST(Droxd, FaultsDropCorruptDelayAndBusOff) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  const TFrame f = MakeFrame(0x7E7, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  TRxFrame rx;
  TFaults faults;
  faults.drop_percent = 100;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  ASSERT_EQ(s.Write(a, net, f), drOk);
  EXPECT_EQ(s.Read(b, &rx, 50), uint32_t{drQRcvEmpty | drOverrun});  // b's controller overran
  EXPECT_EQ(s.Read(b, &rx, 0), uint32_t{drQRcvEmpty});                // reported once

  // Disturbed transmissions are repeated: b gets the bytes as sent, and error frames were counted.
  faults = TFaults{};
  faults.corrupt_percent = 50;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(s.Write(a, net, f), drOk);
    ASSERT_EQ(s.Read(b, &rx, 2000), drOk);
    EXPECT_EQ(rx.frame.data, f.data);
    EXPECT_EQ(rx.frame.len, 8);
  }
  uint32_t error_frames = 0;
  EXPECT_EQ(s.GetParam(poHardware, 1, hpErrorFrames, &error_frames), drOk);
  EXPECT_GT(error_frames, 0u);

  // Wrong bytes delivered on request, for the checks above the bus.
  faults = TFaults{};
  faults.corrupt_delivered_percent = 100;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(s.Write(a, net, f), drOk);
    ASSERT_EQ(s.Read(b, &rx, 2000), drOk);
    int flipped = 0;
    for (int k = 0; k < 8; ++k) flipped += __builtin_popcount(rx.frame.data[k] ^ f.data[k]);
    EXPECT_EQ(flipped, 1);
    EXPECT_EQ(rx.frame.len, 8);
  }
  TFaults back;
  ASSERT_EQ(s.GetFaults(1, &back), drOk);
  EXPECT_EQ(back.corrupt_delivered_percent, 100u);

  faults = TFaults{};
  faults.delay_us = 100000;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  const auto t0 = Clock::now();
  ASSERT_EQ(s.Write(a, net, f), drOk);
  ASSERT_EQ(s.Read(b, &rx, 2000), drOk);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));

  faults = TFaults{};
  faults.bus_off = true;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  EXPECT_EQ(s.Write(a, net, f), uint32_t{drBusOff});
  EXPECT_EQ(s.Read(b, &rx, 0), uint32_t{drQRcvEmpty | drBusOff});
  EXPECT_EQ(access::ResetHardware(kDeviceTypeVirtual + 1, 1), uint32_t{drNoDriver});
  ASSERT_EQ(s.ResetHardware(1), drOk);  // a reset ends bus off
  EXPECT_EQ(s.Write(a, net, f), drOk);
  EXPECT_EQ(s.Read(b, &rx, 2000), drOk);
}

TEST(Droxd, BoundedQueueReportsOverrunAndKeepsTheOldestFrames) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  ASSERT_EQ(s.SetParam(poClient, b, cpQueueCapacity, 4), drOk);
  ASSERT_EQ(s.SetFaults(1, TFaults{.bus_time = false}), drOk);
  for (uint8_t i = 0; i < 10; ++i) ASSERT_EQ(s.Write(a, net, MakeFrame(1, {i})), drOk);
  std::vector<TRxFrame> got;
  ASSERT_EQ(s.ReadMany(b, &got, 64, 0), drOk);
  ASSERT_EQ(got.size(), 4u);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].frame.data[0], i);
  TRxFrame rx;
  EXPECT_EQ(s.Read(b, &rx, 0), uint32_t{drQRcvEmpty | drQOverrun});  // reported once
  EXPECT_EQ(s.Read(b, &rx, 0), uint32_t{drQRcvEmpty});
  uint32_t lost = 0;
  EXPECT_EQ(s.GetParam(poClient, b, cpFramesLost, &lost), drOk);
  EXPECT_EQ(lost, 6u);
  // Frames after an overrun say how many were lost before them.
  for (uint8_t i = 0; i < 6; ++i) ASSERT_EQ(s.Write(a, net, MakeFrame(1, {i})), drOk);
  ASSERT_EQ(s.ReadMany(b, &got, 64, 0), drOk);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].lost_before, 0u);
  ASSERT_EQ(s.Write(a, net, MakeFrame(1, {99})), drOk);
  ASSERT_EQ(s.Read(b, &rx, 1000), drOk);
  EXPECT_EQ(rx.lost_before, 2u);
}

TEST(Droxd, ABlockedReadWakesOnAFrameOrItsTimeOut) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  TRxFrame rx;
  auto t0 = Clock::now();
  EXPECT_EQ(s.Read(b, &rx, 150), uint32_t{drQRcvEmpty});
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(150));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.Write(a, net, MakeFrame(5, {5})), drOk);  // a second connection of the same session
  });
  t0 = Clock::now();
  EXPECT_EQ(s.Read(b, &rx, 10000), drOk);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(rx.frame.id, 5u);
  writer.join();
}

// Waiting for a frame without taking it: the wait ends when one is queued (the next read takes
// it), when its time is over, or at once when the caller's cancel descriptor becomes readable;
// the session goes on working after a cancelled wait.
TEST(Droxd, AWaitForAFrameTakesNoneAndEndsOnCancel) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  auto t0 = Clock::now();
  EXPECT_EQ(s.WaitFrame(b, 100), uint32_t{drQRcvEmpty});
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(100));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.Write(a, net, MakeFrame(6, {6})), drOk);
  });
  t0 = Clock::now();
  EXPECT_EQ(s.WaitFrame(b, 10000), drOk);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  writer.join();
  EXPECT_EQ(s.WaitFrame(b, 10000), drOk);  // still queued: a wait takes nothing
  TRxFrame rx;
  ASSERT_EQ(s.Read(b, &rx, 0), drOk);
  EXPECT_EQ(rx.frame.id, 6u);
  EXPECT_EQ(s.WaitFrame(0x77, 10), uint32_t{drIllClient});

  const int cancel = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t one = 1;
    EXPECT_EQ(::write(cancel, &one, sizeof one), 8);
  });
  t0 = Clock::now();
  EXPECT_EQ(s.WaitFrame(b, 60000, cancel), uint32_t{drQRcvEmpty});
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  canceller.join();
  ::close(cancel);
  ASSERT_EQ(s.Write(a, net, MakeFrame(7, {7})), drOk);
  ASSERT_EQ(s.Read(b, &rx, 5000), drOk);
  EXPECT_EQ(rx.frame.id, 7u);
}

// A session whose droxd was stopped and started again talks to the new one at once: the
// connections to the old one are dropped instead of failing the next request.
TEST(Droxd, ASessionTalksToTheRestartedDaemon) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto s = TDroxSession::Open(d.Dir(), false);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Hello(), drOk);
  d.Kill();
  EXPECT_EQ(s->Hello(), uint32_t{drNoDriver});
  ASSERT_TRUE(d.Restart());
  EXPECT_EQ(s->Hello(), drOk);
  THandle c = 0;
  EXPECT_EQ(s->RegisterClient("after", &c), drOk);
}

// A droxd started for a test ends with the process that started it, even one that is killed.
TEST(Droxd, ATestsDaemonEndsWithItsOwner) {
  kelo::testing::TTempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ::close(fds[0]);
    TDaemonProcess daemon;
    const bool ok = daemon.Start(std::string(KELO_BIN_DIR) + "/droxd", dir.Path());
    const char c = ok ? 1 : 0;
    (void)!::write(fds[1], &c, 1);
    ::pause();  // until killed: the daemon is never stopped by its owner
    ::_exit(0);
  }
  ::close(fds[1]);
  char started = 0;
  ASSERT_EQ(::read(fds[0], &started, 1), 1);
  ::close(fds[0]);
  ASSERT_EQ(started, 1);
  const std::string socket = dir.Path() + "/droxd.sock";
  EXPECT_EQ(::access(socket.c_str(), F_OK), 0);
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (::access(socket.c_str(), F_OK) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(::access(socket.c_str(), F_OK), 0);  // it ended and removed its socket
}

// droxd queues a frame shortly before it ends on the bus; a reader gets it no earlier than its end,
// whether it polls, blocks in a read or waits for the frame first.
TEST(Droxd, AFrameIsNotReceivedBeforeItsEndOnTheBus) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Slow", 0x031C);  // 125 kbit/s: a frame takes about 1 ms
  const THandle a = Join(s, "a", "Slow");
  const THandle b = Join(s, "b", "Slow");
  const TFrame f = MakeFrame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8});
  for (int way = 0; way < 3; ++way) {
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(s.Write(a, net, f), drOk);
      TRxFrame rx;
      uint32_t r = drQRcvEmpty;
      if (way == 0) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while ((r = s.Read(b, &rx, 0)) != drOk && Clock::now() < end) {
        }
      } else if (way == 1) {
        r = s.Read(b, &rx, 2000);
      } else {
        ASSERT_EQ(s.WaitFrame(b, 2000), drOk);
        r = s.Read(b, &rx, 0);
      }
      const uint64_t now = DroxNowUs();
      ASSERT_EQ(r, drOk) << way;
      EXPECT_GE(now, rx.time_us) << way << " " << i;  // the time stamp is the end of the frame
    }
  }
}

// Threads that waited for frames' ends (here up to a millisecond: droxd hands them over that early)
// and are gone leave no descriptor behind.
TEST(Droxd, ReadersThatWaitedForAFramesEndLeaveNothingBehind) {
  TPrivateDroxd d({"--hand-over-us", "1000"});
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Slow", 0x031C);
  const THandle a = Join(s, "a", "Slow");
  const THandle b = Join(s, "b", "Slow");
  const TFrame f = MakeFrame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8});
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  const auto before = descriptors();
  for (int i = 0; i < 30; ++i) {
    std::thread reader([&] {
      TRxFrame rx;
      EXPECT_EQ(s.Read(b, &rx, 2000), drOk);
      EXPECT_GE(DroxNowUs(), rx.time_us);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ASSERT_EQ(s.Write(a, net, f), drOk);
    reader.join();
  }
  EXPECT_LE(descriptors(), before + 2);  // the session may have opened a connection more
}

// Bus time: a hardware carries one frame at a time, each for its bit time at the net's bit rate.
TEST(Droxd, ThousandFramesAt500kTakeAtLeastTheirBusTime) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench", 0x001C);
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  ASSERT_EQ(s.SetParam(poClient, b, cpQueueCapacity, 2000), drOk);
  std::vector<TFrame> frames;
  uint64_t bus_ns = 0;
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    TFrame f = MakeFrame(0x100 + (i % 0x600), {});
    f.len = 8;
    for (auto& x : f.data) x = static_cast<uint8_t>(rng());
    bus_ns += FrameTimeNs(f, 500000, 0);
    frames.push_back(f);
  }
  const auto t0 = Clock::now();
  for (const TFrame& f : frames) ASSERT_EQ(s.Write(a, net, f, -1), drOk);
  std::vector<TRxFrame> got, batch;
  while (got.size() < frames.size()) {
    ASSERT_EQ(s.ReadMany(b, &batch, 64, 5000), drOk);
    got.insert(got.end(), batch.begin(), batch.end());
  }
  const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
  EXPECT_GE(static_cast<uint64_t>(elapsed_ns), bus_ns);
  // Each frame ends no earlier than its own bit time after the previous one ended.
  for (size_t i = 1; i < got.size(); ++i)
    ASSERT_GE(got[i].time_us - got[i - 1].time_us + 1, FrameTimeNs(got[i].frame, 500000, 0) / 1000) << i;
  const double span = double(got.back().time_us - got.front().time_us) * 1000.0 + double(FrameTimeNs(frames[0], 500000, 0));
  // Generous upper bound for a loaded machine under sanitizers; the release figure is in the report.
  EXPECT_LE(span, double(bus_ns) * 3.0);
  std::printf("bus time %.1f ms, measured %.1f ms (time stamps %.1f ms)\n", bus_ns / 1e6, elapsed_ns / 1e6, span / 1e6);
}

// The bus load that drox status shows: the bus time of the frames over the last second. A second
// after 1,000 frames at 500 kbit/s (about 0.23 s of bus time) it is about a quarter; idle it is 0.
TEST(Droxd, TheBusLoadIsTheShareOfBusTimeOverTheLastSecond) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Load", 0x001C);
  const THandle a = Join(s, "a", "Load");
  uint32_t load = 1;
  ASSERT_EQ(s.GetParam(poHardware, 1, hpBusLoad, &load), drOk);
  EXPECT_EQ(load, 0u);
  uint64_t bus_ns = 0;
  for (int i = 0; i < 1000; ++i) {
    TFrame f = MakeFrame(0x100, {});
    f.len = 8;
    bus_ns += FrameTimeNs(f, 500000, 0);
    ASSERT_EQ(s.Write(a, net, f, -1), drOk);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(s.GetParam(poHardware, 1, hpBusLoad, &load), drOk);
  // bus_ns over a window of at least 1.2 s: below bus_ns per second, and clearly above nothing.
  EXPECT_GT(load, 50u) << load;
  EXPECT_LE(load, bus_ns * 1000 / 1000000000ull + 5) << load;
}

// Two processes exchange 100,000 frames: none lost, none reordered.
TEST(Droxd, HundredThousandFramesBetweenTwoProcesses) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  TNetSpec net_spec = FdSpec("Fast", 1);  // 1 Mbit/s nominal (brp 2 -> 500k; use brp 1)
  net_spec.nominal = {80000000, 1, 63, 16, 16};
  net_spec.data = {80000000, 1, 7, 2, 1};  // 8 Mbit/s data phase
  THandle net = 0;
  ASSERT_EQ(s.RegisterNet(net_spec, &net), drOk);
  const THandle rx_client = Join(s, "receiver", "Fast");
  ASSERT_EQ(s.SetParam(poClient, rx_client, cpQueueCapacity, 65536), drOk);
  constexpr uint32_t kCount = 100000;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[1]);
    char c;
    if (::read(go[0], &c, 1) != 1) ::_exit(3);
    auto cs = TDroxSession::Open(d.Dir(), false);
    if (!cs) ::_exit(4);
    THandle me = 0, n = 0;
    if (cs->RegisterClient("sender", &me) || cs->Connect(me, "Fast", &n)) ::_exit(5);
    for (uint32_t i = 0; i < kCount; ++i) {
      TFrame f;
      f.id = 0x7E7;
      f.type = mtFd | mtBrs;
      f.len = 8;
      std::memcpy(f.data.data(), &i, 4);
      if (cs->Write(me, n, f, -1) != drOk) ::_exit(6);
    }
    ::_exit(0);
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  uint32_t next = 0;
  std::vector<TRxFrame> batch;
  while (next < kCount) {
    const uint32_t r = s.ReadMany(rx_client, &batch, 64, 10000);
    ASSERT_EQ(r, drOk) << "after " << next << " frames: " << ResultText(r);
    for (const TRxFrame& rx : batch) {
      uint32_t i = 0;
      std::memcpy(&i, rx.frame.data.data(), 4);
      ASSERT_EQ(i, next) << "lost or reordered";
      ASSERT_EQ(rx.lost_before, 0u);
      ++next;
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  uint32_t lost = 1;
  EXPECT_EQ(s.GetParam(poClient, rx_client, cpFramesLost, &lost), drOk);
  EXPECT_EQ(lost, 0u);
}

// kill -9 of a client process frees its client and the net it set up.
TEST(Droxd, AKilledProcessLosesItsClientAndItsNet) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto cs = TDroxSession::Open(d.Dir(), false);
    THandle c = 0, n = 0;
    TNetSpec net_spec;
    net_spec.name = "DROXLight_Virtual_1";
    if (!cs || cs->RegisterClient("victim", &c) || cs->RegisterNet(net_spec, &n) || cs->Connect(c, net_spec.name, &n)) ::_exit(1);
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  THandle victim = 0;
  ASSERT_EQ(::read(ready[0], &victim, 1), 1);
  ::close(ready[0]);
  std::vector<TNetInfo> nets;
  ASSERT_EQ(s.ListNets(&nets), drOk);
  ASSERT_EQ(nets.size(), 1u);
  // Any process may wait on any client's queue: the wait ends when the client goes.
  Clock::time_point t_kill;
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t_kill = Clock::now();
    ::kill(child, SIGKILL);
  });
  TRxFrame rx;
  const uint32_t r = s.Read(victim, &rx, 10000);
  const auto t_gone = Clock::now();
  killer.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(r, uint32_t{drIllClient});
  ASSERT_EQ(s.ListNets(&nets), drOk);
  EXPECT_TRUE(nets.empty());
  uint32_t v = 99;
  EXPECT_EQ(s.GetParam(poHardware, 1, hpNet, &v), drOk);
  EXPECT_EQ(v, 0u);
  const auto ms = std::chrono::duration<double, std::milli>(t_gone - t_kill).count();
  std::printf("client freed %.2f ms after kill -9\n", ms);
  EXPECT_LT(ms, 1000.0);
}

int RawConnect(const std::string& dir) {
  const std::string path = dir + "/droxd.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Random and truncated requests get error results; the daemon keeps serving the other clients.
TEST(Droxd, MalformedRequestsGetErrorsAndHarmNoOne) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  const THandle a = Join(s, "a", "Bench");
  const THandle b = Join(s, "b", "Bench");
  const int fd = RawConnect(d.Dir());
  ASSERT_GE(fd, 0);
  std::mt19937 rng(42);
  // Every valid request, cut at every length, then random bytes behind a valid header.
  TWireWriter w;
  w.U8(a);
  w.U8(net);
  w.Frame(MakeFrame(0x7E7, {1, 2, 3}));
  w.I32(0);
  const std::string write_req = MakeRequestHeader(opWrite, 1) + w.Data();
  int replies = 0, errors = 0;
  auto exchange = [&](const std::string& packet) {
    if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) return;
    char buf[kMaxPacket];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    ASSERT_GE(n, 8);
    ++replies;
    uint32_t result = 0;
    std::memcpy(&result, buf + 4, 4);
    errors += result != 0;
  };
  for (size_t len = 0; len < write_req.size(); ++len) exchange(write_req.substr(0, len));
  for (int i = 0; i < 3000; ++i) {
    std::string p = MakeRequestHeader(static_cast<TOp>(rng() % (opOpCount + 2)), static_cast<uint32_t>(i));
    const size_t extra = rng() % 64;
    for (size_t k = 0; k < extra; ++k) p.push_back(static_cast<char>(rng()));
    if (rng() % 8 == 0) p[static_cast<size_t>(rng() % p.size())] ^= 0x5A;
    // Reads and waits with a long wait would be legitimate blocking; keep them short.
    if (p.size() >= 12 && (static_cast<uint8_t>(p[4]) == opRead || static_cast<uint8_t>(p[4]) == opWaitFrame))
      p.resize(12);
    exchange(p);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::string huge(kMaxPacket * 2, 'x');
  exchange(huge);
  EXPECT_EQ(replies, static_cast<int>(write_req.size()) + 3001);
  EXPECT_GE(errors, static_cast<int>(write_req.size()));  // at least every truncated request failed
  ::close(fd);
  // The others were not disturbed.
  ASSERT_EQ(s.Write(a, net, MakeFrame(0x321, {9})), drOk);
  TRxFrame rx;
  bool found = false;
  for (int i = 0; i < 1100 && !found; ++i) {  // random requests may have queued frames first
    if (s.Read(b, &rx, 2000) != drOk) break;
    found = rx.frame.id == 0x321 && rx.frame.data[0] == 9;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(s.Hello(), drOk);
}

TEST(Droxd, AccessLayerOperationsByDeviceType) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  ::setenv("DROX_RUNTIME_DIR", d.Dir().c_str(), 1);
  auto& s = d.S();
  const THandle net = ClassicNet(s, "Bench");
  THandle me = 0, n = 0, peer = Join(s, "peer", "Bench");
  ASSERT_EQ(s.RegisterClient("Linkora", &me), drOk);
  ASSERT_EQ(s.Connect(me, "Bench", &n), drOk);
  constexpr int V = kDeviceTypeVirtual;
  uint32_t hw_net = 0;
  TDroxMsg msg;
  struct TCase { const char* what; uint32_t got; uint32_t want; };
  const TCase cases[] = {
      {"no driver for drox_usb", access::ResetClient(5, me), drNoDriver},
      {"null buffer", access::GetHwParam(V, 1, hpNet, nullptr, 4), drIllParamVal},
      {"null message", access::Read(V, me, nullptr, nullptr, nullptr), drIllParamVal},
      {"null write message", access::Write(V, me, net, nullptr, nullptr), drIllParamVal},
      {"hardware parameter 6", access::GetHwParam(V, 1, hpNet, &hw_net, 4), drOk},
      {"remove all messages", access::RemoveAllMsgs(V, me, net), drOk},
      {"client parameter 56", access::SetClientParam(V, me, cpReception, 1), drOk},
      {"register 7E7", access::RegisterMessages(V, me, net, 0x7E7, 0x7E7, 0), drOk},
      {"queue empty", access::Read(V, me, &msg, nullptr, nullptr), drQRcvEmpty},
      {"illegal client", access::ResetClient(V, 200), drIllClient},
      {"illegal hardware", access::ResetHardware(V, 99), drIllHw},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << ResultText(c.got);
  EXPECT_EQ(hw_net, net);
  ASSERT_EQ(s.Write(peer, net, MakeFrame(0x7E6, {1})), drOk);
  ASSERT_EQ(s.Write(peer, net, MakeFrame(0x7E7, {0xA0, 0xB1, 0xC2})), drOk);
  TRxFrame wait;
  ASSERT_EQ(s.Read(me, &wait, 2000), drOk);  // first arrival (already filtered to 7E7)
  EXPECT_EQ(wait.frame.id, 0x7E7u);
  ASSERT_EQ(s.Write(peer, net, MakeFrame(0x7E7, {0xA0, 0xB1, 0xC2})), drOk);
  ASSERT_EQ(s.Read(peer, &wait, 100), uint32_t{drQRcvEmpty});
  THandle rcv = 0;
  TDroxTime t;
  ASSERT_EQ(access::Read(V, me, &msg, &rcv, &t), drOk);  // arrived during the wait above
  EXPECT_EQ(msg.id, 0x7E7u);
  EXPECT_EQ(msg.len, 3);
  EXPECT_EQ(msg.data[2], 0xC2);
  EXPECT_EQ(rcv, net);
  EXPECT_GT(t.millis, 0u);
  msg.len = 9;
  EXPECT_EQ(access::Write(V, me, net, &msg, nullptr), uint32_t{drIllParamVal});
  msg.len = 8;
  EXPECT_EQ(access::Write(V, me, net, &msg, nullptr), drOk);
  ::unsetenv("DROX_RUNTIME_DIR");
}

// droxd and a client blocked on its queue use no measurable CPU.
TEST(Droxd, IdleDaemonAndBlockedClientUseNoCpu) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  auto& s = d.S();
  ClassicNet(s, "Bench");
  const THandle b = Join(s, "b", "Bench");
  auto cpu_ticks = [](pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  };
  const long daemon0 = cpu_ticks(d.Pid());
  timespec c0{}, c1{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  TRxFrame rx;
  EXPECT_EQ(s.Read(b, &rx, 5000), uint32_t{drQRcvEmpty});
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  const long daemon_ticks = cpu_ticks(d.Pid()) - daemon0;
  const double client_ms = (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6;
  std::printf("over 5 s: droxd %ld clock ticks, blocked client %.2f ms CPU\n", daemon_ticks, client_ms);
  // A busy loop would show about 500 ticks (1 tick = 10 ms); the bound leaves room for tick
  // sampling on a machine busy with other tests and sanitizers (measured: 0 to 3 ticks).
  EXPECT_LE(daemon_ticks, 10);
  EXPECT_LT(client_ms, 50.0);
}

TEST(Droxd, ClientLibraryReportsNoDriverWhenItCannotStartOne) {
  kelo::testing::TTempDir dir;
  uint32_t r = 0;
  // The test program's folder holds no droxd, so nothing can be started.
  const auto s = TDroxSession::Open(dir.Path(), true, &r);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(r, uint32_t{drNoDriver});
}

TEST(Droxd, BadOptionsExitWithCode2) {
  for (const char* opt : {"--bogus", "--hardware 0", "--hardware 33", "--queue x", "--runtime-dir", "--batch-us",
                          "--batch-us 10001", "--batch-us -1", "--batch-us 1ms"}) {
    const std::string cmd = std::string(KELO_BIN_DIR) + "/droxd " + opt + " 2>/dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << opt;
  }
  const std::string cmd = std::string(KELO_BIN_DIR) + "/drox frobnicate 2>/dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

// A daemon binds its socketcand port before it detaches: the one who starts it sees the warning that
// the buses are open to the network, and a port in use fails the start with its error.
TEST(Droxd, ADaemonBindsItsSocketcandPortBeforeItDetaches) {
  // A port in use, held by the test.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(held, 1);
  socklen_t len = sizeof a;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  const int used = ntohs(a.sin_port);
  // A port that is free now.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  ::bind(probe, reinterpret_cast<sockaddr*>(&b), sizeof b);
  len = sizeof b;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&b), &len);
  const int free_port = ntohs(b.sin_port);
  ::close(probe);

  struct TCase {
    std::string listen;
    bool starts;
    const char* says;  // on the starter's stderr
  };
  for (const TCase& c : {TCase{"0.0.0.0:" + std::to_string(free_port), true, "beyond this machine"},
                         TCase{"0.0.0.0:" + std::to_string(used), false, "cannot listen on 0.0.0.0:"}}) {
    kelo::testing::TTempDir dir;
    const std::string err = dir / "stderr.txt";
    const std::string cmd = std::string(KELO_BIN_DIR) + "/droxd --daemon --no-socketcan --runtime-dir " + dir / "rt" +
                            " --parent-pid " + std::to_string(::getpid()) + " --socketcand " + c.listen + " 2>" + err;
    const int status = std::system(cmd.c_str());
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status)) << c.listen;
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.starts) << c.listen << ": " << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.listen << ": " << said;
    if (!c.starts) {
      EXPECT_FALSE(std::filesystem::exists(dir / "rt/droxd.sock")) << "a failed start leaves no socket";
      continue;
    }
    // The daemon serves on the port; it is stopped through the process ID in its lock file.
    const int probe2 = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(free_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(probe2, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(probe2);
    std::ifstream lock(dir / "rt/droxd.lock");
    pid_t pid = 0;
    lock >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(held);
}

}  // namespace
