// kalvo station: one module after the other, from its arrival on the station's bus to its record.
//
// Each module goes through the same steps: detect (an identify broadcast about once a second until
// one module answers), serial (read from standard input, as a barcode scanner types it, or numbered
// by the station), information (blocks 253 and 254: a module of another family, board type or
// firmware is refused and recorded as such), transmit, follow and verify (kalvo transmit's session),
// check (kalvo transmit --check's listening and verdict), information after, record (one
// transaction), then the station waits until the module is gone before it takes the next one, so
// that a module is never taken twice.
//
// SIGINT or SIGTERM stop the station. Between modules it ends at once; a module whose transfer has
// begun is finished first (its record says that the signal came), one whose transfer has not begun
// is abandoned and recorded so; a second signal abandons the module in hand at once. A record is
// written whole or not at all.
#include "StationCommand.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

#include "BusCommand.h"
#include "CheckCommand.h"
#include "Digest.h"
#include "Linkora.h"
#include "MonitorDatabase.h"
#include "Modules.Classes.h"
#include "Outcomes.h"
#include "Project.Classes.h"
#include "ProjectFile.h"
#include "RecordStore.h"
#include "RecordsCommand.h"
#include "TransmitCommand.h"
#include "TransmitJudgement.h"
#include "Utf8.h"

namespace kelo::cli {

using namespace kelo::communication;

namespace {

// The station's own view of the stop signals: the first asks the station to stop after the module
// in hand, the second (handed on to kalvo's handler, which every wait of the shared steps asks)
// stops everything at once.
std::atomic<int> g_stationSignals{0};
std::atomic<int> g_stationLastSignal{0};
struct sigaction g_cliSigint {}, g_cliSigterm {};

void OnStationSignal(int signal) {
  g_stationLastSignal = signal;
  if (g_stationSignals.fetch_add(1) >= 1) {
    const struct sigaction& before = signal == SIGINT ? g_cliSigint : g_cliSigterm;
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler) before.sa_handler(signal);
  }
}

void InstallStationSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStationSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &g_cliSigint);
  sigaction(SIGTERM, &sa, &g_cliSigterm);
}

bool StopAsked() { return g_stationSignals.load() > 0; }
bool StopNow() { return g_stationSignals.load() > 1; }
std::string SignalName() { return g_stationLastSignal.load() == SIGTERM ? "SIGTERM" : "SIGINT"; }
int SignalCode() { return g_stationLastSignal.load() == SIGTERM ? ecTerminated : ecInterrupted; }
std::string SignalReason() { return g_stationLastSignal.load() == SIGTERM ? "terminated" : "interrupted"; }

int64_t NowUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
  return name;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A serial number, a station's or an operator's name: printable, one line, at most 64 bytes.
bool ValidName(const std::string& s) {
  if (s.empty() || s.size() > 64 || !platform::IsValidUtf8(s)) return false;
  for (const unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// One line of standard input, as a barcode scanner types it, read without stdio so that the wait
// can end on a signal. Nothing at the end of the input.
class TLineInput {
 public:
  enum TResult { lrLine, lrEnd, lrStopped };
  TResult Read(std::string* line) {
    for (;;) {
      if (const auto nl = FBuffer.find('\n'); nl != std::string::npos) {
        *line = FBuffer.substr(0, nl);
        FBuffer.erase(0, nl + 1);
        while (!line->empty() && (line->back() == '\r' || line->back() == ' ' || line->back() == '\t')) line->pop_back();
        while (!line->empty() && (line->front() == ' ' || line->front() == '\t')) line->erase(0, 1);
        return lrLine;
      }
      if (FfEnd) {
        if (FBuffer.empty()) return lrEnd;
        *line = FBuffer;
        FBuffer.clear();
        return lrLine;
      }
      if (StopAsked()) return lrStopped;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      const int n = ::poll(&p, 1, 100);
      if (n < 0 && errno != EINTR) FfEnd = true;
      if (n <= 0) continue;
      char buf[512];
      const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) FfEnd = true;
      else FBuffer.append(buf, static_cast<size_t>(got));
      if (FBuffer.size() > 4096 && FBuffer.find('\n') == std::string::npos) FBuffer.clear();  // no scanner types that
    }
  }

 private:
  std::string FBuffer;
  bool FfEnd = false;
};

struct TStationSettings {
  std::string file;
  long long check_ms = -1;
  monitor::TCheckOptions check;
  std::string records;
  std::string station;
  std::string operator_name;
  bool serial_from_input = false;
  uint32_t resetTime_ms = 3000;
  int retries = 2;
  int detect_ms = 300;  // the listening of one detection
};

// What one detection found.
struct TFound {
  int32_t status = 0;  // the library's status; 0 a regular end
  int32_t reason = 0;
  std::vector<std::unique_ptr<TDetectModule>> modules;
};

class TStation {
 public:
  TStation(const TOptions& o, TStationSettings s, TReport& report) : FOptions(o), FSettings(std::move(s)), FReport(report) {}

  int Run() {
    std::string error;
    if (!LoadProject(FOptions, FConfig, FReport, &error)) return Fail("file_unreadable", error);
    if (!ReadBusOptions(FOptions, FConnection, &FBus, &error)) return Fail("usage", error);
    if (!FOptions.Value("net").value_or("").empty())
      return Fail("usage", "--net: the station takes its modules on a hardware of its own (--hardware N)");
    // A listening too short to judge every rule of the slowest message is stretched once, and said.
    if (FSettings.check_ms >= 0) {
      const monitor::TBusDatabase db = ProjectBusDatabase(FConfig, BaseName(FSettings.file));
      monitor::TCheckOptions options = FSettings.check;
      options.others_are_information = true;
      int slowest = -1;
      const int64_t least_us = monitor::LeastWindowUs(db, options, &slowest);
      if (FSettings.check_ms * 1000 < least_us) {
        const auto& m = db.Messages()[static_cast<size_t>(slowest)];
        FReport.Message("--check: listening " + SecondsText(least_us) + " to each module instead of " +
                            SecondsText(FSettings.check_ms * 1000) + ", the least that judges every rule of " + m.name +
                            " (every " + std::to_string(m.cycle_ms) + " ms)",
                        TReport::mkWarning);
        FSettings.check_ms = (least_us + 999) / 1000;
      }
    }
    // The records first: a station that cannot record takes no module.
    bool newer = false;
    std::string warning;
    FStore = records::OpenStore(FSettings.records, true, &error, &newer, &warning);
    if (!FStore) return Fail(newer ? "records_newer" : "records_unavailable", error);
    if (!warning.empty()) FReport.Message(warning, TReport::mkWarning);
    FComm.emplace(FLoop);
    FComm->SetResetTime(FSettings.resetTime_ms);
    FComm->SetRetries(static_cast<uint32_t>(FSettings.retries));
    if (!FComm->Loader().IsDllLoaded())
      return Fail("library_unavailable", FComm->Loader().GetLastError() + " (" + FComm->Loader().Detail() + ")");
    if (const int r = Connect(FConnection, FBus, FReport); r != ecOk) return r;
    FBase = FConnection.m_bitrate;
    FRunStart = NowUs();
    // From here on the station writes one JSON object per module, and a last document at its end.
    FJson = FReport.Json();
    State().fJson = false;
    Say("Station " + FSettings.station + ": " + BaseName(FSettings.file) + " for every module on " +
        FConnection.GetConnectionInfo() + " (" + FBase.AsString() + "); records: " + FStore->Describe());
    int code = ecOk;
    std::string reason, text;
    while (code == ecOk && !StopAsked()) {
      code = TakeModule(&reason, &text);
      if (code == ecOk && !StopAsked()) code = WaitGone(&reason, &text);
      if (code == ecOk) Flush();
    }
    Flush();
    if (code == ecOk && StopAsked()) {
      code = SignalCode();
      reason = SignalReason();
      text = "stopped by " + SignalName() + " after " + std::to_string(FnTaken) + " module(s)";
    }
    return End(code, reason, text);
  }

 private:
  // ---- the module's steps ----

  // Waits for one module, takes it and records it. ecOk to go on (also when the module failed),
  // else the station's end.
  int TakeModule(std::string* reason, std::string* text) {
    std::unique_ptr<TDetectModule> module;
    Clock::time_point found_at, detect_start;
    double detect_ms = 0;
    bool said_several = false;
    while (!module) {
      if (StopAsked()) return ecOk;
      const auto t0 = Clock::now();
      TFound found = Detect();
      if (found.status != 0) return BusLost(found.reason, reason, text);
      if (found.modules.size() == 1) {
        module = std::move(found.modules.front());
        found_at = Clock::now();
        detect_start = t0;
        detect_ms = Ms(found_at - t0);
        break;
      }
      if (found.modules.size() > 1 && !said_several) {
        FReport.Message(std::to_string(found.modules.size()) +
                            " modules answer on the station's bus: it takes one module at a time; remove all but one",
                        TReport::mkWarning);
        said_several = true;
      }
      Flush();
      Idle(t0);
    }
    records::TRecord r;
    r.uuid = records::NewUuid();
    r.started_us = NowUs() - static_cast<int64_t>(detect_ms * 1000);
    r.day = records::LocalDay(r.started_us);
    r.station = FSettings.station;
    r.operator_name = FSettings.operator_name;
    r.config_name = BaseName(FSettings.file);
    r.before.module_id = module->ModuleID();
    // The IDs the module in hand answers with: its own, and the line's where the configuration
    // gives every module one.
    FInHand = {module->ModuleID()};
    if (FConfig.ModuleID() != model::TProject::kModuleIdAny) FInHand.insert(FConfig.ModuleID());
    r.before.module_type = module->ModuleType();
    r.before.version = module->VersionText();
    r.before.date = module->DateText();
    Step(r, "detect", true, "module ID " + std::to_string(module->ModuleID()) + " answered at " + FConnection.m_bitrate.AsString(),
         detect_ms);
    // The module's time starts with the detection that found it, as its bus time does.
    FtModule = detect_start;
    FdBusMs = detect_ms;

    // The serial number.
    if (FSettings.serial_from_input) {
      const auto t0 = Clock::now();
      Say("Module ID " + std::to_string(module->ModuleID()) + " on the bus: scan its serial number");
      for (;;) {
        std::string line;
        const auto got = FInput.Read(&line);
        if (got == TLineInput::lrStopped) return Abandon(r, "before its serial number was read", reason, text);
        if (got == TLineInput::lrEnd) {
          FfInputEnded = true;
          FReport.Message("standard input ended: no serial number for the module on the bus; the station stops",
                          TReport::mkWarning);
          return ecOk;
        }
        if (ValidName(line)) {
          r.serial = line;
          break;
        }
        FReport.Message("serial number '" + platform::TerminalSafe(line, kShownValueBytes) +
                            "' refused: one line of 1 to 64 printable characters; scan it again",
                        TReport::mkWarning);
      }
      const double ms = Ms(Clock::now() - t0);
      FdBusMs += ms;  // the operator's time, not the station's
      Step(r, "serial", true, r.serial, ms);
    } else {
      char number[32];
      std::snprintf(number, sizeof number, "%04d", FnTaken + 1);
      r.serial = FSettings.station + "-" + RunStamp() + "-" + number;
    }
    if (StopAsked()) return Abandon(r, "before the configuration was sent", reason, text);

    // A module of another family is refused before anything is asked of it.
    if (r.before.module_type != kModuleTypeFd) {
      Step(r, "information", false, "module type " + std::to_string(r.before.module_type), 0);
      return Finish(r, records::kVerdictRefused, CodeOf("unsupported_module"), "unsupported_module",
                    "refused: a module of another family (module type " + std::to_string(r.before.module_type) +
                        "), not a temperature module of type " + std::to_string(kModuleTypeFd) + "; nothing was sent",
                    reason, text);
    }

    // Its information.
    {
      const auto t0 = Clock::now();
      std::string why;
      TFirmwareMode mode = TFirmwareMode::fwUndefined;
      const bool read = ReadInformation(module->ModuleID(), &r.before, &why, &mode);
      const double ms = Ms(Clock::now() - t0);
      FdBusMs += ms;
      if (!read) {
        if (StopNow()) return Abandon(r, "while its information was read", reason, text);
        Step(r, "information", false, why, ms);
        return Finish(r, records::kVerdictFail, CodeOf("info_unread"), "info_unread",
                      "the information of the module could not be read: " + why, reason, text);
      }
      std::string refusal;
      if (r.before.board_type != kConfiguredBaseboardType) {
        refusal = "a module of board type " + std::to_string(r.before.board_type) + "; this line configures board type " +
                  std::to_string(kConfiguredBaseboardType);
      } else if (mode != TFirmwareMode::fwKelo) {
        refusal = "a module with other than the standard firmware (" + r.before.firmware + ")";
      }
      Step(r, "information", refusal.empty(), refusal.empty() ? r.before.firmware : refusal, ms);
      if (!refusal.empty())
        return Finish(r, records::kVerdictRefused, CodeOf("unsupported_module"), "unsupported_module",
                      "refused: " + refusal + "; nothing was sent", reason, text);
    }
    if (StopAsked()) return Abandon(r, "before the configuration was sent", reason, text);

    // Transmit, follow, verify: kalvo transmit's session. After a first signal the module is
    // finished once its transfer has begun; before, and after a second signal, it is abandoned.
    TSessionSink sink;  // the session's words are the record's, not the operator's
    const TSessionRun run = RunTransmitSession(
        *FComm, FLoop, FConnection, FBus, FReport, sink, module->ModuleID(), FConfig.Project(), true,
        [](const TSessionRun& s) { return StopNow() || (StopAsked() && !s.TransferBegun()); });
    if (!run.started) {
      Step(r, "transmit", false, "the configuration could not be prepared for transmission", 0);
      return Finish(r, records::kVerdictFail, CodeOf("no_configuration"), "no_configuration",
                    "the configuration could not be prepared for transmission", reason, text);
    }
    const TTransmitFacts& facts = run.outcome.facts;
    if (facts.transferred || run.TransferBegun()) r.config_sha256 = platform::Sha256Hex(FComm->ConfigurationData());
    SessionSteps(r, run);
    if (run.outcome.cancelled) {
      return Abandon(r, run.TransferBegun() ? "during the transfer (a second signal)" : "before the configuration was sent",
                     reason, text);
    }
    const TTransmitJudgement& judgement = run.outcome.judgement;
    int code = judgement.Held() ? ecOk : CodeOf(judgement.reason);
    std::string why = judgement.reason, words = judgement.text;

    // The check of its messages, as kalvo transmit --check judges them.
    if (code == ecOk && FSettings.check_ms >= 0) {
      const auto t0 = Clock::now();
      TCheckResult check = CheckModuleMessages(FConfig, BaseName(FSettings.file), FConnection, module->ModuleID(),
                                               FSettings.check_ms, FSettings.check, FReport, false);
      const double ms = Ms(Clock::now() - t0);
      FdBusMs += ms;
      if (check.reason == "interrupted" || check.reason == "terminated") {
        Step(r, "check", false, "abandoned", ms);
        return Abandon(r, "during the check of its messages (a second signal)", reason, text);
      }
      if (check.check) {
        for (const auto& f : check.check->run.verdict.findings)
          r.findings.push_back({monitor::RuleName(f.rule), f.message.empty() ? std::string() : f.signal.empty() ? f.message : f.message + "." + f.signal, f.text});
        Step(r, "check", check.code == ecOk,
             check.code == ecOk ? "the module's messages match the configuration"
                                : std::to_string(check.check->run.verdict.findings.size()) + " finding(s)",
             ms);
      } else {
        Step(r, "check", false, check.text, ms);
      }
      code = check.code;
      why = check.reason;
      words = check.text;
      if (IsBusGone(why)) {
        Finish(r, records::kVerdictFail, code, why, words, reason, text);
        *reason = why;
        *text = words;
        return code;
      }
    }

    // Its information after, where the station reaches it now.
    {
      const auto t0 = Clock::now();
      std::string ignored;
      r.after.module_id = module->ModuleID();
      r.after.module_type = r.before.module_type;
      r.after.version = r.before.version;
      r.after.date = r.before.date;
      if (!StopNow()) ReadInformation(module->ModuleID(), &r.after, &ignored);
      FdBusMs += Ms(Clock::now() - t0);
    }
    if (code == ecOk) {
      words = FSettings.check_ms >= 0 ? "configured, verified, checked" : "configured, verified";
      if (run.outcome.moduleBitrate) words += "; now at " + run.outcome.moduleBitrate->AsString();
    }
    const int end = Finish(r, code == ecOk ? records::kVerdictPass : records::kVerdictFail, code, code == ecOk ? "" : why,
                           words, reason, text);
    if (end != ecOk) return end;
    if (IsBusGone(why)) {
      *reason = why;
      *text = words;
      return code;
    }
    return ecOk;
  }

  // The session's steps as the record keeps them: transmit (up to the module's answer), follow
  // (where the module moved), verify (the read-back).
  void SessionSteps(records::TRecord& r, const TSessionRun& run) {
    const TTransmitFacts& f = run.outcome.facts;
    auto span = [&](TTransmitStep step) -> std::optional<double> {
      for (size_t i = 0; i < run.steps.size(); ++i)
        if (run.steps[i].first == step) {
          const auto end = i + 1 < run.steps.size() ? run.steps[i + 1].second : Clock::now();
          return Ms(end - run.steps[i].second);
        }
      return std::nullopt;
    };
    const auto send = span(tsSend), follow = span(tsFollow), readBack = span(tsReadBack);
    FdBusMs += send.value_or(0) + follow.value_or(0) + readBack.value_or(0);
    std::string sent = f.transferred ? (f.answerRead ? "the module answered '" + f.answer + "'" : "sent") : "not sent";
    if (!f.transferred && run.outcome.judgement.text.size()) sent += ": " + run.outcome.judgement.text;
    Step(r, "transmit", f.transferred, sent, send.value_or(0));
    if (follow)
      Step(r, "follow", f.answerRead, f.answerRead ? "the module answered at " + f.movedTo : f.answerWhy, *follow);
    if (readBack || (f.verify && f.transferred)) {
      const bool ok = f.readBack && *f.readBack;
      Step(r, "verify", ok,
           f.readBack ? (*f.readBack ? "block 0 equals the configuration sent" : "block 0 differs from the configuration sent")
                      : "block 0 could not be read back",
           readBack.value_or(0));
    }
  }

  void Step(records::TRecord& r, const std::string& name, bool ok, const std::string& result, double ms) {
    r.steps.push_back({name, ok, result, ms});
  }

  // The module's information blocks: baseboard (253) and firmware (254).
  bool ReadInformation(int module, records::TModuleInformation* info, std::string* why,
                       TFirmwareMode* mode = nullptr) {
    const TBlockRead base = ReadBlock(FComm->Loader(), FConnection, module, kBaseboardInfoBlock, nullptr);
    if (!base.Ok()) {
      *why = base.fInterrupted ? "interrupted" : ReasonText(base.nReason, "block 253 could not be read");
      return false;
    }
    const TBlockRead firmware = ReadBlock(FComm->Loader(), FConnection, module, kFirmwareInfoBlock, nullptr);
    if (!firmware.Ok()) {
      *why = firmware.fInterrupted ? "interrupted" : ReasonText(firmware.nReason, "block 254 could not be read");
      return false;
    }
    TModuleInfo parsed(module);
    parsed.Parse(reinterpret_cast<const uint8_t*>(base.sData.data()), base.sData.size());
    info->read = true;
    info->baseboard = RegisterText(base.sData);
    info->firmware_block = std::string(firmware.sData.c_str());
    info->board_type = parsed.BaseboardType();
    info->firmware = parsed.FirmwareModeText();
    if (mode) *mode = parsed.FirmwareMode();
    return true;
  }

  // One identify broadcast and its answers, every family kept.
  TFound Detect() {
    TFound found;
    TModuleSession session(FComm->Loader());
    found.status = session.Bind(TSessionTarget::Of(FConnection));
    if (found.status != 0) {
      found.reason = session.Reason();
      return found;
    }
    found.status = session.StartDetection(FSettings.detect_ms);
    while (found.status == TModuleSession::kRunning) {
      if (StopNow()) {
        found.status = 0;
        return found;
      }
      ::usleep(20000);
      found.status = session.Poll();
    }
    found.reason = session.Reason();
    if (found.status != 0) return found;
    std::string data;
    if (session.Fetch(data))
      for (size_t at = 0; at + kDetectRecordSize <= data.size(); at += kDetectRecordSize)
        found.modules.push_back(
            std::make_unique<TDetectModule>(reinterpret_cast<const uint8_t*>(data.data()) + at, kDetectRecordSize));
    if (IsBusFailure(found.reason) && found.reason != LINKORA_REASON_BUS_OFF) found.status = -1;
    return found;
  }

  // About once a second from `since`, waking for a signal.
  void Idle(Clock::time_point since) {
    while (!StopAsked() && Clock::now() - since < std::chrono::milliseconds(1000)) ::usleep(20000);
  }

  // Until the module in hand no longer answers (twice in a row), then back at the station's bit
  // rate. Another module that answers meanwhile is the next one, plugged in as soon as this one
  // came out: it does not keep the station waiting.
  int WaitGone(std::string* reason, std::string* text) {
    if (FfInputEnded) return ecOk;
    int silent = 0;
    while (silent < 2) {
      if (StopAsked()) return ecOk;
      const auto t0 = Clock::now();
      TFound found = Detect();
      if (found.status != 0) return BusLost(found.reason, reason, text);
      bool answers = false;
      for (const auto& m : found.modules) answers = answers || FInHand.count(m->ModuleID()) > 0;
      silent = answers ? 0 : silent + 1;
      if (silent < 2) {
        Flush();
        Idle(t0);
      }
    }
    if (FConnection.m_bitrate.AsString() != FBase.AsString()) {
      if (!FConnection.ConnectToHardware(FConnection.m_hardwareHandle, FBase)) {
        *reason = "no_connection";
        *text = "cannot connect to hardware " + std::to_string(FConnection.m_hardwareHandle) + " at " +
                FBase.AsString() + " again (" + drox::ResultText(FConnection.LastError()) + ")";
        return CodeOf(*reason);
      }
    }
    return ecOk;
  }

  int BusLost(int32_t why, std::string* reason, std::string* text) {
    const int32_t refined = CheckBus(FConnection, why, FReport);
    *reason = ReasonName(refined, "driver_gone");
    *text = "the station's bus is lost: " + ReasonText(refined, "the detection failed");
    return CodeOf(*reason);
  }

  static bool IsBusGone(const std::string& reason) { return reason == "driver_gone" || reason == "client_removed"; }

  // ---- the record ----

  int Abandon(records::TRecord& r, const std::string& when, std::string* reason, std::string* text) {
    return Finish(r, records::kVerdictAbandoned, SignalCode(), SignalReason(),
                  "abandoned " + when + ": stopped by " + SignalName(), reason, text);
  }

  // Writes the record in one transaction and shows it. ecOk, or the station's end when the record
  // could not be written (a station that cannot record takes no more modules).
  int Finish(records::TRecord& r, const char* verdict, int code, const std::string& why, const std::string& words,
             std::string* reason, std::string* text) {
    r.ended_us = NowUs();
    r.verdict = verdict;
    r.exit_code = code;
    r.reason = why;
    r.text = words;
    if (StopAsked()) r.signal = SignalName();
    const auto t0 = Clock::now();
    std::string error;
    if (!FStore->Add(r, &error)) {
      *reason = "write_failed";
      *text = "module " + r.serial + " was not recorded: " + error;
      return CodeOf(*reason);
    }
    const double record_ms = Ms(Clock::now() - t0);
    ++FnTaken;
    FnPassed += r.Passed();
    Show(r, record_ms);
    return ecOk;
  }

  // The line an operator reads from a distance: PASS or FAIL and why.
  void Show(const records::TRecord& r, double record_ms) {
    const double total_ms = Ms(Clock::now() - FtModule);
    const double own_ms = std::max(0.0, total_ms - FdBusMs);
    const std::string word = r.Passed() ? "PASS" : "FAIL";
    const std::string detail = r.Passed() ? r.text : (r.verdict == records::kVerdictRefused ? r.text : r.reason + ": " + r.text);
    if (FJson) {
      TJson j;
      j.BeginObject();
      j.Key("line").String(word + " " + r.serial + " " + detail);
      j.Key("record");
      WriteRecordJson(j, r);
      j.Key("time_ms").BeginObject();
      j.Key("total").Number(Rounded(total_ms));
      j.Key("bus").Number(Rounded(FdBusMs));
      j.Key("station").Number(Rounded(own_ms));
      j.Key("record").Number(Rounded(record_ms));
      j.EndObject();
      j.EndObject();
      const std::string line = j.Text() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      return;
    }
    if (FOptions.Has("quiet")) return;
    const std::string serial = platform::TerminalSafe(r.serial, kShownValueBytes);
    const std::string shown = platform::TerminalSafe(detail, kShownMessageBytes);
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", total_ms / 1000.0);
    if (::isatty(STDOUT_FILENO) == 1) {
      // Colour, and twice the height and width (DEC double-height lines), for a distance.
      const char* colour = r.Passed() ? "\x1b[1;97;42m" : "\x1b[1;97;41m";
      const std::string big = std::string(colour) + " " + word + " \x1b[0m " + serial;
      std::printf("\x1b#3%s\n\x1b#4%s\n%s (%s)\n", big.c_str(), big.c_str(), shown.c_str(), time);
    } else {
      std::printf("%s %s %s (%s)\n", word.c_str(), serial.c_str(), shown.c_str(), time);
    }
    std::fflush(stdout);
  }

  static double Rounded(double ms) { return static_cast<double>(static_cast<int64_t>(ms * 10 + 0.5)) / 10; }

  // A word for the operator; the report itself is quiet, so that the shared steps' words stay out
  // of the operator's view (their warnings and errors still reach stderr).
  void Say(const std::string& text) {
    if (FJson || FOptions.Has("quiet")) return;
    std::printf("%s\n", platform::TerminalSafe(text, kShownMessageBytes).c_str());
    std::fflush(stdout);
  }

  // Sends what waits for a plant's database; says once what keeps it from being sent.
  void Flush() {
    const std::string problem = FStore->Flush();
    if (problem.empty()) {
      if (!FsFlushProblem.empty()) Say("the records are sent again: " + FStore->Describe());
      FsFlushProblem.clear();
      return;
    }
    if (problem != FsFlushProblem)
      FReport.Message(problem + "; " + std::to_string(FStore->Waiting()) + " record(s) wait in the station's file",
                      TReport::mkWarning);
    FsFlushProblem = problem;
  }

  int End(int code, const std::string& reason, const std::string& text) {
    const int64_t waiting = FStore ? FStore->Waiting() : 0;
    if (waiting > 0)
      FReport.Message(std::to_string(waiting) + " record(s) wait in the station's file for " + FStore->Describe() +
                          "; the next run sends them",
                      TReport::mkWarning);
    if (FJson) {
      TJson j;
      BeginDocument(j, code, reason, text);
      j.Key("station").String(FSettings.station);
      j.Key("modules").Int(FnTaken);
      j.Key("passed").Int(FnPassed);
      j.Key("records").String(FStore->Describe());
      j.Key("waiting").Int(waiting);
      EmitDocument(j);
      if (code != ecOk) std::fprintf(stderr, "kalvo: %s\n", platform::TerminalSafe(text, kShownMessageBytes).c_str());
      return code;
    }
    if (!FOptions.Has("quiet"))
      std::printf("Station %s: %d module(s), %d passed\n", platform::TerminalSafe(FSettings.station).c_str(), FnTaken,
                  FnPassed);
    std::fflush(stdout);
    if (code != ecOk) return Fail(reason, text);
    return ecOk;
  }

  // "20250301T081502": the start of this run, in the serial numbers the station gives.
  std::string RunStamp() const {
    const std::time_t t = static_cast<std::time_t>(FRunStart / 1000000);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &tm);
    return text;
  }

  const TOptions& FOptions;
  TStationSettings FSettings;
  TReport& FReport;
  model::TConfiguration FConfig;
  TDroxConnection FConnection;
  TBusOptions FBus;
  TLoopDispatcher FLoop;
  std::optional<TCommunication> FComm;
  std::unique_ptr<records::TRecordStore> FStore;
  TBitrate FBase;
  TLineInput FInput;
  bool FfInputEnded = false;
  bool FJson = false;
  int64_t FRunStart = 0;
  int FnTaken = 0, FnPassed = 0;
  Clock::time_point FtModule;
  std::set<int> FInHand;  // the module IDs of the module in hand
  double FdBusMs = 0;  // of the module in hand: the time on the bus (and the operator's)
  std::string FsFlushProblem;
};

}  // namespace

int RunStation(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert({"file", "check", "records", "station", "operator", "reset-time", "retries"});
  auto flags = kBusFlags;
  flags.insert("serial-from-input");
  std::set<std::string> repeated;
  AddCheckOptions(valued, repeated);
  o.AllowRepeated(repeated);
  if (!o.Parse(args, valued, flags, &error)) return Fail("usage", error + " (see 'kalvo station --help')");
  TReport report(o.Has("json"), true);
  TStationSettings s;
  if (!o.Has("file")) return Fail("usage", "--file LINE.kalv is required: the configuration of the line (see 'kalvo station --help')");
  s.file = *o.Value("file");
  if (o.Has("fd")) return Fail("usage", "--fd: the line's configuration is its --file");
  if (o.Has("check")) {
    const auto n = ParseSeconds(*o.Value("check"), 1, 86'400'000);
    if (!n) return Fail("usage", Refusal("--check", *o.Value("check"), "a number of seconds from 0.001 to 86400"));
    s.check_ms = *n;
    if (const int r = ReadCheckOptions(o, &s.check); r != ecOk) return r;
  } else if (o.Has("skip") || o.Has("period-tolerance") || o.Has("max-gap")) {
    return Fail("usage", "--skip, --period-tolerance and --max-gap belong to --check");
  }
  s.records = o.Value("records").value_or(records::DefaultRecordsPath());
  s.station = o.Value("station").value_or(HostName());
  if (!ValidName(s.station)) return Fail("usage", Refusal("--station", s.station, "a name of 1 to 64 printable characters"));
  if (const auto v = o.Value("operator")) {
    if (!ValidName(*v)) return Fail("usage", Refusal("--operator", *v, "a name of 1 to 64 printable characters"));
    s.operator_name = *v;
  } else if (const char* user = std::getenv("USER"); user && ValidName(user)) {
    s.operator_name = user;
  }
  s.serial_from_input = o.Has("serial-from-input");
  if (const auto v = o.Value("reset-time")) {
    const auto n = ParseDecimal(*v, 0, 60000);
    if (!n) return Fail("usage", Refusal("--reset-time", *v, "a waiting time from 0 to 60000 ms"));
    s.resetTime_ms = static_cast<uint32_t>(*n);
  }
  if (const auto v = o.Value("retries")) {
    const auto n = ParseDecimal(*v, 0, 10);
    if (!n) return Fail("usage", Refusal("--retries", *v, "a number of repetitions from 0 to 10"));
    s.retries = static_cast<int>(*n);
  }
  InstallStationSignals();
  TStation station(o, std::move(s), report);
  return station.Run();
}

std::string StationHelp() {
  return std::string(
             "Usage: kalvo station --file LINE.kalv [--check S] [--records FILE|URL] [--station NAME]\n"
             "                     [--operator NAME] [--serial-from-input] [options]\n"
             "A production station: takes one module after the other from its bus until SIGINT or SIGTERM. For\n"
             "each it waits until one module answers (a detection about once a second), reads its serial number\n"
             "(--serial-from-input: one line of standard input, as a barcode scanner types it; otherwise the\n"
             "station numbers the modules of its run), reads its information (a module of another family, board\n"
             "type or firmware is refused and recorded so), transmits the line's configuration, follows the\n"
             "module to its new bit rate, verifies it by reading it back and, with --check, judges its messages\n"
             "as kalvo transmit --check does; then it records the module and shows PASS or FAIL and why in one\n"
             "line, and waits until the module is gone (no answer) before it takes the next one.\n"
             "  --file LINE.kalv    the configuration every module takes\n"
             "  --check S           listen S seconds to each module and judge its messages; with --skip,\n"
             "                      --period-tolerance, --max-gap as for kalvo check\n"
             "  --records FILE|URL  where the records go: a SQLite file (default\n"
             "                      ${XDG_STATE_HOME:-~/.local/state}/kalvo/records.sqlite), or a plant's\n"
             "                      PostgreSQL database (postgresql://...); while it cannot be reached the records\n"
             "                      wait in the default file and are sent, each once, when it is back\n"
             "  --station NAME      the station's name in its records (default: the host name)\n"
             "  --operator NAME     the operator's name in the records (default: $USER)\n"
             "  --serial-from-input read each module's serial number from standard input (one line)\n"
             "  --reset-time MS     how long a module takes to restart (default 3000)\n"
             "  --retries N         repeat a transfer whose answer was lost, up to N times (default 2)\n") +
         BusOptionsHelp() +
         "With --json one JSON object per module ({\"line\", \"record\", \"time_ms\"}), then the station's\n"
         "document at its end.\n"
         "SIGINT or SIGTERM stop the station: at once between modules; a module whose transfer has begun is\n"
         "finished first, one whose transfer has not begun is abandoned (its record says so); a second\n"
         "signal abandons the module in hand at once.\n"
         "Exit codes: 130 stopped by SIGINT, 143 stopped by SIGTERM (the regular ends), 0 standard input\n"
         "ended (--serial-from-input), 1 a record could not be written, 2 bad command line, 3 no connection,\n"
         "library, configuration file or records as asked (a records database of a newer kalvo is refused),\n"
         "8 the bus is off or the CAN driver went away.\n";
}

}  // namespace kelo::cli
