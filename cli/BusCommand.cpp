#include "BusCommand.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "Bitrates.Helper.h"
#include "Linkora.h"

namespace kelo::cli {

using namespace kelo::communication;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool ReadBusOptions(const TOptions& o, TDroxConnection& connection, TBusOptions* bus, std::string* error,
                    bool fd_implied) {
  connection.ReadSettingsFromRegistry();
  bus->fd_asked = o.Has("fd");
  bus->fd = bus->fd_asked || fd_implied;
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
  const std::string text = bus->bitrateText.empty() ? (bus->fd ? "500k/2M" : "500k") : bus->bitrateText;
  const auto b = bitrates::TBitrate::Parse(text, bus->fd, "--bitrate", error);
  if (!b) return false;
  bus->bitrate = *b;
  if (!b->m_isSJA1000 && b->m_hasDataBitrate) bus->fd = true;
  return true;
}

// Connects as asked. The bus runs at the bit rate of the net joined: a --bitrate that differs from it
// is refused unless --join says to work at the net's bit rate. Returns ecOk or ends the command.
int Connect(TDroxConnection& c, const TBusOptions& bus, TReport& report) {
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
  if (!bus.net.empty()) {
    // A net joined by name works only while its hardware runs it: the bus has one bit rate, that of
    // the hardware's assigned net.
    const auto session = drox::TDroxSession::Open(c.RuntimeDir(), false);
    uint32_t active = 0;
    if (session && session->GetParam(drox::poHardware, c.m_hardwareHandle, drox::hpNet, &active) == drox::drOk &&
        active != 0 && active != c.m_netHandle) {
      std::string name;
      uint32_t bps = 0;
      session->GetParam(drox::poNet, static_cast<drox::THandle>(active), drox::npName, &name);
      session->GetParam(drox::poNet, static_cast<drox::THandle>(active), drox::npNominalBitrate, &bps);
      const std::string at = c.m_bitrate.AsString();
      const std::string hw = std::to_string(c.m_hardwareHandle);
      c.Disconnect();
      return Fail("no_connection", "net '" + bus.net + "' (" + at + ") is not the net that hardware " + hw +
                                       " runs: the bus runs net '" + name + "' at " + std::to_string(bps / 1000) +
                                       " kbit/s; use --net '" + name + "' or --hardware " + hw);
    }
  }
  const std::string asked = bus.bitrate.AsString();
  const std::string runs = c.m_bitrate.AsString();
  // --fd on a bus that runs CAN 2.0: refused as a --bitrate the bus does not run is, since a classic
  // bus carries no CAN FD frame.
  const bool runs_fd = c.m_bitrate.HasDataBitrate() && !c.m_bitrate.m_isSJA1000;
  if (bus.fd_asked && !runs_fd && (bus.bitrateText.empty() || asked == runs)) {
    const std::string where = "net '" + c.m_netName + "' of hardware " + std::to_string(c.m_hardwareHandle);
    if (!bus.join) {
      c.Disconnect();
      return Fail("bitrate_mismatch", "--fd: the bus runs CAN 2.0 at " + runs + " (" + where +
                                          "), which carries no CAN FD frame; add --join to work at " + runs +
                                          " (CAN 2.0), or connect to a CAN FD net");
    }
    report.Message("--join: working at " + runs + " (CAN 2.0) on " + where + ", not with CAN FD as asked for",
                   TReport::mkWarning);
  }
  if (!bus.bitrateText.empty() && asked != runs) {
    const std::string where = "net '" + c.m_netName + "' of hardware " + std::to_string(c.m_hardwareHandle);
    if (!bus.join) {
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
  c.OnShowMessage = [&terminated](const std::string& title, const std::string& text) {
    terminated = title + ": " + text;
  };
  const bool clientFine = c.CheckClient();
  c.OnShowMessage = nullptr;
  if (clientFine) return reason;
  const auto session = drox::TDroxSession::Open(c.RuntimeDir(), false);
  if (!session || session->Hello() != drox::drOk) return LINKORA_REASON_DRIVER_GONE;
  if (!terminated.empty()) report.Message(terminated, TReport::mkWarning);
  return LINKORA_REASON_CLIENT_GONE;
}

TBlockRead ReadBlock(const TDllLoader& loader, const TDroxConnection& c, int module, int block, TReport* progress) {
  TBlockRead r;
  TModuleSession session(loader);
  r.nStatus = session.Bind(TSessionTarget::Of(c));
  if (r.nStatus != 0) return r;
  r.nStatus = session.StartBlockRead(module, block);
  uint32_t percent = 0;
  while (r.nStatus == TModuleSession::kRunning && !(r.fInterrupted = Interrupted())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.nStatus = session.Poll(&percent);
    if (progress && r.nStatus == TModuleSession::kRunning) progress->Progress(static_cast<int>(percent));
  }
  if (progress) progress->EndProgress();
  if (r.nStatus == 0) {
    if (!session.Fetch(r.sData)) r.sData.clear();
  } else if (!r.fInterrupted) {
    r.nReason = session.Reason();
  }
  return r;
}

std::string ReasonText(int32_t reason, const std::string& fallback) {
  const std::string text = FailureReasonText(reason);
  return text.empty() ? fallback : text;
}

std::string ReasonName(int32_t reason, const std::string& fallback) {
  const std::string name = FailureReasonName(reason);
  return name.empty() ? fallback : name;
}

std::string BusOptionsHelp() {
  return
    "Connection:\n"
    "  --hardware N        hardware of droxd to connect to (default: the last one used, else 1)\n"
    "  --net NAME          connect to an existing net instead of a hardware\n"
    "  --bitrate RATE      bit rate of the bus: 500k, 250k, 1M, 500000 ... (CAN 2.0), 500k/2M ... (CAN FD),\n"
    "                      or a parameter text such as f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1\n"
    "                      (numbers are decimal; a bare number up to 1000 counts in kbit/s)\n"
    "  --join              when the bus already runs at another bit rate than --bitrate, work at that one\n"
    "                      (without it such a --bitrate is refused)\n"
    "  --fd                CAN FD (default bit rate 500k/2M)\n"
    "Output:\n"
    "  --json              one JSON document on stdout, whatever the outcome\n"
    "  --quiet             no progress and no messages on stdout\n";
}

std::string BusExitCodesHelp() {
  return
    "2 bad command line, 3 no connection as asked or no library, 7 no module answered at this bit\n"
    "rate, 8 the bus is off or the CAN driver went away, 130 SIGINT, 143 SIGTERM.\n";
}

}  // namespace kelo::cli
