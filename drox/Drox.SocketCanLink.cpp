/*
 * Bridges the machine's SocketCAN interfaces to droxd's server as bus ports. TSocketCanBridge
 * keeps one TPort per interface name, and Rediscover creates and refreshes the ports from the
 * ICanSystem's link list and registers them with the server under hardware handles. A port's
 * socket opens only in TakeBus. It closes on ReleaseBus, when the interface vanishes, or when the
 * bridge is destroyed, and each open descriptor is reported to the watch callback. OnReadable and
 * Pump route input to Drain, which passes frames, losses and state changes to the server; Start
 * must run before Rediscover or Status do anything.
 */
#include "Drox.SocketCanLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelo::drox {

namespace {

// True when the interface runs the rate now, with nothing to set.
bool Matches(const TCanLink& link, const TBusRate& rate) {
  if (link.Virtual()) return !rate.fd || link.CarriesFd();  // no bit timing: any rate is carried
  // A physical interface matches only at the same nominal rate, and an FD request also needs FD
  // mode with the same data rate; e.g. 500000 with FD data 2000000 matches a classic 500000
  // request.
  if (link.bitrate != rate.nominal) return false;
  if (rate.fd) return link.fd_mode && link.data_bitrate == rate.data;
  return true;  // an FD controller carries classic frames too
}

// E.g. (500000, 2000000, true) gives "500000 bit/s (data 2000000 bit/s)".
std::string RateText(uint32_t nominal, uint32_t data, bool fd) {
  std::string s = std::to_string(nominal) + " bit/s";
  if (fd) s += " (data " + std::to_string(data) + " bit/s)";
  return s;
}

}  // namespace

class TSocketCanBridge::TPort final : public IBusPort {
 public:
  TPort(TSocketCanBridge* bridge, const TCanLink& link) : FBridge(bridge), FLink(link), FeState(link.state) {}

  std::string Name() const override { return "SocketCAN " + FLink.name; }
  uint32_t Kind() const override { return hkSocketCan; }
  // Virtual interfaces have no rate to fix; a physical one counts as fixed only when droxd may not
  // configure it.
  bool BitrateFixed() const override { return !FLink.Virtual() && !MayConfigure(); }
  // FeState is used rather than FLink.state, because error frames update it while the socket is
  // open.
  uint32_t BusState() const override { return BusStateBits(FLink.up, FeState); }

  // A refusal fills *why and keeps it as the port's note, which is why FsNote is mutable.
  uint32_t Accepts(const TBusRate& rate, std::string* why) const override {
    if (Matches(FLink, rate)) return drOk;
    if (FLink.Virtual()) {
      *why = FLink.name + " carries classic frames only; for CAN FD: " + SetBitrateCommand(FLink, 0, 0, true);
    } else if (MayConfigure()) {
      return drOk;  // set when the net takes the bus
    } else {
      const std::string runs = FLink.bitrate == 0 ? FLink.name + " has no bit rate set"
                                                  : FLink.name + " runs at " + RateText(FLink.bitrate, FLink.data_bitrate, FLink.fd_mode);
      *why = runs + " and droxd may not change it (it lacks CAP_NET_ADMIN); set it with: " +
             SetBitrateCommand(FLink, rate.nominal, rate.data, rate.fd);
    }
    FsNote = *why;
    return drIllParamVal;
  }

  uint32_t TakeBus(const TBusRate& rate, std::string* why) override {
    const uint32_t r = DoTakeBus(rate, why);
    // Success clears the note; a failure replaces it with the reason.
    FsNote = r == drOk ? std::string() : *why;
    return r;
  }

  void ReleaseBus() override { CloseSocket(); }

  uint32_t Send(const TFrame& f) override {
    // Without a socket, e.g. before TakeBus or after the interface vanished, every send reports
    // bus off.
    if (!FSocket) return drBusOff;
    switch (FSocket->Send(f)) {
      case 0: return drOk;
      case ENOBUFS:
      case EAGAIN: return drXmtFull;
      case ENETDOWN: return drBusOff;
      case EINVAL: return drIllMode;  // e.g. an FD frame on an interface that carries classic frames only
      case ENODEV:
      case ENXIO: return drIllHw;
      default: return drUnknown;
    }
  }

  void Reset() override {
    // Only a bus-off port with a live bridge is restarted; without permission the note gives the
    // user the command instead.
    if (FeState != clsBusOff || !FBridge) return;
    if (!MayConfigure()) {
      FsNote = FLink.name + " is bus off; restart it with: ip link set " + FLink.name + " type can restart";
      return;
    }
    // The state goes back to error active as soon as the restart succeeds, without waiting for
    // netlink.
    if (FBridge->FSystem->Restart(FLink.name) == 0) FeState = clsErrorActive;
  }

  bool MayConfigure() const { return FBridge && FBridge->FSystem->MayConfigure(); }
  int Fd() const { return FSocket ? FSocket->Fd() : -1; }

  void CloseSocket() {
    if (!FSocket) return;
    // The descriptor is withdrawn from the watch while Fd() still names it, before the socket is
    // destroyed.
    if (FBridge && FBridge->FWatch && FSocket->Fd() >= 0) FBridge->FWatch(FSocket->Fd(), false);
    FSocket.reset();
  }

  TSocketCanBridge* FBridge;
  TCanLink FLink;
  TCanLinkState FeState;         // from netlink, then from the error frames while the socket is open
  THandle FnHandle = 0;          // 0: none free
  // True while the interface is absent, and for a new port until it is added; gone ports stay in
  // FPorts but Drain and Status skip them.
  bool FfGone = false;
  mutable std::string FsNote;    // the last refusal or failure
  std::unique_ptr<ICanSocket> FSocket;

 private:
  // Accept the rate, set it if needed and allowed, re-read the link, require it to be up, then
  // open the socket.
  uint32_t DoTakeBus(const TBusRate& rate, std::string* why) {
    if (!FBridge) return drIllHw;
    if (const uint32_t r = Accepts(rate, why); r != drOk) return r;
    // A physical link is reconfigured when it runs another rate or is down, and only with
    // permission; a virtual link is never configured here.
    if (!FLink.Virtual() && (!Matches(FLink, rate) || !FLink.up) && MayConfigure()) {
      std::string error;
      if (FBridge->FSystem->SetBitrate(FLink.name, rate.nominal, rate.data, rate.fd, &error) != 0) {
        *why = "cannot set " + FLink.name + " to " + RateText(rate.nominal, rate.data, rate.fd) + ": " + error;
        return drIllParamVal;
      }
      std::vector<TCanLink> links;
      // Re-reading the link lets the up check below see the interface the command just brought up;
      // a failed list keeps the old record.
      if (FBridge->ListLinks(&links))
        for (const TCanLink& l : links)
          if (l.name == FLink.name) FLink = l, FeState = l.state;
    }
    if (!FLink.up) {
      *why = FLink.name + " is down; bring it up with: " +
             (FLink.Virtual() ? "ip link set " + FLink.name + " up" : SetBitrateCommand(FLink, rate.nominal, rate.data, rate.fd));
      return drBusOff;
    }
    if (!FSocket) {
      std::string error;
      if (const int e = FBridge->FSystem->OpenSocket(FLink, &FSocket, &error); e != 0 || !FSocket) {
        // A call that returns 0 without a socket is treated as a failure too.
        FSocket.reset();
        *why = "cannot open a CAN socket on " + FLink.name + ": " + (error.empty() ? std::strerror(e) : error);
        return drResource;
      }
      if (FBridge->FWatch && FSocket->Fd() >= 0) FBridge->FWatch(FSocket->Fd(), true);
    }
    return drOk;
  }
};

TSocketCanBridge::TSocketCanBridge(TServer& server, std::unique_ptr<ICanSystem> system, TWatch watch)
    : FServer(server), FSystem(std::move(system)), FWatch(std::move(watch)) {}

TSocketCanBridge::~TSocketCanBridge() {
  // The status callback captures this bridge, so it is cleared before anything else.
  FServer.SetSocketCanStatus(nullptr);
  if (FWatch && FnWatchFd >= 0) FWatch(FnWatchFd, false);
  // The server may outlive the bridge: its ports then carry nothing.
  for (const auto& p : FPorts) {
    p->CloseSocket();
    p->FBridge = nullptr;
  }
}

void TSocketCanBridge::Start() {
  // Repeated calls do nothing. The status callback is installed even when SocketCAN is
  // unavailable, so that status can report why.
  if (FfStarted) return;
  FfStarted = true;
  FServer.SetSocketCanStatus([this] { return EncodeSocketCanStatus(Status()); });
  FsUnavailable = FSystem->Unavailable();
  if (!FsUnavailable.empty()) return;
  FnWatchFd = FSystem->WatchFd();
  if (FWatch && FnWatchFd >= 0) FWatch(FnWatchFd, true);
  Rediscover();
}

bool TSocketCanBridge::ListLinks(std::vector<TCanLink>* links) {
  links->clear();
  const int e = FSystem->ListLinks(links);
  // The error is kept for Status and cleared by the next successful list.
  FsListError = e == 0 ? std::string() : std::string("cannot list the network interfaces: ") + std::strerror(e);
  return e == 0;
}

std::shared_ptr<TSocketCanBridge::TPort> TSocketCanBridge::Find(const std::string& name) const {
  for (const auto& p : FPorts)
    if (p->FLink.name == name) return p;
  return nullptr;
}

void TSocketCanBridge::Rediscover() {
  if (!FfStarted || !FsUnavailable.empty()) return;
  std::vector<TCanLink> links;
  // A failed list changes nothing, rather than marking every port as gone.
  if (!ListLinks(&links)) return;
  // The vanished first: their handles may go to newcomers when no other is free.
  for (const auto& port : FPorts) {
    if (port->FfGone) continue;
    const bool present = std::any_of(links.begin(), links.end(), [&](const TCanLink& l) { return l.name == port->FLink.name; });
    if (present) continue;
    port->CloseSocket();
    port->FfGone = true;
    // A port without a handle was never added to the server, so there is nothing to remove.
    if (port->FnHandle != 0) FServer.RemovePort(port->FnHandle);
  }
  for (const TCanLink& link : links) {
    std::shared_ptr<TPort> port = Find(link.name);
    if (port && !port->FfGone && port->FnHandle != 0 && port->FLink.index != link.index) {
      // The same name on a new interface: the old one's socket is bound to what no longer exists.
      port->CloseSocket();
      FServer.RemovePort(port->FnHandle);
      port->FfGone = true;
    }
    if (!port) {
      port = std::make_shared<TPort>(this, link);
      FPorts.push_back(port);
      port->FfGone = true;  // not yet served
    }
    // Gone, new or handle-less ports take the new record and are added again; a handle of 0 means
    // none was free, so adding is retried on every pass.
    if (port->FfGone || port->FnHandle == 0) {
      port->FLink = link;
      port->FeState = link.state;
      port->FfGone = false;
      port->FnHandle = FServer.AddPort(port);  // reuses the handle the name had
      continue;
    }
    // A known port notifies only when its bus-state bits change; e.g. error active to error
    // warning turns 0 into drBusHeavy, while a bit rate change alone is silent.
    const uint32_t before = port->BusState();
    port->FLink = link;
    port->FeState = link.state;
    if (port->BusState() != before) FServer.PortStateChanged(port->FnHandle);
  }
}

void TSocketCanBridge::Drain(TPort& port) {
  // A bounded batch per wake-up: a busy bus cannot starve droxd's clients; the rest wakes it again.
  for (int i = 0; i < 256 && port.FSocket && !port.FfGone; ++i) {
    TCanReceived rx;
    const int e = port.FSocket->Receive(&rx);
    if (e == EAGAIN || e == EWOULDBLOCK) return;
    // After ENETDOWN the socket stays open and reading continues; after ENODEV or ENXIO,
    // Rediscover may have closed it, so draining stops.
    if (e == ENETDOWN || e == ENODEV || e == ENXIO) {
      Rediscover();  // down, or gone: netlink says which
      if (e != ENETDOWN) return;
      continue;
    }
    if (e != 0) {
      port.FsNote = std::string("receiving on ") + port.FLink.name + " failed: " + std::strerror(e);
      return;
    }
    const THandle h = port.FnHandle;
    // Queue losses are reported before the frame that revealed them.
    if (rx.dropped) FServer.PortLost(h, rx.dropped);
    if (rx.error) {
      if (ErrorFrameLostFrames(rx)) FServer.PortLost(h, 1);
      const TCanLinkState next = StateAfterErrorFrame(port.FeState, rx);
      if (next != port.FeState) {
        port.FeState = next;
        FServer.PortStateChanged(h);
      }
      continue;
    }
    // Frames without a kernel time stamp take the server's clock.
    FServer.PortFrame(h, rx.frame, rx.time_ns ? rx.time_ns : FServer.NowNs(), rx.own);
  }
}

bool TSocketCanBridge::OnReadable(int fd) {
  // Negative descriptors are refused, so -1 never matches a watch or port that has no descriptor.
  if (fd < 0) return false;
  if (fd == FnWatchFd) {
    FSystem->DrainWatch();
    Rediscover();
    return true;
  }
  for (const auto& p : FPorts)
    if (p->Fd() == fd) {
      Drain(*p);
      return true;
    }
  return false;
}

void TSocketCanBridge::Pump() {
  // Reads every open socket without waiting for readiness, which also serves sockets that have no
  // descriptor.
  for (const auto& p : FPorts)
    if (p->FSocket) Drain(*p);
}

TSocketCanStatus TSocketCanBridge::Status() {
  TSocketCanStatus s;
  if (!FfStarted) return s;
  if (!FsUnavailable.empty()) {
    s.availability = saUnavailable;
    s.reason = FsUnavailable;
    return s;
  }
  s.availability = saOn;
  s.may_configure = FSystem->MayConfigure();
  // The states of interfaces without a socket change without a word to droxd: read them afresh.
  std::vector<TCanLink> links;
  const bool listed = ListLinks(&links);
  for (const auto& p : FPorts) {
    if (p->FfGone) continue;
    TSocketCanInterface x;
    x.hardware = p->FnHandle;
    x.link = p->FLink;
    x.link.state = p->FeState;
    // Ports with a socket keep the state from their error frames; the others take netlink's fresh
    // record, but only if the index matches, so a new interface with the same name is not mixed
    // in.
    if (!p->FSocket)
      for (const TCanLink& l : links)
        if (l.name == x.link.name && l.index == x.link.index) x.link = l;
    x.in_use = p->FSocket != nullptr;
    x.note = p->FsNote;
    s.interfaces.push_back(std::move(x));
  }
  // A listing failure is shown as the reason, while the ports are still listed with their last
  // records.
  if (!listed) s.reason = FsListError;
  return s;
}

}  // namespace kelo::drox
