// Where `kalvo monitor` and `kalvo check` take their frames from: a net of droxd (the connection
// options, as for detect and transmit) or a log file (--input, candump, ASC, BLF or TRC form; "-" is
// standard input, its form found from its first bytes), read as fast
// as it goes or, with --realtime, at the pace it was recorded. A log is read a piece at a time
// (constant memory for any size; a file cut short while it is read just ends there); a file of
// another form is refused when it is opened. The time of the frames handed on never goes back: a
// frame recorded earlier than the one before it is handed on at the time of that one (and counted),
// so that no period comes out negative.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BusCommand.h"
#include "Drox.BusStatistics.h"
#include "Drox.Client.h"
#include "Drox.LogFiles.h"
#include "Monitor.Check.h"

namespace kelo::cli {

struct TTrafficFrame {
  const drox::TFrame* frame = nullptr;  // valid for the call it is handed to; empty for an error frame
  int64_t time_us = 0;       // log: as recorded; bus: wall clock (µs since the epoch)
  bool error_frame = false;
  uint32_t lost_before = 0;  // frames lost before this one (the client's queue overran)
};

class TBusTraffic {
 public:
  // Valued options and flags of the traffic source, to add to a command's own. Besides the
  // connection options and --input/--realtime:
  //   --id ID[-ID][,...]  only frames of these identifiers (decimal, or hex with 0x; a range
  //                       includes both ends); error frames, which have none, are left out
  //   --channel NAME      of a log that holds several channels, only this one: the channel as the
  //                       log writes it, or the name of the net it holds ("Sim1 500k", "Sim1_500k"
  //                       and "Sim1500k" are the same net's)
  static void AddOptions(std::set<std::string>& valued, std::set<std::string>& flags);
  struct TOptionSets {
    std::set<std::string> valued, flags, repeated;
  };
  // As above, and --id repeatable.
  static void AddOptions(TOptionSets& sets);

  TBusTraffic() = default;
  TBusTraffic(const TBusTraffic&) = delete;
  TBusTraffic& operator=(const TBusTraffic&) = delete;
  // Leaves the net: a listening client left behind would keep its hardware at its bit rate for as
  // long as the process runs (a station listens to one module after the other).
  ~TBusTraffic();

  // Opens the source the options name; ecOk or the command's end. `fd_database`: the database is
  // CAN FD (the connection then asks for a CAN FD bit rate).
  // `sets`: the command's valued options, flags and repeatable options (to read the connection
  // options again with --fd added).
  int Open(const std::string& command, const std::vector<std::string>& args, const TOptions& o,
           const TOptionSets& sets, bool fd_database, TReport& report);
  bool FromLog() const { return FLog != nullptr; }
  // What is read: the log file's path, or "net NAME (bit rate)".
  std::string Describe() const;

  // Runs frames through `on_frame` until the log ends, `duration_ms` (negative: no limit) passed on
  // the bus, SIGINT or SIGTERM, `on_frame` or `on_tick` answers false. `on_tick` runs about every
  // `tick_ms` (the bus is read in batches between ticks). Returns ecOk, or the exit code of why the
  // bus was lost (the driver went away, the client was removed), printing nothing: StopReason()
  // and StopText() say it, for the command to end with once its screen is restored.
  int Run(const std::function<bool(const TTrafficFrame&)>& on_frame, const std::function<bool()>& on_tick,
          int64_t duration_ms, int tick_ms = 100);

  // After a log was read, as warnings: the lines that did not read (the first few with their line
  // numbers and a short excerpt), frames whose time went back, and a file with text but no frame.
  void ReportLogProblems(const std::string& command, TReport& report) const;
  // Of the log read: frames recorded earlier than the frame before them.
  uint64_t TimeStepsBack() const { return FLog ? FLog->TimeStepsBack() : 0; }
  const std::string& StopReason() const { return FsStopReason; }
  const std::string& StopText() const { return FsStopText; }
  // The time now on the clock the frames carry (for the age of the last frame).
  int64_t NowUs() const;
  // The bus's statistics (Drox.BusStatistics.h): on the bus, droxd's record of the hardware's bus
  // (its nodes included), taken once a second while Run runs and at its end; of a log, its frames
  // and error frames counted by the second at the bit rate --bitrate gives the log (without it the
  // load is not known: nominal_bitrate 0). HasStatistics: something was taken.
  const drox::TBusStatistics& Statistics() const { return FStats; }
  bool HasStatistics() const { return FfStats; }
  // Called with the statistics each time they are taken: on the bus about once a second and at the
  // end; of a log read with --bitrate, when its frames reach a new second and at its end.
  void OnStatistics(std::function<void(const drox::TBusStatistics&)> handler) { FOnStatistics = std::move(handler); }
  // The highest bus load of a whole second and the end of that second on the frames' clock, for
  // the check's rule "load" (a percent below 0 while no whole second was measured).
  monitor::TLoadPeak LoadPeak() const { return {FStats.nominal_bitrate != 0, FPeak.percent, FPeak.end_us}; }
  // --id: the identifier ranges kept; empty: all.
  const std::vector<std::pair<uint32_t, uint32_t>>& IdRanges() const { return FIds; }

 private:
  std::string FsCommand;
  std::string FsInput;
  bool FfRealtime = false;
  std::unique_ptr<drox::TLogReader> FLog;
  uint64_t FnLogFrames = 0;
  TDroxConnection FConnection;
  std::shared_ptr<drox::TDroxSession> FSession;
  drox::THandle FnClient = 0, FnNet = 0;
  int64_t FnLastLogTime = 0;
  std::string FsStopReason, FsStopText;
  std::vector<std::pair<uint32_t, uint32_t>> FIds;  // --id: the ranges kept; empty: all
  std::string FsChannel;                            // --channel
  drox::TBusLoadMeter FMeter;  // of a log
  int64_t FnMeterSecond = -1;  // the log's whole seconds counted so far
  int64_t FnLogStartUs = 0;
  drox::TBusStatistics FStats;
  bool FfStats = false;
  std::function<void(const drox::TBusStatistics&)> FOnStatistics;
  monitor::TLoadPeak FPeak;
  uint64_t FnStatsHandedOn = UINT64_MAX;  // a log's frames when its statistics were last handed on
  void TakeLogStatistics(int64_t now_us);
  bool TakeBusStatistics();  // false: droxd went away
  void TakePeak(int64_t second_end_us);
  int Stop(const std::string& reason, const std::string& text);
  bool Wanted(const drox::TFrame& frame, bool error_frame) const;
};

}  // namespace kelo::cli
