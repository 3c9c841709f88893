#include "Simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace kelo::sim {

TSimulator::TSimulator(std::shared_ptr<drox::TDroxSession> session, TSimOptions options, TLog log, TLog warn)
    : FSession(std::move(session)), FOptions(std::move(options)), FLog(std::move(log)), FWarn(std::move(warn)) {
  FnWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (const uint8_t id : FOptions.modules) {
    TSlot slot;
    slot.module = std::make_unique<TSimModule>(id, FOptions.firmware, FOptions.state_dir);
    FSlots.push_back(std::move(slot));
  }
}

TSimulator::~TSimulator() {
  Stop();
  if (FnWakeFd >= 0) ::close(FnWakeFd);
}

std::string TSimulator::Name(size_t i) const { return "module " + std::to_string(FSlots[i].module->SlotId()); }

bool TSimulator::Start(std::string* error) {
  if (FnWakeFd < 0) {
    *error = "cannot make an event descriptor";
    return false;
  }
  for (size_t i = 0; i < FSlots.size(); ++i) {
    std::string warning;
    if (!FSlots[i].module->Load(error, &warning)) return false;
    if (!warning.empty() && FLog) FLog(Name(i) + ": " + warning);
    if (!GoOnBus(i, error)) return false;
  }
  return true;
}

bool TSimulator::GoOnBus(size_t i, std::string* error, uint32_t* result) {
  TSlot& s = FSlots[i];
  const TModuleSetting setting = s.module->Setting();
  const auto hardware = static_cast<drox::THandle>(FOptions.hardware);
  uint32_t r = JoinNetAt(*FSession, hardware, setting.bitrate, &s.net, &s.net_ours);
  if (result) *result = r;
  if (r != drox::drOk) {
    *error = Name(i) + ": no net at " + setting.bitrate.Text() + " on hardware " + std::to_string(FOptions.hardware) +
             ": " + drox::ResultText(r);
    return false;
  }
  auto host = std::make_unique<TNodeHost>(FSession, "Module " + std::to_string(setting.module_id), s.net,
                                          s.module->Identity());
  if (!host->Ok()) {
    *error = Name(i) + ": " + host->Error();
    if (result && FSession->Hello() != drox::drOk) *result = drox::drNoDriver;
    if (s.net_ours) RemoveNetWhenUnused(*FSession, s.net);
    return false;
  }
  TNodeFaults faults;
  ApplyFaults(FOptions.faults, s.module->SlotId(), &faults);
  const TSimModule* module = s.module.get();
  host->OnLost = [this, i](uint32_t lost) { Post({i, std::nullopt, {}, lost}); };
  host->With([&](TModuleNode& node) {
    node.Faults = faults;
    node.OnReadBlock = [module](uint8_t block) { return module->Block(block); };
    node.OnFileReceived = [this, i](std::optional<std::vector<uint8_t>> file, zorp::TZorpFileReceiver::TOutcome outcome) {
      Post({i, std::move(file), outcome, std::nullopt});
    };
  });
  host->Start();
  s.host = std::move(host);
  s.back_at.reset();
  if (FLog)
    FLog(Name(i) + ": on the bus as module ID " + std::to_string(setting.module_id) + " at " + setting.bitrate.Text() +
         " (hardware " + std::to_string(FOptions.hardware) + ", net '" + s.net + "')");
  return true;
}

void TSimulator::GoOffBus(size_t i, bool abandon) {
  TSlot& s = FSlots[i];
  if (!s.host) return;
  if (abandon) s.host->Abandon();
  s.host->Stop();
  const bool lost = s.host->Lost();
  s.host.reset();
  if (s.net_ours && !lost) RemoveNetWhenUnused(*FSession, s.net);
}

void TSimulator::DriverGone(uint32_t result) {
  const auto now = Clock::now();
  // Every module leaves the bus; those that were on it come back with droxd.
  for (size_t i = 0; i < FSlots.size(); ++i) {
    if (!FSlots[i].host) continue;
    GoOffBus(i, true);
    FSlots[i].back_at = now;
  }
  if (FfDriverLost) return;
  FfDriverLost = true;
  FLostSince = now;
  FNextProbe = now + std::chrono::milliseconds(250);
  const std::string text = "the driver went away (droxd in " + FSession->RuntimeDir() + ": " +
                           drox::ResultText(result) + "); the modules are off the bus until it is back, for " +
                           std::to_string(FOptions.driver_wait_ms) + " ms at most";
  if (FWarn) FWarn(text);
  if (FLog) FLog(text);
}

void TSimulator::Post(TArrival arrival) {
  {
    std::lock_guard g(FLock);
    FArrivals.push_back(std::move(arrival));
  }
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(FnWakeFd, &one, sizeof one);
}

int TSimulator::Process() {
  uint64_t count = 0;
  [[maybe_unused]] const auto n = ::read(FnWakeFd, &count, sizeof count);
  std::deque<TArrival> arrivals;
  {
    std::lock_guard g(FLock);
    arrivals.swap(FArrivals);
  }
  for (auto& a : arrivals) {
    TSlot& s = FSlots[a.slot];
    if (a.lost) {
      if (!s.host || !s.host->Lost()) continue;  // an old host's report
      if (*a.lost & drox::drNoDriver) {
        DriverGone(*a.lost);
      } else {
        // Only this module's client went (removed by another program): it joins again.
        if (FLog) FLog(Name(a.slot) + ": its client was removed (" + drox::ResultText(*a.lost) + "); joining again");
        GoOffBus(a.slot, true);
        s.back_at = Clock::now() + std::chrono::milliseconds(250);
      }
      continue;
    }
    const auto result = s.module->Take(a.file, a.outcome);
    if (!result.taken) {
      if (FLog) FLog(Name(a.slot) + ": configuration refused: " + result.register_text);
      continue;
    }
    if (FLog) FLog(Name(a.slot) + ": configuration taken: " + result.register_text + "; restarting");
    GoOffBus(a.slot);
    s.back_at = Clock::now() + std::chrono::milliseconds(FOptions.reset_ms);
  }
  auto now = Clock::now();
  if (FfDriverLost) {
    if (now < FNextProbe) return static_cast<int>(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(FNextProbe - now).count()));
    if (FSession->Hello() != drox::drOk) {
      if (now - FLostSince >= std::chrono::milliseconds(FOptions.driver_wait_ms)) {
        FsFatal = "droxd did not come back within " + std::to_string(FOptions.driver_wait_ms) + " ms (" +
                  FSession->RuntimeDir() + "); ending";
        return -1;
      }
      FNextProbe = now + std::chrono::milliseconds(250);
      return 250;
    }
    FfDriverLost = false;
    if (FLog) FLog("droxd is back: the modules join its bus again");
    if (FWarn) FWarn("droxd is back: the modules join its bus again");
    now = Clock::now();
  }
  int next = -1;
  for (size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& s = FSlots[i];
    if (!s.back_at) continue;
    if (*s.back_at <= now) {
      std::string error;
      uint32_t result = drox::drOk;
      if (GoOnBus(i, &error, &result)) continue;
      if (result & drox::drNoDriver) {
        DriverGone(result);  // gone again: wait for it as before
        return 250;
      }
      if (FLog) FLog(Name(i) + ": cannot come back on the bus, trying again in 1 s: " + error);
      s.back_at = now + std::chrono::seconds(1);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*s.back_at - now).count();
    const int ms = static_cast<int>(std::max<long long>(1, wait));
    next = next < 0 ? ms : std::min(next, ms);
  }
  return next;
}

void TSimulator::Stop() {
  for (size_t i = 0; i < FSlots.size(); ++i) GoOffBus(i);
}

}  // namespace kelo::sim
