#include "Linkora.Bindings.h"

#include "CanLengths.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Drox.Client.h"
#include "Files.h"
#include "Linkora.Access.h"
#include "Paths.h"

namespace kelo::linkora {
namespace {

constexpr uint8_t kParamReceiveWait = DROXBASIC_PARAM_RECEIVE_WAIT;

using platform::FdDlcToLength;

int WaitMs(int64_t wait_us) { return wait_us <= 0 ? 0 : static_cast<int>(std::min<int64_t>((wait_us + 999) / 1000, 60000)); }

// The longest single receive wait on a channel of libDROXBasic. Its read cannot be woken from
// outside, so longer waits are made of several reads and a cancel takes effect within this time.
constexpr int kBasicWaitSliceMs = 20;

class TDroxBasicBus final : public TLinkoraBus {
 public:
  TDroxBasicBus(const TDroxBasicApi& api, uint16_t channel, bool is_fd) : FApi(api), FnChannel(channel), FfFD(is_fd) {}
  ~TDroxBasicBus() override { RestoreReceiveWait(); }

  uint32_t Write(uint32_t id, const uint8_t* data, uint8_t length) override {
    if (FfFD) {
      TDroxBasicMsgFD m{};
      m.ID = id;
      m.DLC = std::min<uint8_t>(length, 8);
      std::memcpy(m.DATA, data, m.DLC);
      return FApi.WriteFD(FnChannel, &m);
    }
    TDroxBasicMsg m{};
    m.ID = id;
    m.LEN = std::min<uint8_t>(length, 8);
    std::memcpy(m.DATA, data, m.LEN);
    return FApi.Write(FnChannel, &m);
  }

  uint32_t Read(drox::TFrame& f, int64_t wait_us) override {
    if (FfCancelled) return kStatusQueueEmpty;
    const int wait = std::min(WaitMs(wait_us), kBasicWaitSliceMs);
    if (wait != FnWaitSet && FfWaitSupported) SetReceiveWait(wait);
    uint32_t r;
    if (FfFD) {
      TDroxBasicMsgFD m{};
      TDroxBasicTimestampFD ts = 0;
      r = FApi.ReadFD(FnChannel, &m, &ts);
      if (r == 0) {
        f.id = m.ID;
        f.type = m.MSGTYPE;
        f.len = FdDlcToLength(m.DLC);
        std::memcpy(f.data.data(), m.DATA, f.len);
      }
    } else {
      TDroxBasicMsg m{};
      TDroxBasicTimestamp ts{};
      r = FApi.Read(FnChannel, &m, &ts);
      if (r == 0) {
        f.id = m.ID;
        f.type = m.MSGTYPE;
        f.len = std::min<uint8_t>(m.LEN, 8);
        std::memcpy(f.data.data(), m.DATA, f.len);
      }
    }
    // A driver without a receive wait: sleep a little instead of spinning.
    if (r != 0 && !FfWaitSupported && wait > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(wait_us, 500)));
    return r;
  }

  void ResetReceive() override { FApi.Reset(FnChannel); }
  void EndOperation() override { RestoreReceiveWait(); }
  void Cancel() override { FfCancelled = true; }

 private:
  // The receive wait (parameter 11) of the channel is the caller's setting when the caller opened
  // the channel: it is read before the first change and put back when the operation ends, so the
  // caller finds the channel as it left it. A driver that cannot report it is not changed at all.
  void SetReceiveWait(int wait) {
    if (!FfFoundKnown) {
      uint32_t found = 0;
      if (FApi.GetValue(FnChannel, kParamReceiveWait, &found, 4) != 0) {
        FfWaitSupported = false;
        return;
      }
      FnFound = found;
      FfFoundKnown = true;
    }
    uint32_t v = static_cast<uint32_t>(wait);
    if (FApi.SetValue(FnChannel, kParamReceiveWait, &v, 4) == 0)
      FnWaitSet = wait;
    else
      FfWaitSupported = false;
  }
  void RestoreReceiveWait() {
    if (FfFoundKnown && FnWaitSet != static_cast<int64_t>(FnFound)) {
      uint32_t v = FnFound;
      FApi.SetValue(FnChannel, kParamReceiveWait, &v, 4);
    }
    FfFoundKnown = false;
    FnWaitSet = -1;
  }

  TDroxBasicApi FApi;
  uint16_t FnChannel;
  bool FfFD;
  int64_t FnWaitSet = -1;  // the receive wait this bus set last; -1: none since the last restore
  bool FfWaitSupported = true;
  bool FfFoundKnown = false;
  uint32_t FnFound = 0;  // the receive wait the channel had before
  std::atomic<bool> FfCancelled{false};
};

class TAccessBus final : public TLinkoraBus {
 public:
  TAccessBus(int type, uint8_t client, uint8_t hw, uint8_t net)
      : FnType(type), FnClient(client), FnHardware(hw), FnNet(net),
        FSession(drox::TDroxSession::Open(platform::DroxRuntimeDir(), false)),
        FnCancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TAccessBus() override {
    if (FnCancelFd >= 0) ::close(FnCancelFd);
  }

  uint32_t Write(uint32_t id, const uint8_t* data, uint8_t length) override {
    drox::TDroxMsg m;
    m.id = id;
    m.type = 0;
    m.len = std::min<uint8_t>(length, 8);
    std::memcpy(m.data, data, m.len);
    FnLastWrite = access::DROX_Write(FnType, FnClient, FnNet, &m, nullptr);
    return FnLastWrite;
  }

  // Every frame is taken through the access layer (bus mutex, debug log). The wait for the next
  // frame happens first, in droxd and outside the bus mutex, so that other processes are not held
  // up while this one waits, and a cancel ends it at once.
  uint32_t Read(drox::TFrame& f, int64_t wait_us) override {
    if (FfCancelled) return kStatusQueueEmpty;
    if (const int wait = WaitMs(wait_us); wait > 0) {
      uint32_t w = drox::drQRcvEmpty;
      if (FSession) {
        w = FSession->WaitFrame(FnClient, wait, FnCancelFd);
      } else {
        pollfd p{FnCancelFd, POLLIN, 0};
        while (::poll(&p, 1, wait) < 0 && errno == EINTR) {
        }
        w = 0;  // no session to wait in: ask the layer after the wait
      }
      if (FfCancelled) return kStatusQueueEmpty;
      if (w != 0) return w;  // nothing came (or the bus is gone)
    }
    return ReadThroughLayer(f);
  }

  void ResetReceive() override { access::DROX_ResetClient(FnType, FnClient); }
  void ResetHardware() override { access::DROX_ResetHardware(FnType, FnHardware); }
  void Cancel() override {
    FfCancelled = true;
    const uint64_t one = 1;
    if (FnCancelFd >= 0) {
      [[maybe_unused]] const auto n = ::write(FnCancelFd, &one, sizeof one);
    }
  }

 private:
  uint32_t ReadThroughLayer(drox::TFrame& f) {
    drox::TDroxMsg m;
    uint8_t net = 0;
    const uint32_t r = access::DROX_Read(FnType, FnClient, &m, &net, nullptr);
    if (r != 0) return r;
    f.id = m.id;
    f.type = m.type;
    f.len = m.len;
    std::memcpy(f.data.data(), m.data, std::min<uint8_t>(m.len, 8));
    return 0;
  }

  int FnType;
  uint8_t FnClient, FnHardware, FnNet;
  std::shared_ptr<drox::TDroxSession> FSession;  // for the waits only
  int FnCancelFd;                                  // readable once cancelled
  std::atomic<bool> FfCancelled{false};
  uint32_t FnLastWrite = 0;
};

}  // namespace

int TDroxBasicApi::Load(platform::TDynLib& lib) {
  const std::string own = platform::ModuleDirOf(reinterpret_cast<const void*>(&MakeAccessBus)) + "/libDROXBasic.so";
  if (!lib.Loaded() && !lib.Load(platform::FileExists(own) ? own : std::string("libDROXBasic.so"))) return -3;
  Initialize = lib.Function<decltype(Initialize)>("CAN_Initialize");
  InitializeFD = lib.Function<decltype(InitializeFD)>("CAN_InitializeFD");
  Uninitialize = lib.Function<decltype(Uninitialize)>("CAN_Uninitialize");
  Reset = lib.Function<decltype(Reset)>("CAN_Reset");
  GetStatus = lib.Function<decltype(GetStatus)>("CAN_GetStatus");
  Read = lib.Function<decltype(Read)>("CAN_Read");
  ReadFD = lib.Function<decltype(ReadFD)>("CAN_ReadFD");
  Write = lib.Function<decltype(Write)>("CAN_Write");
  WriteFD = lib.Function<decltype(WriteFD)>("CAN_WriteFD");
  FilterMessages = lib.Function<decltype(FilterMessages)>("CAN_FilterMessages");
  GetValue = lib.Function<decltype(GetValue)>("CAN_GetValue");
  SetValue = lib.Function<decltype(SetValue)>("CAN_SetValue");
  GetErrorText = lib.Function<decltype(GetErrorText)>("CAN_GetErrorText");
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
