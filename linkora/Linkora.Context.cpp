#include "Linkora.Context.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "Linkora.h"
#include "ZorpFile.h"

namespace kelo::linkora {

using namespace kelo::zorp;
using Clock = std::chrono::steady_clock;

// The worker of one operation. Time advances in ticks: the first 10 ms after the start, then one
// every tick period. Between ticks the worker sleeps in the bus read until a frame arrives or the
// next tick is due, so nothing spins; a worker that falls behind catches up tick by tick. A read
// that fails without waiting is followed by a sleep until the tick. When the bus is gone for good
// (driver stopped, client removed) the worker stops as if cancelled and the operation ends with
// its failure status.
class TLinkora::TWorker {
 public:
  TWorker(TLinkora& ctx, uint32_t period_ms, bool timeouts)
      : FCtx(ctx), FnPeriod(period_ms == 0 ? 1 : period_ms), FfTimeouts(timeouts),
        FNext(Clock::now() + std::chrono::milliseconds(10)) {}

  struct TPass {
    bool frame = false;  // a frame was read and fed to the engine
    bool tick = false;   // a tick came
    uint32_t status = kStatusQueueEmpty;
  };

  // The context is going away, or the bus is gone: every loop of an operation ends.
  bool Cancelled() const { return FfBusLost || FCtx.FfCancel.load(); }
  bool BusLost() const { return FfBusLost; }
  // The bus was seen off, by a read or by the last write.
  bool BusOff() const { return ((FnLastBusStatus | FCtx.FnLastWrite.load()) & kStatusBusOff) != 0; }
  // The reason of a lost bus: the driver itself, or a handle of it.
  int32_t LostReason() const {
    return (FnLastBusStatus & kStatusNoDriver) ? LINKORA_REASON_DRIVER_GONE : LINKORA_REASON_CLIENT_GONE;
  }
  // Why the last SendAndWait failed (LINKORA_REASON_...).
  int32_t SendFailure() const { return FnSendFailure; }
  // Identify answers of the module ID seen by the last Locate.
  int LocateAnswers() const { return FnLocateAnswers; }
  uint32_t LastBusStatus() const { return FnLastBusStatus; }
  uint32_t Period() const { return FnPeriod; }
  ZorpEngine& Engine() { return FCtx.FEngine; }

  // Steps the engine, and again at once while it has a frame to send, so that the next frame of a
  // packet leaves as soon as the last one was answered.
  void Step() {
    Engine().Step();
    while (Engine().ReadyToSend()) Engine().Step();
  }

  // Reads one frame, waiting until the next tick at most.
  TPass Pass() {
    TPass p;
    if (!Due()) {
      drox::TFrame f;
      if (FCtx.FBus && !Cancelled()) {
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(FNext - Clock::now()).count();
        p.status = FCtx.FBus->Read(f, std::max<int64_t>(wait, 0));
        FnLastBusStatus = p.status;
        if (BusGone(p.status)) {
          FfBusLost = true;
        } else if (p.status != 0 && !(p.status & kStatusQueueEmpty)) {
          FCtx.SleepUntil(FNext);  // a failed read: not again before the tick
        }
      } else {
        FCtx.SleepUntil(FNext);
      }
      const bool dataFrame = FCtx.FnMode == 1 ? f.type != 0x80 : f.type == 0;
      if (p.status == 0 && f.len > 0 && dataFrame) {
        FCtx.FEngine.Feed(f.id, f.data.data(), std::min<uint8_t>(f.len, 8));
        p.frame = true;
      }
    }
    if (Due()) {
      p.tick = true;
      FNext += std::chrono::milliseconds(FnPeriod);
      if (FfTimeouts) FCtx.FEngine.CountDown(FnPeriod % 256);
    }
    return p;
  }

  // Sends one packet and waits for its delivery, at most 3000 ticks.
  bool SendAndWait(uint16_t target, std::span<const uint8_t> packet) {
    FnSendFailure = LINKORA_REASON_NONE;
    if (!Engine().StartSend(target, packet)) {
      FnSendFailure = LINKORA_REASON_MODULE_BUSY;  // the own engine is still receiving
      return false;
    }
    Step();
    int budget = 3000;
    for (;;) {
      if (Cancelled()) {
        FnSendFailure = BusLost() ? LostReason() : LINKORA_REASON_ANSWER_LOST;
        return false;
      }
      const TPass p = Pass();
      Step();
      if (p.tick) --budget;
      switch (Engine().Result()) {
        case zrBusy:
          if (budget < 0) {
            FnSendFailure = BusOff() ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_ANSWER_LOST;
            return false;
          }
          continue;
        case zrDelivered: return true;
        // A refusal or busy answer means the packet did not arrive: report it as a failure, so that a
        // transmission the module refused is never reported as delivered. The frame just read says
        // which answer it was; without one the engine's answer time ran out.
        case zrRefused:
        case zrTimedOut: {
          const ZorpFrame& f = Engine().PendingFrame();
          if (p.frame && f.r && f.e && f.command == zcBusy)
            FnSendFailure = LINKORA_REASON_MODULE_BUSY;
          else if (p.frame && f.r && f.e && (f.command == zcRefused || f.command == zcCancel))
            FnSendFailure = LINKORA_REASON_REFUSED;
          else
            FnSendFailure = BusOff() ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_ANSWER_LOST;
          return false;
        }
      }
    }
  }

  // Identify broadcast, then listening for the module's answer. `first_match`: act on the first
  // answer at once (transmission); otherwise keep the last one (reads, which also stop early on bus off).
  uint16_t Locate(int module_id, int ticks, bool first_match) {
    if (FCtx.FBus) FCtx.FBus->ResetReceive();
    Engine().SendIdentify();
    uint16_t found = 0xFFFF;
    FnLocateAnswers = 0;
    while (ticks > 0 && !Cancelled()) {
      const TPass p = Pass();
      if (p.frame || p.tick) {
        if (p.frame && p.status == 0) {
          const ZorpFrame& f = Engine().PendingFrame();
          if (f.pending && f.r && f.e && f.command == zcIdentify && (f.address & 0x3F) == module_id) {
            ++FnLocateAnswers;
            found = Engine().ReadIdentifyAnswer().address;
            if (first_match) return found;
          }
        }
        Step();
      }
      if (p.tick) {
        --ticks;
        if (!first_match && (FnLastBusStatus & kStatusBusOff)) {
          if (FCtx.FnMode == 2 && FCtx.FBus) FCtx.FBus->ResetHardware();
          break;
        }
      }
    }
    return found;
  }

  void Progress(uint32_t percent) { FCtx.FnProgress = std::min<uint32_t>(percent, 100); }

 private:
  bool Due() const { return Clock::now() >= FNext; }

  TLinkora& FCtx;
  uint32_t FnPeriod;
  bool FfTimeouts;
  Clock::time_point FNext;
  uint32_t FnLastBusStatus = 0;
  bool FfBusLost = false;
  int32_t FnSendFailure = 0;
  int FnLocateAnswers = 0;
};

TLinkora::TLinkora(uint32_t buffer_size, bool is_fd)
    : FfIsFD(is_fd), FnBufferSize(std::clamp(buffer_size, kMinBufferSize, kMaxBufferSize)) {}

TLinkora::~TLinkora() {
  {
    std::lock_guard g(FSleepLock);
    FfCancel = true;
  }
  FSleepWake.notify_all();
  if (FBus) FBus->Cancel();
  JoinWorker();
}

void TLinkora::SleepUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(FSleepLock);
  FSleepWake.wait_until(lock, until, [this] { return FfCancel.load(); });
}

void TLinkora::JoinWorker() {
  if (FThread.joinable()) FThread.join();
}

void TLinkora::Bind(int mode, std::unique_ptr<TLinkoraBus> bus) {
  FnMode = mode;
  FBus = std::move(bus);
  TLinkoraBus* b = FBus.get();
  FnLastWrite = 0;
  FEngine.Initialise(kMasterAddress, kZorpCanId,
                     [this, b](const TZORP_SendFuncParms& p) {
                       if (b) FnLastWrite = b->Write(p.canId, p.data, p.length);
                     },
                     kIdentityA, kIdentityB, kIdentityC);
  FEngine.SetEngineMode(1);
  // A frame lost on the way (a receiver's overrun) costs the packet's repetition, not the transfer.
  FEngine.SetRepetition(kPacketRepetitions, kRepeatAfter_ms);
  // The library takes a module's packets only while it reads: a module that repeats the last
  // packet of a read whose answer was lost is refused, so that neither side stays busy with it.
  FEngine.SetTakesPackets(false);
}

int32_t TLinkora::Launch(std::function<int32_t(TWorker&)> body, uint32_t period, bool timeouts) {
  // One operation at a time: a caller that starts the next one before the last has ended waits
  // for it here instead of letting two workers drive one engine.
  JoinWorker();
  FfCancel = false;
  FnStatus = 1;
  FnProgress = 0;
  FnReason = 0;
  FnLastWrite = 0;
  // The worker says that it runs through a promise: its shared state outlives this call, so the
  // worker never touches anything of the caller's stack after the caller has returned.
  std::promise<void> running;
  std::future<void> started = running.get_future();
  FThread = std::thread([this, body = std::move(body), period, timeouts, running = std::move(running)]() mutable {
    TWorker worker(*this, period, timeouts);
    running.set_value();
    int32_t status = -1;
    try {
      status = body(worker);
    } catch (...) {
    }
    // The channel is put back before the caller can see the final status and move on.
    if (FBus) FBus->EndOperation();
    FnStatus = status;
  });
  started.wait();
  return FnStatus.load();
}

int32_t TLinkora::StartDetect(int32_t wait_time) {
  return Launch(
      [this, wait_time](TWorker& w) -> int32_t {
        FData.assign(kDetectBufferSize, 0);
        FnLength = kDetectBufferSize;
        if (FBus) FBus->ResetReceive();
        std::vector<uint8_t> table;
        uint32_t answers = 0;
        FEngine.SendIdentify();
        const double step = wait_time > 0 ? 100.0 / wait_time : 0;
        int ticks = 0;
        while (ticks < wait_time && !w.Cancelled()) {
          const auto p = w.Pass();
          if (p.frame) {
            const TIdentifyAnswer a = FEngine.ReadIdentifyAnswer();
            if (a.address != 0xFFFF) {
              ++answers;
              if (table.size() < kDetectBufferSize) {
                uint8_t rec[kDetectRecordSize] = {};
                const uint32_t id = a.address & 0x3Fu;
                const uint32_t address = a.address;
                const uint16_t year = static_cast<uint16_t>(2000 + a.year2000);
                std::memcpy(rec, &id, 4);  // little-endian on every target of this library
                std::memcpy(rec + 4, &address, 4);
                rec[8] = a.day;
                rec[9] = a.month;
                std::memcpy(rec + 10, &year, 2);
                rec[12] = a.version;
                rec[13] = a.extra;
                table.insert(table.end(), rec, rec + kDetectRecordSize);
              }
            } else {
              FEngine.DropPendingFrame();  // other frames are read and dropped while detecting
            }
          }
          if (p.tick) ++ticks;
          w.Progress(static_cast<uint32_t>(ticks * step));
        }
        while (!w.Pass().tick && !w.Cancelled()) {
        }
        w.Progress(static_cast<uint32_t>(wait_time > 0 ? wait_time * step : 0));
        std::copy_n(table.begin(), std::min<size_t>(table.size(), kDetectBufferSize), FData.begin());
        FnLength = static_cast<uint32_t>(kDetectRecordSize * answers);
        if (w.BusLost()) FnReason = w.LostReason();
        else if (answers == 0) FnReason = w.BusOff() ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_NO_MODULE;
        return w.BusLost() ? -1 : 0;  // without a bus the answers are not complete
      },
      1, true);
}

int32_t TLinkora::StartRead(int32_t module_id, uint8_t block, int32_t wait_time, bool timeouts) {
  const uint32_t period = wait_time <= 0 ? 1 : static_cast<uint32_t>(wait_time);
  return Launch(
      [this, module_id, block, wait_time](TWorker& w) -> int32_t {
        FData.assign(FnBufferSize, 0);
        FnLength = FnBufferSize;
        if (FBus) FBus->ResetReceive();
        bool found = false;
        int32_t reason = LINKORA_REASON_NONE;
        int most_answers = 0;
        for (int attempt = 0; attempt < 3 && !w.Cancelled(); ++attempt) {
          const uint16_t address = w.Locate(module_id, 300, false);
          most_answers = std::max(most_answers, w.LocateAnswers());
          if (address == 0xFFFF) {
            if (!found) reason = w.BusOff() ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_NO_MODULE;
            if (w.BusOff()) break;
            continue;
          }
          found = true;
          // Receive the file: the read request, then the module's packets.
          int64_t result = 0;
          FEngine.SetTakesPackets(true);
          if (w.SendAndWait(address, BuildReadRequest(block, static_cast<uint32_t>(wait_time)))) {
            TZorpFileReceiver rx;
            bool busOff = false;
            while (rx.State() == TZorpFileReceiver::frsWaiting && !w.Cancelled()) {
              int budget = 300;
              while (!FEngine.HasPacket() && budget > 0 && !w.Cancelled()) {
                const auto p = w.Pass();
                w.Step();
                if (p.tick) --budget;
                if (!p.frame && (w.LastBusStatus() & kStatusBusOff)) {
                  busOff = true;
                  break;
                }
              }
              if (busOff) break;
              const auto packet = FEngine.TakePacket();
              if (!packet) {
                rx.Finish();  // the budget ran out before a complete packet
                break;
              }
              rx.Take(*packet);
              if (rx.Total() > 0) w.Progress(static_cast<uint32_t>(rx.ProgressPercent()));
            }
            if (busOff) {
              result = -2;
              reason = LINKORA_REASON_BUS_OFF;
            } else {
              rx.Finish();
              if (rx.Outcome() == TZorpFileReceiver::froComplete) {
                result = rx.Total();
                if (result == 0) reason = LINKORA_REASON_NO_ANSWER;
              } else if (rx.Outcome() == TZorpFileReceiver::froNone) {
                result = 0;
                reason = LINKORA_REASON_NO_ANSWER;
              } else {
                result = -1;
                reason = LINKORA_REASON_DAMAGED;
              }
              if (result > 0) {
                const auto& d = rx.Data();
                if (d.size() <= FData.size()) std::copy(d.begin(), d.end(), FData.begin());
                if (d.size() < FData.size()) FData[d.size()] = 0;
              }
            }
          } else {
            reason = w.SendFailure();
          }
          FEngine.SetTakesPackets(false);  // what comes after the read is nobody's
          if (result > 0) {
            FnLength = static_cast<uint32_t>(result);
            break;
          }
          FnLength = 0;
          if (result == -2) break;
        }
        const bool ok = found && FnLength > 0;
        if (!ok) {
          if (w.BusLost()) reason = w.LostReason();
          // Two modules that share the ID answer the identify broadcast both; their answers collide.
          else if (most_answers > 1 && reason != LINKORA_REASON_BUS_OFF) reason = LINKORA_REASON_DOUBLE_ID;
          FnReason = reason == LINKORA_REASON_NONE ? LINKORA_REASON_NO_ANSWER : reason;
        }
        return ok ? 0 : -1;
      },
      period, timeouts);
}

int32_t TLinkora::StartSend(int32_t module_id, const uint8_t* data, uint32_t size, int32_t wait_time, bool timeouts) {
  JoinWorker();
  if (data != nullptr && size != 0) {
    FData.assign(data, data + size);
    FnLength = size;
  }
  const uint32_t period = wait_time <= 0 ? 1 : static_cast<uint32_t>(wait_time);
  return Launch(
      [this, module_id](TWorker& w) -> int32_t {
        if (FBus) FBus->ResetReceive();
        const uint16_t address = w.Locate(module_id, 200, true);
        if (address == 0xFFFF) {
          FnReason = w.BusLost() ? w.LostReason() : w.BusOff() ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_NO_MODULE;
          return w.BusLost() ? -4 : -5;
        }
        const std::span<const uint8_t> file(FData.data(), std::min<size_t>(FnLength, FData.size()));
        const auto packets = BuildFilePackets(file);
        const auto failed = [this, &w]() -> int32_t {
          FnReason = w.BusLost() ? w.LostReason() : w.SendFailure() ? w.SendFailure() : LINKORA_REASON_ANSWER_LOST;
          return -4;
        };
        if (!w.SendAndWait(address, packets.front())) return failed();
        bool blocksDelivered = true;
        int32_t blockFailure = LINKORA_REASON_NONE;
        uint32_t sent = 0;
        for (size_t i = 1; i + 1 < packets.size() && !w.Cancelled(); ++i) {
          sent += static_cast<uint32_t>(std::min<size_t>(kFileBlockSize, file.size() - std::min<size_t>(sent, file.size())));
          if (!file.empty()) w.Progress(static_cast<uint32_t>((100.0 / file.size()) * sent));
          if (!w.SendAndWait(address, packets[i])) {
            blocksDelivered = false;  // no further block; the end packet still closes the transfer
            blockFailure = w.BusLost() ? w.LostReason() : w.SendFailure();
            break;
          }
        }
        const bool endDelivered = w.SendAndWait(address, packets.back());
        // A transfer with a lost block is a failure even when the end packet arrives.
        if (!blocksDelivered) {
          FnReason = blockFailure ? blockFailure : LINKORA_REASON_ANSWER_LOST;
          return -4;
        }
        if (!endDelivered) return failed();
        return 0;
      },
      period, timeouts);
}

int32_t TLinkora::Status(uint32_t* progress) {
  if (progress) *progress = FnProgress.load();
  const int32_t status = FnStatus.load();
  if (status != 1) JoinWorker();  // the worker has set its final status and is ending
  return status;
}

int32_t TLinkora::ResultData(uint8_t* buffer, uint32_t* size) const {
  if (size == nullptr) return -1;
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(FData.size());
    return 0;
  }
  if (FData.empty() || FnLength > FData.size()) return -1;
  const uint32_t n = *size;
  if (n == 0) return 0;
  const uint32_t copied = std::min<uint32_t>(n, static_cast<uint32_t>(FData.size()));
  std::memcpy(buffer, FData.data(), copied);
  if (FnLength < copied) {
    buffer[FnLength] = 0;
    *size = FnLength;
  } else {
    *size = copied;
  }
  return 0;
}

}  // namespace kelo::linkora
