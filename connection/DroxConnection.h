// TDroxConnection: the program's connection to a CAN bus through droxd: a registered client,
// connected to a net (a named assignment of a hardware channel and a bit rate). The module
// communication library uses the same client while a job runs.
//
//   TDroxConnection c;                                       // client "Kalvocfg"
//   c.ConnectToHardware(1, bitrate);                         // finds or creates "DROXLight_..."
//   c.ConnectToNet("Bench");                                 // or a net chosen by name
//   c.GetConnectionInfo();                                   // "Connected to hardware ..."
//
// Used from the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Drox.Client.h"
#include "Bitrate.h"

namespace kelo::connection {

// Device kinds, in the order of the driver's device-name table of the communication client.
enum TDroxDevice : uint8_t {
  drox_unknown,
  drox_virtual,
  drox_kelocan,
  drox_isa,
  drox_dng,
  drox_pci,
  drox_usb,
  drox_pccard,
  drox_lan,
  dci_can
};
inline constexpr int kDroxDeviceCount = 10;

// The device name handed to the module communication library ("drox_virtual" ...).
const char* DroxDeviceName(TDroxDevice device);
// The short display name used in connection texts and net names ("Virtual" ...).
const char* DroxDeviceDisplayName(TDroxDevice device);
// The device of a name (case ignored); drox_unknown when none matches.
TDroxDevice DroxDeviceByName(const std::string& name);

// How the bit rate handed to Connect is meant.
enum TBitrateKind : int {
  bkClassicBtr = 1,    // classic, as bus-timing register word (older interface)
  bkClassicTiming = 2, // classic, as timing values
  bkFd = 3,            // CAN FD with data bit rate
  bkFdIso = 4,         // CAN FD, ISO frames
  bkFdNonIso = 5,      // CAN FD, non-ISO frames
};

inline constexpr const char* kDefaultClientName = "Kalvocfg";
inline constexpr const char* kDefaultRegistryPath = "Software\\Kelo\\Kalvo Configuration\\1.0\\CAN";
inline constexpr const char* kOwnNetPrefix = "DROXLight_";

// Makes `bitrate` the bit rate of net `net` as the driver reports it (register word, nominal and data
// bit rates); parts that already describe the same bit rate are kept.
void ReadNetBitrate(drox::TDroxSession& session, drox::THandle net, bitrates::TBitrate& bitrate);

class TDroxConnection {
 public:
  // kind: 0 creating or finding the net, 1 connecting to the hardware's net, 2 connecting to a net
  // chosen by name. error: the driver's result code.
  using TConnectErrorEvent = std::function<void(int kind, uint32_t error)>;
  using TNotifyEvent = std::function<void()>;
  using TShowMessageEvent = std::function<void(const std::string& title, const std::string& text)>;

  explicit TDroxConnection(std::string client_name = kDefaultClientName,
                           std::string registry_path = kDefaultRegistryPath, std::string runtime_dir = {});
  ~TDroxConnection();
  TDroxConnection(const TDroxConnection&) = delete;
  TDroxConnection& operator=(const TDroxConnection&) = delete;

  // Connects to the net `net` (given) or to the hardware `hardware` (net 0). True on success;
  // otherwise not connected, with the reason in LastError() and through OnConnectError.
  bool Connect(TDroxDevice device, bool is_v4_device, const bitrates::TBitrate& bitrate,
               int bitrate_kind, drox::THandle net, drox::THandle hardware);
  // The two ways the command line and the tests connect: a hardware at a bit rate (classic
  // through the older interface, CAN FD through the newer one), or an existing net by name.
  bool ConnectToHardware(drox::THandle hardware, const bitrates::TBitrate& bitrate);
  bool ConnectToNet(const std::string& net_name);
  void Disconnect();

  // Reads the client's queue state; when droxd reports the client, net or hardware as illegal,
  // the connection disconnects and shows "Connection Terminated". True while the client is fine.
  bool CheckClient();

  TDroxDevice Device() const { return FeDevice; }
  bool IsConnected() const { return m_netHandle != 0; }
  bool IsFD() const { return m_operationMode >= 3 && m_operationMode <= 5; }
  std::string GetConnectionInfo() const;
  // The connection's bit rate as handed to the module communication library: the register word
  // ("0x001C") for a classic SJA1000 bit rate, else the parameter text.
  std::string BitrateParameterText() const;
  uint32_t LastError() const { return FnLastError; }
  // What droxd said of the last connect error, when it said anything (e.g. the command that sets a
  // SocketCAN interface's bit rate); empty otherwise.
  const std::string& LastErrorText() const { return FsLastErrorText; }
  const std::string& RuntimeDir() const;

  // 7: German texts; anything else English.
  void SetLanguage(int language) { FnLanguage = language; }
  int Language() const { return FnLanguage; }

  bool ReadSettingsFromRegistry();
  bool WriteSettingsToRegistry() const;
  // The hardware read from the settings (or of the last connection); 0 when none.
  drox::THandle LastHardware() const { return FnLastHardware; }
  const std::string& StoredNetName() const { return FsStoredNetName; }

  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TConnectErrorEvent OnConnectError;
  TShowMessageEvent OnShowMessage;

  // Read by the rest of the program.
  drox::THandle m_clientHandle = 0;
  drox::THandle m_hardwareHandle = 0;
  drox::THandle m_netHandle = 0;
  bitrates::TBitrate m_bitrate;
  std::string m_netName;
  bool m_isNetConnection = false;
  uint8_t m_operationMode = 0;
  std::string m_hardwareName;
  int m_channel = 0;
  int m_channelCount = 0;

 private:
  drox::TDroxSession* Session();
  void RaiseConnectError(int kind, uint32_t error);
  void RemoveOwnNetIfUnused();
  drox::THandle FindOrCreateOwnNet(drox::THandle hardware, const bitrates::TBitrate& bitrate,
                                   int bitrate_kind, bool is_v4, bool* created);
  void ReadNetBitrate();
  void ClientLost(bool driver_gone);

  std::string FsClientName;
  std::string FsRegistryPath;
  std::string FsRuntimeDir;
  std::shared_ptr<drox::TDroxSession> FSession;
  TDroxDevice FeDevice = drox_virtual;
  bool FfV4 = false;
  bool FfOwnNet = false;           // the connection registered its net itself
  bool FfStartOfFrameSet = false;  // client parameter 135 was set by the connection
  drox::THandle FnOwnNet = 0;
  drox::THandle FnLastHardware = 0;
  std::string FsStoredNetName;
  uint32_t FnLastError = 0;
  std::string FsLastErrorText;
  int FnLanguage = 9;
};

}  // namespace kelo::connection
