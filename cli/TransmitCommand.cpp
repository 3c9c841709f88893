// kalvo transmit: a configuration to a module, the module's answer, the read-back and the verdict.
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "BusCommand.h"
#include "Commands.h"
#include "Bitrates.Helper.h"
#include "Config.Classes.h"
#include "Linkora.h"
#include "Outcomes.h"
#include "Project.Classes.h"
#include "ProjectFile.h"
#include "TransmitJudgement.h"

namespace kelo::cli {

using namespace kelo::communication;

namespace {

// The bus bit rate of the module's configuration, as a connection would use it; invalid when the
// module's bit rate has no counterpart in the connection tables.
TDroxCompositeBitrate ModuleBusBitrate(const model::TProject& project) {
  bitrates::THardwareBitrates::Initialize();
  const auto& tables = bitrates::THardwareBitrates::Instance();
  const auto& bus = project.BusData();
  TDroxCompositeBitrate b;
  b.Clear();
  if (bus.CanProtocol() == model::TCanProtocol::cpCanClassic) {
    if (const auto* row = tables.FindClassic(bus.FnBitrate)) b.InitializeBTR0BTR1(row->FwBTROBTR1);
    return b;
  }
  if (bus.BitrateKind() != model::TBitrateFdKind::bfkSet) return b;
  for (const auto& set : tables.BitrateSets) {
    if (set->FnIndex != bus.FnBitrateSet || !set->FNominal) continue;
    const TDroxBitrateInfo n = TableRecord(bitrates::btNominal, static_cast<uint32_t>(set->FNominal->Bitrate() + 0.5));
    const TDroxBitrateInfo d = set->FData && set->UseData()
                                   ? TableRecord(bitrates::btData, static_cast<uint32_t>(set->FData->Bitrate() + 0.5))
                                   : TDroxBitrateInfo{};
    if (n.isValid && d.isValid) b.InitializeFD(n, d);
  }
  return b;
}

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
  return true;
}

void Sleep(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end && !Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}


}  // namespace

int RunTransmit(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert({"module", "file", "module-bitrate", "reset-time", "retries"});
  auto flags = kBusFlags;
  flags.insert({"timing", "no-verify"});
  if (!o.Parse(args, valued, flags, &error))
    return Fail("usage", error + " (see 'kalvo transmit --help')");
  TReport report(o.Has("json"), o.Has("quiet"));
  const auto moduleText = o.Value("module");
  if (!moduleText) return Fail("usage", "--module ID is required (see 'kalvo transmit --help')");
  const auto moduleId = ParseDecimal(*moduleText, 0, 63);
  if (!moduleId) return Fail("usage", Refusal("--module", *moduleText, "a module ID from 0 to 63"));
  const int module = static_cast<int>(*moduleId);
  if (o.Has("fd") && o.Has("file")) return Fail("usage", "--fd and --file exclude each other");
  uint32_t resetTime_ms = 3000;
  if (const auto v = o.Value("reset-time")) {
    const auto n = ParseDecimal(*v, 0, 60000);
    if (!n) return Fail("usage", Refusal("--reset-time", *v, "a waiting time from 0 to 60000 ms"));
    resetTime_ms = static_cast<uint32_t>(*n);
  }
  const bool verify = !o.Has("no-verify");
  int retries = 2;
  if (const auto v = o.Value("retries")) {
    const auto n = ParseDecimal(*v, 0, 10);
    if (!n) return Fail("usage", Refusal("--retries", *v, "a number of repetitions from 0 to 10"));
    retries = static_cast<int>(*n);
  }

  const auto t0 = Clock::now();
  model::TConfiguration config;
  if (!LoadProject(o, config, report, &error)) return Fail("file_unreadable", error);
  model::TProject& project = config.Project();
  const auto moduleRate = o.Value("module-bitrate");
  if (moduleRate && !SetModuleBitrate(project, "--module-bitrate", *moduleRate, &error)) return Fail("usage", error);

  TDroxConnection connection;
  TBusOptions bus;
  {
    // A CAN FD project (the FD default or an FD file) connects with a CAN FD bit rate.
    TOptions adjusted;
    std::vector<std::string> a = args;
    if (config.IsFD() && !o.Has("fd")) a.push_back("--fd");
    adjusted.Parse(a, valued, flags, &error);
    if (!ReadBusOptions(adjusted, connection, &bus, &error)) return Fail("usage", error);
  }

  const auto tLoad = Clock::now();
  TLoopDispatcher loop;
  TCommunication comm(loop);
  comm.SetResetTime(resetTime_ms);
  comm.SetRetries(static_cast<uint32_t>(retries));
  if (!comm.Loader().IsDllLoaded())
    return Fail("library_unavailable", comm.Loader().GetLastError() + " (" + comm.Loader().Detail() + ")");
  const auto tLib = Clock::now();
  if (const int r = Connect(connection, bus, report); r != ecOk) return r;
  const auto tConnected = Clock::now();

  // The module moves to another bit rate with this configuration: its answer comes at that one.
  const bool moves = !project.ValidateTargetBitrate(connection.BitrateParameterText(), connection.IsFD());
  const TDroxCompositeBitrate newRate = ModuleBusBitrate(project);
  comm.SetReadAnswer(!moves);

  // Phase marks: the job announces each step as it begins.
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  TJobRunner runner(comm, loop, report);
  runner.OnStep = [&marks](TJobStep step) {
    switch (step) {
      case jsTransfer: marks.emplace_back("transfer", Clock::now()); break;
      case jsResetWait: marks.emplace_back("module reset wait", Clock::now()); break;
      case jsRegisterRead: marks.emplace_back("failure register read", Clock::now()); break;
      default: break;
    }
  };
  // The end of the command in every outcome, an interruption included: the document says what
  // became of the transfer (a module may hold the configuration although kalvo was stopped).
  TTransmitFacts facts;
  Clock::time_point tStart = Clock::now();
  const auto finish = [&](int code, const std::string& reason, const std::string& text) -> int {
    const auto tEnd = Clock::now();

    // Steps: the connection, the bind and start (up to the transfer), the transfer, the reset wait,
    // the failure-register read with the release, then the checks of kalvo.
    std::vector<std::pair<std::string, double>> steps;
    steps.emplace_back("project", Ms(tLoad - t0));
    steps.emplace_back("library load", Ms(tLib - tLoad));
    steps.emplace_back("connect", Ms(tConnected - tLib));
    Clock::time_point prev = tStart;
    std::string phase = "bind";
    for (const auto& [name, at] : marks) {
      steps.emplace_back(phase, Ms(at - prev));
      phase = name;
      prev = at;
    }
    steps.emplace_back(phase, Ms(tEnd - prev));
    const double total = Ms(tEnd - t0);

    if (report.Json()) {
      TJson j;
      BeginDocument(j, code, reason, text);
      j.Key("connection").String(connection.GetConnectionInfo());
      j.Key("bitrate").String(connection.m_bitrate.AsString());
      j.Key("module").Int(module);
      j.Key("bytes").Int(static_cast<long long>(comm.ConfigurationData().size()));
      j.Key("transferred").Bool(comm.LastJob().fTransferred);
      j.Key("module_bitrate").StringOrNull(facts.movedTo);
      j.Key("response").StringOrNull(facts.answerRead ? facts.answer : std::string());
      if (facts.readBack) j.Key("verified").Bool(*facts.readBack);
      else j.Key("verified").Null();
      j.Key("timing_ms").BeginObject();
      for (const auto& [name, ms] : steps) j.Key(name).Number(ms);
      j.Key("total").Number(total);
      j.EndObject();
      EmitDocument(j);
    } else if (o.Has("timing")) {
      std::printf("Timing (ms):\n");
      for (const auto& [name, ms] : steps) std::printf("  %-24s %9.1f\n", name.c_str(), ms);
      std::printf("  %-24s %9.1f\n", "total", total);
    }
    std::fflush(stdout);
    if (code != ecOk) return Fail(reason, text);
    return ecOk;
  };
  const auto interrupted = [&]() {
    const bool term = InterruptCode() == ecTerminated;
    return finish(InterruptCode(), term ? "terminated" : "interrupted",
                  term ? "terminated (SIGTERM)" : "interrupted (SIGINT)");
  };
  tStart = Clock::now();
  if (!comm.SendConfiguration(&connection, module, &project))
    return Fail("no_configuration", "the configuration could not be prepared for transmission");
  if (!runner.Wait()) return interrupted();

  const TJobResult& job = comm.LastJob();
  const std::string& sent = comm.ConfigurationData();
  facts.module = module;
  facts.bitrate = connection.m_bitrate.AsString();
  facts.transferred = job.fTransferred;
  facts.verify = verify;
  facts.answerRead = job.fResponse;
  facts.answer = job.fResponse ? job.sResponse : std::string();
  const auto readBlock = [&](int block) { return ReadBlock(comm.Loader(), connection, module, block, nullptr); };

  if (!job.fTransferred) {
    facts.transferReason = CheckBus(connection, job.nReason, report);
    facts.transferStatus = job.nStatus;
  } else if (moves) {
    // The module restarts at its new bit rate and is silent at the old one; one that refused the
    // bit rate stays at the old one and answers there. The module leaves the bus when it takes the
    // configuration: who is left on the net is known once it restarted.
    const std::string movedTo =
        newRate.IsValid() ? newRate.AsString() : model::TBitratesHelper::GetDisplayText(project.BusData());
    report.Message("configuration sent; the module restarts at " + movedTo, TReport::mkInfo);
    report.Message("Wait for automatic module reset", TReport::mkInfo);
    Sleep(static_cast<int>(resetTime_ms));
    if (Interrupted()) return interrupted();
    report.Message("Receive failure data", TReport::mkInfo);
    TBlockRead stayed = ReadBlock(comm.Loader(), connection, module, 255, nullptr);
    if (stayed.fInterrupted) return interrupted();
    if (stayed.Ok()) {
      facts.answerRead = true;
      facts.answer = RegisterText(stayed.sData);
      report.Message("Response from module '" + facts.answer + "' (at " + facts.bitrate + ")", TReport::mkInfo);
    } else if (IsBusFailure(stayed.nReason)) {
      facts.answerReason = CheckBus(connection, stayed.nReason, report);
    } else {
      facts.movedTo = movedTo;
      report.Message("configuration sent; the module now uses " + movedTo, TReport::mkInfo);
      std::string why;
      if (!newRate.IsValid()) {
        why = "the connection cannot run at the module's bit rate";
      } else if (MayFollow(connection, bus, &why)) {
        const drox::THandle hw = connection.m_hardwareHandle;
        if (!connection.ConnectToHardware(hw, newRate)) {
          why = "kalvo cannot connect to hardware " + std::to_string(hw) + " at " + movedTo + " (" +
                drox::ResultText(connection.LastError()) + ")";
        } else if (connection.m_bitrate.AsString() != newRate.AsString()) {
          why = "hardware " + std::to_string(hw) + " runs at " + connection.m_bitrate.AsString() + " (net '" +
                connection.m_netName + "')";
        } else {
          report.Message(connection.GetConnectionInfo() + " (" + connection.m_bitrate.AsString() + ")",
                         TReport::mkInfo);
          const TBlockRead r = readBlock(255);
          if (r.fInterrupted) return interrupted();
          if (r.Ok()) {
            facts.answerRead = true;
            facts.answer = RegisterText(r.sData);
            report.Message("Response from module '" + facts.answer + "'", TReport::mkInfo);
          } else {
            facts.answerReason = CheckBus(connection, r.nReason, report);
            why = ReasonText(facts.answerReason, "state " + std::to_string(r.nStatus));
          }
        }
      }
      facts.answerWhy = why;
    }
  } else if (!job.fResponse) {
    facts.answerReason = job.eFailedPhase == jpAnswer ? CheckBus(connection, job.nReason, report) : job.nReason;
    if (job.eFailedPhase == jpAnswer && !facts.answerReason) facts.answerWhy = "state " + std::to_string(job.nStatus);
  }
  if (facts.answerRead && verify) {
    report.Message("Read back the configuration (block 0)", TReport::mkInfo);
    const TBlockRead r = readBlock(0);
    if (r.fInterrupted) return interrupted();
    if (r.Ok()) {
      facts.readBack = r.sData == sent;
    } else {
      facts.readBackReason = CheckBus(connection, r.nReason, report);
      facts.readBackStatus = r.nStatus;
    }
  }
  const TTransmitJudgement judgement = JudgeTransmit(facts);
  for (const auto& w : judgement.warnings) report.Message(w, TReport::mkWarning);
  if (judgement.Code() == ecOk && verify) report.Message("Verified: the module holds this configuration", TReport::mkInfo);
  const int code = judgement.Code();
  const std::string& reason = judgement.reason;
  const std::string& text = judgement.text;
  return finish(code, reason, text);
}


}  // namespace kelo::cli
