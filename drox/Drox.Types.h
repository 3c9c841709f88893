// Result codes, handles, frames and parameter numbers of droxd, the CAN driver of this platform.
// Everything here is shared by the daemon, the client library, libDROXBasic and the drox tool.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "BitTiming.h"

namespace kelo::drox {

// Result codes: 0 is success; the others are bit fields that may be combined (a read can answer
// "queue empty" together with "bus off").
enum TDroxResult : uint32_t {
  drOk = 0,
  drXmtFull = 0x0001,       // the controller's transmit buffer is full
  drOverrun = 0x0002,       // the controller lost a frame
  drBusLight = 0x0004,
  drBusHeavy = 0x0008,      // also "bus warning"
  drBusOff = 0x0010,
  drQRcvEmpty = 0x0020,     // the client's receive queue is empty
  drQOverrun = 0x0040,      // the client's receive queue overflowed: frames were lost
  drQXmtFull = 0x0080,      // the transmit queue is full
  drRegTest = 0x0100,
  drNoDriver = 0x0200,      // no driver for the device type, or droxd cannot be reached or started
  drHwInUse = 0x0400,
  drNetInUse = 0x0800,
  drIllHw = 0x1400,
  drIllNet = 0x1800,
  drIllClient = 0x1C00,
  drIllMask = 0x1C00,       // the field that holds the three "illegal handle" codes
  drResource = 0x2000,      // out of handles or memory
  drIllParamType = 0x4000,  // unknown or read-only parameter number, malformed request
  drIllParamVal = 0x8000,   // bad value, or a required pointer is null
  drUnknown = 0x10000,
  drIllFunction = 0x20000,  // unknown request
  drBusPassive = 0x40000,
  drIllMode = 0x80000,      // the request does not fit the mode (an FD frame on a classic net)
};

// True for a result that says the request can never succeed again as asked: droxd cannot be
// reached (stopped, restarted: its handles are gone with it) or the hardware, net or client named
// no longer exists.
inline bool DriverOrHandleGone(uint32_t result) {
  const uint32_t handle = result & drIllMask;
  return (result & drNoDriver) != 0 || handle == drIllHw || handle == drIllNet || handle == drIllClient;
}

// Device types: index into the device-name table; droxd serves type 7 (drox_virtual) only: its
// SocketCAN interfaces are hardware of that device too, of kind hkSocketCan.
inline constexpr int kDeviceTypeCount = 10;  // 0 never matches
inline constexpr const char* kDeviceNames[kDeviceTypeCount] = {
    "drox_unknown", "kelocan", "drox_isa", "drox_dng", "drox_pci",
    "drox_usb", "drox_pccard", "drox_virtual", "drox_lan", "dci_can"};
inline constexpr int kDeviceTypeVirtual = 7;
// Device type of a name, case-insensitive, 1..9; 0 when unknown.
int DeviceTypeByName(const std::string& name);

// Handles are 8-bit and global to the daemon; 0 is "none".
using THandle = uint8_t;
inline constexpr int kMaxClients = 255;
inline constexpr int kMaxNets = 64;             // nets 1..64
inline constexpr int kFirstFdNet = 33;          // FD nets live on 33..64
inline constexpr int kMaxHardware = 32;

// Message type bits.
enum TMsgType : uint8_t {
  mtStandard = 0x00,  // standard 11-bit data frame
  mtRtr = 0x01,       // remote frame (classic only)
  mtExtended = 0x02,  // 29-bit identifier
  mtFd = 0x04,        // CAN FD frame (up to 64 bytes)
  mtBrs = 0x08,       // FD with bit-rate switch: the data phase runs at the data bit rate
  mtEsi = 0x10,       // error state indicator of the sender
  mtError = 0x20,     // an error frame (only droxd makes them, for the clients that ask: cpErrorMask):
                      //   id the error classes, 8 data bytes, as SocketCAN's (Drox.ErrorFrames.h)
  mtStatus = 0x80,    // status message of the driver (not a bus frame): data byte 0..3 = status
};

// A frame as droxd carries it. `len` is the number of data bytes (0..8 classic; 0..8, 12, 16, 20,
// 24, 32, 48, 64 FD).
struct TFrame {
  uint32_t id = 0;
  uint8_t type = mtStandard;
  uint8_t len = 0;
  std::array<uint8_t, 64> data{};
  bool operator==(const TFrame&) const = default;  // compares every data byte, also beyond len
};

// A received frame: the net it came in on, its time stamp in µs on CLOCK_MONOTONIC (end of frame,
// or start of frame when the client asked for it) and the number of frames lost just before this
// one (overrun of the queue or of the controller).
struct TRxFrame {
  TFrame frame;
  THandle net = 0;
  uint64_t time_us = 0;
  uint32_t lost_before = 0;
  uint32_t lost_kinds = 0;  // what those frames were lost to: drQOverrun (queue full), drOverrun (controller)
  bool operator==(const TRxFrame&) const = default;
};

// Checks a frame's identifier, type and length. Returns drOk or drIllParamVal.
uint32_t CheckFrame(const TFrame& f);
// FD data length code <-> byte count.
uint8_t FdDlcToLength(uint8_t dlc);   // dlc 0..15
uint8_t FdLengthToDlc(uint8_t len);   // smallest DLC that holds `len` bytes
bool IsValidFdLength(uint8_t len);

// Parameter numbers. Text parameters carry a NUL-terminated 8-bit string; the others a 32-bit
// little-endian number.
enum THwParam : uint32_t {
  hpChannel = 1,        // channel number on the device, 1-based
  hpChannelCount = 2,   // channels of the device
  hpName = 3,           // text: name of the hardware
  hpKind = 4,           // THardwareKind
  hpBitrateFixed = 5,   // 1 when the hardware's bit rate cannot be chosen
  hpNet = 6,            // the net the hardware is assigned to (0 none): it sets the bus's bit rate
  hpBusState = 7,       // bus state bits (drBusOff ...)
  hpFramesCarried = 8,  // frames carried since start or reset
  hpBusLoad = 9,        // per mille of the bus time taken by frames and error frames over the last whole
                        //   second (TBusStatistics, Drox.BusStatistics.h)
  hpErrorFrames = 160,  // error frames on the bus (disturbed transmissions) since start
  hpErrorBusTime = 161, // µs of bus time the disturbed transmissions and their error frames took since start
};
enum TNetParam : uint32_t {
  npHardware = 1,
  npNominalBitrate = 2,  // bit/s
  npName = 3,            // text, at most 20 characters
  npDataBitrate = 4,     // bit/s, 0 for classic nets
  npBtr = 5,             // bus-timing register word (BTR0 high, BTR1 low) of a classic net, else 0
  npClientCount = 19,    // number of clients connected to the net
  npFd = 127,            // non-zero for a CAN FD net
  npFdIso = 136,         // FD frame variant: 1 ISO (default), 0 non-ISO; settable
};
enum TClientParam : uint32_t {
  cpName = 3,              // text
  cpQueueCapacity = 4,     // receive queue capacity in frames, 1..65536; settable
  cpQueueCount = 5,        // frames waiting
  cpFramesLost = 6,        // frames lost to queue overrun since registration or reset
  cpNet = 7,               // net the client is connected to (0 none)
  cpReception = 56,        // 1 (default): registered messages are queued; 0: reception paused
  cpListenOnly = 113,      // 1: the client does not send (writes answer drIllMode)
  cpStartOfFrameTime = 135, // 1: time stamps mark the start of the frame instead of its end
  cpBusState = 160,        // the bus state bits of the client's node (drBusHeavy, drBusPassive, drBusOff)
  cpTxErrorCount = 161,    // the node's transmit error counter
  cpRxErrorCount = 162,    // the node's receive error counter
  cpErrorMask = 163,       // the error classes (Drox.ErrorFrames.h) whose error frames the client
                           //   receives, as SocketCAN's error filter; 0 (default): none; settable
};
// True for the parameter numbers that carry text.
bool IsTextParam(uint32_t number);

enum THardwareKind : uint32_t {
  hkVirtual = 0, hkPci = 1, hkUsb = 2, hkPcCard = 3, hkLan = 4, hkNoPnp = 5,
  hkSocketCan = 6,  // a SocketCAN interface of the machine (can0, vcan0, ...), served by droxd
};

// Bit timing of a net: clock in Hz, prescaler, time segments and jump width in time quanta (the
// one record of platform/BitTiming.h), and the controllers whose limits it is checked against.
using TTiming = platform::TBitTiming;
using platform::TTimingKind;
// An allowed clock and every field within the controller's limits (platform::LimitsOf).
inline bool TimingValid(const TTiming& t, TTimingKind kind) { return platform::WithinLimits(t, kind); }
// SJA1000 bus-timing register word (BTR0 in the high byte) -> timing at 8 MHz.
inline TTiming TimingFromBtr(uint16_t btr) { return platform::TimingOfBtr(btr); }
// Reads the FD initialisation text "f_clock_mhz=80, nom_brp=2, ..., data_sjw=4" (also
// f_clock=<Hz>): every nominal and data field once, nothing else. Returns false with *error on
// unknown keys, missing values or bad numbers.
bool ParseFdBitrateText(const std::string& text, TTiming* nominal, TTiming* data, std::string* error);

struct THardwareInfo {
  THandle handle = 0;
  std::string name;
  uint32_t channel = 0;
  uint32_t channel_count = 0;
  uint32_t kind = hkVirtual;
  bool bitrate_fixed = false;
  THandle net = 0;
  uint32_t bus_state = 0;
  bool operator==(const THardwareInfo&) const = default;
};
struct TNetInfo {
  THandle handle = 0;
  std::string name;
  THandle hardware = 0;
  bool fd = false;
  uint32_t nominal_bitrate = 0;
  uint32_t data_bitrate = 0;
  uint32_t client_count = 0;
  bool persistent = false;
  bool operator==(const TNetInfo&) const = default;
};
struct TClientInfo {
  THandle handle = 0;
  std::string name;
  int32_t pid = 0;
  THandle net = 0;
  uint32_t queued = 0;
  uint32_t lost = 0;
  bool operator==(const TClientInfo&) const = default;
};

// Faults of one hardware, for reliability tests. They act as on a real bus: a disturbed
// transmission is answered by an error frame and sent again by the sender's controller (the
// receivers never see wrong bytes; the error frame and the repetition cost bus time; the error
// counters of the nodes climb, see Drox.BusErrors.h), and a dropped frame is a receiver's overrun.
struct TFaults {
  uint32_t drop_percent = 0;     // each receiver loses each frame with this probability (its controller
                                 // overruns: drOverrun on its next empty read)
  uint32_t corrupt_percent = 0;  // each transmission is disturbed with this probability: error frame, repetition
  uint32_t delay_us = 0;         // every frame arrives this much later (order kept)
  bool bus_off = false;          // writes fail with drBusOff until cleared or the hardware is reset
  bool bus_time = true;          // false: frames take no bus time
  uint32_t seed = 1;             // seed of the fault generator
  uint32_t corrupt_delivered_percent = 0;  // each frame reaches its receivers with one data bit flipped
                                           // with this probability (no error frame): for the checks of
                                           // the protocols above the bus
  bool operator==(const TFaults&) const = default;
};

// Text of a result, e.g. "BUSOFF QRCVEMPTY" or "OK".
std::string ResultText(uint32_t result);

}  // namespace kelo::drox
