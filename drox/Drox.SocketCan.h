// SocketCAN under droxd: what droxd needs of the kernel's CAN interfaces (can0, vcan0, ...), as two
// small interfaces, so that everything above the socket can be tested with a fake:
//   ICanSystem  the machine: is AF_CAN there, which CAN interfaces exist (netlink), may droxd set
//               their bit rate (CAP_NET_ADMIN), a descriptor that wakes when interfaces change;
//   ICanSocket  one raw AF_CAN socket bound to one interface: frames in and out, error frames,
//               kernel time stamps.
// The real ones are in Drox.SocketCanLinux.cpp (MakeLinuxCanSystem); the bridge that turns
// interfaces into hardware channels of droxd is in Drox.SocketCanLink.h.
// Also here: the pure helpers both sides share (kernel frame layout, netlink link messages, error
// frames to bus states) and the status record that "drox status" shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Types.h"

namespace kelo::drox {

// The controller state of a CAN interface, numbered as the kernel numbers it (IFLA_CAN_STATE).
enum TCanLinkState : uint8_t {
  clsErrorActive = 0,
  clsErrorWarning = 1,
  clsErrorPassive = 2,
  clsBusOff = 3,
  clsStopped = 4,
  clsSleeping = 5,
};
// "error active", "error warning", "error passive", "bus off", "stopped", "sleeping".
const char* CanLinkStateText(TCanLinkState state);

// One CAN network interface as netlink reports it.
struct TCanLink {
  std::string name;            // "can0"
  int index = 0;               // interface index
  std::string kind;            // "can", "vcan", "vxcan", ... (empty when the driver names none)
  bool up = false;             // administratively up (IFF_UP)
  TCanLinkState state = clsErrorActive;
  uint32_t bitrate = 0;        // nominal bit/s; 0 when the interface has none (vcan)
  uint32_t data_bitrate = 0;   // data-phase bit/s of CAN FD; 0 when not in FD mode
  bool fd_mode = false;        // the controller runs CAN FD (control mode FD)
  uint32_t mtu = 16;           // 16: classic frames only; 72: CAN FD frames too
  bool Virtual() const { return kind == "vcan" || kind == "vxcan"; }
  bool CarriesFd() const { return mtu >= 72; }
  bool operator==(const TCanLink&) const = default;
};

// A frame or error frame taken from a socket.
struct TCanReceived {
  TFrame frame;                 // a data or remote frame (error == false)
  bool error = false;           // an error frame: class and data below
  uint32_t error_class = 0;     // CAN_ERR_* bits of the identifier
  std::array<uint8_t, 8> error_data{};
  bool own = false;             // a frame this socket sent, back from the bus (its transmission ended)
  uint64_t time_ns = 0;         // CLOCK_MONOTONIC ns of the kernel's time stamp; 0 when none came
  uint32_t dropped = 0;         // frames the socket's receive queue lost before this one
};

// One raw AF_CAN socket bound to one interface: CAN FD frames on, every error class, own frames
// back (to know when they left), kernel time stamps and the receive queue's drop count.
class ICanSocket {
 public:
  virtual ~ICanSocket() = default;
  // Readable when Receive has something; -1 for a socket that has no descriptor (a fake).
  virtual int Fd() const = 0;
  // Hands a frame to the interface: 0, or the errno (ENOBUFS: queue full; ENETDOWN: down;
  // ENODEV: gone; EINVAL: an FD frame on a classic interface).
  virtual int Send(const TFrame& frame) = 0;
  // Takes one frame or error frame: 0, EAGAIN when none waits, or the errno.
  virtual int Receive(TCanReceived* out) = 0;
};

class ICanSystem {
 public:
  virtual ~ICanSystem() = default;
  // Empty when CAN sockets can be made here; else why not, e.g. "this kernel has no AF_CAN
  // (socket: Address family not supported by protocol)".
  virtual std::string Unavailable() = 0;
  // The machine's CAN interfaces. 0, or the errno.
  virtual int ListLinks(std::vector<TCanLink>* out) = 0;
  // A socket bound to the interface. 0, or the errno with *error.
  virtual int OpenSocket(const TCanLink& link, std::unique_ptr<ICanSocket>* out, std::string* error) = 0;
  // True when this process may configure interfaces (CAP_NET_ADMIN).
  virtual bool MayConfigure() = 0;
  // Sets the interface's bit rates (bit/s; data only with fd) and leaves it up. 0, or the errno
  // with *error.
  virtual int SetBitrate(const std::string& name, uint32_t nominal, uint32_t data, bool fd, std::string* error) = 0;
  // Restarts a controller that is bus off. 0, or the errno.
  virtual int Restart(const std::string& name) = 0;
  // A descriptor that turns readable when interfaces come, go or change (-1: none); DrainWatch
  // empties it.
  virtual int WatchFd() = 0;
  virtual void DrainWatch() = 0;
};

// The machine's own: netlink, AF_CAN sockets, libsocketcan. In Drox.SocketCanLinux.cpp.
std::unique_ptr<ICanSystem> MakeLinuxCanSystem();

// Kernel frame layout (struct can_frame, 16 bytes, or struct canfd_frame, 72 bytes). ToKernelFrame
// writes into `out` (at least 72 bytes) and returns the bytes to send; FromKernelFrame reads what a
// socket gave (16 or 72 bytes) and returns false for any other size.
size_t ToKernelFrame(const TFrame& frame, uint8_t* out);
bool FromKernelFrame(const uint8_t* data, size_t size, TCanReceived* out);

// One netlink message (RTM_NEWLINK, with its nlmsghdr) into a TCanLink. False when the message is
// malformed or the interface is not a CAN interface.
bool ParseCanLinkMessage(const uint8_t* data, size_t size, TCanLink* out);

// The controller state an error frame leaves; `previous` when the frame says nothing of it.
TCanLinkState StateAfterErrorFrame(TCanLinkState previous, const TCanReceived& error_frame);
// True when an error frame says the controller's receive buffer overflowed (a frame was lost).
bool ErrorFrameLostFrames(const TCanReceived& error_frame);
// The bus-state result bits of an interface: down or stopped -> drBusOff, bus off -> drBusOff,
// error passive -> drBusPassive, error warning -> drBusHeavy (also "bus warning"), else 0.
uint32_t BusStateBits(bool up, TCanLinkState state);

// What "drox status" shows of SocketCAN.
enum TSocketCanAvailability : uint8_t {
  saOff = 0,          // droxd was started with --no-socketcan (or predates SocketCAN)
  saUnavailable = 1,  // the kernel offers no CAN sockets
  saOn = 2,
};
struct TSocketCanInterface {
  THandle hardware = 0;  // 0: no hardware handle was free for it
  TCanLink link;
  bool in_use = false;   // a net runs on it (its socket is open)
  std::string note;      // the last refusal or failure, empty when none
  bool operator==(const TSocketCanInterface&) const = default;
};
struct TSocketCanStatus {
  TSocketCanAvailability availability = saOff;
  std::string reason;          // why not available
  bool may_configure = false;  // droxd may set bit rates
  std::vector<TSocketCanInterface> interfaces;
  bool operator==(const TSocketCanStatus&) const = default;
};
std::string EncodeSocketCanStatus(const TSocketCanStatus& status);
// An empty payload decodes as saOff. False when malformed.
bool DecodeSocketCanStatus(std::string_view payload, TSocketCanStatus* out);
// The lines "drox status" prints, each ending in a line feed.
std::string SocketCanStatusText(const TSocketCanStatus& status);

// The shell command that brings an interface to the bit rates (bit/s; data only with fd) and up.
std::string SetBitrateCommand(const TCanLink& link, uint32_t nominal, uint32_t data, bool fd);

}  // namespace kelo::drox
