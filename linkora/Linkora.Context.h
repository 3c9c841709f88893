// The communication context: one per process, created by InitZORP / InitZORPEx and destroyed by
// DeinitZORP. It owns the protocol engine, the bus binding, the result buffer and the worker of the
// running operation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "Linkora.Bus.h"
#include "ZorpEngine.h"

namespace kelo::linkora {

inline constexpr uint32_t kMinBufferSize = 65536;
inline constexpr uint32_t kMaxBufferSize = 262144;
inline constexpr uint32_t kDetectBufferSize = 2048;
inline constexpr size_t kDetectRecordSize = 14;
inline constexpr uint8_t kIdentityA = 32;
inline constexpr uint8_t kIdentityB = 1;
inline constexpr uint8_t kIdentityC = (30 & 0x1F) | (1 << 5);  // 62

class TLinkora {
 public:
  explicit TLinkora(uint32_t buffer_size, bool is_fd);
  ~TLinkora();  // cancels a running worker (a wait in the bus read ends at once) and joins it

  // Binds the bus (null: an unbound context whose operations run and time out) and initialises the
  // engine with the library's node address and identity.
  void Bind(int mode, std::unique_ptr<TLinkoraBus> bus);
  int Mode() const { return FnMode; }

  int32_t StartDetect(int32_t wait_time_ms);
  int32_t StartRead(int32_t module_id, uint8_t block, int32_t wait_time_ms, bool timeouts);
  int32_t StartSend(int32_t module_id, const uint8_t* data, uint32_t size, int32_t wait_time_ms, bool timeouts);
  // The status of the operation; once it has ended, its worker is joined here, so that no thread of
  // an ended operation outlives the caller's look at its result (a process that forks next gives
  // its child no half-ended thread).
  int32_t Status(uint32_t* progress);
  // Why the last operation ended (LINKORA_REASON_...); 0 while one runs.
  int32_t Reason() const { return FnStatus.load() == 1 ? 0 : FnReason.load(); }
  int32_t ResultData(uint8_t* buffer, uint32_t* size) const;

  uint32_t BufferSize() const { return FnBufferSize; }

 private:
  class TWorker;
  // Runs `body` on a worker of its own; its result becomes the final status.
  int32_t Launch(std::function<int32_t(TWorker&)> body, uint32_t tick_period_ms, bool timeouts);
  void JoinWorker();
  // Sleeps until then or until the context is cancelled.
  void SleepUntil(std::chrono::steady_clock::time_point until);

  int FnMode = 0;
  [[maybe_unused]] bool FfIsFD = false;  // the kind asked for at creation; the bus carries it
  uint32_t FnBufferSize;
  std::unique_ptr<TLinkoraBus> FBus;
  zorp::ZorpEngine FEngine;
  std::atomic<int32_t> FnStatus{0};
  std::atomic<uint32_t> FnProgress{0};
  std::atomic<int32_t> FnReason{0};
  std::atomic<uint32_t> FnLastWrite{0};  // the driver's result of the last frame written
  std::vector<uint8_t> FData;  // capacity = size()
  uint32_t FnLength = 0;
  std::thread FThread;
  std::atomic<bool> FfCancel{false};  // set once the context goes away: the worker ends at once
  std::mutex FSleepLock;
  std::condition_variable FSleepWake;
};

}  // namespace kelo::linkora
