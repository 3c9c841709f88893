#include "Commands.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "Bitrates.Classes.h"
#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "DroxConnection.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Json.h"
#include "Options.h"
#include "Paths.h"
#include "Project.Classes.h"
#include "Report.h"

namespace kelo::cli {

using namespace kelo::communication;
using connection::TDroxConnection;
using bitrates::TDroxBitrateInfo;
using bitrates::TDroxCompositeBitrate;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> gInterrupted{false};

void OnSignal(int) { gInterrupted = true; }

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int Fail(int code, const std::string& text) {
  std::cerr << "kalvo: " << text << "\n";
  return code;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "500k", "500", "1M", "83.333k" -> bit/s; a bare number counts in kbit/s.
std::optional<uint32_t> ParseRate(const std::string& text) {
  if (text.empty()) return std::nullopt;
  double factor = 1000;
  std::string number = text;
  const char last = number.back();
  if (last == 'k' || last == 'K') number.pop_back();
  else if (last == 'M' || last == 'm') {
    factor = 1000000;
    number.pop_back();
  }
  if (number.empty()) return std::nullopt;
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(number, &used);
  } catch (...) {
    return std::nullopt;
  }
  if (used != number.size() || !(value > 0) || value * factor > 10e6) return std::nullopt;
  return static_cast<uint32_t>(value * factor + 0.5);
}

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

// The connection's bit rate: "500k" (classic), "500k/2M" (CAN FD) or a parameter text.
std::optional<TDroxCompositeBitrate> ParseConnectionBitrate(const std::string& text, bool fd, std::string* error) {
  TDroxCompositeBitrate b;
  if (text.find('=') != std::string::npos) {
    b.Initialize(text);
    if (!b.IsValid()) {
      *error = "the bit-rate parameter text '" + text + "' is not valid";
      return std::nullopt;
    }
    return b;
  }
  const auto slash = text.find('/');
  if (!fd && slash == std::string::npos) {
    const auto bps = ParseRate(text);
    const TDroxBitrateInfo sja = bps ? TableRecord(bitrates::btSJA1000, *bps) : TDroxBitrateInfo{};
    if (!sja.isValid) {
      *error = "no classic bit rate '" + text + "' (e.g. 500k, 250k, 1M)";
      return std::nullopt;
    }
    b.Initialize(sja);
    return b;
  }
  const auto nom = ParseRate(text.substr(0, slash));
  const auto data = slash == std::string::npos ? std::optional<uint32_t>(2000000) : ParseRate(text.substr(slash + 1));
  const TDroxBitrateInfo n = nom ? TableRecord(bitrates::btNominal, *nom) : TDroxBitrateInfo{};
  const TDroxBitrateInfo d = data ? TableRecord(bitrates::btData, *data) : TDroxBitrateInfo{};
  if (!n.isValid || !d.isValid) {
    *error = "no CAN FD bit rate '" + text + "' (e.g. 500k/2M, 1M/4M)";
    return std::nullopt;
  }
  b.InitializeFD(n, d);
  return b;
}

std::optional<int> ParseInt(const std::string& text, int lo, int hi) {
  try {
    size_t used = 0;
    const int v = std::stoi(text, &used, 0);
    if (used != text.size() || v < lo || v > hi) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// The options every command that talks to modules shares.
const std::set<std::string> kBusValued = {"hardware", "net", "bitrate"};
const std::set<std::string> kBusFlags = {"fd", "json", "quiet", "help"};

struct TBusOptions {
  int hardware = 0;
  std::string net;
  TDroxCompositeBitrate bitrate;
  bool fd = false;
};

bool ReadBusOptions(const TOptions& o, TDroxConnection& connection, TBusOptions* bus, std::string* error) {
  connection.ReadSettingsFromRegistry();
  bus->fd = o.Has("fd");
  bus->hardware = connection.LastHardware() ? connection.LastHardware() : 1;
  if (const auto v = o.Value("hardware")) {
    const auto n = ParseInt(*v, 1, 255);
    if (!n) {
      *error = "--hardware wants a number from 1 to 255, not '" + *v + "'";
      return false;
    }
    bus->hardware = *n;
  }
  bus->net = o.Value("net").value_or("");
  const std::string text = o.Value("bitrate").value_or(bus->fd ? "500k/2M" : "500k");
  const auto b = ParseConnectionBitrate(text, bus->fd, error);
  if (!b) return false;
  bus->bitrate = *b;
  if (!b->m_isSJA1000 && b->m_hasDataBitrate) bus->fd = true;
  return true;
}

std::string ConnectErrorText(const TDroxConnection& c, const TBusOptions& bus) {
  const uint32_t e = c.LastError();
  std::string what = bus.net.empty() ? "cannot connect to hardware " + std::to_string(bus.hardware)
                                     : "cannot connect to net '" + bus.net + "'";
  if (e == drox::drNoDriver) return what + ": droxd cannot be reached or started";
  return what + " (" + drox::ResultText(e) + ")";
}

bool Connect(TDroxConnection& c, const TBusOptions& bus, std::string* error) {
  const bool ok = bus.net.empty() ? c.ConnectToHardware(static_cast<drox::THandle>(bus.hardware), bus.bitrate)
                                  : c.ConnectToNet(bus.net);
  if (!ok) *error = ConnectErrorText(c, bus);
  return ok;
}

// Runs a job of the communication client on this thread's plain loop and reports it.
class TJobRunner {
 public:
  TJobRunner(TCommunication& comm, TLoopDispatcher& loop, TReport& report)
      : FComm(comm), FLoop(loop), FReport(report) {
    comm.Include(TCommunicationEvent::Of<TJobRunner, &TJobRunner::OnEvent>(this));
  }
  ~TJobRunner() { FComm.Exclude(TCommunicationEvent::Of<TJobRunner, &TJobRunner::OnEvent>(this)); }

  // Waits for the end of the job; false when interrupted.
  bool Wait() {
    while (FComm.Running()) {
      if (gInterrupted) {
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
  const std::string& Response() const { return FsResponse; }
  bool HasResponse() const { return FfResponse; }

 private:
  void OnEvent(const TCommunicationEventArgs& a) {
    switch (a.EventType) {
      case etInformation:
      case etStateFinish:
        if (!a.Text.empty()) FReport.Message(a.Text, a.Color == kColorError     ? TReport::mkError
                                                     : a.Color == kColorWarning ? TReport::mkWarning
                                                                                : TReport::mkInfo);
        NoteResponse(a.Text);
        break;
      case etStateProgress: FReport.Progress(a.Value); break;
      case etCommunicationStart: FReport.Progress(0); break;
      case etCommunicationEnd: FnEnd = a.Value; break;
    }
  }
  void NoteResponse(const std::string& text) {
    // "Response from module '<register>'": the register text is between the first and last quote.
    const auto first = text.find('\'');
    const auto last = text.rfind('\'');
    if (text.rfind("Response from module", 0) == 0 && first != std::string::npos && last > first) {
      FsResponse = text.substr(first + 1, last - first - 1);
      FfResponse = true;
    }
  }

  TCommunication& FComm;
  TLoopDispatcher& FLoop;
  TReport& FReport;
  int FnEnd = 0;
  std::string FsResponse;
  bool FfResponse = false;
};

std::string ModuleState(const TDetectModule& m) {
  if (m.IsDoubleNo()) return "double ID";
  return m.IsValid() ? "supported" : "not supported";
}

// Loads the project a command works on: the CAN 2.0 default, the CAN FD default or a .kalv file.
bool LoadProject(const TOptions& o, model::TConfiguration& config, std::string* error) {
  model::TBoardTypes::Initialize();
  config.InitConfigurations(model::TBoardTypes::Instance());
  config.SetSelectedProtocol(o.Has("fd") ? model::TCanProtocol::cpCanFD : model::TCanProtocol::cpCanClassic);
  if (const auto file = o.Value("file")) {
    if (!platform::FileExists(*file)) {
      *error = "cannot open '" + *file + "': no such file";
      return false;
    }
    if (!config.LoadFromFile(*file, !o.Has("fd"))) {
      const std::string reason = config.GetLastOpenErrorText();
      *error = "cannot read '" + *file + "'" + (reason.empty() ? std::string() : ": " + reason);
      return false;
    }
  }
  return true;
}

// The module's bit rate in the project: "500k" (classic) or "500k/2M" (CAN FD set).
bool SetModuleBitrate(model::TProject& project, const std::string& text, std::string* error) {
  bitrates::THardwareBitrates::Initialize();
  const auto& tables = bitrates::THardwareBitrates::Instance();
  auto& bus = project.BusData();
  const auto slash = text.find('/');
  if (bus.CanProtocol() == model::TCanProtocol::cpCanClassic) {
    const auto bps = slash == std::string::npos ? ParseRate(text) : std::nullopt;
    const int index = bps ? tables.IndexOfBitrate(*bps) : -1;
    if (index < 0) {
      *error = "the module has no classic bit rate '" + text + "'";
      return false;
    }
    bus.FnBitrate = index;
    bus.SetBitrateKind(model::TBitrateFdKind::bfkNone);
    return true;
  }
  const auto nom = ParseRate(text.substr(0, slash));
  const auto data = slash == std::string::npos ? std::nullopt : ParseRate(text.substr(slash + 1));
  for (const auto& set : tables.BitrateSets) {
    if (!set->FNominal || !nom || static_cast<uint32_t>(set->FNominal->Bitrate() + 0.5) != *nom) continue;
    if (data && (!set->FData || !set->UseData() || static_cast<uint32_t>(set->FData->Bitrate() + 0.5) != *data))
      continue;
    if (!data && set->UseData()) continue;
    bus.FnBitrateSet = set->FnIndex;
    bus.SetBitrateKind(model::TBitrateFdKind::bfkSet);
    return true;
  }
  *error = "the module has no CAN FD bit-rate set '" + text + "'";
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// kalvo detect

int RunDetect(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert("timeout");
  if (!o.Parse(args, valued, kBusFlags, &error)) return Fail(ecUsage, error + " (see 'kalvo detect --help')");
  if (o.Has("help")) {
    std::cout << CommandHelp("detect");
    return ecOk;
  }
  TDroxConnection connection;
  TBusOptions bus;
  if (!ReadBusOptions(o, connection, &bus, &error)) return Fail(ecUsage, error);
  int timeout_ms = 2000;
  if (const auto v = o.Value("timeout")) {
    const auto n = ParseInt(*v, 100, 60000);
    if (!n) return Fail(ecUsage, "--timeout wants milliseconds from 100 to 60000");
    timeout_ms = *n;
  }
  TReport report(o.Has("json"), o.Has("quiet"));
  InstallInterruptHandler();

  TLoopDispatcher loop;
  TCommunication comm(loop);
  if (!comm.Loader().IsDllLoaded())
    return Fail(ecUnavailable, comm.Loader().GetLastError() + " (" + comm.Loader().Detail() + ")");
  if (!Connect(connection, bus, &error)) return Fail(ecUnavailable, error);
  report.Message(connection.GetConnectionInfo() + " (" + connection.m_bitrate.AsString() + ")", TReport::mkInfo);

  comm.SetDetectTimeout(static_cast<uint32_t>(timeout_ms));
  TJobRunner runner(comm, loop, report);
  if (!comm.StartDetectEx(&connection, false)) return ecUnavailable;
  if (!runner.Wait()) return Fail(ecInterrupted, "interrupted");
  if (runner.EndValue() != 1) connection.CheckClient();

  const auto& modules = comm.DetectedModules();
  if (report.Json()) {
    TJson j;
    j.BeginObject();
    j.Key("connection").String(connection.GetConnectionInfo());
    j.Key("bitrate").String(connection.m_bitrate.AsString());
    j.Key("finished").Bool(runner.EndValue() == 1);
    j.Key("modules").BeginArray();
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      j.BeginObject();
      j.Key("id").Int(m.ModuleID());
      j.Key("type").String(m.ModuleTypeText());
      j.Key("baseboard").Int(m.BaseboardType());
      j.Key("version").String(m.VersionText());
      j.Key("date").String(m.DateText());
      j.Key("firmware").String(m.FirmwareModeText());
      j.Key("supported").Bool(m.IsValid());
      j.Key("double_id").Bool(m.IsDoubleNo());
      j.EndObject();
    }
    j.EndArray();
    report.WriteMessagesJson(j);
    j.EndObject();
    std::cout << j.Text() << "\n";
  } else if (modules.Count() == 0) {
    std::cout << "No module detected.\n";
  } else {
    std::printf("%-4s %-24s %-9s %-11s %-14s %s\n", "ID", "Module type", "Version", "Date", "Firmware", "State");
    for (int i = 0; i < modules.Count(); ++i) {
      const TDetectModule& m = *modules.Items(i);
      std::printf("%-4d %-24s %-9s %-11s %-14s %s\n", m.ModuleID(), m.ModuleTypeText().c_str(),
                  m.VersionText().c_str(), m.DateText().c_str(), m.FirmwareModeText().c_str(),
                  ModuleState(m).c_str());
    }
    std::fflush(stdout);
  }
  return runner.EndValue() == 1 ? ecOk : ecJobFailed;
}

// ---------------------------------------------------------------------------------------------
// kalvo transmit

int RunTransmit(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert({"module", "file", "module-bitrate"});
  auto flags = kBusFlags;
  flags.insert("timing");
  if (!o.Parse(args, valued, flags, &error)) return Fail(ecUsage, error + " (see 'kalvo transmit --help')");
  if (o.Has("help")) {
    std::cout << CommandHelp("transmit");
    return ecOk;
  }
  const auto moduleText = o.Value("module");
  if (!moduleText) return Fail(ecUsage, "--module ID is required (see 'kalvo transmit --help')");
  const auto module = ParseInt(*moduleText, 0, 63);
  if (!module) return Fail(ecUsage, "--module wants a module ID from 0 to 63, not '" + *moduleText + "'");
  if (o.Has("fd") && o.Has("file")) return Fail(ecUsage, "--fd and --file exclude each other");

  const auto t0 = Clock::now();
  model::TConfiguration config;
  if (!LoadProject(o, config, &error)) return Fail(ecUnavailable, error);
  model::TProject& project = config.Project();
  if (const auto rate = o.Value("module-bitrate"); rate && !SetModuleBitrate(project, *rate, &error))
    return Fail(ecUsage, error);

  TDroxConnection connection;
  TBusOptions bus;
  {
    // A CAN FD project (the FD default or an FD file) connects with a CAN FD bit rate.
    TOptions adjusted;
    std::vector<std::string> a = args;
    if (config.IsFD() && !o.Has("fd")) a.push_back("--fd");
    adjusted.Parse(a, valued, flags, &error);
    if (!ReadBusOptions(adjusted, connection, &bus, &error)) return Fail(ecUsage, error);
  }
  TReport report(o.Has("json"), o.Has("quiet"));
  InstallInterruptHandler();

  const auto tLoad = Clock::now();
  TLoopDispatcher loop;
  TCommunication comm(loop);
  if (!comm.Loader().IsDllLoaded())
    return Fail(ecUnavailable, comm.Loader().GetLastError() + " (" + comm.Loader().Detail() + ")");
  const auto tLib = Clock::now();
  if (!Connect(connection, bus, &error)) return Fail(ecUnavailable, error);
  const auto tConnected = Clock::now();
  report.Message(connection.GetConnectionInfo() + " (" + connection.m_bitrate.AsString() + ")", TReport::mkInfo);

  // Phase marks: the client's messages tell where the job is.
  std::vector<std::pair<std::string, Clock::time_point>> marks;
  report.OnMessage = [&marks](const std::string& text) {
    static const std::pair<const char*, const char*> kMarks[] = {
        {"Transmit configuration", "transfer"},
        {"Wait for automatic module reset", "module reset wait"},
        {"Receive failure data", "failure register read"},
    };
    for (const auto& [prefix, phase] : kMarks)
      if (text == prefix) marks.emplace_back(phase, Clock::now());
  };

  TJobRunner runner(comm, loop, report);
  const auto tStart = Clock::now();
  if (!comm.SendConfiguration(&connection, *module, &project)) return ecUnavailable;
  if (!runner.Wait()) return Fail(ecInterrupted, "interrupted");
  const auto tEnd = Clock::now();
  if (runner.EndValue() != 1) connection.CheckClient();

  int code = runner.EndValue() == 1 ? ecOk : ecJobFailed;
  std::string registerCode;
  if (code == ecOk && runner.HasResponse()) {
    // The failure register: its code first, "0" when the module took the configuration.
    std::istringstream in(runner.Response());
    in >> registerCode;
    if (registerCode != "0") {
      code = ecModuleFailure;
      std::cerr << "kalvo: the module reported failure code " << registerCode << ": " << runner.Response() << "\n";
    }
  }

  // Steps: the connection, the bind and start (up to the transfer), the transfer, the reset wait,
  // the failure-register read with the release.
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
    j.BeginObject();
    j.Key("connection").String(connection.GetConnectionInfo());
    j.Key("bitrate").String(connection.m_bitrate.AsString());
    j.Key("module").Int(*module);
    j.Key("bytes").Int(static_cast<long long>(comm.ConfigurationData().size()));
    j.Key("finished").Bool(runner.EndValue() == 1);
    if (runner.HasResponse()) j.Key("response").String(runner.Response());
    else j.Key("response").Null();
    j.Key("exit_code").Int(code);
    j.Key("timing_ms").BeginObject();
    for (const auto& [name, ms] : steps) j.Key(name).Number(ms);
    j.Key("total").Number(total);
    j.EndObject();
    report.WriteMessagesJson(j);
    j.EndObject();
    std::cout << j.Text() << "\n";
  } else if (o.Has("timing")) {
    std::printf("Timing (ms):\n");
    for (const auto& [name, ms] : steps) std::printf("  %-24s %9.1f\n", name.c_str(), ms);
    std::printf("  %-24s %9.1f\n", "total", total);
  }
  std::fflush(stdout);
  return code;
}

// ---------------------------------------------------------------------------------------------
// kalvo read

int RunRead(const std::vector<std::string>& args) {
  TOptions o;
  std::string error;
  auto valued = kBusValued;
  valued.insert({"module", "block", "output"});
  if (!o.Parse(args, valued, kBusFlags, &error)) return Fail(ecUsage, error + " (see 'kalvo read --help')");
  if (o.Has("help")) {
    std::cout << CommandHelp("read");
    return ecOk;
  }
  const auto moduleText = o.Value("module");
  const auto blockText = o.Value("block");
  if (!moduleText || !blockText) return Fail(ecUsage, "--module ID and --block N are required");
  const auto module = ParseInt(*moduleText, 0, 63);
  if (!module) return Fail(ecUsage, "--module wants a module ID from 0 to 63, not '" + *moduleText + "'");
  const auto block = ParseInt(*blockText, 0, 255);
  if (!block) return Fail(ecUsage, "--block wants a block number from 0 to 255, not '" + *blockText + "'");
  TDroxConnection connection;
  TBusOptions bus;
  if (!ReadBusOptions(o, connection, &bus, &error)) return Fail(ecUsage, error);
  TReport report(o.Has("json"), o.Has("quiet"), true);
  InstallInterruptHandler();

  TDllLoader loader(platform::SuiteLibraryDir(), kLinkoraLibraryName);
  if (!loader.IsDllLoaded()) return Fail(ecUnavailable, loader.GetLastError() + " (" + loader.Detail() + ")");
  if (!Connect(connection, bus, &error)) return Fail(ecUnavailable, error);
  report.Message(connection.GetConnectionInfo() + " (" + connection.m_bitrate.AsString() + ")", TReport::mkInfo);

  const std::string rate = connection.BitrateParameterText();
  if (const int32_t r = loader.FInitZORPEx(connection::DroxDeviceName(connection.Device()), connection.m_clientHandle,
                                           connection.m_hardwareHandle, connection.m_netHandle, rate.c_str(),
                                           connection.IsFD() ? 1 : 0, 0, 0);
      r != 0)
    return Fail(ecJobFailed, "the library cannot use the connection (state " + std::to_string(r) + ")");
  // Blocks 253, 254 and 255 have their own requests; the others are configurations.
  int32_t status = *block == 253   ? loader.FReadBaseboardInfo(*module, 5, 1)
                   : *block == 254 ? loader.FReadFirmwareInfo(*module, 5, 1)
                   : *block == 255 ? loader.FReadFailureCode(*module, 5, 1)
                                   : loader.FReadConfig(*module, *block, 5, 1);
  uint32_t progress = 0;
  if (status == 1) {
    report.Message("Reading block " + std::to_string(*block) + " of module " + std::to_string(*module) + " ...",
                   TReport::mkInfo);
    while ((status = loader.FGetStatus(&progress)) == 1 && !gInterrupted) {
      report.Progress(static_cast<int>(std::min<uint32_t>(progress, 100)));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report.EndProgress();
  }
  std::string data;
  if (status == 0) {
    uint32_t size = 0;
    if (loader.FGetResultData(nullptr, &size) == 0) {
      data.assign(std::max<uint32_t>(size, 1), '\0');
      uint32_t length = size;
      if (loader.FGetResultData(reinterpret_cast<uint8_t*>(data.data()), &length) == 0)
        data.resize(std::min(length, size));
      else
        data.clear();
    }
  }
  loader.FDeinitZORP();
  if (gInterrupted) return Fail(ecInterrupted, "interrupted");
  if (status != 0) {
    connection.CheckClient();
    return Fail(ecJobFailed, "reading failed (state " + std::to_string(status) + ")");
  }
  if (data.empty()) return Fail(ecJobFailed, "reading failed (no data received)");

  if (const auto out = o.Value("output")) {
    if (std::string e; !platform::WriteFileAtomic(*out, data, &e)) return Fail(ecUnavailable, e);
  }
  if (report.Json()) {
    TJson j;
    j.BeginObject();
    j.Key("module").Int(*module);
    j.Key("block").Int(*block);
    j.Key("size").Int(static_cast<long long>(data.size()));
    j.Key("text").String(data);
    j.Key("hex").String(TJson::Hex(data));
    report.WriteMessagesJson(j);
    j.EndObject();
    std::cout << j.Text() << "\n";
  } else if (!o.Value("output")) {
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (data.back() != '\n') std::cout << "\n";
  }
  return ecOk;
}

}  // namespace kelo::cli
