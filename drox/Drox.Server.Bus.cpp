// droxd's buses: which net sets a hardware's bit rate, the bus time of each frame, the faults
// injected into it, and the receive queues the frames end in.
#include <algorithm>

#include "Drox.BusTime.h"
#include "Drox.ErrorFrames.h"
#include "Drox.FrameText.h"
#include "Drox.Server.h"
#include "Drox.Trace.h"

namespace kelo::drox {

bool TServer::OnBus(const TNet& n, const THardware& hw) const {
  const auto it = FNets.find(hw.net);
  if (it == FNets.end()) return false;
  const TNet& bus = *it->second;
  if (&bus == &n) return true;
  if (bus.fd != n.fd || bus.nominal.Bitrate() != n.nominal.Bitrate()) return false;
  return !n.fd || bus.data.Bitrate() == n.data.Bitrate();
}

void TServer::UpdateAssignment(THardware& hw) {
  if (TNet* n = Net(hw.net); n && n->hw == hw.handle && !n->clients.empty()) return;
  const THandle was = hw.net;
  hw.net = 0;
  for (const auto& [h, n] : FNets)
    if (n->hw == hw.handle && !n->clients.empty()) {
      hw.net = h;
      return;
    }
  if (hw.port && was != 0 && !hw.gone) {  // the last client left the real bus
    PortAbandon(hw);
    hw.port->ReleaseBus();
  }
}

uint32_t TServer::BusState(const THardware& hw) const {
  if (hw.port) return hw.port->BusState();
  return hw.faults.bus_off ? uint32_t{drBusOff} : 0u;
}

uint32_t TServer::ClientBusState(const TClient& c) const {
  uint32_t state = c.errors.State();
  if (const auto it = FNets.find(c.net); it != FNets.end()) {
    const THandle h = it->second->hw;
    // A vanished interface answers as an unknown hardware.
    if (h >= 1 && h <= FHardware.size()) state |= FHardware[h - 1u].gone ? uint32_t{drIllHw} : BusState(FHardware[h - 1u]);
  }
  return state;
}

std::vector<TServer::TClient*> TServer::NodesOnBus(const THardware& hw) {
  std::vector<TClient*> nodes;
  for (auto& [nh, n] : FNets) {
    if (n->hw != hw.handle || !OnBus(*n, hw)) continue;
    for (const THandle ch : n->clients)
      if (TClient* c = Client(ch)) nodes.push_back(c);
  }
  return nodes;
}

uint32_t TServer::DoWrite(THandle ch, THandle nh, const TFrame& f, bool* would_wait) {
  *would_wait = false;
  TClient* c = Client(ch);
  if (!c) return drIllClient;
  TNet* n = Net(nh);
  if (!n || c->net != nh) return drIllNet;
  if (const uint32_t r = CheckFrame(f); r != drOk) return r;
  if ((f.type & mtFd) && !n->fd) return drIllMode;
  if (c->listen_only) return drIllMode;
  THardware* port_hw = Hw(n->hw);
  if (!port_hw) return drIllHw;  // its interface vanished
  if (port_hw->port) return PortWrite(*port_hw, *c, *n, f, would_wait);
  THardware& hw = *port_hw;
  if (hw.faults.bus_off || c->errors.BusOff()) return drBusOff;
  if (c->in_flight >= FOptions.tx_queue) {
    *would_wait = true;
    return drQXmtFull;
  }
  // A node whose bit rate differs from the bus's is heard by no one.
  if (!OnBus(*n, hw)) return drOk;
  const uint64_t now = NowNs();
  TFrame frame = f;
  std::uniform_int_distribution<uint32_t> pct(0, 99);
  if (hw.faults.corrupt_delivered_percent && pct(hw.rng) < hw.faults.corrupt_delivered_percent && frame.len > 0) {
    std::uniform_int_distribution<uint32_t> bit(0, frame.len * 8u - 1);
    const uint32_t b = bit(hw.rng);
    frame.data[b / 8] ^= static_cast<uint8_t>(1u << (b % 8));
  }
  const uint32_t nominal = n->nominal.Bitrate();
  const uint64_t frame_ns = hw.faults.bus_time ? FrameTimeNs(f, nominal, n->fd ? n->data.Bitrate() : 0) : 0;
  const uint64_t bit_ns = hw.faults.bus_time && nominal ? 1000000000ull / nominal : 0;
  // Puts one bus event of the transmission after the previous one, `dur` ns long.
  auto schedule = [&](TInFlight x, uint64_t dur) {
    x.src = ch;
    x.net = nh;
    x.frame = frame;
    x.start_ns = std::max(now, hw.busy_until_ns);
    hw.busy_until_ns = x.start_ns + dur;
    x.end_ns = hw.busy_until_ns;
    x.busy_ns = dur;
    x.deliver_ns = hw.busy_until_ns + static_cast<uint64_t>(hw.faults.delay_us) * 1000u;
    if (!hw.in_flight.empty()) x.deliver_ns = std::max(x.deliver_ns, hw.in_flight.back().deliver_ns);  // keep order
    DROX_TRACE("droxd %s %03X len=%u from client %u: on the bus %+lld us, received %+lld us",
               x.error ? "error frame on" : "frame", f.id, f.len, ch, static_cast<long long>(x.start_ns - now) / 1000,
               static_cast<long long>(x.deliver_ns - now) / 1000);
    hw.in_flight.push_back(x);
  };
  // The sender's controller sends the frame until it gets through undisturbed, or until it goes
  // bus off. A disturbed transmission ends at the disturbed bit with an error frame; an error-
  // passive sender waits a little longer before each transmission. The error counters change as
  // each event ends on the bus (Deliver); `projected` runs ahead to what they will be.
  TNodeErrors& node = c->projected;
  if (node.BusOff()) return drOk;  // bus off before this frame's turn: the controller drops it
  ++c->in_flight;
  while (!node.BusOff() && hw.faults.corrupt_percent && pct(hw.rng) < hw.faults.corrupt_percent) {
    const TFrameBits bits = FrameBits(f);
    const uint32_t total = bits.nominal_bits + bits.data_bits;
    const uint32_t at = std::uniform_int_distribution<uint32_t>(1, total > 10 ? total - 10 : 1)(hw.rng);
    const uint64_t dur = (node.Passive() ? kSuspendTransmissionBits * bit_ns : 0) + frame_ns * at / total +
                         kErrorFrameBits * bit_ns;
    node.TransmitError();
    TInFlight x;
    x.disturbance = DisturbanceAt(f, at - 1);
    x.error = true;
    x.abandons = node.BusOff();
    x.error_ns = dur;
    schedule(x, dur);
  }
  if (!node.BusOff()) {
    const uint64_t dur = (node.Passive() ? kSuspendTransmissionBits * bit_ns : 0) + frame_ns;
    node.TransmitOk();
    schedule(TInFlight{}, dur);
  }
  if (hw.in_flight.front().deliver_ns <= now + HandOverNs()) DeliverDue(hw, now);
  return drOk;
}

void TServer::Enqueue(THardware& hw, TClient& c, THandle net, const TFrame& frame, uint64_t start_ns,
                      uint64_t deliver_ns) {
  if (c.queue.size() >= c.capacity) {
    DROX_TRACE("droxd frame %s lost for client %u (queue full)", FormatFrameText(frame).c_str(), c.handle);
    ++c.lost_pending;
    ++c.lost_total;
    c.overrun_unreported = true;
    c.lost_kinds |= drQOverrun;
    hw.meter.AddQueueOverruns(1);
    return;
  }
  TQueued q;
  q.rx.frame = frame;
  q.rx.net = net;
  q.rx.time_us = (c.sof_time ? start_ns : deliver_ns) / 1000u;
  q.rx.lost_before = c.lost_pending;
  q.lost_kinds = c.lost_kinds;
  q.ready_ns = deliver_ns;
  c.lost_pending = 0;
  c.lost_kinds = 0;
  c.queue.push_back(q);
  DROX_TRACE("droxd frame %s queued for client %u (due %+lld us)", FormatFrameText(frame).c_str(), c.handle,
             static_cast<long long>(deliver_ns) / 1000 - static_cast<long long>(NowNs() / 1000));
}

void TServer::EnqueueError(THardware& hw, TClient& c, THandle net, const TFrame& error_frame, uint64_t start_ns,
                           uint64_t deliver_ns) {
  // As SocketCAN's error filter: an error frame reaches the client when one of its classes was asked for.
  if ((c.error_mask & error_frame.id) && c.reception) Enqueue(hw, c, net, error_frame, start_ns, deliver_ns);
}

void TServer::StateChanged(THardware& hw, TClient& c, THandle net, uint32_t before, uint64_t start_ns,
                           uint64_t deliver_ns) {
  const uint32_t after = c.errors.State();
  if (after == before || !c.error_mask) return;
  const TNodeErrors& e = c.errors;
  TFrame ef;
  if (after & drBusOff) {
    ef = ControllerErrorFrame(kErrBusOff, 0, e.tec, e.rec);
  } else if (after & drBusPassive) {
    ef = ControllerErrorFrame(kErrCtrl, static_cast<uint8_t>((e.rec > 127 ? kCtrlRxPassive : 0) | (e.tec > 127 ? kCtrlTxPassive : 0)),
                              e.tec, e.rec);
  } else if (after & drBusHeavy) {
    ef = ControllerErrorFrame(kErrCtrl, static_cast<uint8_t>((e.rec >= 96 ? kCtrlRxWarning : 0) | (e.tec >= 96 ? kCtrlTxWarning : 0)),
                              e.tec, e.rec);
  } else {
    ef = ControllerErrorFrame(kErrCtrl, kCtrlActive, e.tec, e.rec);
  }
  EnqueueError(hw, c, net, ef, start_ns, deliver_ns);
}

void TServer::Deliver(THardware& hw, const TInFlight& f) {
  if (TClient* s = Client(f.src)) {
    const uint32_t before = s->errors.State();
    if (f.EndsFrame()) s->in_flight -= s->in_flight ? 1 : 0;
    if (f.error) s->errors.TransmitError();
    else s->errors.TransmitOk();
    // The sender's controller tells of its own transmission's error.
    if (f.error && s->net == f.net)
      EnqueueError(hw, *s, f.net, BusErrorFrame(f.disturbance, true, s->errors.tec, s->errors.rec), f.start_ns,
                   f.deliver_ns);
    if (s->net == f.net) StateChanged(hw, *s, f.net, before, f.start_ns, f.deliver_ns);
  }
  if (f.error) {
    ++hw.error_frames;
    hw.error_ns += f.error_ns;
    hw.meter.AddErrorFrame(f.disturbance.kind, f.end_ns, f.busy_ns);
  } else {
    ++hw.carried;
    hw.meter.AddFrame(f.frame, f.end_ns, f.busy_ns);
  }
  const TNet* src_net = Net(f.net);
  if (!src_net || !OnBus(*src_net, hw)) return;
  const bool ext = f.frame.type & mtExtended;
  std::uniform_int_distribution<uint32_t> pct(0, 99);
  for (auto& [nh, n] : FNets) {
    if (n->hw != hw.handle || !OnBus(*n, hw)) continue;
    for (const THandle ch : n->clients) {
      if (ch == f.src) continue;
      TClient* c = Client(ch);
      if (!c || c->errors.BusOff()) continue;  // a node that is bus off takes no part in the bus
      const uint32_t before = c->errors.State();
      // Every node sees the error frames and the frame that got through, whatever it accepts.
      if (f.error) {
        c->errors.ReceiveError();
        c->projected.ReceiveError();
        EnqueueError(hw, *c, nh, BusErrorFrame(f.disturbance, false, c->errors.tec, c->errors.rec), f.start_ns,
                     f.deliver_ns);
        StateChanged(hw, *c, nh, before, f.start_ns, f.deliver_ns);
        continue;
      }
      c->errors.ReceiveOk();
      c->projected.ReceiveOk();
      StateChanged(hw, *c, nh, before, f.start_ns, f.deliver_ns);
      if ((f.frame.type & mtFd) && !n->fd) continue;
      if (!c->reception) continue;
      const bool accepted = std::any_of(c->ranges.begin(), c->ranges.end(), [&](const TRange& r) {
        return r.ext == ext && f.frame.id >= r.from && f.frame.id <= r.to;
      });
      if (!accepted) continue;
      if (hw.faults.drop_percent && pct(hw.rng) < hw.faults.drop_percent) {
        // The receiver's controller overran: the frame is lost, and the controller says so.
        DROX_TRACE("droxd frame %s lost for client %u (overrun)", FormatFrameText(f.frame).c_str(), ch);
        ++c->lost_pending;
        ++c->lost_total;
        c->hw_overrun_unreported = true;
        c->lost_kinds |= drOverrun;
        hw.meter.AddControllerOverruns(1);
        EnqueueError(hw, *c, nh, ControllerErrorFrame(kErrCtrl, kCtrlRxOverflow, c->errors.tec, c->errors.rec),
                     f.start_ns, f.deliver_ns);
        continue;
      }
      Enqueue(hw, *c, nh, f.frame, f.start_ns, f.deliver_ns);
    }
  }
}

uint32_t TServer::DoRead(THandle ch, uint8_t max, TReadReply* out) {
  TClient* c = Client(ch);
  if (!c) return drIllClient;
  const uint8_t count = static_cast<uint8_t>(std::min<size_t>(max, c->queue.size()));
  uint64_t ready_ns = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const TQueued& q = c->queue.front();
    if (q.rx.lost_before) {  // this frame reports the loss; a later one is still to report
      c->overrun_unreported = c->lost_pending > 0 && (c->lost_kinds & drQOverrun);
      c->hw_overrun_unreported = c->lost_pending > 0 && (c->lost_kinds & drOverrun);
    }
    TRxFrame x = q.rx;
    x.lost_kinds = q.lost_kinds;
    out->frames.push_back(x);
    ready_ns = std::max(ready_ns, q.ready_ns);
    c->queue.pop_front();
  }
  if (count > 0) {
    out->ready_us = (ready_ns + 999) / 1000;
    return drOk;
  }
  uint32_t r = drQRcvEmpty | ClientBusState(*c);
  if (c->overrun_unreported) r |= drQOverrun;
  if (c->hw_overrun_unreported) r |= drOverrun;
  if (c->overrun_unreported || c->hw_overrun_unreported) {
    c->overrun_unreported = c->hw_overrun_unreported = false;
    c->lost_pending = 0;  // reported here, not again with the next frame
    c->lost_kinds = 0;
  }
  return r;
}

uint32_t TServer::QueueState(THandle ch, TWaitFrameReply* out) {
  TClient* c = Client(ch);
  if (!c) return drIllClient;
  if (!c->queue.empty()) {
    out->ready_us = (c->queue.front().ready_ns + 999) / 1000;
    return drOk;
  }
  return drQRcvEmpty | ClientBusState(*c);
}


void TServer::DeliverDue(THardware& hw, uint64_t now) {
  if (hw.in_flight.empty() || hw.in_flight.front().deliver_ns > now + HandOverNs()) return;
  // The first frame is due: those ending shortly after it go in the same wake-up (see batch_us).
  const uint64_t until = now + HandOverNs() + BatchNs();
  while (!hw.in_flight.empty() && hw.in_flight.front().deliver_ns <= until) {
    const TInFlight f = hw.in_flight.front();
    hw.in_flight.pop_front();
    Deliver(hw, f);
  }
}

void TServer::Advance() {
  const uint64_t now = NowNs();
  for (THardware& hw : FHardware) DeliverDue(hw, now);
  CompleteWaits();
}

std::vector<std::pair<TServer::TConnId, std::string>> TServer::TakeReplies() {
  std::vector<std::pair<TConnId, std::string>> r;
  r.swap(FReady);
  return r;
}

std::optional<uint64_t> TServer::NextDeadlineNs() const {
  std::optional<uint64_t> next;
  auto take = [&](uint64_t t) { next = next ? std::min(*next, t) : t; };
  for (const THardware& hw : FHardware)
    if (!hw.in_flight.empty()) {
      const uint64_t t = hw.in_flight.front().deliver_ns;
      take(t > HandOverNs() ? t - HandOverNs() : 0);
    }
  for (const auto& [id, c] : FConns)
    if (c.wait && c.wait->deadline_ns) take(*c.wait->deadline_ns);
  return next;
}


}  // namespace kelo::drox
