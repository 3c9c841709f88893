// droxd's SocketCAN channels above the socket, on a fake kernel: the interface list, frames in and
// out, error frames, bit rates, an interface that vanishes and comes back.
#include <net/if.h>  // before the linux headers: they give way to its definitions
#include <net/if_arp.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Drox.BusTime.h"
#include "SocketCanFakes.h"

using namespace kelo::drox;
using namespace kelo::drox::testing;

namespace {

constexpr TServer::TConnId A = 1, B = 2;

std::shared_ptr<TFakeCanState> Machine(bool may_configure = false) {
  auto s = std::make_shared<TFakeCanState>();
  s->may_configure = may_configure;
  s->links = {CanLink("can0", 5, 500000), VcanLink("vcan0", 6), CanLink("can1", 7, 250000, false)};
  return s;
}

TEST(SocketCanBridge, InterfacesAreHardwareOfTheirOwnKindBesideTheVirtualOnes) {
  TBridgeRig rig(Machine());
  const auto hws = rig.ListHardware();
  ASSERT_EQ(hws.size(), 5u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hws[i].name, "DROX Virtual");
    EXPECT_EQ(hws[i].kind, uint32_t{hkVirtual});
    EXPECT_EQ(hws[i].channel_count, 2u) << "the virtual device keeps its own channel count";
  }
  struct {
    const char* name;
    bool fixed;
    uint32_t state;
  } const expected[] = {
      {"SocketCAN can0", true, 0},         // droxd may not set its bit rate here
      {"SocketCAN vcan0", false, 0},       // no bit timing: any net runs on it
      {"SocketCAN can1", true, drBusOff},  // down: off the bus for the callers
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    const THardwareInfo& h = hws[2 + i];
    EXPECT_EQ(h.handle, 3 + i);
    EXPECT_EQ(h.name, expected[i].name);
    EXPECT_EQ(h.kind, uint32_t{hkSocketCan});
    EXPECT_EQ(h.channel, 1u);
    EXPECT_EQ(h.channel_count, 1u);
    EXPECT_EQ(h.bitrate_fixed, expected[i].fixed);
    EXPECT_EQ(h.bus_state, expected[i].state);
    // The same through the parameters that the connection reads.
    uint32_t kind = 0, fixed = 9, count = 0;
    std::string name;
    EXPECT_EQ(rig.HwParam(h.handle, hpName, nullptr, &name), drOk);
    EXPECT_EQ(rig.HwParam(h.handle, hpKind, &kind), drOk);
    EXPECT_EQ(rig.HwParam(h.handle, hpBitrateFixed, &fixed), drOk);
    EXPECT_EQ(rig.HwParam(h.handle, hpChannelCount, &count), drOk);
    EXPECT_EQ(name, expected[i].name);
    EXPECT_EQ(kind, uint32_t{hkSocketCan});
    EXPECT_EQ(fixed, expected[i].fixed ? 1u : 0u);
    EXPECT_EQ(count, 1u);
  }
  // The status lists them with state and bit rate as the kernel reports them.
  const TSocketCanStatus st = rig.Status();
  EXPECT_EQ(st.availability, saOn);
  EXPECT_FALSE(st.may_configure);
  ASSERT_EQ(st.interfaces.size(), 3u);
  EXPECT_EQ(st.interfaces[0].hardware, 3);
  EXPECT_EQ(st.interfaces[0].link.bitrate, 500000u);
  EXPECT_FALSE(st.interfaces[2].link.up);
  const std::string text = SocketCanStatusText(st);
  EXPECT_NE(text.find("SocketCAN: 3 interfaces; droxd may not set bit rates (it lacks CAP_NET_ADMIN)"), std::string::npos) << text;
  EXPECT_NE(text.find("can0     can   hw 3   up    error active   500000 bit/s, classic frames"), std::string::npos) << text;
  EXPECT_NE(text.find("vcan0    vcan  hw 4   up    error active   no bit rate (virtual), CAN FD frames"), std::string::npos) << text;
  EXPECT_NE(text.find("can1     can   hw 5   down                 250000 bit/s"), std::string::npos) << text;
  // Faults are for virtual channels: a real bus has the ones it has.
  TWireWriter w;
  w.U8(3);
  w.Faults(TFaults{});
  EXPECT_EQ(rig.Call(A, opSetFaults, w.Data())->result, drIllMode);
}

TEST(SocketCanBridge, ClassicFramesGoOutAndComeInWithKernelTimeStamps) {
  TBridgeRig rig(Machine());
  ASSERT_EQ(rig.RegisterClassicNet(A, 3, "Bench", 0x001C).result, drOk);  // 500 kbit/s, as can0 runs
  const THandle a = rig.RegisterClient(A, "sender"), b = rig.RegisterClient(B, "listener");
  rig.Join(A, a, "Bench");
  rig.Join(B, b, "Bench");
  // Start-of-frame time stamps for b, as the connection asks them.
  TWireWriter sof;
  sof.U8(poClient);
  sof.U8(b);
  sof.U32(cpStartOfFrameTime);
  sof.U16(4);
  sof.U32(1);
  ASSERT_EQ(rig.Call(B, opSetParam, sof.Data())->result, drOk);
  auto sock = rig.State().Socket("can0");
  ASSERT_TRUE(sock) << "the first client's net opened can0's socket";
  EXPECT_TRUE(rig.State().set_bitrate_calls.empty());

  // Out: a's frame goes to the socket; when the kernel gives it back (it left the bus) b gets it, a does not.
  sock->echo_time_ns = 5000000000;
  const TFrame out_std = Frame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8});
  const TFrame out_ext = Frame(0x18DA00F1, {0xAA}, mtExtended);
  const TFrame out_rtr = Frame(0x123, {}, mtRtr);
  for (const TFrame& f : {out_std, out_ext, out_rtr}) ASSERT_EQ(rig.Write(A, a, 1, f)->result, drOk);
  ASSERT_EQ(sock->sent.size(), 3u);
  EXPECT_TRUE(SameFrame(sock->sent[0], out_std));
  EXPECT_TRUE(SameFrame(sock->sent[1], out_ext));
  EXPECT_TRUE(SameFrame(sock->sent[2], out_rtr));
  rig.Bridge().Pump();
  std::vector<TRxFrame> got;
  EXPECT_EQ(rig.Read(A, a, &got)->result & drQRcvEmpty, uint32_t{drQRcvEmpty}) << "the sender does not get its own frames";
  ASSERT_EQ(rig.Read(B, b, &got)->result, drOk);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(SameFrame(got[0].frame, out_std));
  EXPECT_EQ(got[0].time_us, (5000000000 - FrameTimeNs(out_std, 500000, 0)) / 1000) << "start of frame: end less its bus time";

  // In: a frame of another node on the bus reaches both, with the kernel's time stamp.
  TCanReceived rx;
  rx.frame = Frame(0x100, {9, 8, 7});
  rx.time_ns = 6000000000;
  sock->inbox.push_back(rx);
  rig.Bridge().Pump();
  ASSERT_EQ(rig.Read(A, a, &got)->result, drOk);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(SameFrame(got[0].frame, rx.frame));
  EXPECT_EQ(got[0].time_us, 6000000u);
  ASSERT_EQ(rig.Read(B, b, &got)->result, drOk);
  EXPECT_EQ(got.size(), 1u);

  // A read that waits wakes when the bus brings a frame.
  EXPECT_FALSE(rig.Read(A, a, &got, 1000).has_value());
  sock->inbox.push_back(rx);
  rig.Bridge().Pump();
  const auto woke = rig.Deferred(A);
  ASSERT_TRUE(woke);
  EXPECT_EQ(woke->result, drOk);
  EXPECT_EQ(TBridgeRig::Frames(woke->payload).size(), 1u);

  // The sender's transmit queue counts frames until they are back from the bus: a bus without
  // acknowledgement (no echo) fills it, as a controller's buffer fills.
  sock->echo = false;
  uint32_t r = drOk;
  int written = 0;
  for (; written < 100 && r == drOk; ++written) r = rig.Write(A, a, 1, out_std)->result;
  EXPECT_EQ(r, uint32_t{drQXmtFull});
  EXPECT_EQ(written, 65);
  // A full socket answers "transmit buffer full" at once.
  TReply reset = *rig.Call(A, opResetHardware, std::string(1, '\3'));
  EXPECT_EQ(reset.result, drOk);
  sock->send_errno = ENOBUFS;
  EXPECT_EQ(rig.Write(A, a, 1, out_std)->result, uint32_t{drXmtFull});
}

TEST(SocketCanBridge, FdFramesOnAnInterfaceThatCarriesThem) {
  TBridgeRig rig(Machine());
  ASSERT_EQ(rig.RegisterFdNet(A, 4, "FdBench").result, drOk);  // vcan0, MTU 72
  const THandle a = rig.RegisterClient(A, "a"), b = rig.RegisterClient(B, "b");
  rig.Join(A, a, "FdBench");
  rig.Join(B, b, "FdBench");
  auto sock = rig.State().Socket("vcan0");
  ASSERT_TRUE(sock);
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 3);
  const TFrame fd = Frame(0x7E7, bytes, mtFd | mtBrs);
  const TFrame classic = Frame(0x7E8, {1});
  ASSERT_EQ(rig.Write(A, a, 33, fd)->result, drOk);
  ASSERT_EQ(rig.Write(A, a, 33, classic)->result, drOk);
  ASSERT_EQ(sock->sent.size(), 2u);
  EXPECT_TRUE(SameFrame(sock->sent[0], fd));
  TCanReceived esi;
  esi.frame = Frame(0x55, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, mtFd | mtEsi);
  sock->inbox.push_back(esi);
  rig.Bridge().Pump();
  std::vector<TRxFrame> got;
  ASSERT_EQ(rig.Read(B, b, &got)->result, drOk);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(SameFrame(got[0].frame, fd));
  EXPECT_TRUE(SameFrame(got[1].frame, classic));
  EXPECT_TRUE(SameFrame(got[2].frame, esi.frame));
  EXPECT_EQ(got[0].net, 33);
  // An interface that refuses the frame (classic MTU after all) answers "illegal mode".
  sock->send_errno = EINVAL;
  EXPECT_EQ(rig.Write(A, a, 33, fd)->result, uint32_t{drIllMode});
}

TEST(SocketCanBridge, ErrorFramesBecomeTheBusStatesCallersKnow) {
  TBridgeRig rig(Machine());
  ASSERT_EQ(rig.RegisterClassicNet(A, 3, "Bench", 0x001C).result, drOk);
  const THandle a = rig.RegisterClient(A, "a");
  rig.Join(A, a, "Bench");
  auto sock = rig.State().Socket("can0");
  ASSERT_TRUE(sock);
  auto error_frame = [](uint32_t cls, uint8_t crtl) {
    TCanReceived e;
    e.error = true;
    e.error_class = cls;
    e.error_data[1] = crtl;
    return e;
  };
  struct {
    const char* what;
    TCanReceived frame;
    uint32_t bus;
  } const steps[] = {
      {"receive warning", error_frame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING), drBusHeavy},
      {"transmit passive", error_frame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_RX_WARNING), drBusPassive},
      {"a bus error says nothing of the state", error_frame(CAN_ERR_PROT, 0), drBusPassive},
      {"back to warning", error_frame(CAN_ERR_CRTL, CAN_ERR_CRTL_TX_WARNING), drBusHeavy},
      {"active again", error_frame(CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE), 0},
      {"bus off", error_frame(CAN_ERR_BUSOFF, 0), drBusOff},
      {"restarted", error_frame(CAN_ERR_RESTARTED, 0), 0},
  };
  std::vector<TRxFrame> got;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    sock->inbox.push_back(step.frame);
    rig.Bridge().Pump();
    EXPECT_EQ(rig.Read(A, a, &got)->result, drQRcvEmpty | step.bus) << "error frames are states, not frames";
    EXPECT_TRUE(got.empty());
    uint32_t state = 99;
    EXPECT_EQ(rig.HwParam(3, hpBusState, &state), drOk);
    EXPECT_EQ(state, step.bus);
  }

  // Bus off: writes fail at once, a writer waiting for room is answered, frames not yet sent are abandoned.
  sock->echo = false;
  for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {1}))->result, drOk);
  EXPECT_FALSE(rig.Write(A, a, 1, Frame(0x7E7, {2}), 5000).has_value()) << "the queue is full: the write waits";
  sock->inbox.push_back(error_frame(CAN_ERR_BUSOFF, 0));
  rig.Bridge().Pump();
  const auto waited = rig.Deferred(A);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->result, uint32_t{drBusOff});
  EXPECT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {3}))->result, uint32_t{drBusOff});
  // Resetting the hardware restarts the controller where droxd may; here it may not.
  EXPECT_EQ(rig.Call(A, opResetHardware, std::string(1, '\3'))->result, drOk);
  EXPECT_TRUE(rig.State().restarts.empty());
  EXPECT_NE(rig.Status().interfaces[0].note.find("ip link set can0 type can restart"), std::string::npos);
  sock->inbox.push_back(error_frame(CAN_ERR_RESTARTED, 0));  // the bus-off timer of the kernel restarted it
  rig.Bridge().Pump();
  sock->echo = true;
  EXPECT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {4}))->result, drOk) << "the abandoned frames left room";

  // A controller or socket that lost frames: the reader sees the overrun the callers know.
  sock->inbox.push_back(error_frame(CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW));
  TCanReceived after;
  after.frame = Frame(0x200, {1});
  after.dropped = 2;  // the socket's queue lost two more
  sock->inbox.push_back(after);
  rig.Bridge().Pump();
  ASSERT_EQ(rig.Read(A, a, &got)->result, drOk);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].lost_before, 3u);
}

TEST(SocketCanBridge, BitRateIsSetWhereDroxdMayAndRefusedWithTheCommandWhereItMayNot) {
  {
    SCOPED_TRACE("droxd may not configure the interfaces");
    TBridgeRig rig(Machine());
    const TReply refused = rig.RegisterClassicNet(A, 3, "Fast", 0x001C);  // 500 kbit/s on can0: fine
    EXPECT_EQ(refused.result, drOk);
    const TReply slow = rig.RegisterClassicNet(A, 3, "Slow", 0x011C);  // 250 kbit/s
    EXPECT_EQ(slow.result, uint32_t{drIllParamVal});
    EXPECT_EQ(TBridgeRig::Text(slow),
              "can0 runs at 500000 bit/s and droxd may not change it (it lacks CAP_NET_ADMIN); set it with: "
              "ip link set can0 down && ip link set can0 type can bitrate 250000 && ip link set can0 up");
    const TReply fd = rig.RegisterFdNet(A, 3, "FdOnClassic");
    EXPECT_EQ(fd.result, uint32_t{drIllParamVal});
    EXPECT_NE(TBridgeRig::Text(fd).find("ip link set can0 type can bitrate 500000 dbitrate 2000000 fd on"), std::string::npos)
        << TBridgeRig::Text(fd);
    const TReply down = rig.RegisterClassicNet(A, 5, "OnCan1", 0x001C);  // can1 is down at 250 kbit/s
    EXPECT_EQ(TBridgeRig::Text(down),
              "can1 runs at 250000 bit/s and droxd may not change it (it lacks CAP_NET_ADMIN); set it with: "
              "ip link set can1 type can bitrate 500000 && ip link set can1 up");
    const TReply vcan_fd = rig.RegisterFdNet(A, 4, "FdOnVcan");
    EXPECT_EQ(vcan_fd.result, drOk) << "vcan0 has MTU 72";
    EXPECT_TRUE(rig.State().set_bitrate_calls.empty());
    EXPECT_TRUE(rig.ListHardware()[2].bitrate_fixed);
    // The interface changed its bit rate after the net was registered: joining it is refused too.
    rig.State().Link("can0")->bitrate = 125000;
    rig.Bridge().Rediscover();
    const THandle a = rig.RegisterClient(A, "a");
    const TReply join = rig.Connect(A, a, "Fast");
    EXPECT_EQ(join.result, uint32_t{drIllParamVal});
    EXPECT_NE(TBridgeRig::Text(join).find("can0 runs at 125000 bit/s"), std::string::npos) << TBridgeRig::Text(join);
    EXPECT_EQ(rig.State().opened, 0) << "a refused net opens no socket";
    // The status shows the last refusal.
    EXPECT_NE(rig.Status().interfaces[0].note.find("ip link set can0 down"), std::string::npos);
  }
  {
    SCOPED_TRACE("a virtual interface with classic MTU");
    auto m = Machine();
    m->links[1].mtu = 16;
    TBridgeRig rig(m);
    const TReply fd = rig.RegisterFdNet(A, 4, "FdOnVcan");
    EXPECT_EQ(fd.result, uint32_t{drIllParamVal});
    EXPECT_EQ(TBridgeRig::Text(fd),
              "vcan0 carries classic frames only; for CAN FD: ip link set vcan0 down && ip link set vcan0 mtu 72 && "
              "ip link set vcan0 up");
  }
  {
    SCOPED_TRACE("droxd may configure the interfaces (CAP_NET_ADMIN)");
    TBridgeRig rig(Machine(true));
    EXPECT_FALSE(rig.ListHardware()[2].bitrate_fixed);
    ASSERT_EQ(rig.RegisterClassicNet(A, 3, "Slow", 0x011C).result, drOk);
    ASSERT_EQ(rig.RegisterFdNet(A, 3, "Fd").result, drOk);
    const THandle a = rig.RegisterClient(A, "a"), b = rig.RegisterClient(B, "b");
    rig.Join(A, a, "Slow");
    ASSERT_EQ(rig.State().set_bitrate_calls.size(), 1u);
    EXPECT_EQ(rig.State().set_bitrate_calls[0].name, "can0");
    EXPECT_EQ(rig.State().set_bitrate_calls[0].nominal, 250000u);
    EXPECT_FALSE(rig.State().set_bitrate_calls[0].fd);
    // One controller runs one bit rate: a net at another waits until the bus net is left.
    const TReply busy = rig.Connect(B, b, "Fd");
    EXPECT_EQ(busy.result, uint32_t{drHwInUse});
    EXPECT_EQ(TBridgeRig::Text(busy),
              "SocketCAN can0 carries net \"Slow\" at 250000 bit/s; net \"Fd\" runs another bit rate");
    TWireWriter w;
    w.U8(a);
    w.U8(1);
    ASSERT_EQ(rig.Call(A, opDisconnect, w.Data())->result, drOk);
    EXPECT_FALSE(rig.State().Socket("can0")->open) << "the last client left: the socket closes";
    rig.Join(B, b, "Fd");
    ASSERT_EQ(rig.State().set_bitrate_calls.size(), 2u);
    EXPECT_EQ(rig.State().set_bitrate_calls[1].nominal, 500000u);
    EXPECT_EQ(rig.State().set_bitrate_calls[1].data, 2000000u);
    EXPECT_TRUE(rig.State().set_bitrate_calls[1].fd);
    EXPECT_TRUE(rig.State().Socket("can0")->open);
    // The down interface is brought up with its rate.
    ASSERT_EQ(rig.RegisterClassicNet(A, 5, "Can1", 0x001C).result, drOk);
    const THandle c = rig.RegisterClient(A, "c");
    rig.Join(A, c, "Can1");
    EXPECT_EQ(rig.State().set_bitrate_calls.back().name, "can1");
    EXPECT_TRUE(rig.State().Link("can1")->up);
    // The kernel refuses a rate the controller cannot make.
    rig.State().set_bitrate_errno = ERANGE;
    ASSERT_EQ(rig.RegisterClassicNet(A, 5, "Odd", 0x0014).result, drOk);  // 1 Mbit/s
    TWireWriter leave;
    leave.U8(c);
    leave.U8(2);
    ASSERT_EQ(rig.Call(A, opDisconnect, leave.Data())->result, drOk);
    const TReply odd = rig.Connect(A, c, "Odd");
    EXPECT_EQ(odd.result, uint32_t{drIllParamVal});
    EXPECT_EQ(TBridgeRig::Text(odd), "cannot set can1 to 1000000 bit/s: can_set_bitrate failed: Numerical result out of range");
  }
}

TEST(SocketCanBridge, AnInterfaceVanishingWhileAClientIsConnected) {
  auto m = Machine();
  TBridgeRig rig(m);
  ASSERT_EQ(rig.RegisterClassicNet(A, 3, "Bench", 0x001C).result, drOk);
  const THandle a = rig.RegisterClient(A, "a"), b = rig.RegisterClient(B, "b");
  rig.Join(A, a, "Bench");
  rig.Join(B, b, "Bench");
  auto sock = m->Socket("can0");
  ASSERT_TRUE(sock);
  TCanReceived rx;
  rx.frame = Frame(0x100, {1});
  sock->inbox.push_back(rx);
  rig.Bridge().Pump();
  std::vector<TRxFrame> got;
  ASSERT_EQ(rig.Read(A, a, &got)->result, drOk);
  ASSERT_FALSE(rig.Read(A, a, &got, -1).has_value()) << "a waits for the next frame without limit";

  // can0 goes away (the adapter was unplugged).
  m->links.erase(m->links.begin());
  rig.Bridge().Rediscover();
  const auto woke = rig.Deferred(A);
  ASSERT_TRUE(woke) << "the waiting read is answered at once";
  EXPECT_EQ(woke->result, drQRcvEmpty | drIllHw);
  EXPECT_TRUE(DriverOrHandleGone(woke->result)) << "the callers' test for a lost hardware";
  EXPECT_FALSE(sock->open) << "its socket is closed";
  EXPECT_EQ(rig.HardwareOf("SocketCAN can0"), 0) << "it is no longer listed";
  uint32_t value = 0;
  EXPECT_EQ(rig.HwParam(3, hpName, &value), uint32_t{drIllHw});
  ASSERT_EQ(rig.Read(B, b, &got)->result, drOk) << "a frame queued before still comes";
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(rig.Read(B, b, &got)->result, drQRcvEmpty | drIllHw);
  EXPECT_FALSE(rig.Read(B, b, &got, 1000).has_value());
  const auto at_once = rig.Deferred(B);
  ASSERT_TRUE(at_once) << "a read that would wait is answered at once";
  EXPECT_EQ(at_once->result, drQRcvEmpty | drIllHw);
  EXPECT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {1}))->result, uint32_t{drIllHw});
  EXPECT_EQ(rig.RegisterClassicNet(A, 3, "Other", 0x001C).result, uint32_t{drIllHw});
  m->links.push_back(CanLink("can2", 16, 500000));
  rig.Bridge().Rediscover();
  EXPECT_EQ(rig.HardwareOf("SocketCAN can2"), 6) << "a new interface gets a new handle";

  // can0 comes back (a new interface index): the same handle, and the clients still on its net get
  // the bus again.
  m->links.insert(m->links.begin(), CanLink("can0", 17, 500000));
  rig.Bridge().Rediscover();
  EXPECT_EQ(rig.HardwareOf("SocketCAN can0"), 3);
  auto again = m->Socket("can0");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->open);
  EXPECT_NE(again, sock);
  ASSERT_FALSE(rig.Read(A, a, &got, -1).has_value());
  again->inbox.push_back(rx);
  rig.Bridge().Pump();
  const auto frame = rig.Deferred(A);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->result, drOk);
  EXPECT_EQ(TBridgeRig::Frames(frame->payload).size(), 1u);
  EXPECT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {1}))->result, drOk);
  EXPECT_EQ(again->sent.size(), 1u);

  // Going down is no vanishing: the hardware stays, bus off for the callers, until it is up again.
  m->Link("can0")->up = false;
  rig.Bridge().Rediscover();
  EXPECT_EQ(rig.Read(A, a, &got)->result & drBusOff, uint32_t{drBusOff});
  EXPECT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {1}))->result, uint32_t{drBusOff});
  m->Link("can0")->up = true;
  rig.Bridge().Rediscover();
  EXPECT_EQ(rig.Write(A, a, 1, Frame(0x7E7, {1}))->result, drOk);
}

TEST(SocketCanBridge, AMachineWithoutAfCanServesOnlyTheVirtualChannelsAndSaysWhy) {
  auto m = Machine();
  m->unavailable = "this kernel has no AF_CAN (socket: Address family not supported by protocol)";
  TBridgeRig rig(m);
  EXPECT_EQ(rig.ListHardware().size(), 2u);
  const TSocketCanStatus st = rig.Status();
  EXPECT_EQ(st.availability, saUnavailable);
  EXPECT_EQ(SocketCanStatusText(st),
            "SocketCAN: not available (this kernel has no AF_CAN (socket: Address family not supported by protocol))\n");
  // A server without the bridge answers "off".
  TServer bare{TServerOptions{}};
  bare.OpenConnection(1, 1);
  const auto reply = bare.Handle(1, MakeRequestHeader(opSocketCanStatus, 1));
  ASSERT_TRUE(reply);
  TSocketCanStatus off;
  EXPECT_TRUE(DecodeSocketCanStatus(std::string_view(*reply).substr(kReplyHeader), &off));
  EXPECT_EQ(SocketCanStatusText(off), "SocketCAN: off (droxd runs with --no-socketcan)\n");
}

TEST(SocketCanBridge, HandlesRunOutWithoutHarm) {
  auto m = std::make_shared<TFakeCanState>();
  for (int i = 0; i < 40; ++i) m->links.push_back(VcanLink("vcan" + std::to_string(i), 10 + i));
  TBridgeRig rig(m);
  EXPECT_EQ(rig.ListHardware().size(), size_t{kMaxHardware});
  const TSocketCanStatus st = rig.Status();
  ASSERT_EQ(st.interfaces.size(), 40u);
  EXPECT_EQ(st.interfaces[29].hardware, kMaxHardware);
  EXPECT_EQ(st.interfaces[30].hardware, 0);
  EXPECT_NE(SocketCanStatusText(st).find("no hardware handle is free for it"), std::string::npos);
  // One goes: the next rediscovery gives its handle to one that had none.
  m->links.erase(m->links.begin());
  rig.Bridge().Rediscover();
  EXPECT_EQ(rig.HardwareOf("SocketCAN vcan30"), 3);
}

// The kernel's frame layout.
TEST(SocketCanFrames, KernelLayoutRoundTrip) {
  std::vector<uint8_t> sixty_four(64);
  for (size_t i = 0; i < 64; ++i) sixty_four[i] = static_cast<uint8_t>(0xFF - i);
  const TFrame frames[] = {
      Frame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8}),
      Frame(0x000, {}),
      Frame(0x1FFFFFFF, {0x55}, mtExtended),
      Frame(0x123, {}, mtRtr),
      Frame(0x7FF, sixty_four, mtFd | mtBrs),
      Frame(0x1ABCDEF, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, mtFd | mtExtended | mtEsi),
  };
  for (const TFrame& f : frames) {
    SCOPED_TRACE(f.id);
    uint8_t buf[CANFD_MTU];
    const size_t n = ToKernelFrame(f, buf);
    EXPECT_EQ(n, (f.type & mtFd) ? CANFD_MTU : CAN_MTU);
    TCanReceived back;
    ASSERT_TRUE(FromKernelFrame(buf, n, &back));
    EXPECT_FALSE(back.error);
    EXPECT_TRUE(SameFrame(back.frame, f));
  }
  // The kernel's own flags where the callers look for them.
  uint8_t buf[CANFD_MTU];
  ToKernelFrame(Frame(0x1234, {1}, mtExtended), buf);
  can_frame k{};
  std::memcpy(&k, buf, sizeof(k));
  EXPECT_EQ(k.can_id, 0x1234u | CAN_EFF_FLAG);
  ToKernelFrame(Frame(0x10, {1}, mtFd | mtBrs), buf);
  canfd_frame kfd{};
  std::memcpy(&kfd, buf, sizeof(kfd));
  EXPECT_EQ(kfd.flags & CANFD_BRS, CANFD_BRS);
  // An error frame, and sizes no socket gives.
  can_frame err{};
  err.can_id = CAN_ERR_FLAG | CAN_ERR_CRTL;
  err.len = CAN_ERR_DLC;
  err.data[1] = CAN_ERR_CRTL_TX_PASSIVE;
  TCanReceived e;
  ASSERT_TRUE(FromKernelFrame(reinterpret_cast<const uint8_t*>(&err), sizeof(err), &e));
  EXPECT_TRUE(e.error);
  EXPECT_EQ(e.error_class, uint32_t{CAN_ERR_CRTL});
  EXPECT_EQ(StateAfterErrorFrame(clsErrorActive, e), clsErrorPassive);
  EXPECT_FALSE(FromKernelFrame(buf, 15, &e));
  EXPECT_FALSE(FromKernelFrame(buf, 0, &e));
  // A length the kernel should never give is clipped, not read past the frame.
  can_frame bad{};
  bad.can_id = 0x10;
  bad.len = 200;
  ASSERT_TRUE(FromKernelFrame(reinterpret_cast<const uint8_t*>(&bad), sizeof(bad), &e));
  EXPECT_EQ(e.frame.len, 8);
}

// RTM_NEWLINK messages as the kernel sends them, built here: the kernel of the test machine may
// have no CAN interface to list.
class TLinkMessage {
 public:
  TLinkMessage(const std::string& name, unsigned short type, unsigned flags, int index) {
    nlmsghdr h{};
    h.nlmsg_type = RTM_NEWLINK;
    Put(&h, sizeof(h));
    ifinfomsg i{};
    i.ifi_type = type;
    i.ifi_flags = flags;
    i.ifi_index = index;
    Put(&i, sizeof(i));
    Attr(IFLA_IFNAME, name.c_str(), name.size() + 1);
  }
  void Attr(uint16_t type, const void* p, size_t n) {
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(n));
    Put(&a, sizeof(a));
    Put(p, n);
  }
  size_t Begin(uint16_t type) {
    const size_t at = FnLen;
    Attr(type, nullptr, 0);
    return at;
  }
  void End(size_t at) {
    const uint16_t len = static_cast<uint16_t>(FnLen - at);
    std::memcpy(FData.data() + at, &len, 2);
  }
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> d(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(FnLen));
    const uint32_t len = static_cast<uint32_t>(d.size());
    std::memcpy(d.data(), &len, 4);
    return d;
  }

 private:
  // A fixed buffer: the messages of these tests are small.
  void Put(const void* p, size_t n) {
    if (FnLen + n > FData.size()) throw std::length_error("link message too long for the test buffer");
    if (n) std::memcpy(FData.data() + FnLen, p, n);
    FnLen = std::min<size_t>(NLMSG_ALIGN(FnLen + n), FData.size());
  }
  std::array<uint8_t, 2048> FData{};
  size_t FnLen = 0;
};

TEST(SocketCanNetlink, LinkMessagesGiveNameKindStateAndBitRates) {
  TLinkMessage m("can0", ARPHRD_CAN, IFF_UP, 4);
  const uint32_t mtu = 72;
  m.Attr(IFLA_MTU, &mtu, 4);
  const size_t info = m.Begin(IFLA_LINKINFO);
  m.Attr(IFLA_INFO_KIND, "can", 4);
  const size_t data = m.Begin(IFLA_INFO_DATA);
  const uint32_t state = CAN_STATE_ERROR_PASSIVE;
  m.Attr(IFLA_CAN_STATE, &state, 4);
  can_bittiming bt{};
  bt.bitrate = 500000;
  m.Attr(IFLA_CAN_BITTIMING, &bt, sizeof(bt));
  can_bittiming dbt{};
  dbt.bitrate = 2000000;
  m.Attr(IFLA_CAN_DATA_BITTIMING, &dbt, sizeof(dbt));
  can_ctrlmode cm{CAN_CTRLMODE_FD, CAN_CTRLMODE_FD};
  m.Attr(IFLA_CAN_CTRLMODE, &cm, sizeof(cm));
  m.End(data);
  m.End(info);
  const auto bytes = m.Bytes();
  TCanLink link;
  ASSERT_TRUE(ParseCanLinkMessage(bytes.data(), bytes.size(), &link));
  EXPECT_EQ(link.name, "can0");
  EXPECT_EQ(link.index, 4);
  EXPECT_EQ(link.kind, "can");
  EXPECT_TRUE(link.up);
  EXPECT_EQ(link.state, clsErrorPassive);
  EXPECT_EQ(link.bitrate, 500000u);
  EXPECT_EQ(link.data_bitrate, 2000000u);
  EXPECT_TRUE(link.fd_mode);
  EXPECT_TRUE(link.CarriesFd());
  EXPECT_EQ(BusStateBits(link.up, link.state), uint32_t{drBusPassive});
  // Every prefix of the message is refused or read without reading past it (ASan watches).
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    TCanLink l;
    ParseCanLinkMessage(cut.data(), cut.size(), &l);
  }

  TLinkMessage v("vcan0", ARPHRD_CAN, 0, 9);
  const size_t vinfo = v.Begin(IFLA_LINKINFO);
  v.Attr(IFLA_INFO_KIND, "vcan", 5);
  v.End(vinfo);
  const auto vbytes = v.Bytes();
  ASSERT_TRUE(ParseCanLinkMessage(vbytes.data(), vbytes.size(), &link));
  EXPECT_EQ(link.name, "vcan0");
  EXPECT_TRUE(link.Virtual());
  EXPECT_FALSE(link.up);
  EXPECT_EQ(link.bitrate, 0u);
  EXPECT_FALSE(link.CarriesFd());

  TLinkMessage eth("eth0", ARPHRD_ETHER, IFF_UP, 2);
  const auto ebytes = eth.Bytes();
  EXPECT_FALSE(ParseCanLinkMessage(ebytes.data(), ebytes.size(), &link)) << "not a CAN interface";
  // An attribute that claims more bytes than the message has.
  auto bad = vbytes;
  const uint16_t huge = 0x4000;
  std::memcpy(bad.data() + NLMSG_LENGTH(sizeof(ifinfomsg)), &huge, 2);
  EXPECT_FALSE(ParseCanLinkMessage(bad.data(), bad.size(), &link));
}

TEST(SocketCanText, CommandsThatSetTheBitRate) {
  TCanLink up = CanLink("can0", 1, 250000);
  EXPECT_EQ(SetBitrateCommand(up, 500000, 0, false),
            "ip link set can0 down && ip link set can0 type can bitrate 500000 && ip link set can0 up");
  TCanLink down = CanLink("can3", 1, 0, false);
  down.fd_mode = true;
  EXPECT_EQ(SetBitrateCommand(down, 500000, 0, false), "ip link set can3 type can bitrate 500000 fd off && ip link set can3 up");
  EXPECT_EQ(SetBitrateCommand(down, 1000000, 8000000, true),
            "ip link set can3 type can bitrate 1000000 dbitrate 8000000 fd on && ip link set can3 up");
  // The status record crosses the wire unchanged; a malformed one is refused.
  TSocketCanStatus s;
  s.availability = saOn;
  s.may_configure = true;
  TSocketCanInterface x;
  x.hardware = 3;
  x.link = up;
  x.link.state = clsBusOff;
  x.in_use = true;
  x.note = "note";
  s.interfaces = {x};
  TSocketCanStatus back;
  const std::string wire = EncodeSocketCanStatus(s);
  ASSERT_TRUE(DecodeSocketCanStatus(wire, &back));
  ASSERT_EQ(back.interfaces.size(), 1u);
  EXPECT_EQ(back.interfaces[0].link.name, "can0");
  EXPECT_EQ(back.interfaces[0].link.state, clsBusOff);
  EXPECT_TRUE(back.interfaces[0].in_use);
  EXPECT_TRUE(back.may_configure);
  EXPECT_FALSE(DecodeSocketCanStatus(wire.substr(0, wire.size() - 1), &back));
}

}  // namespace
