/*
 * Implements TDroxConnection on top of a lazily opened droxd session: it registers a client, joins
 * either a net chosen by name or the net of a hardware channel, and reads the net's actual bit
 * rate back. Connect runs in a fixed order: leave the current net, drop the client when the device
 * kind changes, remove an own net nobody uses, then register, pick or create a net, join it by
 * name and set up reception. Failures land in LastError and LastErrorText before OnConnectError
 * fires. CheckClient and ClientLost detect a vanished client or driver, and the registry methods
 * save and restore the device, hardware, net name or bit rate.
 */
#include "DroxConnection.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <vector>

#include "Registry.h"

namespace kelo::connection {

using namespace kelo::drox;
using bitrates::TDroxBitrateInfo;
using bitrates::TBitrate;

namespace {

// Indexed by TDroxDevice, so the order must match the enum; entry 0 is the fallback for values out
// of range.
constexpr const char* kDeviceNames[kDroxDeviceCount] = {"drox_unknown", "drox_virtual", "kelocan",  "drox_isa",
                                                        "drox_dng",     "drox_pci",     "drox_usb", "drox_pccard",
                                                        "drox_lan",     "dci_can"};
// Same order as kDeviceNames; these short names also end up inside the names of nets the
// connection registers itself.
constexpr const char* kDeviceDisplayNames[kDroxDeviceCount] = {"None", "Virtual", "KeloCAN", "ISA",     "Dongle",
                                                               "PCI",  "USB",     "PC Card", "LAN", "DCI"};

// The connection texts, English and German (language 7).
struct TTexts {
  // Each field is a printf format whose trailing comment lists its arguments in order;
  // GetConnectionInfo and ClientLost pass exactly those, so a changed placeholder must be changed
  // there too.
  const char* notConnected;
  const char* netUnknownHw;      // net name, device display name
  const char* netSingle;         // net name, hardware name
  const char* netChannel;        // net name, hardware name, channel
  const char* hwUnknown;         // net name, device display name
  const char* hwSingle;          // hardware name
  const char* hwChannel;         // hardware name, channel
  const char* terminatedTitle;
  const char* terminatedText;    // time of day
  const char* driverGoneText;    // time of day
};
constexpr TTexts kEnglish{"Not connected",
                          "Connected to net %s@%s",
                          "Connected to net %s (%s)",
                          "Connected to net %s (%s, Channel %d)",
                          "Connected to net %s (%s)",
                          "Connected to hardware %s",
                          "Connected to hardware %s, Channel %d",
                          "Connection Terminated",
                          "The DROX client on which the connection was based was unexpectedly removed by another "
                          "application at %s.",
                          "The CAN driver (droxd) on which the connection was based went away at %s."};
constexpr TTexts kGerman{"Nicht verbunden",
                         "Verbunden mit Netz %s@%s",
                         "Verbunden mit Netz %s (%s)",
                         "Verbunden mit Netz %s (%s, Kanal %d)",
                         "Verbunden mit Netz %s (%s)",
                         "Verbunden mit Hardware %s",
                         "Verbunden mit Hardware %s, Kanal %d",
                         "Verbindung getrennt",
                         "Der DROX-Client, auf dem die Verbindung beruhte, wurde unerwartet durch eine andere "
                         "Anwendung um %s entfernt.",
                         "Der CAN-Treiber (droxd), auf dem die Verbindung beruhte, ist um %s weggefallen."};

// Measures first with a null buffer, then formats into len + 1 bytes so the terminator fits, and
// trims it off; "Channel %d" with 2 gives len 9, a 10-byte buffer and "Channel 2". A negative or
// zero length gives an empty string.
template <class... A>
std::string Fmt(const char* format, A... args) {
  const int len = std::snprintf(nullptr, 0, format, args...);
  if (len <= 0) return {};
  std::string out(static_cast<size_t>(len) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(len));
  return out;
}

// Each ampersand is doubled, so "A&B" becomes "A&&B"; only the net name in GetConnectionInfo goes
// through this.
std::string DoubleAmpersands(const std::string& s) {
  std::string out;
  for (const char c : s) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

}  // namespace

// Values at or past kDroxDeviceCount give "drox_unknown" instead of reading past the table.
const char* DroxDeviceName(TDroxDevice device) {
  return device < kDroxDeviceCount ? kDeviceNames[device] : kDeviceNames[0];
}

// Out-of-range values give "None".
const char* DroxDeviceDisplayName(TDroxDevice device) {
  return device < kDroxDeviceCount ? kDeviceDisplayNames[device] : kDeviceDisplayNames[0];
}

// Exact match, case ignored: lengths are compared first, then each character through tolower on
// unsigned char, so "KELOCAN" gives drox_kelocan. A name that matches no entry gives drox_unknown.
TDroxDevice DroxDeviceByName(const std::string& name) {
  for (int i = 0; i < kDroxDeviceCount; ++i) {
    const std::string n = kDeviceNames[i];
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) same = std::tolower(static_cast<unsigned char>(n[k])) ==
                                                         std::tolower(static_cast<unsigned char>(name[k]));
    if (same) return static_cast<TDroxDevice>(i);
  }
  return drox_unknown;
}

// Only stores the settings; droxd is first contacted when Session() is called.
TDroxConnection::TDroxConnection(std::string client_name, std::string registry_path, std::string runtime_dir)
    : FsClientName(std::move(client_name)), FsRegistryPath(std::move(registry_path)),
      FsRuntimeDir(std::move(runtime_dir)) {}

// The callbacks are cleared first so the Disconnect below raises no OnDisconnect on the way out.
TDroxConnection::~TDroxConnection() {
  // No events from a connection that is going away.
  OnConnect = nullptr;
  OnDisconnect = nullptr;
  OnConnectError = nullptr;
  OnShowMessage = nullptr;
  Disconnect();
}

// Opens the session once and keeps it; on failure FSession stays empty, so the next call tries
// again, and LastError becomes the driver's code or drNoDriver when that code is 0.
TDroxSession* TDroxConnection::Session() {
  if (!FSession) {
    uint32_t result = 0;
    FSession = TDroxSession::Open(FsRuntimeDir, true, &result);
    if (!FSession) FnLastError = result ? result : drNoDriver;
  }
  return FSession.get();
}

// Until a session is open this is the configured directory; `none` is static so the returned
// reference outlives the call.
const std::string& TDroxConnection::RuntimeDir() const {
  static const std::string none;
  return FSession ? FSession->RuntimeDir() : (FsRuntimeDir.empty() ? none : FsRuntimeDir);
}

// The error and droxd's text are stored before the event fires, so a handler can read LastError
// and LastErrorText.
void TDroxConnection::RaiseConnectError(int kind, uint32_t error) {
  FnLastError = error;
  FsLastErrorText = FSession ? FSession->LastErrorText() : std::string();  // the refused request was its last
  if (OnConnectError) OnConnectError(kind, error);
}

// Acts only on a net this connection registered. The net is removed only when droxd reports zero
// clients; ownership is dropped then or when the query fails, but kept while others still use the
// net, so a later call can try again.
void TDroxConnection::RemoveOwnNetIfUnused() {
  if (!FfOwnNet || FnOwnNet == 0 || !FSession) return;
  uint32_t clients = 0;
  const uint32_t r = FSession->GetParam(poNet, FnOwnNet, npClientCount, &clients);
  if (r == drOk && clients == 0) FSession->RemoveNet(FnOwnNet);
  if (r != drOk || clients == 0) {
    FfOwnNet = false;
    FnOwnNet = 0;
  }
}

// An SJA1000 bit rate goes through the older interface as a register word, anything else through
// the newer one, as CAN FD when it has a data bit rate; net 0 makes Connect use the hardware's net
// or an own one.
bool TDroxConnection::ConnectToHardware(THandle hardware, const TBitrate& bitrate) {
  if (bitrate.m_isSJA1000) return Connect(drox_virtual, false, bitrate, bkClassicBtr, 0, hardware);
  return Connect(drox_virtual, true, bitrate, bitrate.m_hasDataBitrate ? bkFd : bkClassicTiming, 0, hardware);
}

// Error state is cleared first; every failure here is reported with kind 2.
bool TDroxConnection::ConnectToNet(const std::string& net_name) {
  FnLastError = 0;
  FsLastErrorText.clear();
  TDroxSession* s = Session();
  if (!s) {
    RaiseConnectError(2, FnLastError);
    return false;
  }
  std::vector<TNetInfo> nets;
  if (const uint32_t r = s->ListNets(&nets); r != drOk) {
    RaiseConnectError(2, r);
    return false;
  }
  // Either spelling of the name: with a space, as droxd names a net, or with an underscore, as its
  // socketcand bus is named; the exact name first.
  TNetInfo n;
  std::string why;
  // The net is joined with the connection's stored m_bitrate; Connect then replaces it with the
  // rate the net actually runs at.
  if (drox::FindNetByName(nets, net_name, &n, &why))
    return Connect(drox_virtual, true, m_bitrate, n.fd ? bkFd : bkClassicTiming, n.handle, n.hardware);
  // FindNetByName's explanation becomes LastErrorText, with drIllNet as the code.
  FsLastErrorText = why;
  RaiseConnectError(2, drIllNet);
  return false;
}

// Reuses a net on this hardware whose name starts with kOwnNetPrefix and whose handle is in range,
// else registers one. Needs FSession open, which Connect ensures before calling.
THandle TDroxConnection::FindOrCreateOwnNet(THandle hw, const TBitrate& bitrate, int kind, bool is_v4,
                                            bool* created) {
  *created = false;
  TDroxSession& s = *FSession;
  // The older register-word kind may only use handles up to 32.
  const int maxNet = kind == bkClassicBtr ? 32 : kMaxNets;
  std::vector<TNetInfo> nets;
  if (const uint32_t r = s.ListNets(&nets); r != drOk) {
    FnLastError = r;
    return 0;
  }
  for (const auto& n : nets)
    if (n.hardware == hw && n.handle <= maxNet && n.name.rfind(kOwnNetPrefix, 0) == 0) return n.handle;

  TNetSpec net_spec;
  char name[64];
  // Gives for example "DROXLight_Virtual_1" for hardware 1 of the virtual device; the next line
  // cuts it to 20 characters, so "DROXLight_PC Card_12" just fits.
  std::snprintf(name, sizeof name, "%s%s_%d", kOwnNetPrefix, DroxDeviceDisplayName(FeDevice), hw);
  net_spec.name = std::string(name).substr(0, 20);
  net_spec.hardware = hw;
  // CAN FD only through the newer interface and for bkFd, bkFdIso or bkFdNonIso.
  const bool fd = is_v4 && kind >= bkFd;
  int first = 1;
  if (fd) {
    net_spec.fd = true;
    net_spec.use_btr = false;
    net_spec.nominal = TBitrate::TimingOf(bitrate.m_nominalBitrate);
    net_spec.data = TBitrate::TimingOf(bitrate.m_dataBitrate);
    // FD nets start their handle search at kFirstFdNet instead of 1.
    first = kFirstFdNet;
  } else if (bitrate.m_isSJA1000 || kind == bkClassicBtr) {
    net_spec.use_btr = true;
    net_spec.btr = bitrate.m_SJA1000Bitrate.BTR0BTR1();
  } else {
    net_spec.use_btr = false;
    net_spec.nominal = TBitrate::TimingOf(bitrate.m_nominalBitrate);
  }
  // Preset so that a search range that is empty (first above maxNet) still reports a resource
  // error.
  uint32_t r = drResource;
  // Tries each free handle in turn; the first one droxd accepts becomes the net.
  for (int h = first; h <= maxNet; ++h) {
    net_spec.handle = static_cast<THandle>(h);
    THandle net = 0;
    r = s.RegisterNet(net_spec, &net);
    if (r == drOk) {
      // The ISO flag can only be set once the net exists; it is 0 only for bkFdNonIso, and its
      // result is not checked.
      if (fd) s.SetParam(poNet, net, npFdIso, kind == bkFdNonIso ? 0u : 1u);
      *created = true;
      return net;
    }
    if (r & drIllParamVal) break;  // the net itself is refused: another handle does not help
  }
  FnLastError = r;
  return 0;
}

bool TDroxConnection::Connect(TDroxDevice device, bool is_v4, const TBitrate& bitrate, int kind,
                              THandle net, THandle hardware) {
  // Cleared so that after a successful connect LastError is 0.
  FnLastError = 0;
  FsLastErrorText.clear();
  // 1. Leave the current net.
  if (IsConnected() && FSession) {
    // The client leaves the net and drops its registered messages; OnDisconnect fires before
    // anything new is tried.
    FSession->Disconnect(m_clientHandle, m_netHandle);
    FSession->RemoveAllMsgs(m_clientHandle);
    m_netHandle = 0;
    if (OnDisconnect) OnDisconnect();
  }
  // 2. A new device kind needs a new client; a net the connection set up goes when unused.
  if (device != FeDevice && m_clientHandle != 0 && FSession) {
    // A different device kind needs a new client.
    FSession->RemoveClient(m_clientHandle);
    m_clientHandle = 0;
  }
  // Runs after leaving, so this client no longer counts on its own net.
  RemoveOwnNetIfUnused();
  m_netHandle = 0;
  m_netName.clear();
  // Operation mode 0 means not connected; IsFD is false until step 7 sets a mode.
  m_operationMode = 0;

  // 3. The driver serves the virtual device only; other kinds answer "no driver".
  FeDevice = device;
  FfV4 = is_v4;
  if (device != drox_virtual) {
    RaiseConnectError(0, drNoDriver);
    m_hardwareHandle = 0;
    return false;
  }
  TDroxSession* s = Session();
  if (!s) {
    RaiseConnectError(0, FnLastError);
    m_hardwareHandle = 0;
    return false;
  }
  if (m_clientHandle == 0) {
    // On failure FnLastError holds droxd's code and the method returns false.
    if (const uint32_t r = s->RegisterClient(FsClientName, &m_clientHandle); r != drOk) {
      m_clientHandle = 0;
      FnLastError = r;
      return false;
    }
    // The start-of-frame parameter was never set on a new client, so Disconnect must not reset it.
    FfStartOfFrameSet = false;
  }

  // 4. / 5. The net: given, the hardware's, an own one found or created.
  m_hardwareHandle = hardware;
  THandle target = net;
  m_isNetConnection = net != 0;
  bool created = false;
  if (net == 0) {
    // The requested bit rate is stored only when connecting to hardware; a net join keeps the
    // stored one until the net's own rate is read.
    m_bitrate = bitrate;
    uint32_t assigned = 0;
    // A hardware already assigned to a net is joined there; that counts as a net connection unless
    // the name carries kOwnNetPrefix, so "Bench" is a net and "DROXLight_Virtual_1" a hardware
    // connection.
    if (s->GetParam(poHardware, hardware, hpNet, &assigned) == drOk && assigned != 0) {
      target = static_cast<THandle>(assigned);
      std::string name;
      s->GetParam(poNet, target, npName, &name);
      m_isNetConnection = name.rfind(kOwnNetPrefix, 0) != 0;
    } else {
      target = FindOrCreateOwnNet(hardware, bitrate, kind, is_v4, &created);
    }
    if (target == 0) {
      // drIllHw stands in when FindOrCreateOwnNet left no error code.
      RaiseConnectError(0, FnLastError ? FnLastError : uint32_t{drIllHw});
      m_hardwareHandle = 0;
      return false;
    }
    // Only nets registered here are owned, so RemoveOwnNetIfUnused never removes a net that was
    // found or assigned.
    if (created) {
      FfOwnNet = true;
      FnOwnNet = target;
    }
  }

  // 6. Join the net by its name.
  std::string name;
  // The join is by name, and the handle droxd returns for it is the one stored as m_netHandle.
  uint32_t r = s->GetParam(poNet, target, npName, &name);
  THandle joined = 0;
  if (r == drOk) r = s->Connect(m_clientHandle, name, &joined);
  if (r != drOk) {
    // Error kind 2 for a net connection, 1 for a hardware one; a net created moments ago goes
    // again when nobody uses it.
    RaiseConnectError(m_isNetConnection ? 2 : 1, r);
    RemoveOwnNetIfUnused();
    m_netHandle = 0;
    m_hardwareHandle = 0;
    return false;
  }

  // 7. Connected.
  m_netHandle = joined;
  m_netName = name;
  s->SetParam(poClient, m_clientHandle, cpReception, 1);
  s->RegisterMessages(m_clientHandle, m_netHandle, 0, 0x7FF, false);
  uint32_t value = 0;
  // For a net chosen by name the hardware is read from the net itself.
  if (m_hardwareHandle == 0 && s->GetParam(poNet, m_netHandle, npHardware, &value) == drOk)
    m_hardwareHandle = static_cast<THandle>(value);
  // This becomes LastHardware; channel and channel count fall back to 0 when droxd does not report
  // them.
  if (m_hardwareHandle != 0) {
    FnLastHardware = m_hardwareHandle;
    m_hardwareName.clear();
    s->GetParam(poHardware, m_hardwareHandle, hpName, &m_hardwareName);
    m_channel = s->GetParam(poHardware, m_hardwareHandle, hpChannel, &value) == drOk ? static_cast<int>(value) : 0;
    m_channelCount =
        s->GetParam(poHardware, m_hardwareHandle, hpChannelCount, &value) == drOk ? static_cast<int>(value) : 0;
  }
  // Mode 1 is the older interface, 2 classic through the newer one, 3 CAN FD, 4 ISO and 5 non-ISO
  // frames; mode 3 stays when the ISO flag cannot be read. IsFD covers 3 to 5.
  m_operationMode = 1;
  if (is_v4) {
    m_operationMode = 2;  // classic through the newer interface
    if (s->GetParam(poNet, m_netHandle, npFd, &value) == drOk && value != 0) {
      m_operationMode = 3;
      if (s->GetParam(poNet, m_netHandle, npFdIso, &value) == drOk) m_operationMode = value == 0 ? 5 : 4;
    }
    // The flag records success so that Disconnect resets the parameter only when it was set.
    if (s->SetParam(poClient, m_clientHandle, cpStartOfFrameTime, 1) == drOk) FfStartOfFrameSet = true;
  }
  // The bus runs at the net's bit rate, whatever was asked for: the connection reports that one.
  ReadNetBitrate();
  // Fires after the bit rate has been read, so handlers see the rate the bus actually runs at.
  if (OnConnect) OnConnect();
  return true;
}

// Return codes are ignored, so a parameter that cannot be read counts as 0; the register word is
// cut to 16 bits.
void ReadNetBitrate(TDroxSession& s, THandle net, TBitrate& bitrate) {
  uint32_t fd = 0, btr = 0, nominal = 0, data = 0;
  s.GetParam(poNet, net, npFd, &fd);
  s.GetParam(poNet, net, npBtr, &btr);
  s.GetParam(poNet, net, npNominalBitrate, &nominal);
  s.GetParam(poNet, net, npDataBitrate, &data);
  bitrate.TakeNetRates(fd != 0, static_cast<uint16_t>(btr), nominal, data);
}

// Needs an open session and a joined net; Connect calls it only after joining.
void TDroxConnection::ReadNetBitrate() { connection::ReadNetBitrate(*FSession, m_netHandle, m_bitrate); }

std::string TDroxConnection::BitrateParameterText() const { return m_bitrate.ConnectedText(); }

// Does nothing before a session was ever opened. The start-of-frame parameter is reset while the
// client still exists, and the own net is checked only after the client is gone, so it no longer
// counts.
void TDroxConnection::Disconnect() {
  if (!FSession) return;
  if (IsConnected()) {
    if (FfStartOfFrameSet) FSession->SetParam(poClient, m_clientHandle, cpStartOfFrameTime, 0);
    FSession->Disconnect(m_clientHandle, m_netHandle);
    m_netHandle = 0;
    if (OnDisconnect) OnDisconnect();
  }
  if (m_clientHandle != 0) FSession->RemoveClient(m_clientHandle);
  RemoveOwnNetIfUnused();
  FfStartOfFrameSet = false;
  m_clientHandle = 0;
  m_hardwareHandle = 0;
  m_operationMode = 0;
}

// The client counts as fine when the queue query sets no illegal bit and is not drNoDriver; while
// connected, the net's client count must also be readable. A net failure of drNoDriver replaces
// the client result so the driver-gone text is chosen; every other failure ends in ClientLost.
bool TDroxConnection::CheckClient() {
  if (m_clientHandle == 0 || !FSession) return false;
  uint32_t count = 0;
  uint32_t r = FSession->GetParam(poClient, m_clientHandle, cpQueueCount, &count);
  if ((r & drIllMask) == 0 && r != drNoDriver) {
    if (!IsConnected()) return true;
    uint32_t clients = 0;
    const uint32_t rn = FSession->GetParam(poNet, m_netHandle, npClientCount, &clients);
    if ((rn & drIllMask) == 0) return true;
    if (rn == drNoDriver) r = rn;
  }
  ClientLost(r == drNoDriver);
  return false;
}

// The handles are only zeroed, droxd is not asked to remove them; OnDisconnect fires only if a net
// was joined. The message goes to OnShowMessage, else to standard error.
void TDroxConnection::ClientLost(bool driver_gone) {
  // The client is gone: nothing of it is asked of droxd any more; an own net goes when unused.
  const bool wasConnected = IsConnected();
  m_netHandle = 0;
  m_clientHandle = 0;
  m_hardwareHandle = 0;
  m_operationMode = 0;
  FfStartOfFrameSet = false;
  RemoveOwnNetIfUnused();
  if (wasConnected && OnDisconnect) OnDisconnect();
  const TTexts& t = FnLanguage == 7 ? kGerman : kEnglish;
  char clock[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Time of day such as "14:05:09", in local time.
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  // The driver itself gone is said as such: no other program removed anything then.
  const std::string text = Fmt(driver_gone ? t.driverGoneText : t.terminatedText, clock);
  if (OnShowMessage)
    OnShowMessage(t.terminatedTitle, text);
  else
    std::cerr << t.terminatedTitle << "\n\n" << text << "\n";
}

// Picks one of six texts by net or hardware connection, known hardware and channel count; net
// "Bench" on hardware "USB1" with two channels, channel 1, gives "Connected to net Bench (USB1,
// Channel 1)".
std::string TDroxConnection::GetConnectionInfo() const {
  const TTexts& t = FnLanguage == 7 ? kGerman : kEnglish;
  if (!IsConnected()) return t.notConnected;
  const std::string net = DoubleAmpersands(m_netName);
  const std::string device = DroxDeviceDisplayName(FeDevice);
  // The hardware counts as known only with both a handle and a name.
  const bool hwKnown = m_hardwareHandle != 0 && !m_hardwareName.empty();
  if (m_isNetConnection) {
    if (!hwKnown) return Fmt(t.netUnknownHw, net.c_str(), device.c_str());
    if (m_channelCount <= 1) return Fmt(t.netSingle, net.c_str(), m_hardwareName.c_str());
    return Fmt(t.netChannel, net.c_str(), m_hardwareName.c_str(), m_channel);
  }
  if (!hwKnown) return Fmt(t.hwUnknown, net.c_str(), device.c_str());
  if (m_channelCount <= 1) return Fmt(t.hwSingle, m_hardwareName.c_str());
  return Fmt(t.hwChannel, m_hardwareName.c_str(), m_channel);
}

// False without a path or when the key cannot be opened. A stored net name means the bit rate is
// not read, since the net decides it. Only hardware values 1 to 255 are accepted, and an unknown
// device name keeps the current device.
bool TDroxConnection::ReadSettingsFromRegistry() {
  if (FsRegistryPath.empty()) return false;
  platform::TRegistry reg;
  if (!reg.OpenKeyReadOnly(FsRegistryPath)) return false;
  if (const auto device = reg.ReadString("LastDevice")) {
    const TDroxDevice d = DroxDeviceByName(*device);
    if (d != drox_unknown) FeDevice = d;
  }
  if (const auto hw = reg.ReadInteger("LastHardware"); hw && *hw > 0 && *hw <= 255)
    FnLastHardware = static_cast<THandle>(*hw);
  FsStoredNetName = reg.ReadString("NetName").value_or("");
  if (FsStoredNetName.empty()) m_bitrate.ReadSettingsFromRegistry(reg);
  // Complete the record: classic 500 kbit/s, CAN FD 500 kbit/s with 2 Mbit/s at 80 MHz.
  if (!m_bitrate.m_SJA1000Bitrate.isValid) m_bitrate.m_SJA1000Bitrate = TBitrate::DefaultClassic().m_SJA1000Bitrate;
  if (!m_bitrate.m_nominalBitrate.isValid) m_bitrate.m_nominalBitrate = TBitrate::DefaultFd().m_nominalBitrate;
  if (!m_bitrate.m_dataBitrate.isValid) m_bitrate.m_dataBitrate = TBitrate::DefaultFd().m_dataBitrate;
  return true;
}

// The hardware comes from the connection, else from the last one, and the value is deleted when
// neither is set. NetName and the bit rate are written mutually exclusively, as
// ReadSettingsFromRegistry expects; `ok` counts the string and integer writes only.
bool TDroxConnection::WriteSettingsToRegistry() const {
  if (FsRegistryPath.empty()) return false;
  platform::TRegistry reg;
  if (!reg.OpenKey(FsRegistryPath, true)) return false;
  bool ok = reg.WriteString("LastDevice", DroxDeviceName(FeDevice));
  const THandle hw = m_hardwareHandle ? m_hardwareHandle : FnLastHardware;
  if (hw)
    ok = reg.WriteInteger("LastHardware", hw) && ok;
  else
    reg.DeleteValue("LastHardware");
  if (m_isNetConnection && !m_netName.empty()) {
    ok = reg.WriteString("NetName", m_netName) && ok;
  } else {
    reg.DeleteValue("NetName");
    m_bitrate.WriteSettingsToRegistry(reg);
  }
  return ok;
}

}  // namespace kelo::connection
