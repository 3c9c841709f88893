// kalvo detect, transmit and read: the jobs on the bus.
#include "Commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "Bitrates.Classes.h"
#include "Bitrates.Helper.h"
#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "DroxConnection.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Json.h"
#include "Options.h"
#include "Paths.h"
#include "Project.Classes.h"
#include "ProjectFile.h"
#include "Outcomes.h"
#include "Report.h"
#include "TransmitJudgement.h"

namespace kelo::cli {

using namespace kelo::communication;
using connection::TDroxConnection;
using bitrates::TDroxBitrateInfo;
using bitrates::TDroxCompositeBitrate;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds as a double, so sub-millisecond steps of the timing report keep their fractions.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Searches the default table of a bit-rate type for a row whose rate, rounded to whole bits per
// second, equals bps. Among several matches the first valid one is kept unless a later one runs on
// an 80000000 Hz clock, which then replaces it. An invalid record comes back when no row matches,
// and callers test isValid.
TDroxBitrateInfo TableRecord(bitrates::TDroxBitrateType type, uint32_t bps) {
  TDroxBitrateInfo best;
  for (const auto& row : bitrates::DefaultBitrates(type)) {
    TDroxBitrateInfo info;
    info.Initialize(row, type);
    if (!info.isValid || static_cast<uint32_t>(info.bitrate + 0.5) != bps) continue;
    if (!best.isValid || (info.clock == 80000000 && best.clock != 80000000)) best = info;
  }
  return best;
}

// A bit-rate parameter text: every field known, none twice, every value a decimal number.
bool CheckParameterText(const std::string& option, const std::string& text, std::string* error) {
  // The accepted keys; each key is lowercased before it is compared with this set, so "BRP"
  // matches "brp".
  static const std::set<std::string> kKeys = {"f_clock",   "f_clock_mhz", "brp",        "tseg1",      "tseg2",
                                              "sjw",       "sam",         "nom_brp",    "nom_tseg1",  "nom_tseg2",
                                              "nom_sjw",   "nom_sam",     "data_brp",   "data_tseg1", "data_tseg2",
                                              "data_sjw"};
  std::set<std::string> seen;
  size_t start = 0;
  // The `<=` lets the field after the last comma be checked too; a trailing comma gives an empty
  // last field and is refused. For example "brp=4,tseg1=13" checks "brp=4", then "tseg1=13", and
  // start ends at size + 1.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    start = end + 1;
    const auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      // On an all-blank string the first erase already empties it; find_last_not_of then gives
      // npos, whose + 1 wraps to 0, so this erase removes nothing.
      s.erase(s.find_last_not_of(" \t") + 1);
      return s;
    };
    item = trim(item);
    if (item.empty()) {
      *error = option + ": an empty field in '" + text + "'";
      return false;
    }
    const auto eq = item.find('=');
    std::string key = trim(item.substr(0, eq));
    // Only the key is lowercased; the value must be plain digits anyway.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (eq == std::string::npos) {
      *error = option + ": the field '" + key + "' has no value (key=value) in '" + text + "'";
      return false;
    }
    const std::string value = trim(item.substr(eq + 1));
    if (!kKeys.count(key)) {
      *error = option + ": unknown field '" + key + "' in '" + text + "'";
      return false;
    }
    if (!seen.insert(key).second) {
      *error = option + ": the field '" + key + "' is given twice in '" + text + "'";
      return false;
    }
    // Each value must be decimal digits from 0 to 4000000000; this checks form only, and the
    // timing itself is judged by IsValid after Initialize.
    if (!ParseDecimal(value, 0, 4000000000LL)) {
      *error = option + ": the field '" + key + "' has no decimal value ('" + value + "')";
      return false;
    }
  }
  return true;
}

// The connection's bit rate: "500k" (classic), "500k/2M" (CAN FD) or a parameter text.
std::optional<TDroxCompositeBitrate> ParseConnectionBitrate(const std::string& text, bool fd, std::string* error) {
  TDroxCompositeBitrate b;
  // An '=' anywhere marks a parameter text; its fields are checked here before Initialize, and the
  // resulting timing is then checked by IsValid.
  if (text.find('=') != std::string::npos) {
    if (!CheckParameterText("--bitrate", text, error)) return std::nullopt;
    b.Initialize(text);
    if (!b.IsValid()) {
      *error = "--bitrate: the timing '" + text + "' is not valid (clock, prescaler, segments or sample point)";
      return std::nullopt;
    }
    return b;
  }
  const auto slash = text.find('/');
  // Without --fd and without a slash the text is a classic rate and must match a row of the
  // SJA1000 table; "500k" is only accepted if ParseRate reads it and that table holds it.
  if (!fd && slash == std::string::npos) {
    const auto bps = ParseRate(text);
    const TDroxBitrateInfo sja = bps ? TableRecord(bitrates::btSJA1000, *bps) : TDroxBitrateInfo{};
    if (!sja.isValid) {
      *error = Refusal("--bitrate", text, "a classic bit rate (e.g. 500k, 250k, 1M, 500000)");
      return std::nullopt;
    }
    b.Initialize(sja);
    return b;
  }
  const auto nom = ParseRate(text.substr(0, slash));
  // Here either --fd was given or a slash is present; with --fd and no slash the data rate
  // defaults to 2000000 bit/s, so "1M --fd" means 1M/2M.
  const auto data = slash == std::string::npos ? std::optional<uint32_t>(2000000) : ParseRate(text.substr(slash + 1));
  const TDroxBitrateInfo n = nom ? TableRecord(bitrates::btNominal, *nom) : TDroxBitrateInfo{};
  const TDroxBitrateInfo d = data ? TableRecord(bitrates::btData, *data) : TDroxBitrateInfo{};
  if (!n.isValid || !d.isValid) {
    *error = Refusal("--bitrate", text, "a CAN FD bit rate (e.g. 500k/2M, 1M/4M)");
    return std::nullopt;
  }
  b.InitializeFD(n, d);
  return b;
}

// The options every command that talks to modules shares.
const std::set<std::string> kBusValued = {"hardware", "net", "bitrate"};
const std::set<std::string> kBusFlags = {"fd", "json", "quiet", "join"};

struct TBusOptions {
  int hardware = 0;
  std::string net;
  TDroxCompositeBitrate bitrate;
  std::string bitrateText;  // as given with --bitrate; empty: the default
  bool fd = false;
  bool join = false;
};

// The stored settings are read first so the last hardware used becomes the default, or 1 when none
// is stored; --hardware from 1 to 255 overrides it.
bool ReadBusOptions(const TOptions& o, TDroxConnection& connection, TBusOptions* bus, std::string* error) {
  connection.ReadSettingsFromRegistry();
  bus->fd = o.Has("fd");
  bus->join = o.Has("join");
  bus->hardware = connection.LastHardware() ? connection.LastHardware() : 1;
  if (const auto v = o.Value("hardware")) {
    const auto n = ParseDecimal(*v, 1, 255);
    if (!n) {
      *error = Refusal("--hardware", *v, "a hardware number from 1 to 255");
      return false;
    }
    bus->hardware = static_cast<int>(*n);
  }
  bus->net = o.Value("net").value_or("");
  bus->bitrateText = o.Value("bitrate").value_or("");
  // Without --bitrate the default is 500k, or 500k/2M with --fd.
  const std::string text = bus->bitrateText.empty() ? (bus->fd ? "500k/2M" : "500k") : bus->bitrateText;
  const auto b = ParseConnectionBitrate(text, bus->fd, error);
  if (!b) return false;
  bus->bitrate = *b;
  // A parameter text with a data phase switches FD on even without --fd.
  if (!b->m_isSJA1000 && b->m_hasDataBitrate) bus->fd = true;
  return true;
}

// Connects as asked. The bus runs at the bit rate of the net joined: a --bitrate that differs from it
// is refused unless --join says to work at the net's bit rate. Returns ecOk or ends the command.
int Connect(TDroxConnection& c, const TBusOptions& bus, TReport& report) {
  // With --net the hardware number and bit rate are not used to connect; the net decides the rate,
  // which is compared below.
  const bool ok = bus.net.empty() ? c.ConnectToHardware(static_cast<drox::THandle>(bus.hardware), bus.bitrate)
                                  : c.ConnectToNet(bus.net);
  if (!ok) {
    const uint32_t e = c.LastError();
    const std::string what = bus.net.empty() ? "cannot connect to hardware " + std::to_string(bus.hardware)
                                             : "cannot connect to net '" + bus.net + "'";
    if (e == drox::drNoDriver)
      return Fail("driver_unavailable", what + ": droxd cannot be reached or started");
    // droxd's own words where it gave any: a SocketCAN interface's bit rate and the command that sets it.
    const std::string why = c.LastErrorText().empty() ? std::string() : ": " + c.LastErrorText();
    return Fail("no_connection", what + " (" + drox::ResultText(e) + ")" + why);
  }
  const std::string asked = bus.bitrate.AsString();
  const std::string runs = c.m_bitrate.AsString();
  // Only an explicit --bitrate is compared, by text form, with the rate the bus runs; without
  // --bitrate any running rate is accepted silently.
  if (!bus.bitrateText.empty() && asked != runs) {
    const std::string where = "net '" + c.m_netName + "' of hardware " + std::to_string(c.m_hardwareHandle);
    if (!bus.join) {
      // The connection is closed before failing so the client does not stay on the net.
      c.Disconnect();
      return Fail("bitrate_mismatch",
                  "--bitrate " + bus.bitrateText + ": the bus runs at " + runs + " (" + where +
                      "); add --join to work at " + runs + ", or ask for --bitrate " + runs);
    }
    report.Message("--join: working at " + runs + " on " + where + ", not at the " + asked + " asked for",
                   TReport::mkWarning);
  }
  report.Message(c.GetConnectionInfo() + " (" + runs + ")", TReport::mkInfo);
  return ecOk;
}

// After a failed job: what became of the driver and the client. A driver that went away is said as
// such; the connection's own "Connection Terminated" message (another program removed the client)
// is kept for the case it describes. Returns the reason, refined.
int32_t CheckBus(TDroxConnection& c, int32_t reason, TReport& report) {
  std::string terminated;
  // The callback catches the connection's message while CheckClient runs and is cleared right
  // after, so the captured local is never used after this function.
  c.OnShowMessage = [&terminated](const std::string& title, const std::string& text) {
    terminated = title + ": " + text;
  };
  const bool clientFine = c.CheckClient();
  c.OnShowMessage = nullptr;
  if (clientFine) return reason;
  // The client is gone: a driver that still answers Hello means only the client was removed,
  // otherwise the driver itself went away.
  const auto session = drox::TDroxSession::Open(c.RuntimeDir(), false);
  if (!session || session->Hello() != drox::drOk) return LINKORA_REASON_DRIVER_GONE;
  if (!terminated.empty()) report.Message(terminated, TReport::mkWarning);
  return LINKORA_REASON_CLIENT_GONE;
}

// Runs a job of the communication client on this thread's plain loop and reports it.
class TJobRunner {
 public:
  TJobRunner(TCommunication& comm, TLoopDispatcher& loop, TReport& report)
      : FComm(comm), FLoop(loop), FReport(report) {
    // The runner registers for the client's events for its whole lifetime and the destructor
    // removes the same registration, so it must not outlive comm.
    comm.Include(TCommunicationEvent::Of<TJobRunner, &TJobRunner::OnEvent>(this));
  }
  ~TJobRunner() { FComm.Exclude(TCommunicationEvent::Of<TJobRunner, &TJobRunner::OnEvent>(this)); }

  // Waits for the end of the job; false when interrupted.
  bool Wait() {
    // The loop runs in steps of up to 100 ms so an interrupt is seen between them; then the job is
    // aborted and the progress line closed before returning false.
    while (FComm.Running()) {
      if (Interrupted()) {
        FComm.Abort();
        FReport.EndProgress();
        return false;
      }
      FLoop.ProcessEvents(100);
    }
    FReport.EndProgress();
    return true;
  }
  int EndValue() const { return FnEnd; }
  std::function<void(const std::string&)> OnText;

 private:
  void OnEvent(const TCommunicationEventArgs& a) {
    switch (a.EventType) {
      case etInformation:
      case etStateFinish:
        if (!a.Text.empty()) {
          // The event's color picks the message kind: the error color gives an error, the warning
          // color a warning, and anything else info.
          FReport.Message(a.Text, a.Color == kColorError     ? TReport::mkError
                                  : a.Color == kColorWarning ? TReport::mkWarning
                                                             : TReport::mkInfo);
          if (OnText) OnText(a.Text);
        }
        break;
      case etStateProgress: FReport.Progress(a.Value); break;
      case etCommunicationStart: FReport.Progress(0); break;
      // The value the job ended with; RunDetect treats 1 as a finished detection and anything else
      // as a failure.
      case etCommunicationEnd: FnEnd = a.Value; break;
    }
  }

  TCommunication& FComm;
  TLoopDispatcher& FLoop;
  TReport& FReport;
  int FnEnd = 0;
};

// One block of a module read through the library on the connection: configurations 0..252,
// 253 baseboard information, 254 firmware information, 255 failure register.
struct TBlockRead {
  // -2 until the library is bound; afterwards 0 is success and 1 means the read is still running.
  int32_t nStatus = -2;
  int32_t nReason = 0;
  bool fInterrupted = false;
  std::string sData;
  // Success needs status 0 and at least one byte; an empty block counts as a failure.
  bool Ok() const { return nStatus == 0 && !sData.empty(); }
};

TBlockRead ReadBlock(const TDllLoader& loader, const TDroxConnection& c, int module, int block, TReport* progress) {
  TBlockRead r;
  const std::string rate = c.BitrateParameterText();
  // Each read binds the library to the open connection with its bit rate and FD flag; a bind that
  // fails returns here, and every bound read is released by FDeinitZORP below.
  r.nStatus = loader.FInitZORPEx(connection::DroxDeviceName(c.Device()), c.m_clientHandle, c.m_hardwareHandle,
                                 c.m_netHandle, rate.c_str(), c.IsFD() ? 1 : 0, 0, 0);
  if (r.nStatus != 0) return r;
  // Blocks 253, 254 and 255 have their own read calls; every other number is read as a
  // configuration.
  r.nStatus = block == 253   ? loader.FReadBaseboardInfo(module, 5, 1)
              : block == 254 ? loader.FReadFirmwareInfo(module, 5, 1)
              : block == 255 ? loader.FReadFailureCode(module, 5, 1)
                             : loader.FReadConfig(module, block, 5, 1);
  uint32_t percent = 0;
  // Polls every 20 ms while the status is 1; the assignment in the condition records an interrupt,
  // which ends the loop with the status still 1, so no reason is asked for.
  while (r.nStatus == 1 && !(r.fInterrupted = Interrupted())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.nStatus = loader.FGetStatus(&percent);
    if (progress && r.nStatus == 1) progress->Progress(static_cast<int>(std::min<uint32_t>(percent, 100)));
  }
  if (progress) progress->EndProgress();
  if (r.nStatus == 0) {
    uint32_t size = 0;
    // Two calls: the first, with a null buffer, asks for the size; the second fills a buffer of at
    // least one byte so data() is writable even for size 0. The length is kept no larger than
    // size, and a failed second call leaves no data, so Ok() turns false.
    if (loader.FGetResultData(nullptr, &size) == 0) {
      r.sData.assign(std::max<uint32_t>(size, 1), '\0');
      uint32_t length = size;
      if (loader.FGetResultData(reinterpret_cast<uint8_t*>(r.sData.data()), &length) == 0)
        r.sData.resize(std::min(length, size));
      else
        r.sData.clear();
    }
  } else if (!r.fInterrupted) {
    // A reason is asked for only after a failed read that was not interrupted.
    r.nReason = loader.StatusReason();
  }
  loader.FDeinitZORP();
  return r;
}

// The failure register as text: up to its first NUL, without the line end.
std::string RegisterText(std::string data) {
  // Everything from the first NUL on is dropped, then trailing CR and LF: "OK\r\n\0x" becomes
  // "OK", and text without NUL keeps its full length.
  data = data.substr(0, data.find('\0'));
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
  return data;
}

// The fallback is used when the reason table has no text for this reason.
std::string ReasonText(int32_t reason, const std::string& fallback) {
  const std::string text = FailureReasonText(reason);
  return text.empty() ? fallback : text;
}

// The fallback is used when the reason has no short name.
std::string ReasonName(int32_t reason, const std::string& fallback) {
  const std::string name = FailureReasonName(reason);
  return name.empty() ? fallback : name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// kalvo detect

int RunDetect(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  // detect adds --timeout to the shared bus options.
  auto valued = kBusValued;
  valued.insert("timeout");
  if (!o.Parse(args, valued, kBusFlags, &error))
    return Fail("usage", error + " (see 'kalvo detect --help')");
  TReport report(o.Has("json"), o.Has("quiet"));
  TDroxConnection connection;
  TBusOptions bus;
  if (!ReadBusOptions(o, connection, &bus, &error)) return Fail("usage", error);
  // The listening time defaults to 2000 ms and must be 100 to 60000 ms when given.
  int timeout_ms = 2000;
  if (const auto v = o.Value("timeout")) {
    const auto n = ParseDecimal(*v, 100, 60000);
    if (!n) return Fail("usage", Refusal("--timeout", *v, "a listening time from 100 to 60000 ms"));
    timeout_ms = static_cast<int>(*n);
  }

  TLoopDispatcher loop;
  TCommunication comm(loop);
  // The library must load before any connection is made, so a missing library fails without
  // touching the bus.
  if (!comm.Loader().IsDllLoaded())
    return Fail("library_unavailable", comm.Loader().GetLastError() + " (" + comm.Loader().Detail() + ")");
  if (const int r = Connect(connection, bus, report); r != ecOk) return r;

  comm.SetDetectTimeout(static_cast<uint32_t>(timeout_ms));
  TJobRunner runner(comm, loop, report);
  if (!comm.StartDetectEx(&connection, false)) return Fail("no_connection", "the detection did not start");
  if (!runner.Wait()) return FailInterrupted();

  const TJobResult& job = comm.LastJob();
  const auto& modules = comm.DetectedModules();
  int code = ecOk;
  std::string reason, text;
  // An end value other than 1 is a failed detection, and CheckBus turns its reason into a driver
  // or client loss where that happened.
  if (runner.EndValue() != 1) {
    const int32_t why = CheckBus(connection, job.nReason, report);
    // A failure while reading a module's information with the bus still working is reported as
    // info_unread rather than as a failed detection.
    if (job.eFailedPhase == jpModuleInfo && !IsBusFailure(why)) {
      reason = "info_unread";
      text = "the information of a module could not be read: " + ReasonText(why, "the read failed");
    } else {
      reason = ReasonName(why, "detect_failed");
      text = "the detection failed: " + ReasonText(why, "state " + std::to_string(job.nStatus));
    }
  } else if (modules.Count() == 0) {
    // A finished detection with no module keeps a bus-off reason as its own; every other case
    // means no module answered at the connection's rate.
    const int32_t why = job.nReason == LINKORA_REASON_BUS_OFF ? LINKORA_REASON_BUS_OFF : LINKORA_REASON_NO_MODULE;
    reason = ReasonName(why, "no_module");
    text = why == LINKORA_REASON_BUS_OFF ? "No module detected: the bus is off"
                                         : "No module detected: no module answered at " + connection.m_bitrate.AsString();
  } else {
    // Every module was read that could be; one whose information stayed unread fails the job.
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      // Modules whose information was read, and modules with a double ID, do not fail the job; the
      // first other one sets the reason and ends the scan.
      if (m.InfoRead() || m.IsDoubleNo()) continue;
      reason = "info_unread";
      text = "the information of module " + std::to_string(m.ModuleID()) +
             " could not be read: " + ReasonText(m.InfoFailure(), "the read failed");
      break;
    }
  }

  // An empty reason is success; otherwise CodeOf gives the reason's exit code.
  code = reason.empty() ? ecOk : CodeOf(reason);

  // Why a module's information is missing: empty once read, the failure's text when one was
  // recorded, or a note that the detection ended first.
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
    // The document already carries the failure and the process exit code, so only a stderr line
    // follows.
    if (code != ecOk) std::cerr << "kalvo: " << text << "\n";
    return code;
  }
  if (modules.Count() > 0) {
    std::printf("%-4s %-24s %-9s %-11s %-14s %s\n", "ID", "Module type", "Version", "Date", "Firmware", "State");
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      // A double ID outranks support, and unread information replaces both unless the ID is
      // doubled.
      std::string state = m.IsDoubleNo() ? "double ID" : m.IsValid() ? "supported" : "not supported";
      if (!m.InfoRead() && !m.IsDoubleNo()) state = "information not read: " + infoText(m);
      std::printf("%-4d %-24s %-9s %-11s %-14s %s\n", m.ModuleID(), m.InfoRead() ? m.ModuleTypeText().c_str() : "-",
                  m.VersionText().c_str(), m.DateText().c_str(), m.InfoRead() ? m.FirmwareModeText().c_str() : "-",
                  state.c_str());
    }
    std::fflush(stdout);
  }
  if (code != ecOk) {
    // A finished detection that found nothing also says so on stdout before Fail says it on
    // stderr.
    if (modules.Count() == 0 && runner.EndValue() == 1) {
      std::printf("%s.\n", text.c_str());
      std::fflush(stdout);
    }
    return Fail(reason, text);
  }
  return ecOk;
}

// ---------------------------------------------------------------------------------------------
// kalvo transmit

namespace {

// The bus bit rate of the module's configuration, as a connection would use it; invalid when the
// module's bit rate has no counterpart in the connection tables.
TDroxCompositeBitrate ModuleBusBitrate(const model::TProject& project) {
  // The hardware tables are initialized before the lookups below.
  bitrates::THardwareBitrates::Initialize();
  const auto& tables = bitrates::THardwareBitrates::Instance();
  const auto& bus = project.BusData();
  TDroxCompositeBitrate b;
  b.Clear();
  // A classic project takes the table row for its bit rate; without a row b stays cleared and
  // invalid.
  if (bus.CanProtocol() == model::TCanProtocol::cpCanClassic) {
    if (const auto* row = tables.FindClassic(bus.FnBitrate)) b.InitializeBTR0BTR1(row->FwBTROBTR1);
    return b;
  }
  // Only a CAN FD project given as a bit-rate set can be followed; any other kind leaves b
  // invalid.
  if (bus.BitrateKind() != model::TBitrateFdKind::bfkSet) return b;
  for (const auto& set : tables.BitrateSets) {
    // The loop does not stop at a match, so with several sets of the same index the last one whose
    // rates both resolve wins.
    if (set->FnIndex != bus.FnBitrateSet || !set->FNominal) continue;
    const TDroxBitrateInfo n = TableRecord(bitrates::btNominal, static_cast<uint32_t>(set->FNominal->Bitrate() + 0.5));
    // A set without a used data phase gives an invalid data record, so no FD rate is built from
    // it.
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
  // A net joined by name keeps its bit rate, so kalvo never reconnects it at the module's new
  // rate.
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
  // The count includes kalvo's own client, so 1 means nobody else; 3 clients give "2 other
  // node(s)" and keep the bus at its rate.
  if (clients > 1) {
    *why = "the bus keeps running at " + c.m_bitrate.AsString() + ": " + std::to_string(clients - 1) +
           " other node(s) on net '" + c.m_netName + "'";
    return false;
  }
  return true;
}

// Sleeps in 20 ms steps so an interrupt cuts the wait short; callers check Interrupted afterwards.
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
  // --module is required and must be 0 to 63.
  if (!moduleText) return Fail("usage", "--module ID is required (see 'kalvo transmit --help')");
  const auto moduleId = ParseDecimal(*moduleText, 0, 63);
  if (!moduleId) return Fail("usage", Refusal("--module", *moduleText, "a module ID from 0 to 63"));
  const int module = static_cast<int>(*moduleId);
  if (o.Has("fd") && o.Has("file")) return Fail("usage", "--fd and --file exclude each other");
  // Defaults: a 3000 ms reset wait and 2 retries; --reset-time takes 0 to 60000 ms and --retries 0
  // to 10.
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
  // The project loads before any connection, so a bad file fails without touching the bus.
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
    // The arguments are parsed again with --fd added for a CAN FD project, so its default rate
    // becomes 500k/2M; the first parse already accepted them.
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

  // Phase marks: the client's messages tell where the job is.
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  TJobRunner runner(comm, loop, report);
  // Records when each phase message arrives; only exact matches of these texts count, and the
  // static table is built once.
  runner.OnText = [&marks](const std::string& text) {
    static const std::pair<const char*, const char*> kMarks[] = {
        {"Transmit configuration", "transfer"},
        {"Wait for automatic module reset", "module reset wait"},
        {"Receive failure data", "failure register read"},
    };
    for (const auto& [prefix, phase] : kMarks)
      if (text == prefix) marks.emplace_back(phase, Clock::now());
  };
  // The end of the command in every outcome, an interruption included: the document says what
  // became of the transfer (a module may hold the configuration although kalvo was stopped).
  TTransmitFacts facts;
  Clock::time_point tStart = Clock::now();
  // Every outcome after the start ends here: the timing steps are built, the JSON document or
  // --timing table is printed, and a failure also goes through Fail.
  const auto finish = [&](int code, const std::string& reason, const std::string& text) -> int {
    const auto tEnd = Clock::now();

    // Steps: the connection, the bind and start (up to the transfer), the transfer, the reset wait,
    // the failure-register read with the release, then the checks of kalvo.
    std::vector<std::pair<std::string, double>> steps;
    steps.emplace_back("project", Ms(tLoad - t0));
    steps.emplace_back("library load", Ms(tLib - tLoad));
    steps.emplace_back("connect", Ms(tConnected - tLib));
    // The time from tStart to tEnd is split at each mark: with a transfer mark at 40 ms and a
    // reset-wait mark at 90 ms, bind is 40, transfer 50, and module reset wait runs to the end.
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
      // The module's response appears only when it was read; otherwise an empty text.
      j.Key("response").StringOrNull(facts.answerRead ? facts.answer : std::string());
      // verified is null when no read-back compared the block.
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
    // A document is already printed with --json, so Fail then only adds the stderr line.
    if (code != ecOk) return Fail(reason, text);
    return ecOk;
  };
  // An interruption goes through finish so the document still tells how far the transfer came.
  const auto interrupted = [&]() {
    const bool term = InterruptCode() == ecTerminated;
    return finish(InterruptCode(), term ? "terminated" : "interrupted",
                  term ? "terminated (SIGTERM)" : "interrupted (SIGINT)");
  };
  // tStart is taken again right before the send, so bind excludes the setup above.
  tStart = Clock::now();
  // A configuration that cannot be prepared fails at once, without a document from finish.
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
  // Later reads use the same connection with no progress line.
  const auto readBlock = [&](int block) { return ReadBlock(comm.Loader(), connection, module, block, nullptr); };

  // An untransferred configuration keeps its status and the reason refined by CheckBus.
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
    // Waits for the module's reset before asking whether it stayed at the old rate.
    Sleep(static_cast<int>(resetTime_ms));
    if (Interrupted()) return interrupted();
    report.Message("Receive failure data", TReport::mkInfo);
    // The failure register is read at the old rate: an answer means the module refused the new
    // rate and stayed.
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
      // Each reason kalvo cannot follow the module ends up in why and then answerWhy.
      if (!newRate.IsValid()) {
        why = "the connection cannot run at the module's bit rate";
      } else if (MayFollow(connection, bus, &why)) {
        const drox::THandle hw = connection.m_hardwareHandle;
        // The hardware is reconnected at the module's new rate to read its answer there.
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
      // why stays empty when the answer was read at the new rate.
      facts.answerWhy = why;
    }
  } else if (!job.fResponse) {
    // Without a move and without an answer, only a failure in the answer phase goes through
    // CheckBus; a zero reason there keeps the job's status as the explanation.
    facts.answerReason = job.eFailedPhase == jpAnswer ? CheckBus(connection, job.nReason, report) : job.nReason;
    if (job.eFailedPhase == jpAnswer && !facts.answerReason) facts.answerWhy = "state " + std::to_string(job.nStatus);
  }
  // Read-back runs only after an answer and unless --no-verify; block 0 must equal the sent bytes
  // exactly.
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
  // JudgeTransmit turns the collected facts into the exit code, reason, text and warnings.
  const TTransmitJudgement judgement = JudgeTransmit(facts);
  for (const auto& w : judgement.warnings) report.Message(w, TReport::mkWarning);
  if (judgement.Code() == ecOk && verify) report.Message("Verified: the module holds this configuration", TReport::mkInfo);
  const int code = judgement.Code();
  const std::string& reason = judgement.reason;
  const std::string& text = judgement.text;
  return finish(code, reason, text);
}

// ---------------------------------------------------------------------------------------------
// kalvo read

int RunRead(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert({"module", "block", "output"});
  if (!o.Parse(args, valued, kBusFlags, &error)) return Fail("usage", error + " (see 'kalvo read --help')");
  TReport report(o.Has("json"), o.Has("quiet"), true);
  const auto moduleText = o.Value("module");
  const auto blockText = o.Value("block");
  // Both --module and --block are required before anything else is checked.
  if (!moduleText || !blockText) return Fail("usage", "--module ID and --block N are required");
  const auto module = ParseDecimal(*moduleText, 0, 63);
  if (!module) return Fail("usage", Refusal("--module", *moduleText, "a module ID from 0 to 63"));
  const auto block = ParseDecimal(*blockText, 0, 255);
  if (!block) return Fail("usage", Refusal("--block", *blockText, "a block number from 0 to 255"));
  TDroxConnection connection;
  TBusOptions bus;
  if (!ReadBusOptions(o, connection, &bus, &error)) return Fail("usage", error);

  // read uses the library directly, without the communication client and its loop.
  TDllLoader loader(platform::SuiteLibraryDir(), kLinkoraLibraryName);
  if (!loader.IsDllLoaded())
    return Fail("library_unavailable", loader.GetLastError() + " (" + loader.Detail() + ")");
  if (const int r = Connect(connection, bus, report); r != ecOk) return r;

  report.Message("Reading block " + std::to_string(*block) + " of module " + std::to_string(*module) + " ...",
                 TReport::mkInfo);
  const TBlockRead r = ReadBlock(loader, connection, static_cast<int>(*module), static_cast<int>(*block), &report);
  if (r.fInterrupted) return FailInterrupted();
  if (!r.Ok()) {
    const int32_t why = CheckBus(connection, r.nReason, report);
    // A nonzero status or a refined reason is a failed read; status 0 with no data and no reason
    // is no_data.
    if (r.nStatus != 0 || why != 0)
      return Fail(ReasonName(why, "read_failed"),
                  "reading failed: " + ReasonText(why, "state " + std::to_string(r.nStatus)));
    return Fail("no_data", "reading failed (no data received)");
  }
  const std::string& data = r.sData;
  if (const auto out = o.Value("output")) {
    // The block is written atomically before any report, and the JSON document still carries its
    // bytes.
    if (std::string e; !platform::WriteFileAtomic(*out, data, &e)) return Fail("write_failed", e);
  }
  if (report.Json()) {
    TJson j;
    BeginDocument(j, ecOk);
    j.Key("module").Int(*module);
    j.Key("block").Int(*block);
    j.Key("size").Int(static_cast<long long>(data.size()));
    j.Key("text").String(data);
    j.Key("hex").String(TJson::Hex(data));
    EmitDocument(j);
  } else if (!o.Value("output")) {
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    // data always has bytes here because Ok() required them, so back() reads a real last byte; a
    // newline is added only when one is missing.
    if (data.back() != '\n') std::cout << "\n";
  }
  return ecOk;
}

}  // namespace kelo::cli
