// kalvo detect: the modules on the bus, with their information.
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "BusCommand.h"
#include "Commands.h"
#include "Linkora.h"
#include "TransmitJudgement.h"
#include "Outcomes.h"

namespace kelo::cli {

using namespace kelo::communication;

// Detects the modules on the bus and reports them, either as a JSON document or as a table.
// Options are parsed first, with a --timeout value allowed on top of the shared bus options. Then
// the library is checked, the connection is opened, the listening time is set and the detection is
// started, and the job runner waits for it to end. The finished job and the module list are turned
// into one reason and text, and the exit code comes from that reason. Either output path reads the
// same module list and the same infoText helper.
int RunDetect(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // kBusValued is copied here, so "timeout" becomes a valued option for detect only and the shared
  // set stays as it is.
  auto valued = kBusValued;
  valued.insert("timeout");
  if (!o.Parse(args, valued, kBusFlags, &error))
    return Fail("usage", error + " (see 'kalvo detect --help')");
  TReport report(o.Has("json"), o.Has("quiet"));
  TDroxConnection connection;
  TBusOptions bus;
  if (!ReadBusOptions(o, connection, &bus, &error)) return Fail("usage", error);
  // 2000 ms applies when --timeout is absent. A value that ParseDecimal rejects against the bounds
  // 100 and 60000 ends as a usage failure before anything touches the bus.
  int timeout_ms = 2000;
  if (const auto v = o.Value("timeout")) {
    const auto n = ParseDecimal(*v, 100, 60000);
    if (!n) return Fail("usage", Refusal("--timeout", *v, "a listening time from 100 to 60000 ms"));
    timeout_ms = static_cast<int>(*n);
  }

  TLoopDispatcher loop;
  TCommunication comm(loop);
  // The library is checked before Connect, so a missing library is reported as library_unavailable
  // with its loader detail and not as a connection failure.
  if (!comm.Loader().IsDllLoaded())
    return Fail("library_unavailable", comm.Loader().GetLastError() + " (" + comm.Loader().Detail() + ")");
  if (const int r = Connect(connection, bus, report); r != ecOk) return r;

  // The timeout has to be set before StartDetectEx, because the detection reads it when it starts.
  comm.SetDetectTimeout(static_cast<uint32_t>(timeout_ms));
  TJobRunner runner(comm, loop, report);
  if (!comm.StartDetectEx(&connection, false)) return Fail("no_connection", "the detection did not start");
  // Wait returning false means the wait was interrupted. That path returns at once, before any
  // result is read.
  if (!runner.Wait()) return FailInterrupted();

  const TJobResult& job = comm.LastJob();
  const auto& modules = comm.DetectedModules();
  int code = ecOk;
  std::string reason, text;
  // An end value other than 1 means the detection did not finish. CheckBus turns the job's reason
  // into a cause. A failure in the module-information phase with no bus fault is reported as
  // info_unread, and anything else is reported as a detection failure.
  if (runner.EndValue() != 1) {
    const int32_t why = CheckBus(connection, job.nReason, report);
    if (job.eFailedPhase == jpModuleInfo && !IsBusFailure(why)) {
      reason = "info_unread";
      text = "the information of a module could not be read: " + ReasonText(why, "the read failed");
    } else {
      reason = ReasonName(why, "detect_failed");
      text = "the detection failed: " + ReasonText(why, "state " + std::to_string(job.nStatus));
    }
  } else if (modules.Count() == 0) {
    // A detection that finished without modules keeps bus-off as its cause when the job reports
    // it; every other case is treated as no module answering at the bitrate.
    const int32_t why = job.nReason == LINKORA_REASON_BUS_OFF ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_NO_MODULE;
    reason = ReasonName(why, "no_module");
    text = why == LINKORA_REASON_BUS_OFF ? "No module detected: the bus is off"
                                         : "No module detected: no module answered at " + connection.m_bitrate.AsString();
  } else {
    // Every module was read that could be; one whose information stayed unread fails the job.
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      // A module with a double ID is never counted as unread. The first unread module sets the
      // reason, and the break means later modules are left out of the text.
      if (m.InfoRead() || m.IsDoubleNo()) continue;
      reason = "info_unread";
      text = "the information of module " + std::to_string(m.ModuleID()) +
             " could not be read: " + ReasonText(m.InfoFailure(), "the read failed");
      break;
    }
  }

  // An empty reason means success. For example, a finished run where every module was read gives
  // code ecOk.
  code = reason.empty() ? ecOk : CodeOf(reason);

  // Returns an empty text for a read module. A zero InfoFailure means the detection ended before
  // that module was read.
  const auto infoText = [](const TDetectModule& m) -> std::string {
    if (m.InfoRead()) return {};
    if (m.InfoFailure()) return ReasonText(m.InfoFailure(), "the read failed");
    return "not read (the detection ended before)";
  };
  if (report.Json()) {
    TJson j;
    BeginDocument(j, code, reason, text);
    j.Key("connection").String(connection.GetConnectionInfo());
    j.Key("bitrate").String(connection.m_bitrate.AsString());
    j.Key("finished").Bool(runner.EndValue() == 1);
    j.Key("modules").BeginArray();
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      j.BeginObject();
      j.Key("id").Int(m.ModuleID());
      j.Key("info_read").Bool(m.InfoRead());
      j.Key("info_error").StringOrNull(infoText(m));
      if (m.InfoRead()) {
        j.Key("type").String(m.ModuleTypeText());
        j.Key("baseboard").Int(m.BaseboardType());
        j.Key("firmware").String(m.FirmwareModeText());
        j.Key("supported").Bool(m.IsValid());
      } else {
        j.Key("type").Null();
        j.Key("baseboard").Null();
        j.Key("firmware").Null();
        j.Key("supported").Null();
      }
      j.Key("version").String(m.VersionText());
      j.Key("date").String(m.DateText());
      j.Key("double_id").Bool(m.IsDoubleNo());
      j.EndObject();
    }
    j.EndArray();
    EmitDocument(j);
    // In JSON mode the failure text goes to stderr, so stdout carries only the document.
    if (code != ecOk) std::cerr << "kalvo: " << text << "\n";
    return code;
  }
  if (modules.Count() > 0) {
    std::printf("%-4s %-24s %-9s %-11s %-14s %s\n", "ID", "Module type", "Version", "Date", "Firmware", "State");
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      std::string state = m.IsDoubleNo() ? "double ID" : m.IsValid() ? "supported" : "not supported";
      // Double ID takes precedence, then support. An unread module that is not a double ID has its
      // state replaced by the read-failure text.
      if (!m.InfoRead() && !m.IsDoubleNo()) state = "information not read: " + infoText(m);
      std::printf("%-4d %-24s %-9s %-11s %-14s %s\n", m.ModuleID(), m.InfoRead() ? m.ModuleTypeText().c_str() : "-",
                  m.VersionText().c_str(), m.DateText().c_str(), m.InfoRead() ? m.FirmwareModeText().c_str() : "-",
                  state.c_str());
    }
    std::fflush(stdout);
  }
  if (code != ecOk) {
    // The "No module detected" sentence reaches stdout only when the run finished and found
    // nothing. Every failure still goes through Fail.
    if (modules.Count() == 0 && runner.EndValue() == 1) {
      std::printf("%s.\n", text.c_str());
      std::fflush(stdout);
    }
    return Fail(reason, text);
  }
  return ecOk;
}

std::string DetectHelp() {
  return std::string(
             "Usage: kalvo detect [options]\n"
             "Detects the modules on the bus and lists them with their type, version, date and firmware.\n"
             "  --timeout MS        listening time of the detection (default 2000)\n") +
         BusOptionsHelp() + "Exit codes: 0 modules detected, 1 the detection or a module's information read failed, " +
         BusExitCodesHelp();
}

}  // namespace kelo::cli
