/*
 * Runs the simulated modules. Each slot pairs a TSimModule with a node host on droxd's net and,
 * when its configuration builds, a measure host. Node threads only Post arrivals (received files,
 * lost reports, scenario pulls) under FLock and wake the eventfd. Process, on the owner's thread,
 * drains them: a taken configuration becomes GoOffBus plus a back_at time, and a later Process
 * call runs GoOnBus once that time has passed. FLock guards only FArrivals, so Start, Control,
 * Process and Stop must all run on that one thread; slots are never erased, so the index a
 * callback captured stays valid.
 */
#include "Simulator.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace kelo::sim {

TSimulator::TSimulator(std::shared_ptr<drox::TDroxSession> session, TSimOptions options, TLog log, TLog warn)
    : FSession(std::move(session)),
      FOptions(std::move(options)),
      FLog(std::move(log)),
      FWarn(std::move(warn)),
      FScenario(FOptions.modules) {
  // Profiles are applied in command-line order, so a later entry for the same channel is applied
  // last.
  for (const auto& [ref, profile] : FOptions.profiles) FScenario.Set(ref, profile);
  // The counter is non-blocking: one read in Process takes every pending write at once, so many
  // posts become one wake. On failure it stays -1, which Start reports.
  FnWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (const uint8_t id : FOptions.modules) {
    TSlot slot;
    slot.module = std::make_unique<TSimModule>(id, FOptions.firmware, FOptions.state_dir);
    // Only command-line modules get a fault slot; Plug leaves it empty, so --fault never reaches
    // plugged modules.
    slot.fault_slot = id;
    FSlots.push_back(std::move(slot));
  }
}

TSimulator::~TSimulator() {
  // Hosts are stopped before the eventfd closes, because their threads may still Post and write to
  // it until then.
  Stop();
  if (FnWakeFd >= 0) ::close(FnWakeFd);
}

std::string TSimulator::Name(size_t i) const { return "module " + std::to_string(FSlots[i].module->SlotId()); }

bool TSimulator::Start(std::string* error) {
  if (FnWakeFd < 0) {
    *error = "cannot make an event descriptor";
    return false;
  }
  if (!FOptions.truth_file.empty() && !FTruth.Open(FOptions.truth_file, error)) return false;
  // A truth log that cannot be written ends the run (Process), rather than leave its reader with
  // a log that lacks frames.
  FTruth.OnFailure = [this] {
    const uint64_t one = 1;
    // Wakes Process, which checks FTruth.Error() first and ends the run.
    [[maybe_unused]] const auto n = ::write(FnWakeFd, &one, sizeof one);
  };
  for (size_t i = 0; i < FSlots.size(); ++i) {
    std::string warning;
    // A failure stops Start here; modules already put on the bus stay there until Stop.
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
  // JoinNetAt fills s.net and records in s.net_ours whether this slot made the net, which decides
  // later removal.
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
    // Probes droxd so that a host failure caused by droxd vanishing reports drNoDriver, which
    // Process treats as the driver gone rather than retrying in 1 s.
    if (result && FSession->Hello() != drox::drOk) *result = drox::drNoDriver;
    // A net is removed only when this slot created it.
    if (s.net_ours) RemoveNetWhenUnused(*FSession, s.net);
    return false;
  }
  TNodeFaults faults;
  if (s.fault_slot) ApplyFaults(FOptions.faults, *s.fault_slot, &faults);
  // The TSimModule stays at one address when FSlots grows (only its unique_ptr moves), so this
  // pointer stays valid for the node's thread.
  const TSimModule* module = s.module.get();
  // Callbacks capture the index, not a TSlot reference, because Plug's push_back may reallocate
  // FSlots.
  host->OnLost = [this, i](uint32_t lost) { Post({i, std::nullopt, {}, lost}); };
  host->With([&](TModuleNode& node) {
    node.Faults = faults;
    node.OnReadBlock = [module](uint8_t block) { return module->Block(block); };
    node.OnFileReceived = [this, i](std::optional<std::vector<uint8_t>> file, zorp::TZorpFileReceiver::TOutcome outcome) {
      Post({i, std::move(file), outcome, std::nullopt});
    };
    // Posts an arrival with pull set; Process then takes the module off the bus for good.
    if (s.pull_mid_transfer) node.OnTransferBegins = [this, i] { Post({i, std::nullopt, {}, std::nullopt, true}); };
  });
  host->Start();
  s.host = std::move(host);
  // A cleared back_at means the slot no longer counts as restarting in Process.
  s.back_at.reset();
  if (FLog)
    FLog(Name(i) + ": on the bus as module ID " + std::to_string(setting.module_id) + " at " + setting.bitrate.Text() +
         " (hardware " + std::to_string(FOptions.hardware) + ", net '" + s.net + "')");
  // Measures under setting.module_id, the ID of the running configuration, which can differ from
  // SlotId after a configuration was taken.
  StartMeasuring(i, setting.module_id);
  return true;
}

void TSimulator::StartMeasuring(size_t i, uint8_t module_id) {
  TSlot& s = FSlots[i];
  // The previous measure host and its error go first, so a failed Build leaves no stale sender.
  s.measure.reset();
  s.measure_error.clear();
  std::string error;
  auto program = TModuleProgram::Build(s.module->RunningConfiguration(), &error);
  if (!program) {
    // Wrong bytes on the bus would be worse than none: the module says why and stays silent.
    s.measure_error = error;
    s.module->ReportMeasureFailure(error);
    if (FLog) FLog(Name(i) + ": sends no measurements: " + s.module->FailureRegister());
    return;
  }
  TMeasureHost::TSetup setup;
  setup.session = FSession;
  setup.client = s.host->Client();
  setup.net = s.host->Net();
  setup.slot = s.module->SlotId();
  setup.module_id = module_id;
  // The program is shared as const between this slot's setup and the measure host.
  setup.program = std::make_shared<const TModuleProgram>(std::move(*program));
  setup.scenario = &FScenario;
  setup.truth = &FTruth;
  setup.log = FLog;
  setup.stop_after_ms = s.stop_after_ms;
  int cyclic = 0;
  // Counts only periodic messages, for the log line: periods of 100000, 0 and 50000 µs give 2.
  for (const auto& m : setup.program->Messages()) cyclic += m.period_us > 0 ? 1 : 0;
  s.measure = std::make_unique<TMeasureHost>(std::move(setup));
  if (FLog) FLog(Name(i) + ": measuring; " + std::to_string(cyclic) + " cyclic message(s)");
  s.measure->Start();
}

std::string TSimulator::Control(const std::string& request, int* code) {
  std::istringstream in(request);
  // Only three words are read: a non-empty `extra` means more than two, which only plug and pull
  // accept.
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  *code = 2;
  if (verb == "plug" || verb == "pull") {
    // plug and pull take any number of words, so the request is split again in full.
    std::vector<std::string> words;
    std::istringstream all(request);
    for (std::string w; all >> w;) words.push_back(w);
    return verb == "plug" ? Plug(words, code) : Pull(words, code);
  }
  if (!extra.empty()) return "too many words in '" + request + "'\n";
  // An empty `which` selects every module still in the run; otherwise it matches the SlotId text
  // exactly, so "01" finds no module 1.
  auto slots_of = [&](const std::string& which, std::string* error) {
    std::vector<size_t> list;
    for (size_t i = 0; i < FSlots.size(); ++i)
      if (!FSlots[i].pulled && (which.empty() || which == std::to_string(FSlots[i].module->SlotId()))) list.push_back(i);
    if (list.empty()) *error = "no module '" + which + "' in this run\n";
    return list;
  };
  if (verb == "set") {
    const auto eq = arg.find('=');
    if (eq == std::string::npos) return "set needs MODULE:CHANNEL=PROFILE, not '" + arg + "'\n";
    std::string error;
    const auto ref = ParseChannelRef(arg.substr(0, eq), &error);
    if (!ref) return error + "\n";
    if (!FScenario.HasModule(ref->module)) return "module " + std::to_string(ref->module) + " is no module of this run\n";
    const auto profile = TProfile::Parse(arg.substr(eq + 1), &error);
    if (!profile) return error + "\n";
    FScenario.Set(*ref, *profile);
    const std::string line = "module " + std::to_string(ref->module) + ": channel " + ChannelName(ref->channel) +
                             " now " + profile->text;
    if (FLog) FLog(line);
    *code = 0;
    return line + "\n";
  }
  if (verb == "leds" || verb == "show") {
    std::string error, out;
    const auto list = slots_of(arg, &error);
    if (list.empty()) return error;
    for (const size_t i : list) {
      const TSlot& s = FSlots[i];
      const std::string name = Name(i);
      if (verb == "show") {
        out += name + ": " + FScenario.Describe(s.module->SlotId()) + "\n";
      } else if (s.measure) {
        out += s.measure->LedReport();
      } else {
        out += name + ": " + (s.host ? "sends no measurements: " + s.measure_error : std::string("off the bus")) + "\n";
      }
    }
    *code = 0;
    return out;
  }
  return "unknown request '" + verb + "' (set, leds, show, plug, pull)\n";
}

// plug ID [serial=S] [scenario=KIND] [board=N] [family=N]: a new module in its factory state (nothing of
// a state folder) joins the bus. Scenarios: broken-sensor (channel 1A), refuse-bitrate (its firmware
// takes no other bit rate), stop-sending[:MS] (silent MS after it began measuring, default 500),
// old-config (block 0 is its factory configuration, whatever it took), pulled-mid-transfer (it leaves
// the bus when the first data of a file arrive).
std::string TSimulator::Plug(const std::vector<std::string>& words, int* code) {
  *code = 2;
  const char* usage =
      "plug needs ID [serial=S] [scenario=broken-sensor|refuse-bitrate|stop-sending[:MS]|old-config|"
      "pulled-mid-transfer] [board=N] [family=N]\n";
  if (words.size() < 2) return usage;
  const std::string& id_text = words[1];
  // One or two digits only, so stoi cannot throw: "7" gives 7, while "123" or "-1" leaves -1 and
  // is refused.
  int id = -1;
  if (id_text.size() <= 2 && !id_text.empty() && id_text.find_first_not_of("0123456789") == std::string::npos)
    id = std::stoi(id_text);
  if (id < 0 || id > kMaxModuleId) return "plug: '" + id_text + "' is no module ID from 0 to " + std::to_string(kMaxModuleId) + "\n";
  // A pulled slot does not block its ID; plugging it again adds a new slot.
  for (const TSlot& s : FSlots)
    if (!s.pulled && s.module->SlotId() == id) return "plug: module " + id_text + " is on the bus already (pull it first)\n";
  TFirmware firmware = FOptions.firmware;
  bool broken = false, pull_mid = false;
  int64_t stop_after = -1;
  auto number = [](const std::string& text, long lo, long hi) -> std::optional<long> {
    // At most seven digits, so stol cannot overflow: "3600000" fits, while "36000000" is refused
    // before conversion.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const long v = std::stol(text);
    if (v < lo || v > hi) return std::nullopt;
    return v;
  };
  for (size_t w = 2; w < words.size(); ++w) {
    const std::string& word = words[w];
    const auto eq = word.find('=');
    // A word without '=' has an empty value, which no branch accepts, so it ends in the "not
    // understood" answer.
    const std::string key = word.substr(0, eq), value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    if (key == "serial" && !value.empty() && value.size() <= 64) {
      firmware.serial = value;
    } else if (key == "scenario" && value == "broken-sensor") {
      broken = true;
    } else if (key == "scenario" && value == "refuse-bitrate") {
      firmware.refuse_bitrate = true;
    } else if (key == "scenario" && value == "old-config") {
      firmware.old_config = true;
    } else if (key == "scenario" && value == "pulled-mid-transfer") {
      pull_mid = true;
    } else if (key == "scenario" && value.rfind("stop-sending", 0) == 0) {
      stop_after = 500;
      if (value.size() > 12) {
        const auto ms = value[12] == ':' ? number(value.substr(13), 0, 3600000) : std::nullopt;
        if (!ms) return "plug: scenario stop-sending[:MS] needs a time from 0 to 3600000 ms, not '" + value + "'\n";
        stop_after = *ms;
      }
    } else if (key == "board" && number(value, 1, 255)) {
      firmware.board_type = static_cast<int>(*number(value, 1, 255));
    } else if (key == "family" && number(value, 0, 255)) {
      firmware.module_type = static_cast<uint8_t>(*number(value, 0, 255));
    } else {
      return "plug: '" + word + "' is not understood; " + usage;
    }
  }
  TSlot slot;
  // The empty state folder gives the factory state, and nothing is kept across runs.
  slot.module = std::make_unique<TSimModule>(static_cast<uint8_t>(id), firmware, std::string());
  slot.stop_after_ms = stop_after;
  slot.pull_mid_transfer = pull_mid;
  FSlots.push_back(std::move(slot));
  const size_t i = FSlots.size() - 1;
  // The module joins the scenario before GoOnBus, so its measure host finds its channels.
  FScenario.AddModule(static_cast<uint8_t>(id));
  if (broken) {
    TProfile p;
    p.kind = TProfile::pkBroken;
    p.text = "broken";
    // Channel index 0 is the one the answer calls sensor 1A.
    FScenario.Set({static_cast<uint8_t>(id), 0}, p);
  }
  std::string error, warning;
  if (!FSlots[i].module->Load(&error, &warning) || !GoOnBus(i, &error)) {
    // A slot that cannot start stays in FSlots marked pulled: its ID is free again and no index
    // shifts.
    FSlots[i].pulled = true;
    return "plug: " + error + "\n";
  }
  std::string line = "module " + id_text + ": plugged in" + (firmware.serial.empty() ? "" : ", serial " + firmware.serial);
  if (broken) line += ", sensor 1A broken";
  if (firmware.refuse_bitrate) line += ", refuses other bit rates";
  if (stop_after >= 0) line += ", stops sending after " + std::to_string(stop_after) + " ms";
  if (firmware.old_config) line += ", hands out its factory configuration";
  if (pull_mid) line += ", pulled out when a transfer begins";
  if (FLog) FLog(line);
  *code = 0;
  return line + "\n";
}

// pull ID: the module leaves the bus at once, whatever it is doing (a transfer is cut).
std::string TSimulator::Pull(const std::vector<std::string>& words, int* code) {
  *code = 2;
  if (words.size() != 2) return "pull needs the ID of a module on the bus\n";
  for (size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& s = FSlots[i];
    // Compares the ID as text, the same way slots_of matches.
    if (s.pulled || std::to_string(s.module->SlotId()) != words[1]) continue;
    GoOffBus(i);
    s.back_at.reset();
    s.pulled = true;
    const std::string line = "module " + words[1] + ": pulled out";
    if (FLog) FLog(line);
    *code = 0;
    return line + "\n";
  }
  return "pull: no module '" + words[1] + "' on the bus\n";
}

void TSimulator::GoOffBus(size_t i, bool abandon) {
  TSlot& s = FSlots[i];
  // The measure host, built on this host's client and net, goes before the host stops.
  s.measure.reset();
  if (!s.host) return;
  // With stale handles nothing is asked of droxd, and a lost host's net is left alone below.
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
    // Only slots on the bus and not pulled are given a back_at, so they rejoin on the first pass
    // after droxd answers again.
    if (!FSlots[i].host || FSlots[i].pulled) continue;
    GoOffBus(i, true);
    FSlots[i].back_at = now;
  }
  // A second report during the same outage only takes further modules off the bus; the warning and
  // the timers are set once.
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
    // The lock is held only for the push; the wake write needs none.
    std::lock_guard g(FLock);
    FArrivals.push_back(std::move(arrival));
  }
  const uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(FnWakeFd, &one, sizeof one);
}

int TSimulator::Process() {
  uint64_t count = 0;
  // Resets the eventfd counter; being non-blocking, it returns at once when Process was called for
  // a timeout alone.
  [[maybe_unused]] const auto n = ::read(FnWakeFd, &count, sizeof count);
  if (std::string error = FTruth.Error(); !error.empty()) {
    FsFatal = error + "; ending";
    return -1;
  }
  std::deque<TArrival> arrivals;
  {
    std::lock_guard g(FLock);
    // Swapping keeps the lock brief; arrivals posted meanwhile wait for the next wake.
    arrivals.swap(FArrivals);
  }
  for (auto& a : arrivals) {
    TSlot& s = FSlots[a.slot];
    // Anything posted before the pull is dropped.
    if (s.pulled) continue;  // what arrived before it was pulled out
    if (a.pull) {
      GoOffBus(a.slot);
      s.back_at.reset();
      s.pulled = true;
      if (FLog) FLog(Name(a.slot) + ": pulled out in the middle of a transfer (its scenario)");
      continue;
    }
    if (a.lost) {
      // A report from a host that has since been replaced, or one not actually lost, is ignored.
      if (!s.host || !s.host->Lost()) continue;  // an old host's report
      if (*a.lost & drox::drNoDriver) {
        DriverGone(*a.lost);
      } else {
        // Only this module's client went (removed by another program): it joins again.
        if (FLog) FLog(Name(a.slot) + ": its client was removed (" + drox::ResultText(*a.lost) + "); joining again");
        GoOffBus(a.slot, true);
        // The slot rejoins after 250 ms through the back_at loop below.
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
    // Silent for reset_ms, then GoOnBus brings it back with the new configuration's ID and bit
    // rate.
    s.back_at = Clock::now() + std::chrono::milliseconds(FOptions.reset_ms);
  }
  auto now = Clock::now();
  if (FfDriverLost) {
    // At least 1 ms, so poll never gets 0 and spins: 120.7 ms left gives 120.
    if (now < FNextProbe) return static_cast<int>(std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(FNextProbe - now).count()));
    if (FSession->Hello() != drox::drOk) {
      // Counted from the first loss: with driver_wait_ms 30000, the first failed probe at or past
      // 30 s ends the run.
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
    // Refreshed because Hello took time, which the back_at checks below must see.
    now = Clock::now();
  }
  int next = -1;
  for (size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& s = FSlots[i];
    if (!s.back_at) continue;
    if (*s.back_at <= now) {
      std::string error;
      uint32_t result = drox::drOk;
      // On success back_at is cleared, so the slot adds nothing to `next`.
      if (GoOnBus(i, &error, &result)) continue;
      if (result & drox::drNoDriver) {
        // The remaining slots are not tried until droxd answers again.
        DriverGone(result);  // gone again: wait for it as before
        return 250;
      }
      if (FLog) FLog(Name(i) + ": cannot come back on the bus, trying again in 1 s: " + error);
      s.back_at = now + std::chrono::seconds(1);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*s.back_at - now).count();
    // Never below 1 ms, and after a failure the wait is the full 1000 ms; `next` is the smallest
    // over all restarting slots.
    const int ms = static_cast<int>(std::max<long long>(1, wait));
    next = next < 0 ? ms : std::min(next, ms);
  }
  return next;
}

void TSimulator::Stop() {
  // A slot already off the bus only loses its measure host, so calling Stop again from the
  // destructor does nothing more.
  for (size_t i = 0; i < FSlots.size(); ++i) GoOffBus(i);
}

}  // namespace kelo::sim
