// Runs simulated temperature modules on a hardware of droxd: each module is a protocol node on a
// net at its bit rate; a configuration it takes makes it restart (silent for the reset time) and
// come back with the module ID and bit rate of that configuration.
//
// Files arrive on the node threads; the owner's thread takes them in Process(), which it calls when
// WakeFd() is readable or when the time Process() returned has passed.
//
// When droxd goes away (stopped, killed, restarted) every module leaves the bus; the simulator
// says so through `warn`, asks for droxd every 250 ms and puts the modules on the bus of the droxd
// that answers again. When none answers within the driver wait of the options, Fatal() says why and
// the owner ends the run. A module whose client alone was removed joins the bus again by itself.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Drox.Client.h"
#include "MeasureHost.h"
#include "NodeHost.h"
#include "SimModule.h"
#include "SimOptions.h"

namespace kelo::sim {

class TSimulator {
 public:
  using TLog = std::function<void(const std::string&)>;

  // `log`: event lines; `warn`: messages for the user's attention (stderr).
  TSimulator(std::shared_ptr<drox::TDroxSession> session, TSimOptions options, TLog log, TLog warn = {});
  ~TSimulator();
  TSimulator(const TSimulator&) = delete;
  TSimulator& operator=(const TSimulator&) = delete;

  // Loads every module's state and puts it on the bus. False with *error when one cannot be.
  bool Start(std::string* error);
  // Readable while files wait for Process().
  int WakeFd() const { return FnWakeFd; }
  // Takes the files that arrived and restarts the modules whose reset time is over. Returns the ms
  // until the next restart is due, -1 when none is pending.
  int Process();
  // Takes every module off the bus.
  void Stop();
  // Why the run cannot go on (droxd did not come back, the truth log cannot be written); empty
  // while it can.
  const std::string& Fatal() const { return FsFatal; }
  bool DriverLost() const { return FfDriverLost; }

  // A request of the control command ("set 1:2B=ramp:20:160:60s", "leds", "leds 1", "show",
  // "plug 3 serial=K-0042 scenario=broken-sensor", "pull 3").
  // Returns the answer's lines; *code 0 done, 2 refused (the answer says why).
  std::string Control(const std::string& request, int* code);

  // Every module of the run, those pulled out included (Pulled()).
  size_t ModuleCount() const { return FSlots.size(); }
  bool Pulled(size_t i) const { return FSlots[i].pulled; }
  const TSimModule& Module(size_t i) const { return *FSlots[i].module; }
  bool OnBus(size_t i) const { return FSlots[i].host != nullptr; }
  const std::string& NetOf(size_t i) const { return FSlots[i].net; }

 private:
  using Clock = std::chrono::steady_clock;
  struct TSlot {
    std::unique_ptr<TSimModule> module;
    std::unique_ptr<TNodeHost> host;
    std::unique_ptr<TMeasureHost> measure;  // none while off the bus or when it cannot measure
    std::string measure_error;
    std::string net;
    bool net_ours = false;
    std::optional<Clock::time_point> back_at;  // restarting: back on the bus then
    std::optional<uint8_t> fault_slot;  // --fault applies (the modules of the command line)
    int64_t stop_after_ms = -1;         // scenario stop-sending: silent this long after it began measuring
    bool pull_mid_transfer = false;     // scenario pulled-mid-transfer: off the bus when a transfer begins
    bool pulled = false;                // pulled out: off the bus for good, its place free again
  };
  struct TArrival {
    size_t slot;
    std::optional<std::vector<uint8_t>> file;
    zorp::TZorpFileReceiver::TOutcome outcome;
    std::optional<uint32_t> lost;  // set: the slot's node found droxd or its client gone
    bool pull = false;             // the module's scenario pulls it out now
  };

  // False with *error; *result: droxd's result when droxd refused or could not be reached.
  bool GoOnBus(size_t i, std::string* error, uint32_t* result = nullptr);
  // `abandon`: droxd's handles of the module are stale; nothing is asked of droxd about them.
  void GoOffBus(size_t i, bool abandon = false);
  void StartMeasuring(size_t i, uint8_t module_id);
  void Post(TArrival arrival);
  void DriverGone(uint32_t result);
  std::string Name(size_t i) const;
  std::string Plug(const std::vector<std::string>& words, int* code);
  std::string Pull(const std::vector<std::string>& words, int* code);

  std::shared_ptr<drox::TDroxSession> FSession;
  TSimOptions FOptions;
  TLog FLog;
  TLog FWarn;
  bool FfDriverLost = false;
  Clock::time_point FLostSince;
  Clock::time_point FNextProbe;
  std::string FsFatal;
  std::vector<TSlot> FSlots;
  int FnWakeFd = -1;
  std::mutex FLock;
  std::deque<TArrival> FArrivals;
  TScenario FScenario;
  TTruthLog FTruth;
};

}  // namespace kelo::sim
