// The callers' road to a SocketCAN interface, unchanged: the connection of kalvocfg and kalvo, the
// client library and libDROXBasic reach a fake can0 through droxd's request loop as they reach a
// virtual channel.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "DROXBasic.h"
#include "Drox.Client.h"
#include "DroxConnection.h"
#include "DynLib.h"
#include "InProcessDroxd.h"

using namespace kelo;
using namespace kelo::drox;
using namespace kelo::drox::testing;
using kelo::connection::TDroxConnection;

namespace {

bitrates::TBitrate Classic(uint16_t btr) {
  bitrates::TBitrate b;
  b.InitializeBTR0BTR1(btr);
  return b;
}

TEST(SocketCanRoad, TheConnectionReachesAnInterfaceAsAnyHardwareOrSaysHowToSetItsBitRate) {
  auto m = std::make_shared<TFakeCanState>();
  m->links = {CanLink("can0", 5, 500000)};
  TBridgeRig rig(m);
  TInProcessDroxd d(rig);
  TDroxConnection c("Kalvocfg", "", d.Dir());

  // At another bit rate: refused, and the connection has droxd's words for it.
  EXPECT_FALSE(c.ConnectToHardware(3, Classic(0x011C)));
  EXPECT_EQ(c.LastError(), uint32_t{drIllParamVal});
  EXPECT_EQ(c.LastErrorText(),
            "can0 runs at 500000 bit/s and droxd may not change it (it lacks CAP_NET_ADMIN); set it with: "
            "ip link set can0 down && ip link set can0 type can bitrate 250000 && ip link set can0 up");

  // At its bit rate: connected like any hardware.
  ASSERT_TRUE(c.ConnectToHardware(3, Classic(0x001C))) << c.LastErrorText();
  EXPECT_EQ(c.GetConnectionInfo(), "Connected to hardware SocketCAN can0");
  EXPECT_EQ(c.LastErrorText(), "");
  auto s = TDroxSession::Open(d.Dir(), false);
  ASSERT_TRUE(s);
  const TFrame request = Frame(0x7E7, {0x10, 0x01, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(s->Write(c.m_clientHandle, c.m_netHandle, request), drOk);
  {
    auto lock = d.Lock();
    const auto sock = m->Socket("can0");
    ASSERT_TRUE(sock);
    ASSERT_EQ(sock->sent.size(), 1u);
    EXPECT_TRUE(SameFrame(sock->sent[0], request));
    // The module answers on the bus.
    TCanReceived answer;
    answer.frame = Frame(0x7E7, {0x20, 0x01, 0, 0, 0, 0, 0, 0});
    answer.time_ns = rig.Server().NowNs();
    sock->inbox.push_back(answer);
    rig.Bridge().Pump();
  }
  TRxFrame rx;
  ASSERT_EQ(s->Read(c.m_clientHandle, &rx, 2000), drOk) << "the answer, not the request's own echo";
  EXPECT_EQ(rx.frame.data[0], 0x20);

  // The interface vanishes: the connection's check finds its client's hardware gone.
  {
    auto lock = d.Lock();
    m->links.clear();
    rig.Bridge().Rediscover();
  }
  const uint32_t gone = s->Read(c.m_clientHandle, &rx, 0);
  EXPECT_TRUE(DriverOrHandleGone(gone)) << ResultText(gone);
  c.Disconnect();
}

TEST(SocketCanRoad, DroxBasicOpensAChannelAfterAGapLeftByAVanishedInterface) {
  auto m = std::make_shared<TFakeCanState>();
  m->links = {CanLink("can0", 5, 500000), CanLink("can1", 6, 500000), CanLink("can2", 7, 500000)};
  TBridgeRig rig(m);
  TInProcessDroxd d(rig);
  {
    auto lock = d.Lock();
    m->links.erase(m->links.begin() + 1);  // can1 goes: handles 1, 2, 3 and 5 are left
    rig.Bridge().Rediscover();
  }
  ::setenv("DROX_RUNTIME_DIR", d.Dir().c_str(), 1);
  platform::TDynLib lib;
  ASSERT_TRUE(lib.Load(std::string(KELO_BIN_DIR) + "/libDROXBasic.so"));
  const auto initialize = lib.Function<decltype(&CAN_Initialize)>("CAN_Initialize");
  const auto write = lib.Function<decltype(&CAN_Write)>("CAN_Write");
  const auto uninitialize = lib.Function<decltype(&CAN_Uninitialize)>("CAN_Uninitialize");
  ASSERT_TRUE(initialize && write && uninitialize);
  EXPECT_EQ(initialize(4, 0x001C, 0, 0, 0), DROXBASIC_ERROR_ILLHW) << "the vanished one";
  ASSERT_EQ(initialize(5, 0x001C, 0, 0, 0), DROXBASIC_ERROR_OK);
  TDroxBasicMsg msg{};
  msg.ID = 0x7E7;
  msg.LEN = 1;
  msg.DATA[0] = 0x42;
  EXPECT_EQ(write(5, &msg), DROXBASIC_ERROR_OK);
  {
    auto lock = d.Lock();
    const auto sock = m->Socket("can2");
    ASSERT_TRUE(sock);
    ASSERT_EQ(sock->sent.size(), 1u);
    EXPECT_EQ(sock->sent[0].data[0], 0x42);
  }
  uninitialize(5);
  ::unsetenv("DROX_RUNTIME_DIR");
}

}  // namespace
