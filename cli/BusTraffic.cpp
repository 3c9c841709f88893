/*
 * Hands CAN frames to a caller's callback from one of two sources, a recorded log (--input) or a
 * live net of droxd, with the same filters on identifier and log channel. Open must come first: it
 * checks the options, then either opens the log reader or connects and registers a droxd client of
 * its own on the connected net. Run then loops over the source until it ends, its duration passes,
 * an interruption comes or a callback returns false. Load statistics are kept in FStats and the
 * highest load in FPeak, per second of the log's time or per second of the bus. Stop records why a
 * run ended, and the destructor removes the client.
 */
#include "BusTraffic.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <thread>

#include "Bitrate.h"
#include "Drox.ErrorFrames.h"
#include "Files.h"
#include "IdRanges.h"
#include "Outcomes.h"

namespace kelo::cli {

namespace {

// Microseconds on the given clock: whole seconds times 1,000,000 plus the nanoseconds cut to whole
// µs, so 2 s and 1,500 ns give 2,000,001.
int64_t ClockUs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A log's time in µs on the meter's clock (ns, never below 0).
uint64_t Ns(int64_t us) { return us > 0 ? static_cast<uint64_t>(us) * 1000 : 0; }

}  // namespace

// The options every bus command shares, plus the traffic's own: --input, --id and --channel take
// values, and --realtime is a flag.
void TBusTraffic::AddOptions(std::set<std::string>& valued, std::set<std::string>& flags) {
  valued.insert(kBusValued.begin(), kBusValued.end());
  flags.insert(kBusFlags.begin(), kBusFlags.end());
  valued.insert({"input", "id", "channel"});
  flags.insert("realtime");
}

// --id may be given several times, and each value may hold several ranges.
void TBusTraffic::AddOptions(TOptionSets& sets) {
  AddOptions(sets.valued, sets.flags);
  sets.repeated.insert("id");
}


// With no --id every frame passes, error frames included; once an --id is given, error frames are
// dropped and a data frame passes only when its id lies in one of the ranges.
bool TBusTraffic::Wanted(const drox::TFrame& frame, bool error_frame) const {
  if (FIds.empty()) return true;
  if (error_frame) return false;
  return platform::IdInRanges(FIds, frame.id);
}

int TBusTraffic::Open(const std::string& command, const std::vector<std::string>& args, const TOptions& o,
                      const TOptionSets& sets, bool fd_database, TReport& report) {
  const auto& [valued, flags, repeated] = sets;
  FsCommand = command;
  // Ranges accumulate in FIds over all --id values; the first value that does not parse ends the
  // command.
  for (const std::string& v : o.Values("id"))
    if (!platform::ParseIdRanges(v, &FIds))
      return Fail("usage", command + ": " + Refusal("--id", v, "an identifier or a range ID-ID (decimal, or hex "
                                                                  "with 0x; several separated by commas), up to "
                                                                  "0x1FFFFFFF"));
  if (const auto channel = o.Value("channel")) {
    if (!o.Has("input")) return Fail("usage", command + ": --channel picks a channel of a log: it applies to --input");
    FsChannel = *channel;
  }
  if (const auto input = o.Value("input")) {
    // A log takes no connection option, but --bitrate and --fd stay meaningful for it.
    for (const char* bus : {"hardware", "net", "join"})
      if (o.Has(bus)) return Fail("usage", command + ": --input reads a log: --" + std::string(bus) + " does not apply");
    // --bitrate of a log: the rate it was recorded at, for its bus load.
    if (const auto rate = o.Value("bitrate")) {
      std::string error;
      // The rate reads as CAN FD for a CAN FD database, with --fd, or when it has a '/', as in
      // "500k/2M". Without --bitrate, FStats.nominal_bitrate stays 0, so a log gets no peak and
      // hands on no statistics.
      const auto b = bitrates::TBitrate::Parse(*rate, fd_database || o.Has("fd") || rate->find('/') != std::string::npos,
                                               "--bitrate", &error);
      if (!b) return Fail("usage", command + ": " + error);
      FMeter.SetBitrates(b->NominalRate(), b->HasDataBitrate() ? b->DataRate() : 0);
      FStats.nominal_bitrate = b->NominalRate();
      FStats.data_bitrate = b->HasDataBitrate() ? b->DataRate() : 0;
    }
    FsInput = *input;
    FfRealtime = o.Has("realtime");
    std::unique_ptr<drox::TLogSource> source;
    if (FsInput == "-") {  // standard input: its form is found from its first bytes
      FsInput = "standard input";
      source = std::make_unique<drox::TFileLogSource>(0, false);
    } else {
      if (const std::string problem = FileProblem(FsInput); !problem.empty())
        return Fail("file_unreadable", command + ": " + FsInput + ": " + problem);
      std::string error;
      source = drox::TFileLogSource::Open(FsInput, &error);
      if (!source) return Fail("file_unreadable", command + ": " + FsInput + ": " + error);
    }
    // The reader gets the interruption check, so it can stop reading when one comes.
    FLog = std::make_unique<drox::TLogReader>(std::move(source), [] { return Interrupted(); }, FsInput);
    if (!FLog->ReadError().empty())
      return Fail("file_unreadable", command + ": " + FsInput + ": " + FLog->ReadError());
    if (!FLog->Refusal().empty())
      return Fail("file_unreadable", command + ": " + FsInput + ": not a log of a form read here (" +
                                         FLog->Refusal() + "); the forms read are " + drox::kLogFormsRead);
    return ecOk;
  }
  if (o.Has("realtime")) return Fail("usage", command + ": --realtime applies to --input only");
  // A CAN FD database listens on a CAN FD bus (or joins the bus as it runs; its frames of another
  // kind are then counted, not decoded).
  (void)args, (void)valued, (void)flags, (void)repeated;
  std::string error;
  TBusOptions bus;
  // A CAN FD database implies a CAN FD bit rate only when no --net names the net to join.
  if (!ReadBusOptions(o, FConnection, &bus, &error, fd_database && !o.Has("net")))
    return Fail("usage", command + ": " + error);
  // --net takes both spellings of a net's name: "Sim1 500k" and socketcand's "Sim1_500k".
  if (!bus.net.empty())
    if (const auto session = drox::TDroxSession::Open(FConnection.RuntimeDir(), false)) {
      std::vector<drox::TNetInfo> nets;
      drox::TNetInfo net;
      if (session->ListNets(&nets) == drox::drOk) {
        // The name as droxd lists it replaces the one given; an ambiguous name ends the command,
        // and any other failed lookup leaves the name for Connect to judge.
        if (drox::FindNetByName(nets, bus.net, &net, &error)) bus.net = net.name;
        else if (error.find("more than one") != std::string::npos) return Fail("usage", command + ": --net " + error);
      }
    }
  if (const int r = Connect(FConnection, bus, report); r != ecOk) return r;
  uint32_t result = 0;
  FSession = drox::TDroxSession::Open(FConnection.RuntimeDir(), false, &result);
  if (!FSession) return Fail("driver_unavailable", command + ": droxd cannot be reached");
  uint32_t r = FSession->RegisterClient("kalvo " + command, &FnClient);
  if (!r) r = FSession->Connect(FnClient, FConnection.m_netName, &FnNet);
  // Standard identifiers 0..0x7FF, then extended ones up to 0x1FFFFFFF, so every frame of the net
  // is received; the chain stops at the first nonzero result.
  if (!r) r = FSession->RegisterMessages(FnClient, FnNet, 0, 0x7FF, false);
  if (!r) r = FSession->RegisterMessages(FnClient, FnNet, 0, 0x1FFFFFFF, true);
  if (r) return Fail("no_connection", command + ": cannot listen on net '" + FConnection.m_netName + "' (" +
                                          drox::ResultText(r) + ")");
  return ecOk;
}

TBusTraffic::~TBusTraffic() {
  // A client is removed only when one was registered.
  if (FSession && FnClient != 0) FSession->RemoveClient(FnClient);
}

std::string TBusTraffic::Describe() const {
  if (FLog) return FsInput + " (" + drox::LogFormatName(FLog->Format()) + ")";
  return "net '" + FConnection.m_netName + "' of hardware " + std::to_string(FConnection.m_hardwareHandle) + " (" +
         FConnection.m_bitrate.AsString() + ")";
}

// For a log, "now" is the time of the last record handed on, so a view follows the log's own time.
int64_t TBusTraffic::NowUs() const { return FLog ? FnLastLogTime : ClockUs(CLOCK_REALTIME); }

// A negative duration_ms means no limit, and it is checked only on the bus. Returns ecOk at every
// normal end, or the code of a Stop.
int TBusTraffic::Run(const std::function<bool(const TTrafficFrame&)>& on_frame, const std::function<bool()>& on_tick,
                     int64_t duration_ms, int tick_ms) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next_tick = start + std::chrono::milliseconds(tick_ms);
  TTrafficFrame t;
  if (FLog) {
    drox::TLogRecord rec;
    int64_t first_us = 0;
    bool first = true;
    uint64_t n = 0;
    drox::TNetInfo channel;  // --channel as the name of a net
    channel.name = FsChannel;
    while (FLog->Next(&rec)) {
      // Every record is counted, filtered or not; ReportLogProblems relies on this count.
      ++FnLogFrames;
      // A channel passes by its exact name or when it is a net of that name.
      if (!FsChannel.empty() && rec.channel != FsChannel && !drox::LogChannelIsNet(rec.channel, channel)) continue;
      if (!Wanted(rec.frame, rec.error_frame)) continue;
      // A time that goes back is handed on as recorded (the reader counts it): the statistics
      // measure no interval across it.
      t.frame = &rec.frame;
      t.time_us = rec.time_us;
      t.error_frame = rec.error_frame;
      FnLastLogTime = rec.time_us;
      // The first record starts the seconds at its time. With a start at 5,000,000 µs, a record at
      // 6,000,000 takes the statistics of second 0 before it is added to the meter, so it counts
      // toward the next second.
      if (FnMeterSecond < 0) FnMeterSecond = 0, FnLogStartUs = rec.time_us;
      else if (rec.time_us - FnLogStartUs >= (FnMeterSecond + 1) * 1000000) TakeLogStatistics(rec.time_us);
      if (rec.error_frame)
        FMeter.AddErrorFrame(drox::BusErrorKindOf(rec.frame).value_or(drox::bkOther), Ns(rec.time_us));
      else
        FMeter.AddFrame(rec.frame, Ns(rec.time_us));
      if (FfRealtime) {
        if (first) first_us = rec.time_us, first = false;
        // A record 2.5 s after the first is handed on 2.5 s after the run began; ticks keep
        // running while it waits.
        const auto due = start + std::chrono::microseconds(rec.time_us - first_us);
        while (Clock::now() < due) {
          if (Interrupted()) return ecOk;
          if (Clock::now() >= next_tick) {
            if (on_tick && !on_tick()) return ecOk;
            next_tick += std::chrono::milliseconds(tick_ms);
          }
          std::this_thread::sleep_until(std::min(due, next_tick));
        }
      }
      if (!on_frame(t)) return ecOk;
      // Now and then: an interruption, and the ticks of a full-screen view.
      if ((++n & 1023) == 0) {
        if (Interrupted()) return ecOk;
        if (on_tick && Clock::now() >= next_tick) {
          if (!on_tick()) return ecOk;
          // Counted from now, so ticks do not pile up after a long stretch of frames.
          next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
        }
      }
    }
    // The last, partial second of the log.
    if (FnMeterSecond >= 0) TakeLogStatistics(FnLastLogTime);
    if (!FLog->ReadError().empty())
      return Stop("file_unreadable", FsInput + ": the log could not be read to its end (" + FLog->ReadError() + ")");
    return ecOk;
  }
  // The bus: frames in batches; the time stamps of droxd (monotonic) turned into wall-clock time.
  const int64_t offset = ClockUs(CLOCK_REALTIME) - ClockUs(CLOCK_MONOTONIC);
  std::vector<drox::TRxFrame> frames;
  t.error_frame = false;
  uint32_t errors_before = 0;
  auto next_statistics = start + std::chrono::seconds(1);
  // The error-frame counter at the start is the baseline; only later increases are handed on.
  FSession->GetParam(drox::poHardware, FConnection.m_hardwareHandle, drox::hpErrorFrames, &errors_before);
  while (!Interrupted()) {
    const auto now = Clock::now();
    if (duration_ms >= 0 && now - start >= std::chrono::milliseconds(duration_ms)) break;
    const uint32_t r = FSession->ReadMany(FnClient, &frames, drox::kMaxReadBatch, 0);
    for (const drox::TRxFrame& rx : frames) {
      t.frame = &rx.frame;
      t.time_us = static_cast<int64_t>(rx.time_us) + offset;
      t.lost_before = rx.lost_before;
      // Status frames and frames filtered out are skipped after t is filled; t is only used when
      // handed on.
      if ((rx.frame.type & drox::mtStatus) || !Wanted(rx.frame, false)) continue;
      if (!on_frame(t)) return ecOk;
    }
    // Only an empty batch ends the run on these results, so frames already read are handed on
    // first.
    if (frames.empty() && (r & drox::drIllMask))
      return Stop("client_removed", "the client or its net was removed (" + drox::ResultText(r) + ")");
    if (frames.empty() && r == drox::drNoDriver)
      return Stop("driver_gone", "the CAN driver went away (droxd stopped)");
    if (Clock::now() >= next_tick) {
      // Error frames of the bus since the last look: each one a frame of its own.
      uint32_t errors = 0;
      if (FSession->GetParam(drox::poHardware, FConnection.m_hardwareHandle, drox::hpErrorFrames, &errors) ==
              drox::drNoDriver)
        return Stop("driver_gone", "the CAN driver went away (droxd stopped)");
      // Each error counted since the last look becomes one content-free error frame stamped with
      // the current wall-clock time; with any --id, Wanted refuses them and none are handed on. A
      // counter that goes down hands on nothing and only resets the baseline.
      if (errors > errors_before) {
        static const drox::TFrame kNone{};
        TTrafficFrame e;
        e.frame = &kNone;
        e.error_frame = true;
        e.time_us = ClockUs(CLOCK_REALTIME);
        for (uint32_t i = errors_before; i < errors && Wanted(kNone, true); ++i)
          if (!on_frame(e)) return ecOk;
      }
      errors_before = errors;
      if (Clock::now() >= next_statistics) {
        if (!TakeBusStatistics()) return Stop("driver_gone", "the CAN driver went away (droxd stopped)");
        next_statistics += std::chrono::seconds(1);
      }
      if (on_tick && !on_tick()) return ecOk;
      next_tick += std::chrono::milliseconds(tick_ms);
      // More than a tick behind: the next one is set from now instead of catching up.
      if (next_tick < Clock::now()) next_tick = Clock::now() + std::chrono::milliseconds(tick_ms);
    }
    // A full batch: more are waiting. Otherwise wait a little, so that frames come in batches.
    if (frames.size() < static_cast<size_t>(drox::kMaxReadBatch)) {
      auto until = std::min(next_tick, Clock::now() + std::chrono::milliseconds(20));
      if (duration_ms >= 0) until = std::min(until, start + std::chrono::milliseconds(duration_ms));
      std::this_thread::sleep_until(until);
    }
  }
  // The closing statistics; a driver gone at this point changes nothing.
  TakeBusStatistics();
  return ecOk;
}

void TBusTraffic::TakePeak(int64_t second_end_us) {
  // A peak needs a known nominal bit rate and at least one full second measured; the highest load
  // is kept with the end of its second.
  if (!FStats.nominal_bitrate || FStats.elapsed_ns < 1000000000ull) return;
  if (FStats.LoadPercent() > FPeak.percent) {
    FPeak.percent = FStats.LoadPercent();
    FPeak.end_us = second_end_us;
  }
}

void TBusTraffic::TakeLogStatistics(int64_t now_us) {
  const uint32_t nominal = FStats.nominal_bitrate, data = FStats.data_bitrate;
  // Fill overwrites FStats, so the bit rates given with --bitrate are saved first and put back
  // after.
  FMeter.Fill(Ns(now_us), &FStats);
  FStats.nominal_bitrate = nominal, FStats.data_bitrate = data;
  FfStats = true;
  // The whole seconds from the log's start up to now: the last of them is the one measured.
  const int64_t seconds = (now_us - FnLogStartUs) / 1000000;
  if (seconds > FnMeterSecond) {
    FnMeterSecond = seconds;
    TakePeak(FnLogStartUs + seconds * 1000000);
  }
  // A log's statistics are handed on where its bit rate is given (its load asked for), once for
  // each time its frames reach a new second and at its end.
  if (FOnStatistics && FStats.nominal_bitrate && FStats.frames != FnStatsHandedOn) {
    FnStatsHandedOn = FStats.frames;
    FOnStatistics(FStats);
  }
}

bool TBusTraffic::TakeBusStatistics() {
  drox::TBusStatistics st;
  const uint32_t r = FSession->BusStatistics(drox::poHardware, FConnection.m_hardwareHandle, &st);
  if (r == drox::drNoDriver) return false;
  if (r != drox::drOk) return true;  // an older droxd: no statistics
  // The bus's statistics replace FStats whole, bit rates included.
  FStats = std::move(st);
  FfStats = true;
  TakePeak(ClockUs(CLOCK_REALTIME));
  if (FOnStatistics) FOnStatistics(FStats);
  return true;
}

int TBusTraffic::Stop(const std::string& reason, const std::string& text) {
  FsStopReason = reason;
  FsStopText = FsCommand + ": " + text;
  // The stop text carries the command's name; the exit code follows from the reason.
  return CodeOf(reason);
}

void TBusTraffic::ReportLogProblems(const std::string& command, TReport& report) const {
  if (!FLog) return;
  // The count of skipped lines or records, then the first problems found, with "..." when more
  // were skipped than are listed.
  if (FLog->BadLines()) {
    const std::string unit = FLog->Unit();
    std::string text = FsInput + ": " + std::to_string(FLog->BadLines()) + " " + unit + "(s) did not read and were skipped";
    for (const auto& p : FLog->FirstProblems()) text += "; " + unit + " " + std::to_string(p.line) + ": " + p.what;
    if (FLog->BadLines() > FLog->FirstProblems().size()) text += "; ...";
    report.Message(command + ": " + text, TReport::mkWarning);
  }
  if (FLog->TimeStepsBack())
    report.Message(command + ": " + FsInput + ": " + std::to_string(FLog->TimeStepsBack()) +
                       " frame(s) carry a time earlier than the frame before them; no period is measured "
                       "across such a step",
                   TReport::mkWarning);
  // A file was read but gave no record: warned of only when the reader was neither stopped nor
  // interrupted.
  if (!FnLogFrames && FLog->BytesRead() && !FLog->Stopped() && !Interrupted())
    report.Message(command + ": " + FsInput + ": the file holds " +
                       (FLog->Format() == drox::TLogFormat::lfBlf ? "no frame (" : "text but no frame (") +
                       drox::LogFormatName(FLog->Format()) + " form)",
                   TReport::mkWarning);
}

}  // namespace kelo::cli
