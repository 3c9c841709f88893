#include "Linkora.Bindings.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Drox.Client.h"
#include "Files.h"
#include "Linkora.Access.h"
#include "Paths.h"

namespace kelo::linkora {
namespace {

// Message layouts of libDROXBasic.
struct TBasicMsg {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t LEN;
  uint8_t DATA[8];
};
struct TBasicMsgFD {
  uint32_t ID;
  uint8_t MSGTYPE;
  uint8_t DLC;
  uint8_t DATA[64];
};
constexpr uint8_t kParamReceiveWait = 11;

uint8_t FdDlcToLength(uint8_t dlc) {
  static constexpr uint8_t table[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  return table[dlc & 15];
}

int WaitMs(int64_t wait_us) { return wait_us <= 0 ? 0 : static_cast<int>(std::min<int64_t>((wait_us + 999) / 1000, 60000)); }

class TDroxBasicBus final : public TLinkoraBus {
 public:
  TDroxBasicBus(const TDroxBasicApi& api, uint16_t channel, bool is_fd) : FApi(api), FnChannel(channel), FfFD(is_fd) {}

  uint32_t Write(uint32_t id, const uint8_t* data, uint8_t length) override {
    if (FfFD) {
      TBasicMsgFD m{};
      m.ID = id;
      m.DLC = std::min<uint8_t>(length, 8);
      std::memcpy(m.DATA, data, m.DLC);
      return FApi.WriteFD(FnChannel, &m);
    }
    TBasicMsg m{};
    m.ID = id;
    m.LEN = std::min<uint8_t>(length, 8);
    std::memcpy(m.DATA, data, m.LEN);
    return FApi.Write(FnChannel, &m);
  }

  uint32_t Read(TBusFrame& f, int64_t wait_us) override {
    const int wait = WaitMs(wait_us);
    if (wait != FnWaitSet && FfWaitSupported) {
      uint32_t v = static_cast<uint32_t>(wait);
      if (FApi.SetValue(FnChannel, kParamReceiveWait, &v, 4) == 0)
        FnWaitSet = wait;
      else
        FfWaitSupported = false;
    }
    uint32_t r;
    if (FfFD) {
      TBasicMsgFD m{};
      uint64_t ts = 0;
      r = FApi.ReadFD(FnChannel, &m, &ts);
      if (r == 0) {
        f.id = m.ID;
        f.type = m.MSGTYPE;
        f.length = FdDlcToLength(m.DLC);
        std::memcpy(f.data, m.DATA, f.length);
      }
    } else {
      TBasicMsg m{};
      uint8_t ts[8] = {};
      r = FApi.Read(FnChannel, &m, ts);
      if (r == 0) {
        f.id = m.ID;
        f.type = m.MSGTYPE;
        f.length = std::min<uint8_t>(m.LEN, 8);
        std::memcpy(f.data, m.DATA, f.length);
      }
    }
    // A driver without a receive wait: sleep a little instead of spinning.
    if (r != 0 && !FfWaitSupported && wait > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait_us, 500)));
    return r;
  }

  void ResetReceive() override { FApi.Reset(FnChannel); }

 private:
  TDroxBasicApi FApi;
  uint16_t FnChannel;
  bool FfFD;
  int FnWaitSet = -1;
  bool FfWaitSupported = true;
};

class TAccessBus final : public TLinkoraBus {
 public:
  TAccessBus(int type, uint8_t client, uint8_t hw, uint8_t net)
      : FnType(type), FnClient(client), FnHardware(hw), FnNet(net),
        FSession(drox::TDroxSession::Open(platform::DroxRuntimeDir(), false)) {}

  uint32_t Write(uint32_t id, const uint8_t* data, uint8_t length) override {
    drox::TDroxMsg m;
    m.id = id;
    m.type = 0;
    m.len = std::min<uint8_t>(length, 8);
    std::memcpy(m.data, data, m.len);
    FnLastWrite = access::DROX_Write(FnType, FnClient, FnNet, &m, nullptr);
    return FnLastWrite;
  }

  uint32_t Read(TBusFrame& f, int64_t wait_us) override {
    drox::TDroxMsg m;
    const int wait = WaitMs(wait_us);
    if (wait == 0 || !FSession) {
      uint8_t net = 0;
      const uint32_t r = access::DROX_Read(FnType, FnClient, &m, &net, nullptr);
      if (r == 0) return Take(m, f);
      if ((r & drox::drQRcvEmpty) && wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      return r;
    }
    // Wait in droxd for the next frame of the client (outside the bus mutex, so that other
    // processes are not held up), instead of asking again and again.
    drox::TRxFrame rx;
    const uint32_t r = FSession->Read(FnClient, &rx, wait);
    if (r != 0) return r;
    m.id = rx.frame.id;
    m.type = rx.frame.type;
    m.len = std::min<uint8_t>(rx.frame.len, 8);
    std::memcpy(m.data, rx.frame.data.data(), m.len);
    if (access::LogLevel() >= 2) {
      char line[160];
      int n = std::snprintf(line, sizeof line, "DROX_Read -Leave  OK, client=%u, rcvNet=%u, msg=%.3X %u", FnClient,
                            rx.net, m.id, m.len);
      for (int i = 0; i < m.len && n > 0 && n < static_cast<int>(sizeof line) - 4; ++i)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %.2X", m.data[i]);
      access::LogLine(2, drox::kDeviceNames[FnType], line);
    }
    return Take(m, f);
  }

  void ResetReceive() override { access::DROX_ResetClient(FnType, FnClient); }
  void ResetHardware() override { access::DROX_ResetHardware(FnType, FnHardware); }

 private:
  static uint32_t Take(const drox::TDroxMsg& m, TBusFrame& f) {
    f.id = m.id;
    f.type = m.type;
    f.length = m.len;
    std::memcpy(f.data, m.data, std::min<uint8_t>(m.len, 8));
    return 0;
  }

  int FnType;
  uint8_t FnClient, FnHardware, FnNet;
  std::shared_ptr<drox::TDroxSession> FSession;
  uint32_t FnLastWrite = 0;
};

}  // namespace

int TDroxBasicApi::Load(platform::TDynLib& lib) {
  const std::string own = platform::ModuleDirOf(reinterpret_cast<const void*>(&MakeAccessBus)) + "/libDROXBasic.so";
  if (!lib.Loaded() && !lib.Load(platform::FileExists(own) ? own : std::string("libDROXBasic.so"))) return -3;
  Initialize = lib.Function<FInitialize>("CAN_Initialize");
  InitializeFD = lib.Function<FInitializeFD>("CAN_InitializeFD");
  Uninitialize = lib.Function<FChannel>("CAN_Uninitialize");
  Reset = lib.Function<FChannel>("CAN_Reset");
  GetStatus = lib.Function<FChannel>("CAN_GetStatus");
  Read = lib.Function<FRead>("CAN_Read");
  ReadFD = lib.Function<FRead>("CAN_ReadFD");
  Write = lib.Function<FWrite>("CAN_Write");
  WriteFD = lib.Function<FWrite>("CAN_WriteFD");
  FilterMessages = lib.Function<FFilter>("CAN_FilterMessages");
  GetValue = lib.Function<FValue>("CAN_GetValue");
  SetValue = lib.Function<FValue>("CAN_SetValue");
  GetErrorText = lib.Function<FErrorText>("CAN_GetErrorText");
  const bool complete = Initialize && InitializeFD && Uninitialize && Reset && GetStatus && Read && ReadFD && Write &&
                        WriteFD && FilterMessages && GetValue && SetValue && GetErrorText;
  return complete ? 0 : -4;
}

std::unique_ptr<TLinkoraBus> MakeDroxBasicBus(const TDroxBasicApi& api, uint16_t channel, bool is_fd) {
  return std::make_unique<TDroxBasicBus>(api, channel, is_fd);
}

std::unique_ptr<TLinkoraBus> MakeAccessBus(int device_type, uint8_t client, uint8_t hardware, uint8_t net) {
  return std::make_unique<TAccessBus>(device_type, client, hardware, net);
}

}  // namespace kelo::linkora
