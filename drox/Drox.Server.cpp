#include "Drox.Server.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "Drox.BusTime.h"
#include "Drox.Trace.h"

namespace kelo::drox {

namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::string U32Bytes(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

bool PrintableName(const std::string& s, size_t max_len) {
  if (s.empty() || s.size() > max_len) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

}  // namespace

TServer::TServer(TServerOptions options, TClockNs clock) : FOptions(options), FClock(clock ? clock : MonotonicNs) {
  FOptions.hardware_count = std::clamp(FOptions.hardware_count, 1, kMaxHardware);
  FOptions.queue_capacity = std::clamp<uint32_t>(FOptions.queue_capacity, 1, 65536);
  FOptions.tx_queue = std::max<uint32_t>(FOptions.tx_queue, 1);
  FHardware.resize(static_cast<size_t>(FOptions.hardware_count));
  for (size_t i = 0; i < FHardware.size(); ++i) {
    FHardware[i].handle = static_cast<THandle>(i + 1);
    FHardware[i].channel = static_cast<uint32_t>(i + 1);
    FHardware[i].faults = FOptions.faults;
    FHardware[i].faults.bus_time = FOptions.bus_time;
    FHardware[i].rng.seed(FHardware[i].faults.seed);
  }
}

TServer::THardware* TServer::Hw(THandle h) {
  return h >= 1 && h <= FHardware.size() && !FHardware[h - 1u].gone ? &FHardware[h - 1u] : nullptr;
}
TServer::TNet* TServer::Net(THandle h) {
  const auto it = FNets.find(h);
  return it == FNets.end() ? nullptr : it->second.get();
}
TServer::TClient* TServer::Client(THandle h) {
  const auto it = FClients.find(h);
  return it == FClients.end() ? nullptr : it->second.get();
}

void TServer::OpenConnection(TConnId conn, int32_t pid) { FConns[conn] = TConn{pid, std::nullopt}; }

void TServer::CloseConnection(TConnId conn) {
  const auto it = FConns.find(conn);
  if (it == FConns.end()) return;
  const int32_t pid = it->second.pid;
  FConns.erase(it);
  for (const auto& [id, c] : FConns)
    if (c.pid == pid) return;  // the process still has a connection
  std::vector<THandle> gone;
  for (const auto& [h, c] : FClients)
    if (c->pid == pid) gone.push_back(h);
  for (const THandle h : gone) RemoveClient(h);
  CleanupNets();
}

bool TServer::HasDeferred(TConnId conn) const {
  const auto it = FConns.find(conn);
  return it != FConns.end() && it->second.wait.has_value();
}

std::string TServer::Reply(uint32_t seq, uint32_t result, std::string_view payload) const {
  TWireWriter w;
  w.U32(seq);
  w.U32(result);
  w.Bytes(payload);
  return std::move(w.Data());
}

std::optional<std::string> TServer::Handle(TConnId conn, std::string_view packet) {
  if (!FConns.count(conn)) OpenConnection(conn, 0);
  TWireReader r(packet);
  uint32_t magic = 0, seq = 0;
  uint16_t op = 0, reserved = 0;
  if (packet.size() > kMaxPacket || !r.U32(&magic) || !r.U16(&op) || !r.U16(&reserved) || !r.U32(&seq) ||
      magic != kWireMagic)
    return Reply(seq, drIllParamType);
  if (FConns[conn].wait) return Reply(seq, drIllFunction);  // one request at a time per connection
  if (op == 0 || op >= opOpCount) return Reply(seq, drIllFunction);
  DROX_TRACE("droxd request %s seq=%u conn=%llu", OpName(op), seq, static_cast<unsigned long long>(conn));
  auto reply = Dispatch(conn, static_cast<TOp>(op), seq, r);
  CompleteWaits();  // the request may have delivered frames or freed room for waiting writers
  return reply;
}

std::optional<std::string> TServer::Dispatch(TConnId conn, TOp op, uint32_t seq, TWireReader& r) {
  TWireWriter out;
  uint32_t result = drOk;
  auto malformed = [&]() { return !r.Ok() || !r.AtEnd(); };
  FsRefusal.clear();
  switch (op) {
    case opHello: {
      uint32_t value = 0, version = 0;
      r.U32(&value);
      r.U32(&version);
      if (malformed()) return Reply(seq, drIllParamType);
      if (value != kVersionRequest) return Reply(seq, drIllParamVal);
      out.U32(0);
      out.U32(kVersion);
      break;
    }
    case opRegisterClient: {
      std::string name;
      r.Str(&name);
      if (malformed()) return Reply(seq, drIllParamType);
      if (!PrintableName(name, 63)) return Reply(seq, drIllParamVal);
      THandle h = 0;
      for (int i = 1; i <= kMaxClients && !h; ++i)
        if (!FClients.count(static_cast<THandle>(i))) h = static_cast<THandle>(i);
      if (!h) return Reply(seq, drResource);
      auto c = std::make_unique<TClient>();
      c->handle = h;
      c->name = name;
      c->pid = FConns[conn].pid;
      c->capacity = FOptions.queue_capacity;
      FClients[h] = std::move(c);
      out.U8(h);
      break;
    }
    case opRemoveClient: {
      uint8_t h = 0;
      r.U8(&h);
      if (malformed()) return Reply(seq, drIllParamType);
      if (!Client(h)) return Reply(seq, drIllClient);
      RemoveClient(h);
      CleanupNets();
      break;
    }
    case opListHardware: {
      if (malformed()) return Reply(seq, drIllParamType);
      out.U8(static_cast<uint8_t>(std::count_if(FHardware.begin(), FHardware.end(), [](const THardware& hw) { return !hw.gone; })));
      for (const THardware& hw : FHardware) {
        if (hw.gone) continue;
        out.U8(hw.handle);
        out.Str(hw.port ? hw.port->Name() : "DROX Virtual");
        out.U32(hw.port ? 1u : hw.channel);
        out.U32(hw.port ? 1u : static_cast<uint32_t>(FOptions.hardware_count));
        out.U32(hw.port ? hw.port->Kind() : uint32_t{hkVirtual});
        out.U8(hw.port && hw.port->BitrateFixed() ? 1 : 0);
        out.U8(hw.net);
        out.U32(BusState(hw));
      }
      break;
    }
    case opListNets: {
      if (malformed()) return Reply(seq, drIllParamType);
      out.U8(static_cast<uint8_t>(FNets.size()));
      for (const auto& [h, n] : FNets) {
        out.U8(h);
        out.Str(n->name);
        out.U8(n->hw);
        out.U8(n->fd ? 1 : 0);
        out.U32(n->nominal.Bitrate());
        out.U32(n->fd ? n->data.Bitrate() : 0);
        out.U32(static_cast<uint32_t>(n->clients.size()));
        out.U8(n->persistent ? 1 : 0);
      }
      break;
    }
    case opListClients: {
      if (malformed()) return Reply(seq, drIllParamType);
      out.U8(static_cast<uint8_t>(FClients.size()));
      for (const auto& [h, c] : FClients) {
        out.U8(h);
        out.Str(c->name);
        out.I32(c->pid);
        out.U8(c->net);
        out.U32(static_cast<uint32_t>(c->queue.size()));
        out.U32(c->lost_total);
      }
      break;
    }
    case opRegisterNet: {
      uint8_t want = 0, hw = 0, flags = 0;
      uint16_t btr = 0;
      std::string name;
      TTiming nom, data;
      r.U8(&want);
      r.U8(&hw);
      r.Str(&name);
      r.U8(&flags);
      r.U16(&btr);
      r.Timing(&nom);
      r.Timing(&data);
      if (malformed()) return Reply(seq, drIllParamType);
      THandle h = 0;
      result = DoRegisterNet(want, hw, name, flags, btr, nom, data, FConns[conn].pid, &h);
      if (result == drOk) out.U8(h);
      break;
    }
    case opRemoveNet: {
      uint8_t h = 0;
      r.U8(&h);
      if (malformed()) return Reply(seq, drIllParamType);
      TNet* n = Net(h);
      if (!n) return Reply(seq, drIllNet);
      if (!n->clients.empty()) return Reply(seq, drNetInUse);
      const THandle hw = n->hw;
      FNets.erase(h);
      if (THardware* p = Hw(hw)) UpdateAssignment(*p);
      break;
    }
    case opConnect: {
      uint8_t ch = 0;
      std::string name;
      r.U8(&ch);
      r.Str(&name);
      if (malformed()) return Reply(seq, drIllParamType);
      TClient* c = Client(ch);
      if (!c) return Reply(seq, drIllClient);
      TNet* n = nullptr;
      for (auto& [h, p] : FNets)
        if (p->name == name) n = p.get();
      if (!n) return Reply(seq, drIllNet);
      if (c->net && c->net != n->handle) return Reply(seq, drNetInUse);
      THardware* hw = Hw(n->hw);
      if (!hw) return Reply(seq, drIllHw);  // its interface vanished
      if (hw->port && c->net != n->handle) {
        std::string why;
        if (const uint32_t refused = PortJoin(*hw, *n, &why); refused != drOk) return Refuse(seq, refused, why);
      }
      c->net = n->handle;
      n->clients.insert(ch);
      UpdateAssignment(*hw);
      out.U8(n->handle);
      break;
    }
    case opDisconnect: {
      uint8_t ch = 0, nh = 0;
      r.U8(&ch);
      r.U8(&nh);
      if (malformed()) return Reply(seq, drIllParamType);
      TClient* c = Client(ch);
      if (!c) return Reply(seq, drIllClient);
      if (!Net(nh) || c->net != nh) return Reply(seq, drIllNet);
      DisconnectClient(*c);
      CleanupNets();
      break;
    }
    case opRegisterMessages: {
      uint8_t ch = 0, nh = 0, ext = 0;
      uint32_t from = 0, to = 0;
      r.U8(&ch);
      r.U8(&nh);
      r.U32(&from);
      r.U32(&to);
      r.U8(&ext);
      if (malformed()) return Reply(seq, drIllParamType);
      TClient* c = Client(ch);
      if (!c) return Reply(seq, drIllClient);
      if (!Net(nh) || c->net != nh) return Reply(seq, drIllNet);
      const uint32_t max_id = ext ? 0x1FFFFFFFu : 0x7FFu;
      if (from > to || to > max_id || ext > 1) return Reply(seq, drIllParamVal);
      if (c->ranges.size() >= 256) return Reply(seq, drResource);
      c->ranges.push_back({from, to, ext != 0});
      break;
    }
    case opRemoveAllMsgs: {
      uint8_t ch = 0;
      r.U8(&ch);
      if (malformed()) return Reply(seq, drIllParamType);
      TClient* c = Client(ch);
      if (!c) return Reply(seq, drIllClient);
      c->ranges.clear();
      break;
    }
    case opResetClient: {
      uint8_t ch = 0;
      r.U8(&ch);
      if (malformed()) return Reply(seq, drIllParamType);
      TClient* c = Client(ch);
      if (!c) return Reply(seq, drIllClient);
      c->queue.clear();
      c->lost_pending = 0;
      c->lost_kinds = 0;
      c->overrun_unreported = false;
      c->hw_overrun_unreported = false;
      break;
    }
    case opResetHardware: {
      uint8_t h = 0;
      r.U8(&h);
      if (malformed()) return Reply(seq, drIllParamType);
      THardware* hw = Hw(h);
      if (!hw) return Reply(seq, drIllHw);
      if (hw->port) {
        hw->port->Reset();
        PortAbandon(*hw);
        CompleteWaits();
        break;
      }
      // A controller reset leaves bus off, clears the error counters of the nodes and abandons the
      // frames not yet sent.
      hw->faults.bus_off = false;
      for (const TInFlight& f : hw->in_flight)
        if (TClient* c = Client(f.src); c && f.EndsFrame()) c->in_flight -= c->in_flight ? 1 : 0;
      hw->in_flight.clear();
      hw->busy_until_ns = NowNs();
      for (auto& [ch, c] : FClients)
        if (const TNet* n = Net(c->net); n && n->hw == h) c->errors = c->projected = TNodeErrors{};
      CompleteWaits();
      break;
    }
    case opGetParam: {
      uint8_t object = 0, h = 0;
      uint32_t number = 0, buflen = 0;
      r.U8(&object);
      r.U8(&h);
      r.U32(&number);
      r.U32(&buflen);
      if (malformed()) return Reply(seq, drIllParamType);
      std::string value;
      result = DoGetParam(object, h, number, buflen, &value);
      if (result == drOk) {
        out.U16(static_cast<uint16_t>(value.size()));
        out.Bytes(value);
      }
      break;
    }
    case opSetParam: {
      uint8_t object = 0, h = 0;
      uint32_t number = 0;
      uint16_t n = 0;
      std::string value;
      r.U8(&object);
      r.U8(&h);
      r.U32(&number);
      r.U16(&n);
      r.Bytes(&value, n);
      if (malformed()) return Reply(seq, drIllParamType);
      result = DoSetParam(object, h, number, value);
      break;
    }
    case opWrite: {
      uint8_t ch = 0, nh = 0;
      TFrame f;
      int32_t wait_ms = 0;
      r.U8(&ch);
      r.U8(&nh);
      r.Frame(&f);
      r.I32(&wait_ms);
      if (malformed()) return Reply(seq, drIllParamType);
      bool would_wait = false;
      result = DoWrite(ch, nh, f, &would_wait);
      if (would_wait && wait_ms != 0) {
        TWait w;
        w.op = opWrite;
        w.seq = seq;
        w.client = ch;
        w.net = nh;
        w.frame = f;
        if (wait_ms > 0) w.deadline_ns = NowNs() + static_cast<uint64_t>(wait_ms) * 1000000ull;
        FConns[conn].wait = w;
        return std::nullopt;
      }
      break;
    }
    case opRead: {
      uint8_t ch = 0, max = 0;
      int32_t wait_ms = 0;
      r.U8(&ch);
      r.U8(&max);
      r.I32(&wait_ms);
      if (malformed()) return Reply(seq, drIllParamType);
      if (max == 0 || max > kMaxReadBatch) return Reply(seq, drIllParamVal);
      TClient* c = Client(ch);
      if (!c) return Reply(seq, drIllClient);
      if (c->queue.empty() && wait_ms != 0) {
        TWait w;
        w.op = opRead;
        w.seq = seq;
        w.client = ch;
        w.max_frames = max;
        if (wait_ms > 0) w.deadline_ns = NowNs() + static_cast<uint64_t>(wait_ms) * 1000000ull;
        FConns[conn].wait = w;
        return std::nullopt;
      }
      result = DoRead(ch, max, &out);
      break;
    }
    case opWaitFrame: {
      uint8_t ch = 0;
      int32_t wait_ms = 0;
      r.U8(&ch);
      r.I32(&wait_ms);
      if (malformed()) return Reply(seq, drIllParamType);
      if (!Client(ch)) return Reply(seq, drIllClient);
      if (Client(ch)->queue.empty() && wait_ms != 0) {
        TWait w;
        w.op = opWaitFrame;
        w.seq = seq;
        w.client = ch;
        if (wait_ms > 0) w.deadline_ns = NowNs() + static_cast<uint64_t>(wait_ms) * 1000000ull;
        FConns[conn].wait = w;
        return std::nullopt;
      }
      result = QueueState(ch, &out);
      break;
    }
    case opSetFaults: {
      uint8_t h = 0;
      TFaults f;
      r.U8(&h);
      r.Faults(&f);
      if (malformed()) return Reply(seq, drIllParamType);
      THardware* hw = Hw(h);
      if (!hw) return Reply(seq, drIllHw);
      if (hw->port) return Reply(seq, drIllMode);  // a real bus has the faults it has
      if (f.drop_percent > 100 || f.corrupt_percent > 100 || f.corrupt_delivered_percent > 100 || f.delay_us > 10000000)
        return Reply(seq, drIllParamVal);
      hw->faults = f;
      hw->rng.seed(f.seed);
      if (f.bus_off) {
        // Bus off: the frames waiting for the bus are lost.
        for (const TInFlight& x : hw->in_flight)
          if (TClient* c = Client(x.src)) {
            if (x.EndsFrame()) c->in_flight -= c->in_flight ? 1 : 0;
            c->projected = c->errors;  // its frames will not take the bus
          }
        hw->in_flight.clear();
      }
      CompleteWaits();
      break;
    }
    case opGetFaults: {
      uint8_t h = 0;
      r.U8(&h);
      if (malformed()) return Reply(seq, drIllParamType);
      THardware* hw = Hw(h);
      if (!hw) return Reply(seq, drIllHw);
      if (hw->port) return Reply(seq, drIllMode);
      out.Faults(hw->faults);
      break;
    }
    case opSocketCanStatus: {
      if (malformed()) return Reply(seq, drIllParamType);
      if (FSocketCanStatus) out.Bytes(FSocketCanStatus());
      break;
    }
    case opOpCount:
      return Reply(seq, drIllFunction);
  }
  if (result != drOk && !FsRefusal.empty()) return Refuse(seq, result, FsRefusal);
  return Reply(seq, result, result == drOk || op == opRead ? std::string_view(out.Data()) : std::string_view());
}

uint32_t TServer::DoRegisterNet(THandle want, THandle hwh, const std::string& name, uint8_t flags, uint16_t btr,
                                const TTiming& nom, const TTiming& data, int32_t pid, THandle* out) {
  if (!Hw(hwh)) return drIllHw;
  if ((flags & ~(nfFd | nfPersistent | nfUseBtr)) != 0) return drIllParamVal;
  if (!PrintableName(name, 20)) return drIllParamVal;
  for (const auto& [h, n] : FNets)
    if (n->name == name) return drIllParamVal;  // names are unique: no other handle helps
  const bool fd = flags & nfFd;
  const int lo = fd ? kFirstFdNet : 1;
  auto n = std::make_unique<TNet>();
  if (fd) {
    if (!TimingValid(nom, TTimingKind::tkNominal) || !TimingValid(data, TTimingKind::tkData)) return drIllParamVal;
    n->nominal = nom;
    n->data = data;
  } else if (flags & nfUseBtr) {
    n->nominal = TimingFromBtr(btr);
    n->btr = btr;
    if (!TimingValid(n->nominal, TTimingKind::tkSja1000)) return drIllParamVal;
  } else {
    if (!TimingValid(nom, TTimingKind::tkNominal)) return drIllParamVal;
    n->nominal = nom;
  }
  if (want == 0) {
    for (int i = lo; i <= kMaxNets && !want; ++i)
      if (!FNets.count(static_cast<THandle>(i))) want = static_cast<THandle>(i);
    if (!want) return drResource;
  }
  if (want < lo || want > kMaxNets) return drIllNet;
  if (FNets.count(want)) return drNetInUse;
  if (const THardware* hw = Hw(hwh); hw->port)  // a real bus that cannot run the net's bit rate
    if (const uint32_t refused = hw->port->Accepts({fd, n->nominal.Bitrate(), fd ? n->data.Bitrate() : 0}, &FsRefusal);
        refused != drOk)
      return refused;
  n->handle = want;
  n->name = name;
  n->hw = hwh;
  n->fd = fd;
  n->persistent = flags & nfPersistent;
  n->owner_pid = pid;
  FNets[want] = std::move(n);
  *out = want;
  return drOk;
}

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

void TServer::Deliver(THardware& hw, const TInFlight& f) {
  if (TClient* s = Client(f.src)) {
    if (f.EndsFrame()) s->in_flight -= s->in_flight ? 1 : 0;
    if (f.error) s->errors.TransmitError();
    else s->errors.TransmitOk();
  }
  if (f.error) {
    ++hw.error_frames;
    hw.error_ns += f.error_ns;
  } else {
    ++hw.carried;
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
      // Every node sees the error frames and the frame that got through, whatever it accepts.
      if (f.error) {
        c->errors.ReceiveError();
        c->projected.ReceiveError();
        continue;
      }
      c->errors.ReceiveOk();
      c->projected.ReceiveOk();
      if ((f.frame.type & mtFd) && !n->fd) continue;
      if (!c->reception) continue;
      const bool accepted = std::any_of(c->ranges.begin(), c->ranges.end(), [&](const TRange& r) {
        return r.ext == ext && f.frame.id >= r.from && f.frame.id <= r.to;
      });
      if (!accepted) continue;
      const bool dropped = hw.faults.drop_percent && pct(hw.rng) < hw.faults.drop_percent;
      if (dropped || c->queue.size() >= c->capacity) {
        ++c->lost_pending;
        ++c->lost_total;
        if (dropped) {
          c->hw_overrun_unreported = true;  // the receiver's controller overran
          c->lost_kinds |= drOverrun;
        } else {
          c->overrun_unreported = true;
          c->lost_kinds |= drQOverrun;
        }
        continue;
      }
      TQueued q;
      q.rx.frame = f.frame;
      q.rx.net = nh;
      q.rx.time_us = (c->sof_time ? f.start_ns : f.deliver_ns) / 1000u;
      q.rx.lost_before = c->lost_pending;
      q.lost_kinds = c->lost_kinds;
      q.ready_ns = f.deliver_ns;
      c->lost_pending = 0;
      c->lost_kinds = 0;
      c->queue.push_back(q);
      DROX_TRACE("droxd frame %03X queued for client %u (due %+lld us)", f.frame.id, ch,
                 static_cast<long long>(f.deliver_ns) / 1000 - static_cast<long long>(NowNs() / 1000));
    }
  }
}

uint32_t TServer::DoRead(THandle ch, uint8_t max, TWireWriter* out) {
  TClient* c = Client(ch);
  if (!c) return drIllClient;
  const uint8_t count = static_cast<uint8_t>(std::min<size_t>(max, c->queue.size()));
  out->U8(count);
  std::vector<uint32_t> kinds;
  uint64_t ready_ns = 0;
  for (uint8_t i = 0; i < count; ++i) {
    const TQueued& q = c->queue.front();
    if (q.rx.lost_before) {  // this frame reports the loss; a later one is still to report
      c->overrun_unreported = c->lost_pending > 0 && (c->lost_kinds & drQOverrun);
      c->hw_overrun_unreported = c->lost_pending > 0 && (c->lost_kinds & drOverrun);
    }
    out->Frame(q.rx.frame);
    out->U8(q.rx.net);
    out->U64(q.rx.time_us);
    out->U32(q.rx.lost_before);
    kinds.push_back(q.lost_kinds);
    ready_ns = std::max(ready_ns, q.ready_ns);
    c->queue.pop_front();
  }
  if (count > 0) {
    out->U64((ready_ns + 999) / 1000);
    for (const uint32_t k : kinds) out->U32(k);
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

uint32_t TServer::QueueState(THandle ch, TWireWriter* out) {
  TClient* c = Client(ch);
  if (!c) return drIllClient;
  if (!c->queue.empty()) {
    out->U64((c->queue.front().ready_ns + 999) / 1000);
    return drOk;
  }
  return drQRcvEmpty | ClientBusState(*c);
}

void TServer::CompleteWaits() {
  // A completed write can deliver frames that complete reads seen earlier: repeat until stable.
  while (CompleteWaitsOnce()) {
  }
}

bool TServer::CompleteWaitsOnce() {
  const uint64_t now = NowNs();
  bool progress = false;
  for (auto& [id, conn] : FConns) {
    if (!conn.wait) continue;
    TWait& w = *conn.wait;
    const bool expired = w.deadline_ns && *w.deadline_ns <= now;
    TClient* c = Client(w.client);
    const bool gone = c && OnGoneHardware(*c);  // a vanished interface ends the waits of its clients
    if (w.op == opRead) {
      if (c && c->queue.empty() && !expired && !gone) continue;
      TWireWriter out;
      const uint32_t r = c ? DoRead(w.client, w.max_frames, &out) : drIllClient;
      FReady.emplace_back(id, Reply(w.seq, r, c ? std::string_view(out.Data()) : std::string_view()));
      conn.wait.reset();
      progress = true;
    } else if (w.op == opWaitFrame) {
      if (c && c->queue.empty() && !expired && !gone) continue;
      TWireWriter out;
      const uint32_t r = c ? QueueState(w.client, &out) : drIllClient;
      FReady.emplace_back(id, Reply(w.seq, r, r == drOk ? std::string_view(out.Data()) : std::string_view()));
      conn.wait.reset();
      progress = true;
    } else {
      bool would_wait = false;
      const TWait copy = w;
      const uint32_t r = DoWrite(copy.client, copy.net, copy.frame, &would_wait);
      if (would_wait && !expired) continue;
      FReady.emplace_back(id, Reply(copy.seq, r));
      conn.wait.reset();
      progress = true;
    }
  }
  return progress;
}

void TServer::DeliverDue(THardware& hw, uint64_t now) {
  while (!hw.in_flight.empty() && hw.in_flight.front().deliver_ns <= now + HandOverNs()) {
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

void TServer::DisconnectClient(TClient& c) {
  if (TNet* n = Net(c.net)) {
    n->clients.erase(c.handle);
    if (THardware* hw = Hw(n->hw)) UpdateAssignment(*hw);
  }
  c.net = 0;
  c.ranges.clear();
}

void TServer::RemoveClient(THandle h) {
  TClient* c = Client(h);
  if (!c) return;
  DisconnectClient(*c);
  FClients.erase(h);
  // Waits on the removed client end now with "illegal client".
  for (auto& [id, conn] : FConns)
    if (conn.wait && conn.wait->client == h) {
      FReady.emplace_back(id, Reply(conn.wait->seq, drIllClient));
      conn.wait.reset();
    }
}

void TServer::CleanupNets() {
  std::set<int32_t> live;
  for (const auto& [id, c] : FConns) live.insert(c.pid);
  for (auto it = FNets.begin(); it != FNets.end();) {
    const TNet& n = *it->second;
    if (!n.persistent && n.clients.empty() && !live.count(n.owner_pid)) {
      const THandle hw = n.hw;
      it = FNets.erase(it);
      if (THardware* p = Hw(hw)) UpdateAssignment(*p);
    } else {
      ++it;
    }
  }
}

uint32_t TServer::DoGetParam(uint8_t object, THandle h, uint32_t number, uint32_t buflen, std::string* value) {
  std::optional<uint32_t> num;
  std::optional<std::string> text;
  switch (object) {
    case poHardware: {
      THardware* hw = Hw(h);
      if (!hw) return drIllHw;
      switch (number) {
        case hpChannel: num = hw->port ? 1u : hw->channel; break;
        case hpChannelCount: num = hw->port ? 1u : static_cast<uint32_t>(FOptions.hardware_count); break;
        case hpName: text = hw->port ? hw->port->Name() : "DROX Virtual"; break;
        case hpKind: num = hw->port ? hw->port->Kind() : uint32_t{hkVirtual}; break;
        case hpBitrateFixed: num = hw->port && hw->port->BitrateFixed() ? 1u : 0u; break;
        case hpNet: num = hw->net; break;
        case hpBusState: {
          // The hardware's own state, and the worst of the nodes on its bus.
          uint32_t worst = 0;
          for (const TClient* c : NodesOnBus(*hw)) worst |= c->errors.State();
          num = BusState(*hw) | ((worst & drBusOff) ? uint32_t{drBusOff} : (worst & drBusPassive) ? uint32_t{drBusPassive} : worst);
          break;
        }
        case hpFramesCarried: num = static_cast<uint32_t>(hw->carried); break;
        case hpErrorFrames: num = static_cast<uint32_t>(hw->error_frames); break;
        case hpErrorBusTime: num = static_cast<uint32_t>(hw->error_ns / 1000u); break;
        default: return drIllParamType;
      }
      break;
    }
    case poNet: {
      TNet* n = Net(h);
      if (!n) return drIllNet;
      switch (number) {
        case npHardware: num = n->hw; break;
        case npNominalBitrate: num = n->nominal.Bitrate(); break;
        case npName: text = n->name; break;
        case npDataBitrate: num = n->fd ? n->data.Bitrate() : 0; break;
        case npBtr: num = n->btr; break;
        case npClientCount: num = static_cast<uint32_t>(n->clients.size()); break;
        case npFd: num = n->fd ? 1 : 0; break;
        case npFdIso: num = n->iso ? 1 : 0; break;
        default: return drIllParamType;
      }
      break;
    }
    case poClient: {
      TClient* c = Client(h);
      if (!c) return drIllClient;
      switch (number) {
        case cpName: text = c->name; break;
        case cpQueueCapacity: num = c->capacity; break;
        case cpQueueCount: num = static_cast<uint32_t>(c->queue.size()); break;
        case cpFramesLost: num = c->lost_total; break;
        case cpNet: num = c->net; break;
        case cpReception: num = c->reception ? 1 : 0; break;
        case cpListenOnly: num = c->listen_only ? 1 : 0; break;
        case cpStartOfFrameTime: num = c->sof_time ? 1 : 0; break;
        case cpBusState: num = ClientBusState(*c); break;
        case cpTxErrorCount: num = c->errors.tec; break;
        case cpRxErrorCount: num = c->errors.rec; break;
        default: return drIllParamType;
      }
      break;
    }
    default:
      return drIllParamType;
  }
  if (text) {
    if (buflen < text->size() + 1) return drIllParamVal;
    *value = *text + std::string(1, '\0');
  } else {
    if (buflen < 4) return drIllParamVal;
    *value = U32Bytes(*num);
  }
  return drOk;
}

uint32_t TServer::DoSetParam(uint8_t object, THandle h, uint32_t number, const std::string& value) {
  if (IsTextParam(number)) {
    if (object == poClient && number == cpName) {
      TClient* c = Client(h);
      if (!c) return drIllClient;
      std::string s = value.substr(0, value.find('\0'));
      if (!PrintableName(s, 63)) return drIllParamVal;
      c->name = s;
      return drOk;
    }
  }
  if (value.empty() || value.size() > 4) {
    if (object == poHardware && !Hw(h)) return drIllHw;
    if (object == poNet && !Net(h)) return drIllNet;
    if (object == poClient && !Client(h)) return drIllClient;
    return IsTextParam(number) ? drIllParamType : drIllParamVal;
  }
  uint32_t v = 0;
  std::memcpy(&v, value.data(), value.size());
  switch (object) {
    case poHardware:
      return Hw(h) ? drIllParamType : drIllHw;  // hardware parameters are read only
    case poNet: {
      TNet* n = Net(h);
      if (!n) return drIllNet;
      if (number != npFdIso) return drIllParamType;
      if (v > 1) return drIllParamVal;
      n->iso = v == 1;
      return drOk;
    }
    case poClient: {
      TClient* c = Client(h);
      if (!c) return drIllClient;
      switch (number) {
        case cpQueueCapacity:
          if (v < 1 || v > 65536) return drIllParamVal;
          c->capacity = v;
          while (c->queue.size() > v) {  // frames beyond the new capacity are lost, oldest kept
            c->queue.pop_back();
            ++c->lost_total;
            c->overrun_unreported = true;
          }
          return drOk;
        case cpReception: c->reception = v != 0; return drOk;
        case cpListenOnly: c->listen_only = v != 0; return drOk;
        case cpStartOfFrameTime: c->sof_time = v != 0; return drOk;
        default: return drIllParamType;
      }
    }
    default:
      return drIllParamType;
  }
}

// Real bus channels (SocketCAN ports).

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
  if (x.net == 0) {  // no net runs on the bus: nobody listens
    if (TClient* c = Client(x.src)) c->in_flight -= c->in_flight ? 1 : 0;
    ++hw->carried;
  } else {
    Deliver(*hw, x);
  }
  CompleteWaits();
}

void TServer::PortLost(THandle h, uint32_t frames) {
  THardware* hw = Hw(h);
  if (!hw || !hw->port || frames == 0) return;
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

std::string TServer::Refuse(uint32_t seq, uint32_t result, const std::string& why) const {
  if (why.empty()) return Reply(seq, result);
  TWireWriter w;
  w.Str(why.substr(0, 255));
  return Reply(seq, result, w.Data());
}

}  // namespace kelo::drox
