// The measuring side of a module on the bus: a thread that sends every cyclic transmit message of
// the running configuration at its period and follows the LEDs.
//
// Timing: each message has absolute deadlines start + k * period on CLOCK_MONOTONIC; the thread
// sleeps with clock_nanosleep(TIMER_ABSTIME) to the earliest one, so periods do not drift. A
// deadline missed by more than a whole period (the machine stalled) is skipped, not sent late in a
// burst. The LEDs are evaluated at every send and at least every 50 ms.
//
// A controller that is bus off (a write answers drBusOff) stops sending; the thread asks the
// controller's state every 250 ms and resumes once it is back on the bus (its hardware was reset).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Drox.Client.h"
#include "Measurement.h"
#include "Scenario.h"

namespace kelo::sim {

// One line per frame sent, shared by every module of a run. A line that cannot be written (a full
// disk) ends the log: nothing more is written, Error() says why and OnFailure is called once (from
// the writing thread), so that the run can end instead of going on with a log that lacks lines.
class TTruthLog {
 public:
  // False with *error when the file cannot be opened (it is appended to).
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return FFile != nullptr; }
  void Write(const std::string& line);
  // Empty while every line was written.
  std::string Error() const;
  std::function<void()> OnFailure;
  ~TTruthLog();

 private:
  mutable std::mutex FLock;
  FILE* FFile = nullptr;
  std::string FsPath, FsError;
};

class TMeasureHost {
 public:
  using TLog = std::function<void(const std::string&)>;
  struct TSetup {
    std::shared_ptr<drox::TDroxSession> session;
    drox::THandle client = 0, net = 0;
    uint8_t slot = 0, module_id = 0;
    std::shared_ptr<const TModuleProgram> program;
    TScenario* scenario = nullptr;
    TTruthLog* truth = nullptr;
    TLog log;
    int64_t stop_after_ms = -1;  // a module that stops sending this long after it began; -1 never
  };
  explicit TMeasureHost(TSetup setup);
  ~TMeasureHost();
  TMeasureHost(const TMeasureHost&) = delete;
  TMeasureHost& operator=(const TMeasureHost&) = delete;

  void Start();
  void Stop();

  // "LED 1A On at 20.0 °C" for each LED, one per line.
  std::string LedReport() const;
  uint64_t FramesSent() const { return FnSent; }
  uint64_t FramesDropped() const { return FnDropped; }
  bool BusOff() const { return FfBusOff; }

 private:
  void Run();
  void Measure(const TMeasurementState& state, bool report_all);
  bool SendMessage(size_t index, const TMeasurementState& state,
                   const std::array<std::optional<double>, kChannels>& truth);

  TSetup F;
  std::thread FThread;
  std::atomic<bool> FfStop{false};
  std::atomic<bool> FfBusOff{false};
  std::atomic<uint64_t> FnSent{0}, FnDropped{0};
  mutable std::mutex FLock;
  bool FfLedsKnown = false;
  std::array<int, kLeds> FLeds{};
  std::array<double, kLeds> FLedInput{};
};

// "20.0 °C", or "not available" for NaN.
std::string TemperatureText(double value, const std::string& unit);

}  // namespace kelo::sim
