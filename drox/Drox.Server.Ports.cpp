// droxd's hardware channels on real buses (SocketCAN ports, see IBusPort in Drox.Server.h).
#include <algorithm>

#include "Drox.BusTime.h"
#include "Drox.Server.h"

namespace kelo::drox {

THandle TServer::AddPort(std::shared_ptr<IBusPort> port) {
  const std::string name = port->Name();
  THardware* slot = nullptr;
  for (size_t i = static_cast<size_t>(FOptions.hardware_count); i < FHardware.size() && !slot; ++i)
    if (FHardware[i].gone && FHardware[i].port && FHardware[i].port->Name() == name) slot = &FHardware[i];
  if (!slot && FHardware.size() >= static_cast<size_t>(kMaxHardware)) {
    // All handles taken: one whose interface vanished and that no net names any more is free.
    for (size_t i = static_cast<size_t>(FOptions.hardware_count); i < FHardware.size() && !slot; ++i) {
      const THandle h = FHardware[i].handle;
      if (FHardware[i].gone && std::none_of(FNets.begin(), FNets.end(), [&](const auto& n) { return n.second->hw == h; }))
        slot = &FHardware[i];
    }
    if (!slot) return 0;
    slot->in_flight.clear();
    slot->carried = 0;
  }
  if (!slot) {
    FHardware.emplace_back();
    slot = &FHardware.back();
    slot->handle = static_cast<THandle>(FHardware.size());
    slot->channel = 1;
  }
  slot->port = std::move(port);
  slot->gone = false;
  slot->sent.clear();
  // Clients that stayed on its nets while it was away get the bus back.
  slot->net = 0;
  UpdateAssignment(*slot);
  if (const TNet* n = Net(slot->net)) {
    std::string why;
    slot->port->TakeBus(RateOf(*n), &why);  // a refusal shows in the port's status
  }
  CompleteWaits();
  return slot->handle;
}

void TServer::RemovePort(THandle h) {
  THardware* hw = Hw(h);
  if (!hw || !hw->port) return;
  PortAbandon(*hw);
  hw->gone = true;
  CompleteWaits();
}

void TServer::PortFrame(THandle h, const TFrame& frame, uint64_t end_ns, bool own) {
  THardware* hw = Hw(h);
  if (!hw || !hw->port) return;
  TInFlight x;
  x.frame = frame;
  x.deliver_ns = end_ns;
  x.net = hw->net;
  if (own) {
    // The port's own frame is back from the bus: it ended there for its sender, who does not get
    // it; the entries before it were lost on the way (a reset in between).
    const auto it = std::find_if(hw->sent.begin(), hw->sent.end(), [&](const auto& e) {
      const TFrame& f = e.second;
      return f.id == frame.id && f.type == frame.type && f.len == frame.len &&
             std::equal(f.data.begin(), f.data.begin() + f.len, frame.data.begin());
    });
    if (it != hw->sent.end()) {
      for (auto p = hw->sent.begin(); p != it; ++p)
        if (TClient* c = Client(p->first)) c->in_flight -= c->in_flight ? 1 : 0;
      x.src = it->first;
      if (const TClient* c = Client(x.src); c && Net(c->net)) x.net = c->net;
      hw->sent.erase(hw->sent.begin(), it + 1);
    }
  }
  uint64_t duration_ns = 0;
  if (const TNet* n = Net(x.net)) duration_ns = FrameTimeNs(frame, n->nominal.Bitrate(), n->fd ? n->data.Bitrate() : 0);
  x.start_ns = end_ns > duration_ns ? end_ns - duration_ns : 0;
  x.end_ns = end_ns;
  x.busy_ns = duration_ns;
  if (x.net == 0) {  // no net runs on the bus: nobody listens
    if (TClient* c = Client(x.src)) c->in_flight -= c->in_flight ? 1 : 0;
    ++hw->carried;
    hw->meter.AddFrame(frame, end_ns, duration_ns);
  } else {
    Deliver(*hw, x);
  }
  CompleteWaits();
}

void TServer::PortLost(THandle h, uint32_t frames) {
  THardware* hw = Hw(h);
  if (!hw || !hw->port || frames == 0) return;
  hw->meter.AddControllerOverruns(frames);
  for (auto& [nh, n] : FNets) {
    if (n->hw != h || !OnBus(*n, *hw)) continue;
    for (const THandle ch : n->clients)
      if (TClient* c = Client(ch); c && c->reception) {
        c->lost_pending += frames;
        c->lost_total += frames;
        c->overrun_unreported = true;
      }
  }
  CompleteWaits();
}

void TServer::PortStateChanged(THandle h) {
  THardware* hw = Hw(h);
  if (!hw || !hw->port) return;
  if (hw->port->BusState() & drBusOff) PortAbandon(*hw);  // a controller off the bus sends nothing
  CompleteWaits();
}

bool TServer::OnGoneHardware(const TClient& c) {
  const TNet* n = Net(c.net);
  return n && !Hw(n->hw);
}

TBusRate TServer::RateOf(const TNet& n) { return {n.fd, n.nominal.Bitrate(), n.fd ? n.data.Bitrate() : 0}; }

uint32_t TServer::PortJoin(THardware& hw, const TNet& n, std::string* why) {
  const TNet* bus = Net(hw.net);
  if (!bus) return hw.port->TakeBus(RateOf(n), why);
  if (&n == bus || OnBus(n, hw)) return drOk;
  // One controller runs one bit rate: a net at another cannot join while the bus net has clients.
  const TBusRate r = RateOf(*bus);
  *why = hw.port->Name() + " carries net \"" + bus->name + "\" at " + std::to_string(r.nominal) + " bit/s" +
         (r.fd ? " (data " + std::to_string(r.data) + " bit/s)" : std::string()) + "; net \"" + n.name +
         "\" runs another bit rate";
  return drHwInUse;
}

uint32_t TServer::PortWrite(THardware& hw, TClient& c, const TNet& n, const TFrame& f, bool* would_wait) {
  if (hw.port->BusState() & drBusOff) return drBusOff;
  if (c.in_flight >= FOptions.tx_queue) {
    *would_wait = true;
    return drQXmtFull;
  }
  if (!OnBus(n, hw)) return drOk;
  const uint32_t r = hw.port->Send(f);
  if (r == drOk) {
    ++c.in_flight;
    hw.sent.emplace_back(c.handle, f);
  }
  return r;
}

void TServer::PortAbandon(THardware& hw) {
  for (const auto& [src, f] : hw.sent)
    if (TClient* c = Client(src)) c->in_flight -= c->in_flight ? 1 : 0;
  hw.sent.clear();
}


}  // namespace kelo::drox
