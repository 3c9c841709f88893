// The bridge between droxd's server state and the machine's SocketCAN interfaces: each CAN
// interface becomes a hardware channel of kind hkSocketCan beside the virtual ones, named
// "SocketCAN can0", so that every caller of droxd reaches a real bus the way it reaches a virtual
// one. It discovers the interfaces through ICanSystem and follows them as they come, go and change;
// it opens an interface's socket when the first client joins a net on it (setting the bit rate
// where droxd may, refusing a net at another bit rate with the command that would set it where it
// may not) and closes it when the last one leaves; it turns the socket's frames, own frames and
// error frames into deliveries, bus states and overruns of the server.
// Everything here runs on droxd's one thread; nothing blocks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Drox.Server.h"
#include "Drox.SocketCan.h"

namespace kelo::drox {

class TSocketCanBridge {
 public:
  // Called with a descriptor the event loop must watch (true) or stop watching (false).
  using TWatch = std::function<void(int fd, bool watch)>;

  TSocketCanBridge(TServer& server, std::unique_ptr<ICanSystem> system, TWatch watch = nullptr);
  ~TSocketCanBridge();
  TSocketCanBridge(const TSocketCanBridge&) = delete;
  TSocketCanBridge& operator=(const TSocketCanBridge&) = delete;

  // Checks that the kernel offers CAN sockets, watches for interface changes and discovers the
  // interfaces. From here on the server answers opSocketCanStatus from this bridge.
  void Start();
  // Lists the interfaces again: new ones get hardware handles, vanished ones lose theirs (kept for
  // their return under the same name), changed states and bit rates are taken over.
  void Rediscover();
  // Handles a readable descriptor: a socket or the watch. False when it is not the bridge's.
  bool OnReadable(int fd);
  // Takes what every open socket has waiting; for sockets without a descriptor (fakes).
  void Pump();
  TSocketCanStatus Status();

 private:
  class TPort;
  friend class TPort;

  std::shared_ptr<TPort> Find(const std::string& name) const;
  void Drain(TPort& port);
  // Takes the fresh list of links; returns false when it could not be read.
  bool ListLinks(std::vector<TCanLink>* links);

  TServer& FServer;
  std::unique_ptr<ICanSystem> FSystem;
  TWatch FWatch;
  bool FfStarted = false;
  std::string FsUnavailable;  // why the kernel offers no CAN sockets; empty when it does
  std::string FsListError;    // why the last listing failed
  int FnWatchFd = -1;
  std::vector<std::shared_ptr<TPort>> FPorts;  // every interface seen, in order of discovery
};

}  // namespace kelo::drox
