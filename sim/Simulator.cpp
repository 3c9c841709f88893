#include "Simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace kelo::sim {

TSimulator::TSimulator(std::shared_ptr<drox::TDroxSession> session, TSimOptions options, TLog log)
    : FSession(std::move(session)), FOptions(std::move(options)), FLog(std::move(log)) {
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

bool TSimulator::GoOnBus(size_t i, std::string* error) {
  TSlot& s = FSlots[i];
  const TModuleSetting setting = s.module->Setting();
  const auto hardware = static_cast<drox::THandle>(FOptions.hardware);
  uint32_t r = JoinNetAt(*FSession, hardware, setting.bitrate, &s.net, &s.net_ours);
  if (r != drox::drOk) {
    *error = Name(i) + ": no net at " + setting.bitrate.Text() + " on hardware " + std::to_string(FOptions.hardware) +
             ": " + drox::ResultText(r);
    return false;
  }
  auto host = std::make_unique<TNodeHost>(FSession, "Module " + std::to_string(setting.module_id), s.net,
                                          s.module->Identity());
  if (!host->Ok()) {
    *error = Name(i) + ": " + host->Error();
    if (s.net_ours) RemoveNetWhenUnused(*FSession, s.net);
    return false;
  }
  TNodeFaults faults;
  ApplyFaults(FOptions.faults, s.module->SlotId(), &faults);
  const TSimModule* module = s.module.get();
  host->With([&](TModuleNode& node) {
    node.Faults = faults;
    node.OnReadBlock = [module](uint8_t block) { return module->Block(block); };
    node.OnFileReceived = [this, i](std::optional<std::vector<uint8_t>> file, zorp::TZorpFileReceiver::TOutcome outcome) {
      Post({i, std::move(file), outcome});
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

void TSimulator::GoOffBus(size_t i) {
  TSlot& s = FSlots[i];
  if (!s.host) return;
  s.host->Stop();
  s.host.reset();
  if (s.net_ours) RemoveNetWhenUnused(*FSession, s.net);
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
    const auto result = s.module->Take(a.file, a.outcome);
    if (!result.taken) {
      if (FLog) FLog(Name(a.slot) + ": configuration refused: " + result.register_text);
      continue;
    }
    if (FLog) FLog(Name(a.slot) + ": configuration taken: " + result.register_text + "; restarting");
    GoOffBus(a.slot);
    s.back_at = Clock::now() + std::chrono::milliseconds(FOptions.reset_ms);
  }
  const auto now = Clock::now();
  int next = -1;
  for (size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& s = FSlots[i];
    if (!s.back_at) continue;
    if (*s.back_at <= now) {
      std::string error;
      if (GoOnBus(i, &error)) continue;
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
