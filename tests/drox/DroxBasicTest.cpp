#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "DROXBasic.h"
#include "DynLib.h"
#include "DroxTestDaemon.h"
#include "TempDir.h"

using namespace kelo::drox;
using namespace kelo::drox::testing;

namespace {

struct TApi {
  decltype(&CAN_Initialize) Initialize;
  decltype(&CAN_InitializeFD) InitializeFD;
  decltype(&CAN_Uninitialize) Uninitialize;
  decltype(&CAN_Reset) Reset;
  decltype(&CAN_GetStatus) GetStatus;
  decltype(&CAN_Read) Read;
  decltype(&CAN_ReadFD) ReadFD;
  decltype(&CAN_Write) Write;
  decltype(&CAN_WriteFD) WriteFD;
  decltype(&CAN_FilterMessages) FilterMessages;
  decltype(&CAN_GetValue) GetValue;
  decltype(&CAN_SetValue) SetValue;
  decltype(&CAN_GetErrorText) GetErrorText;
};

bool Resolve(const kelo::platform::TDynLib& lib, TApi* api) {
#define KELO_RESOLVE(name) api->name = lib.Function<decltype(api->name)>("CAN_" #name)
  KELO_RESOLVE(Initialize); KELO_RESOLVE(InitializeFD); KELO_RESOLVE(Uninitialize); KELO_RESOLVE(Reset);
  KELO_RESOLVE(GetStatus); KELO_RESOLVE(Read); KELO_RESOLVE(ReadFD); KELO_RESOLVE(Write); KELO_RESOLVE(WriteFD);
  KELO_RESOLVE(FilterMessages); KELO_RESOLVE(GetValue); KELO_RESOLVE(SetValue); KELO_RESOLVE(GetErrorText);
#undef KELO_RESOLVE
  return api->Initialize && api->InitializeFD && api->Uninitialize && api->Reset && api->GetStatus && api->Read &&
         api->ReadFD && api->Write && api->WriteFD && api->FilterMessages && api->GetValue && api->SetValue &&
         api->GetErrorText;
}

constexpr const char* kDefaultFd =
    "f_clock_mhz=80, nom_brp=2, nom_tseg1=63, nom_tseg2=16, nom_sjw=16, data_brp=2, data_tseg1=15, data_tseg2=4, data_sjw=4";

// Stops the droxd that the library started in `dir` (its process ID is in the lock file) when the
// test ends, whether or not an assertion failed.
class TAutostartedDaemon {
 public:
  explicit TAutostartedDaemon(std::string dir) : FsDir(std::move(dir)) {}
  ~TAutostartedDaemon() { Stop(); }
  bool Stop() {
    std::ifstream pidfile(FsDir + "/droxd.lock");
    pid_t pid = 0;
    pidfile >> pid;
    if (pid <= 0) return false;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (::kill(pid, SIGTERM) != 0) return false;
    bool ended = true;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ended = ::poll(&p, 1, 5000) == 1;
      ::close(pidfd);
    }
    std::remove((FsDir + "/droxd.lock").c_str());
    return ended;
  }

 private:
  std::string FsDir;
};

// The library starts droxd from its own folder when none runs; the test stops that daemon at its end.
TEST(DroxBasic, ChannelsOnAnAutostartedDaemon) {
  kelo::testing::TTempDir dir;
  ::setenv("DROX_RUNTIME_DIR", dir.Path().c_str(), 1);
  TAutostartedDaemon daemon(dir.Path());
  kelo::platform::TDynLib lib;
  ASSERT_TRUE(lib.Load(std::string(KELO_BIN_DIR) + "/libDROXBasic.so")) << lib.Error();
  TApi can{};
  ASSERT_TRUE(Resolve(lib, &can));
  EXPECT_EQ(can.GetStatus(1), DROXBASIC_ERROR_INITIALIZE);
  TDroxBasicMsg m{};
  EXPECT_EQ(can.Read(1, &m, nullptr), DROXBASIC_ERROR_INITIALIZE);

  ASSERT_EQ(can.InitializeFD(2, "f_clock_mhz=80, nom_brp=2"), DROXBASIC_ERROR_ILLPARAMVAL);  // refused text
  ASSERT_EQ(can.Initialize(1, 0x001C, 0, 0, 0), 0u);                                       // starts droxd
  EXPECT_EQ(can.Initialize(1, 0x001C, 0, 0, 0), DROXBASIC_ERROR_ILLOPERATION);
  EXPECT_EQ(can.GetStatus(1), 0u);
  uint32_t zero = 0;
  EXPECT_EQ(can.SetValue(1, DROXBASIC_PARAM_STATUS_MESSAGES, &zero, 4), 0u);
  EXPECT_EQ(can.FilterMessages(1, 0x7E7, 0x7E7, DROXBASIC_FILTER_STANDARD), 0u);

  // A second node on the same bus through the client library.
  auto s = TDroxSession::Open(dir.Path(), false);
  ASSERT_NE(s, nullptr);
  std::vector<TNetInfo> nets;
  ASSERT_EQ(s->ListNets(&nets), drOk);
  ASSERT_EQ(nets.size(), 1u);
  const THandle peer = Join(*s, "peer", nets[0].name);
  ASSERT_EQ(s->Write(peer, nets[0].handle, MakeFrame(0x100, {1})), drOk);  // filtered out
  ASSERT_EQ(s->Write(peer, nets[0].handle, MakeFrame(0x7E7, {1, 2, 3, 4, 5, 6, 7, 8})), drOk);
  TRxFrame rx;
  ASSERT_EQ(s->Read(peer, &rx, 100), uint32_t{drQRcvEmpty});  // lets both frames cross the bus
  TDroxBasicTimestamp ts{};
  ASSERT_EQ(can.Read(1, &m, &ts), 0u);
  EXPECT_EQ(m.ID, 0x7E7u);
  EXPECT_EQ(m.LEN, 8);
  EXPECT_EQ(m.DATA[7], 8);
  EXPECT_EQ(can.Read(1, &m, &ts), DROXBASIC_ERROR_QRCVEMPTY);

  m = {};
  m.ID = 0x7E7;
  m.LEN = 9;
  EXPECT_EQ(can.Write(1, &m), DROXBASIC_ERROR_ILLPARAMVAL);
  m.LEN = 3;
  m.DATA[0] = 0x42;
  EXPECT_EQ(can.Write(1, &m), 0u);
  ASSERT_EQ(s->Read(peer, &rx, 2000), drOk);
  EXPECT_EQ(rx.frame.data[0], 0x42);
  EXPECT_EQ(can.Write(1, nullptr), DROXBASIC_ERROR_ILLPARAMVAL);

  // Overrun shows as a status message of type 0x80 when status messages are on.
  uint32_t one = 1, cap = 2;
  EXPECT_EQ(can.SetValue(1, DROXBASIC_PARAM_STATUS_MESSAGES, &one, 4), 0u);
  EXPECT_EQ(can.SetValue(1, DROXBASIC_PARAM_QUEUE_CAPACITY, &cap, 4), 0u);
  for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(s->Write(peer, nets[0].handle, MakeFrame(0x7E7, {i})), drOk);
  ASSERT_EQ(s->Read(peer, &rx, 100), uint32_t{drQRcvEmpty});
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  EXPECT_EQ(m.DATA[0], 0);
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  EXPECT_EQ(m.MSGTYPE, DROXBASIC_MESSAGE_STATUS);

  // FD channel on the second hardware with the default text.
  ASSERT_EQ(can.InitializeFD(2, kDefaultFd), 0u);
  TDroxBasicMsgFD fd{};
  fd.ID = 0x7E7;
  fd.MSGTYPE = DROXBASIC_MESSAGE_FD | DROXBASIC_MESSAGE_BRS;
  fd.DLC = 15;
  EXPECT_EQ(can.WriteFD(2, &fd), 0u);
  fd.DLC = 16;
  EXPECT_EQ(can.WriteFD(2, &fd), DROXBASIC_ERROR_ILLPARAMVAL);

  char text[8];
  EXPECT_EQ(can.GetErrorText(0x0418, 0, text, sizeof(text)), DROXBASIC_ERROR_ILLPARAMVAL);  // cut, not overrun
  EXPECT_EQ(std::string(text), "BUSOFF ");
  EXPECT_EQ(can.Uninitialize(1), 0u);
  EXPECT_EQ(can.Uninitialize(2), 0u);
  EXPECT_EQ(can.GetStatus(1), DROXBASIC_ERROR_INITIALIZE);
  ASSERT_EQ(s->ListNets(&nets), drOk);
  EXPECT_EQ(nets.size(), 1u);  // the first net stays while the peer uses it

  EXPECT_TRUE(daemon.Stop());
  ::unsetenv("DROX_RUNTIME_DIR");
}

// Losses and bus states reach the channel as status messages (data bytes 0..3: the status,
// big-endian): a frame dropped on the bus as the controller's overrun, a bus that stays disturbed
// as bus off; CAN_GetStatus tells the channel's own state.
TEST(DroxBasic, StatusMessagesForOverrunsAndBusStates) {
  TPrivateDroxd d;
  ASSERT_TRUE(d.Ok());
  ::setenv("DROX_RUNTIME_DIR", d.Dir().c_str(), 1);
  kelo::platform::TDynLib lib;
  ASSERT_TRUE(lib.Load(std::string(KELO_BIN_DIR) + "/libDROXBasic.so")) << lib.Error();
  TApi can{};
  ASSERT_TRUE(Resolve(lib, &can));
  ASSERT_EQ(can.Initialize(1, 0x001C, 0, 0, 0), 0u);
  auto& s = d.S();
  std::vector<TNetInfo> nets;
  ASSERT_EQ(s.ListNets(&nets), drOk);
  ASSERT_EQ(nets.size(), 1u);
  const THandle peer = Join(s, "peer", nets[0].name);
  const auto status = [](const TDroxBasicMsg& m) {
    return static_cast<uint32_t>(m.DATA[0] << 24 | m.DATA[1] << 16 | m.DATA[2] << 8 | m.DATA[3]);
  };
  uint32_t wait_ms = 1000;
  ASSERT_EQ(can.SetValue(1, DROXBASIC_PARAM_RECEIVE_WAIT, &wait_ms, 4), 0u);

  TFaults faults;
  faults.drop_percent = 100;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  ASSERT_EQ(s.Write(peer, nets[0].handle, MakeFrame(0x7E7, {1})), drOk);
  uint32_t carried = 0;
  for (int i = 0; i < 500 && carried == 0; ++i) {  // the frame has crossed the bus (and was dropped)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(s.GetParam(poHardware, 1, hpFramesCarried, &carried), drOk);
  }
  ASSERT_EQ(s.SetFaults(1, TFaults{}), drOk);
  ASSERT_EQ(s.Write(peer, nets[0].handle, MakeFrame(0x7E7, {2})), drOk);
  TDroxBasicMsg m{};
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  EXPECT_EQ(m.MSGTYPE, DROXBASIC_MESSAGE_STATUS);
  EXPECT_EQ(status(m), DROXBASIC_ERROR_OVERRUN);  // the first frame was lost to the controller
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  EXPECT_EQ(m.MSGTYPE, 0);
  EXPECT_EQ(m.DATA[0], 2);
  EXPECT_EQ(can.GetStatus(1), 0u);

  // Every transmission of the channel disturbed: 32 error frames later its controller is bus off.
  faults = TFaults{};
  faults.corrupt_percent = 100;
  ASSERT_EQ(s.SetFaults(1, faults), drOk);
  m = {};
  m.ID = 0x7E7;
  m.LEN = 8;
  ASSERT_EQ(can.Write(1, &m), 0u);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (can.GetStatus(1) != DROXBASIC_ERROR_BUSOFF && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(can.GetStatus(1), DROXBASIC_ERROR_BUSOFF);
  EXPECT_EQ(can.Write(1, &m), DROXBASIC_ERROR_BUSOFF);
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  EXPECT_EQ(m.MSGTYPE, DROXBASIC_MESSAGE_STATUS);
  EXPECT_EQ(status(m), DROXBASIC_ERROR_BUSOFF);
  wait_ms = 0;
  ASSERT_EQ(can.SetValue(1, DROXBASIC_PARAM_RECEIVE_WAIT, &wait_ms, 4), 0u);
  EXPECT_EQ(can.Read(1, &m, nullptr), DROXBASIC_ERROR_QRCVEMPTY | DROXBASIC_ERROR_BUSOFF);
  uint32_t rec = 0;
  ASSERT_EQ(s.GetParam(poClient, peer, cpRxErrorCount, &rec), drOk);
  EXPECT_EQ(rec, 32u);  // the peer saw every error frame

  // A reset of the hardware ends bus off; the channel says so.
  ASSERT_EQ(s.SetFaults(1, TFaults{}), drOk);
  ASSERT_EQ(s.ResetHardware(1), drOk);
  EXPECT_EQ(can.GetStatus(1), 0u);
  ASSERT_EQ(can.Read(1, &m, nullptr), 0u);
  EXPECT_EQ(m.MSGTYPE, DROXBASIC_MESSAGE_STATUS);
  EXPECT_EQ(status(m), 0u);
  EXPECT_EQ(can.Uninitialize(1), 0u);
  ::unsetenv("DROX_RUNTIME_DIR");
}

}  // namespace
