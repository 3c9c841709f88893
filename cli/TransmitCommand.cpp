// kalvo transmit: a configuration to a module, the module's answer, the read-back and the verdict.
#include "TransmitCommand.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

#include "BusCommand.h"
#include "BusTraffic.h"
#include "CheckCommand.h"
#include "Commands.h"
#include "MonitorCommand.h"
#include "MonitorDatabase.h"
#include "Config.Classes.h"
#include "Outcomes.h"
#include "Project.Classes.h"
#include "ProjectFile.h"
#include "TransmitJudgement.h"
#include "TransmitSession.h"

namespace kelo::cli {

using namespace kelo::communication;

namespace {

// What `kalvo transmit` was asked to do, read from its options.
struct TTransmitSettings {
  int module = 0;            // the module of this transmission
  std::vector<int> modules;  // every module asked for (--module, repeatable), in order
  bool all = false;          // --all: every module that detection finds
  uint32_t resetTime_ms = 3000;
  bool verify = true;
  int retries = 2;
  long long check_ms = -1;  // --check S: listen to each module so long after its transmission
  monitor::TCheckOptions check;
};

// Reads the command's own options; returns ecOk, or the end of the command.
int ReadTransmitSettings(const TOptions& o, TTransmitSettings* s) {
  s->all = o.Has("all");
  const auto moduleTexts = o.Values("module");
  if (moduleTexts.empty() && !s->all)
    return Fail("usage", "--module ID or --all is required (see 'kalvo transmit --help')");
  if (!moduleTexts.empty() && s->all) return Fail("usage", "--module and --all exclude each other");
  for (const std::string& text : moduleTexts) {
    const auto moduleId = ParseDecimal(text, 0, 63);
    if (!moduleId) return Fail("usage", Refusal("--module", text, "a module ID from 0 to 63"));
    if (std::find(s->modules.begin(), s->modules.end(), static_cast<int>(*moduleId)) != s->modules.end())
      return Fail("usage", "--module " + text + ": given twice");
    s->modules.push_back(static_cast<int>(*moduleId));
  }
  if (!s->modules.empty()) s->module = s->modules.front();
  if (o.Has("fd") && o.Has("file")) return Fail("usage", "--fd and --file exclude each other");
  if (const auto v = o.Value("reset-time")) {
    const auto n = ParseDecimal(*v, 0, 60000);
    if (!n) return Fail("usage", Refusal("--reset-time", *v, "a waiting time from 0 to 60000 ms"));
    s->resetTime_ms = static_cast<uint32_t>(*n);
  }
  s->verify = !o.Has("no-verify");
  if (const auto v = o.Value("retries")) {
    const auto n = ParseDecimal(*v, 0, 10);
    if (!n) return Fail("usage", Refusal("--retries", *v, "a number of repetitions from 0 to 10"));
    s->retries = static_cast<int>(*n);
  }
  if (o.Has("check")) {
    if (!s->verify) return Fail("usage", "--check needs the verification (it excludes --no-verify)");
    const auto n = ParseSeconds(*o.Value("check"), 1, 86'400'000);
    if (!n) return Fail("usage", Refusal("--check", *o.Value("check"), "a number of seconds from 0.001 to 86400"));
    s->check_ms = *n;
    if (const int r = ReadCheckOptions(o, &s->check); r != ecOk) return r;
    if (const auto junit = o.Value("junit"))
      if (const std::string problem = OutputProblem("--junit", *junit); !problem.empty()) return Fail("not_a_file", problem);
  } else if (o.Has("skip") || o.Has("period-tolerance") || o.Has("max-gap") || o.Has("junit")) {
    return Fail("usage", "--skip, --period-tolerance, --max-gap and --junit belong to --check");
  }
  return ecOk;
}

// One transmission in its steps: load the project, connect, run the transmit session
// (communication/TransmitSession: send, follow the module to its new bit rate, read back, judge),
// check the module's messages (--check), report. Each step returns ecOk to go on, or the end of the
// command; a step that is interrupted ends through Interrupted(), which still reports what became of
// the transfer (a module may hold the configuration although kalvo was stopped).
class TTransmission {
 public:
  TTransmission(const TOptions& o, const TTransmitSettings& s, TReport& report)
      : FOptions(o), FSettings(s), FReport(report) {}

  int Run(const std::vector<std::string>& args, const std::set<std::string>& valued,
          const std::set<std::string>& flags) {
    Ft0 = Clock::now();
    if (const int r = Load(args, valued, flags); r != ecOk) return r;
    if (const int r = ConnectBus(); r != ecOk) return r;
    if (FSettings.all) {
      if (const int r = DetectModules(); r != ecOk) return r;
    }
    if (FSettings.modules.size() == 1 && !FSettings.all) return TransmitOne();
    return TransmitEach();
  }

  // One module: its steps, then the command's end with its outcome.
  int TransmitOne() {
    if (const int r = RunSession(); r != ecOk) return r;
    return Judge();
  }

  // Several modules, one after the other on the same connection: each judged on its own, a table
  // (or one JSON entry per module) at the end; the exit code is the highest of the modules'.
  int TransmitEach() {
    std::vector<TModuleOutcome> outcomes;
    for (const int module : FSettings.modules) {
      FSettings.module = module;
      FFacts = TTransmitFacts{};
      FJudgement = TTransmitJudgement{};
      FMarks.clear();
      FfCollect = true;
      FLast = TModuleOutcome{module, -1, {}, {}, {}, 0, nullptr};
      FCheck = nullptr;
      FReport.Message("Module " + std::to_string(module) + ":", TReport::mkInfo);
      int r = RunSession();
      if (r == ecOk) r = Judge();
      if (FLast.code < 0)
        FLast = TModuleOutcome{module, r, "transfer_failed", "the transmission did not start", FFacts, 0, nullptr};
      outcomes.push_back(FLast);
      if (kelo::cli::Interrupted() || r == ecInterrupted || r == ecTerminated) break;
    }
    FfCollect = false;
    int worst = ecOk;
    for (const auto& m : outcomes) worst = std::max(worst, m.code);
    const bool interrupted = kelo::cli::Interrupted();
    if (interrupted) worst = InterruptCode();
    std::string reason, text;
    for (const auto& m : outcomes)
      if (m.code == worst && !m.reason.empty()) {
        reason = m.reason;
        text = "module " + std::to_string(m.module) + ": " + m.text;
        break;
      }
    if (interrupted) {
      reason = InterruptCode() == ecTerminated ? "terminated" : "interrupted";
      text = InterruptCode() == ecTerminated ? "terminated (SIGTERM)" : "interrupted (SIGINT)";
    }
    if (FReport.Json()) {
      TJson j;
      BeginDocument(j, worst, reason, text);
      j.Key("connection").String(FConnection.GetConnectionInfo());
      j.Key("bitrate").String(FConnection.m_bitrate.AsString());
      j.Key("bytes").Int(static_cast<long long>(Comm().ConfigurationData().size()));
      j.Key("modules").BeginArray();
      for (const auto& m : outcomes) {
        j.BeginObject();
        j.Key("module").Int(m.module);
        j.Key("exit_code").Int(m.code);
        j.Key("ok").Bool(m.code == ecOk);
        j.Key("reason").StringOrNull(m.reason);
        j.Key("error").StringOrNull(m.text);
        j.Key("transferred").Bool(m.facts.transferred);
        j.Key("module_bitrate").StringOrNull(m.facts.movedTo);
        j.Key("response").StringOrNull(m.facts.answerRead ? m.facts.answer : std::string());
        if (m.facts.readBack) j.Key("verified").Bool(*m.facts.readBack);
        else j.Key("verified").Null();
        j.Key("time_ms").Number(m.total_ms);
        WriteCheckJson(j, m.check);
        j.EndObject();
      }
      j.EndArray();
      if (const int r = WriteChecksJunit(); r != ecOk) return r;
      EmitDocument(j);
    } else if (const int r = WriteChecksJunit(); r != ecOk) {
      return r;
    } else if (!FOptions.Has("quiet")) {
      std::printf("\n%-7s %-22s %-10s %s\n", "Module", "Result", "Time s", "Module's answer");
      for (const auto& m : outcomes) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f", m.total_ms / 1000.0);
        const std::string result = m.code == ecOk ? (m.check ? "verified, checked" : m.facts.verify ? "verified" : "taken")
                                                  : m.reason;
        std::printf("%-7d %-22s %-10s %s\n", m.module, result.c_str(), time,
                    m.facts.answerRead ? m.facts.answer.c_str() : m.text.c_str());
      }
      std::fflush(stdout);
    }
    if (worst != ecOk) return Fail(reason, text);
    return ecOk;
  }

  // --all: the modules that detection finds (a module ID that two modules share is left out).
  int DetectModules() {
    TJobRunner runner(Comm(), FLoop, FReport);
    if (!Comm().StartDetectEx(&FConnection, false)) return Fail("no_connection", "the detection did not start");
    if (!runner.Wait()) return FailInterrupted();
    const auto& modules = Comm().DetectedModules();
    for (int i = 0; i < modules.Count(); ++i) {
      const communication::TDetectModule& m = *modules.Items(i);
      if (m.IsDoubleNo()) {
        FReport.Message("module ID " + std::to_string(m.ModuleID()) + " is answered by more than one module: left out",
                        TReport::mkWarning);
        continue;
      }
      FSettings.modules.push_back(m.ModuleID());
    }
    std::sort(FSettings.modules.begin(), FSettings.modules.end());
    FSettings.modules.erase(std::unique(FSettings.modules.begin(), FSettings.modules.end()), FSettings.modules.end());
    if (FSettings.modules.empty())
      return Fail("no_module", "No module detected: no module answered at " + FConnection.m_bitrate.AsString());
    return ecOk;
  }

 private:
  // The project (file, default, --module-bitrate) and the connection options that fit it.
  int Load(const std::vector<std::string>& args, std::set<std::string> valued, std::set<std::string> flags) {
    std::string error;
    if (!LoadProject(FOptions, FConfig, FReport, &error)) return Fail("file_unreadable", error);
    model::TProject& project = FConfig.Project();
    const auto moduleRate = FOptions.Value("module-bitrate");
    if (moduleRate && !SetModuleBitrate(project, "--module-bitrate", *moduleRate, &error)) return Fail("usage", error);
    // A CAN FD project (the FD default or an FD file) connects with a CAN FD bit rate, or joins the
    // bus as it runs: the module is reached at the bit rate it has now.
    (void)args, (void)valued, (void)flags;
    if (!ReadBusOptions(FOptions, FConnection, &FBus, &error, FConfig.IsFD())) return Fail("usage", error);
    FtLoad = Clock::now();
    return ecOk;
  }

  // The module communication library and the bus.
  int ConnectBus() {
    FCommunication.emplace(FLoop);
    Comm().SetResetTime(FSettings.resetTime_ms);
    Comm().SetRetries(static_cast<uint32_t>(FSettings.retries));
    if (!Comm().Loader().IsDllLoaded())
      return Fail("library_unavailable", Comm().Loader().GetLastError() + " (" + Comm().Loader().Detail() + ")");
    FtLib = Clock::now();
    if (const int r = Connect(FConnection, FBus, FReport); r != ecOk) return r;
    FtConnected = Clock::now();
    return ecOk;
  }

  // The transmit session: send, follow the module to its new bit rate, read back, judge. Its
  // messages and progress go to the report, the job's steps to the timing. Returns ecOk with the
  // facts and their judgement, or the end of the command.
  int RunSession() {
    FtStart = Clock::now();
    TSessionRun run = RunTransmitSession(Comm(), FLoop, FConnection, FBus, FReport, ReportSink(FReport), FSettings.module,
                                         FConfig.Project(), FSettings.verify,
                                         [](const TSessionRun&) { return kelo::cli::Interrupted(); });
    FtStart = run.start;
    FMarks = std::move(run.marks);
    if (!run.started) return Fail("no_configuration", "the configuration could not be prepared for transmission");
    FFacts = run.outcome.facts;
    if (run.outcome.cancelled) return Interrupted();
    FJudgement = run.outcome.judgement;
    return ecOk;
  }

  int Judge() {
    const TTransmitJudgement& judgement = FJudgement;
    const int code = judgement.Held() ? ecOk : CodeOf(judgement.reason);
    for (const auto& w : judgement.warnings) FReport.Message(w, TReport::mkWarning);
    if (code == ecOk && FSettings.verify)
      FReport.Message("Verified: the module holds this configuration", TReport::mkInfo);
    FCheck = nullptr;
    if (code == ecOk && FSettings.check_ms >= 0) return CheckModule();
    return Finish(code, judgement.reason, judgement.text);
  }

  // After a verified transmission: the module's messages on the bus it now uses, judged against
  // the configuration just sent, as kalvo check judges them.
  int CheckModule() {
    TCheckResult result = CheckModuleMessages(FConfig, FOptions.Value("file").value_or(""), FConnection,
                                              FSettings.module, FSettings.check_ms, FSettings.check, FReport,
                                              !FReport.Json() && !FOptions.Has("quiet"));
    if (result.check) {
      FCheck = result.check.get();
      FChecks.push_back(std::move(result.check));
    }
    if (result.reason == "interrupted" || result.reason == "terminated") return Interrupted();
    return Finish(result.code, result.reason, result.text);
  }

  // The JUnit report of every module checked (--junit).
  int WriteChecksJunit() {
    const auto path = FOptions.Value("junit");
    if (!path || FChecks.empty()) return ecOk;
    std::vector<monitor::TJudged> runs;
    for (const auto& c : FChecks) runs.push_back(c->run);
    return WriteJunit(*path, runs);
  }

  int Interrupted() {
    const bool term = InterruptCode() == ecTerminated;
    return Finish(InterruptCode(), term ? "terminated" : "interrupted",
                  term ? "terminated (SIGTERM)" : "interrupted (SIGINT)");
  }

  // The end of the command in every outcome: the document (JSON) or the timing table, then the exit.
  int Finish(int code, const std::string& reason, const std::string& text) {
    const auto tEnd = Clock::now();
    if (FfCollect) {
      // One module of several: its outcome is kept for the table; its failure is told now.
      FLast = TModuleOutcome{FSettings.module, code, reason, text, FFacts, Ms(tEnd - FtStart), FCheck};
      if (code != ecOk) FReport.Message("module " + std::to_string(FSettings.module) + ": " + text, TReport::mkError);
      return code;
    }
    // Steps: the connection, the bind and start (up to the transfer), the transfer, the reset wait,
    // the failure-register read with the release, then the checks of kalvo.
    std::vector<std::pair<std::string, double>> steps;
    steps.emplace_back("project", Ms(FtLoad - Ft0));
    steps.emplace_back("library load", Ms(FtLib - FtLoad));
    steps.emplace_back("connect", Ms(FtConnected - FtLib));
    Clock::time_point prev = FtStart;
    std::string phase = "bind";
    for (const auto& [name, at] : FMarks) {
      steps.emplace_back(phase, Ms(at - prev));
      phase = name;
      prev = at;
    }
    steps.emplace_back(phase, Ms(tEnd - prev));
    const double total = Ms(tEnd - Ft0);

    if (FReport.Json()) {
      TJson j;
      BeginDocument(j, code, reason, text);
      j.Key("connection").String(FConnection.GetConnectionInfo());
      j.Key("bitrate").String(FConnection.m_bitrate.AsString());
      j.Key("module").Int(FSettings.module);
      j.Key("bytes").Int(static_cast<long long>(Comm().ConfigurationData().size()));
      j.Key("transferred").Bool(Comm().LastJob().fTransferred);
      j.Key("module_bitrate").StringOrNull(FFacts.movedTo);
      j.Key("response").StringOrNull(FFacts.answerRead ? FFacts.answer : std::string());
      if (FFacts.readBack) j.Key("verified").Bool(*FFacts.readBack);
      else j.Key("verified").Null();
      j.Key("timing_ms").BeginObject();
      for (const auto& [name, ms] : steps) j.Key(name).Number(ms);
      j.Key("total").Number(total);
      j.EndObject();
      WriteCheckJson(j, FCheck);
      if (const int r = WriteChecksJunit(); r != ecOk) return r;
      EmitDocument(j);
    } else if (const int r = WriteChecksJunit(); r != ecOk) {
      return r;
    } else if (FOptions.Has("timing")) {
      std::printf("Timing (ms):\n");
      for (const auto& [name, ms] : steps) std::printf("  %-24s %9.1f\n", name.c_str(), ms);
      std::printf("  %-24s %9.1f\n", "total", total);
    }
    std::fflush(stdout);
    if (code != ecOk) return Fail(reason, text);
    return ecOk;
  }

  TCommunication& Comm() { return *FCommunication; }

  struct TModuleOutcome {
    int module = 0;
    int code = ecOk;
    std::string reason, text;
    TTransmitFacts facts;
    double total_ms = 0;
    const TModuleCheck* check = nullptr;
  };

  // "check": the module's verdict, as kalvo check's document has it; null when it was not checked.
  static void WriteCheckJson(TJson& j, const TModuleCheck* check) {
    if (!check) {
      j.Key("check").Null();
      return;
    }
    j.Key("check").BeginObject();
    monitor::WriteCheckData(j, check->run);
    j.EndObject();
  }

  const TOptions& FOptions;
  TTransmitSettings FSettings;
  bool FfCollect = false;  // several modules: Finish keeps each outcome in FLast
  TModuleOutcome FLast;
  TReport& FReport;
  model::TConfiguration FConfig;
  TDroxConnection FConnection;
  TBusOptions FBus;
  TLoopDispatcher FLoop;
  std::optional<TCommunication> FCommunication;  // made when the library is loaded
  TTransmitFacts FFacts;                         // what the module's transmission came to
  TTransmitJudgement FJudgement;
  std::vector<std::unique_ptr<TModuleCheck>> FChecks;
  const TModuleCheck* FCheck = nullptr;  // the check of the module at hand
  std::vector<std::pair<std::string, Clock::time_point>> FMarks;
  Clock::time_point Ft0, FtLoad, FtLib, FtConnected, FtStart;
};

}  // namespace

// Whether kalvo may take the bus to the module's new bit rate: it came through the hardware (not a
// net chosen by name), and no other node is left on its net once the module moved.
bool MayFollow(const TDroxConnection& c, const TBusOptions& bus, std::string* why) {
  if (!bus.net.empty()) {
    *why = "kalvo joined net '" + bus.net + "' by name and does not change its bit rate";
    return false;
  }
  const auto session = drox::TDroxSession::Open(c.RuntimeDir(), false);
  uint32_t clients = 0;
  if (!session || session->GetParam(drox::poNet, c.m_netHandle, drox::npClientCount, &clients) != drox::drOk) {
    *why = "the clients of net '" + c.m_netName + "' cannot be counted";
    return false;
  }
  if (clients > 1) {
    *why = "the bus keeps running at " + c.m_bitrate.AsString() + ": " + std::to_string(clients - 1) +
           " other node(s) on net '" + c.m_netName + "'";
    return false;
  }
  // A net registered to stay (drox net add) keeps its bit rate whoever is on it.
  std::vector<drox::TNetInfo> nets;
  if (session->ListNets(&nets) == drox::drOk)
    for (const auto& n : nets)
      if (n.handle == c.m_netHandle && n.persistent) {
        *why = "the bus keeps running at " + c.m_bitrate.AsString() + ": net '" + c.m_netName +
               "' is kept at its bit rate (drox net add); remove it (drox net remove) to let kalvo follow the module";
        return false;
      }
  return true;
}

TSessionSink ReportSink(TReport& report) {
  TSessionSink sink;
  sink.message = [&report](const std::string& text, TReport::TMessageKind kind) { report.Message(text, kind); };
  sink.progress = [&report](int percent) {
    if (percent < 0) report.EndProgress();
    else report.Progress(percent);
  };
  return sink;
}

namespace {

TReport::TMessageKind KindOf(TMessageSeverity severity) {
  return severity == msError ? TReport::mkError : severity == msWarning ? TReport::mkWarning : TReport::mkInfo;
}

}  // namespace

TSessionRun RunTransmitSession(TCommunication& comm, TLoopDispatcher& loop, TDroxConnection& connection,
                               const TBusOptions& bus, TReport& report, const TSessionSink& sink, int module,
                               model::TProject& project, bool verify,
                               const std::function<bool(const TSessionRun&)>& cancel) {
  TSessionRun run;
  auto say = [&sink](const std::string& text, TReport::TMessageKind kind) {
    if (sink.message && !text.empty()) sink.message(text, kind);
  };
  auto progress = [&sink](int percent) {
    if (sink.progress) sink.progress(percent);
  };
  TTransmitPolicy policy;
  policy.mayFollow = [&connection, &bus](std::string* why) { return MayFollow(connection, bus, why); };
  policy.checkBus = [&connection, &report](int32_t reason) { return CheckBus(connection, reason, report); };
  TTransmitSession session(comm, connection, policy);
  // The job's messages and progress as the report shows them; its steps mark the timing.
  session.OnEvent = [&](const TTransmitEvent& e) {
    switch (e.kind) {
      case TTransmitEvent::ekJob: {
        const TCommunicationEventArgs& a = *e.job;
        switch (a.EventType) {
          case etInformation:
          case etStateFinish: say(a.Text, KindOf(a.Severity)); break;
          case etStep:
            switch (static_cast<TJobStep>(a.Value)) {
              case jsTransfer: run.marks.emplace_back("transfer", Clock::now()); break;
              case jsResetWait: run.marks.emplace_back("module reset wait", Clock::now()); break;
              case jsRegisterRead: run.marks.emplace_back("failure register read", Clock::now()); break;
              default: break;
            }
            break;
          case etStateProgress: progress(a.Value); break;
          case etCommunicationStart: progress(0); break;
          case etCommunicationEnd: progress(-1); break;
        }
        break;
      }
      case TTransmitEvent::ekStep:
        run.steps.emplace_back(e.step, Clock::now());
        say(e.text, KindOf(e.severity));
        break;
      case TTransmitEvent::ekMessage: say(e.text, KindOf(e.severity)); break;
      case TTransmitEvent::ekEnded: run.steps.emplace_back(tsJudge, Clock::now()); break;
    }
  };
  run.start = Clock::now();
  run.started = session.Start(module, project, verify);
  if (!run.started) {
    run.outcome = session.Outcome();
    return run;
  }
  while (session.Running()) {
    if (cancel && cancel(run)) {
      session.Cancel();
      break;
    }
    loop.ProcessEvents(20);
    session.Tick();
  }
  run.outcome = session.Outcome();
  return run;
}

TCheckResult CheckModuleMessages(const model::TConfiguration& config, const std::string& file,
                                 const TDroxConnection& connection, int module, long long check_ms,
                                 const monitor::TCheckOptions& options, TReport& report, bool print) {
  TCheckResult result;
  auto end = [&result](int code, const std::string& reason, const std::string& text) -> TCheckResult {
    result.code = code;
    result.reason = reason;
    result.text = text;
    return std::move(result);
  };
  auto interrupted = [&]() {
    const bool term = InterruptCode() == ecTerminated;
    return end(InterruptCode(), term ? "terminated" : "interrupted", term ? "terminated (SIGTERM)" : "interrupted (SIGINT)");
  };
  auto c = std::make_unique<TModuleCheck>();
  c->db = std::make_unique<monitor::TBusDatabase>(ProjectBusDatabase(config, file));
  c->monitor = std::make_unique<monitor::TBusMonitor>(*c->db);
  TBusTraffic traffic;
  TBusTraffic::TOptionSets sets;
  TBusTraffic::AddOptions(sets);
  const std::vector<std::string> args = {"--net", connection.m_netName};
  TOptions o;
  std::string error;
  o.Parse(args, sets.valued, sets.flags, &error);
  if (const int r = traffic.Open("transmit", args, o, sets, config.IsFD(), report); r != ecOk)
    return end(r, "no_connection", "the module's messages cannot be listened to on net '" + connection.m_netName + "'");
  monitor::TJudged& run = c->run;
  run.name = "module " + std::to_string(module);
  run.options = options;
  // The messages of the configuration sent are judged; frames of other identifiers are other
  // modules' on a shared bus: information, never this module's failure.
  run.options.others_are_information = true;
  // A listening too short for a rule of the slowest message is stretched to the least that judges.
  int slowest = -1;
  const int64_t least_us = monitor::LeastWindowUs(*c->db, run.options, &slowest);
  long long listen_ms = check_ms;
  if (listen_ms * 1000 < least_us) {
    listen_ms = (least_us + 999) / 1000;
    const auto& m = c->db->Messages()[static_cast<size_t>(slowest)];
    report.Message("--check: listening " + SecondsText(least_us) + " instead of " + SecondsText(check_ms * 1000) +
                       ", the least that judges every rule of " + m.name + " (every " + std::to_string(m.cycle_ms) +
                       " ms)",
                   TReport::mkWarning);
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(listen_ms) / 1000.0);
  report.Message("Check the module's messages on " + traffic.Describe() + " for " + seconds + " s", TReport::mkInfo);
  run.options.window_start_us = traffic.NowUs();
  const int code = traffic.Run(
      [&](const TTrafficFrame& t) {
        TakeFrame(*c->monitor, t);
        return true;
      },
      nullptr, listen_ms);
  if (code != ecOk) return end(code, traffic.StopReason(), traffic.StopText());
  if (kelo::cli::Interrupted()) return interrupted();
  run.options.window_end_us = traffic.NowUs();
  run.listened_to = traffic.Describe();
  run.monitor = c->monitor.get();
  run.verdict = monitor::CheckBus(*c->monitor, run.options, traffic.LoadPeak());
  if (traffic.HasStatistics()) run.statistics = traffic.Statistics();
  const bool passed = run.verdict.Passed();
  const size_t findings = run.verdict.findings.size();
  result.check = std::move(c);
  if (print && !PrintVerdict(result.check->run)) return interrupted();
  if (passed) return end(ecOk, "", "");
  return end(CodeOf("bus_mismatch"), "bus_mismatch",
             std::to_string(findings) + " finding(s): the module's messages do not match the configuration sent");
}

int RunTransmit(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert({"module", "file", "module-bitrate", "reset-time", "retries", "check", "junit"});
  auto flags = kBusFlags;
  flags.insert({"timing", "no-verify", "all"});
  std::set<std::string> repeated = {"module"};
  AddCheckOptions(valued, repeated);
  o.AllowRepeated(repeated);
  if (!o.Parse(args, valued, flags, &error))
    return Fail("usage", error + " (see 'kalvo transmit --help')");
  TReport report(o.Has("json"), o.Has("quiet"));
  TTransmitSettings settings;
  if (const int r = ReadTransmitSettings(o, &settings); r != ecOk) return r;
  TTransmission transmission(o, settings, report);
  return transmission.Run(args, valued, flags);
}

std::string TransmitHelp() {
  return std::string(
             "Usage: kalvo transmit --module ID [--module ID ...] [--fd | --file FILE.kalv] [options]\n"
             "       kalvo transmit --all [--fd | --file FILE.kalv] [options]\n"
             "Transmits a configuration to the module with the given ID, reads its answer and reads the\n"
             "configuration back (block 0) to compare it byte for byte with what was sent. Several modules\n"
             "are configured one after the other and reported per module (a table; with --json one entry\n"
             "per module in \"modules\"); the exit code is then the highest of the modules' codes.\n"
             "  --module ID         module ID of the target module (0..63); may be given several times\n"
             "  --all               every module that detection finds on the bus\n"
             "  --file FILE.kalv    the configuration of an own file (default: the CAN 2.0 default)\n"
             "  --fd                the CAN FD default configuration, on a CAN FD connection\n"
             "  --module-bitrate R  the bit rate the module shall use after the transmission; its answer is\n"
             "                      read at that bit rate when kalvo is alone on its net\n"
             "  --no-verify         do not read the configuration back (the module's answer is all that is known)\n"
             "  --reset-time MS     how long the module takes to restart (default 3000)\n"
             "  --retries N         repeat a transfer whose answer was lost or damaged on the way, up to N\n"
             "                      times (0..10, default 2); each repetition is reported\n"
             "  --timing            print the time of each step\n"
             "  --check S           then listen S seconds (fractions allowed) at the bus's bit rate now and\n"
             "                      judge the module's messages against the configuration sent, as kalvo\n"
             "                      check does; with its --skip, --period-tolerance, --max-gap and --junit\n") +
         BusOptionsHelp() +
         "Exit codes: 0 the module holds this configuration, 1 the transfer failed (busy, refused, an\n"
         "answer lost), 4 the module refused the configuration, 5 the configuration was sent but the\n"
         "module's answer could not be read (e.g. it now uses another bit rate), 6 the module holds\n"
         "another configuration, 9 its messages do not match the configuration (--check), " +
         BusExitCodesHelp();
}

}  // namespace kelo::cli
