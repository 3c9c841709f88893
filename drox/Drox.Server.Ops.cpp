// droxd's requests: one handler per operation. Each gets its request decoded (Drox.Wire.h; a
// request that does not decode was answered with drIllParamType before), checks it against the
// state and answers with the reply's payload, or defers the reply (a read that waits for a frame,
// a write that waits for room).
#include <algorithm>

#include "Drox.ErrorFrames.h"
#include "Drox.Server.h"
#include "Drox.Trace.h"

namespace kelo::drox {

// Clears the refusal text left by the previous request, so that Answer only sends text that this
// request's handler set. Each operation goes through Run with its own handler. Every handler
// returns either a reply string or the nullopt from Defer.
std::optional<std::string> TServer::Dispatch(TConnId conn, TOp op, uint32_t seq, std::string_view payload) {
  FsRefusal.clear();
  switch (op) {
    case opHello: return Run(&TServer::OnHello, conn, seq, payload);
    case opRegisterClient: return Run(&TServer::OnRegisterClient, conn, seq, payload);
    case opRemoveClient: return Run(&TServer::OnRemoveClient, conn, seq, payload);
    case opListHardware: return Run(&TServer::OnListHardware, conn, seq, payload);
    case opListNets: return Run(&TServer::OnListNets, conn, seq, payload);
    case opListClients: return Run(&TServer::OnListClients, conn, seq, payload);
    case opRegisterNet: return Run(&TServer::OnRegisterNet, conn, seq, payload);
    case opRemoveNet: return Run(&TServer::OnRemoveNet, conn, seq, payload);
    case opConnect: return Run(&TServer::OnConnect, conn, seq, payload);
    case opDisconnect: return Run(&TServer::OnDisconnect, conn, seq, payload);
    case opRegisterMessages: return Run(&TServer::OnRegisterMessages, conn, seq, payload);
    case opRemoveAllMsgs: return Run(&TServer::OnRemoveAllMsgs, conn, seq, payload);
    case opResetClient: return Run(&TServer::OnResetClient, conn, seq, payload);
    case opResetHardware: return Run(&TServer::OnResetHardware, conn, seq, payload);
    case opGetParam: return Run(&TServer::OnGetParam, conn, seq, payload);
    case opSetParam: return Run(&TServer::OnSetParam, conn, seq, payload);
    case opWrite: return Run(&TServer::OnWrite, conn, seq, payload);
    case opRead: return Run(&TServer::OnRead, conn, seq, payload);
    case opSetFaults: return Run(&TServer::OnSetFaults, conn, seq, payload);
    case opGetFaults: return Run(&TServer::OnGetFaults, conn, seq, payload);
    case opWaitFrame: return Run(&TServer::OnWaitFrame, conn, seq, payload);
    case opSocketCanStatus: return Run(&TServer::OnSocketCanStatus, conn, seq, payload);
    case opBusStatistics: return Run(&TServer::OnBusStatistics, conn, seq, payload);
    // opOpCount gets no handler and falls through to the drIllFunction reply below. So does any op
    // value that no case matches.
    case opOpCount: break;
  }
  return Reply(seq, drIllFunction);
}

// If a failed request's handler set FsRefusal (DoRegisterNet does this through the port's
// Accepts), the failure goes out as a refusal that carries that text. Otherwise an error reply
// carries no payload, even when the handler encoded one. OnRegisterNet, for example, encodes
// handle 0 on failure, and that payload is dropped here.
std::string TServer::Answer(uint32_t seq, uint32_t result, std::string_view payload) const {
  if (result != drOk && !FsRefusal.empty()) return Refuse(seq, result, FsRefusal);
  return Reply(seq, result, result == drOk ? payload : std::string_view());
}

// Stores the wait on the connection and replaces any wait already stored there. The returned
// nullopt means no reply is sent now. A wait_ms of 250 gives a deadline of NowNs() + 250,000,000
// ns.
std::nullopt_t TServer::Defer(TConnId conn, TWait wait, int32_t wait_ms) {
  // Cleared first, so a wait_ms of zero or below leaves the wait with no deadline at all, not one
  // copied in from the caller's TWait.
  wait.deadline_ns.reset();
  if (wait_ms > 0) wait.deadline_ns = NowNs() + static_cast<uint64_t>(wait_ms) * 1000000ull;
  FConns[conn].wait = wait;
  return std::nullopt;
}

// Only the exact kVersionRequest value is accepted. Any other value gets drIllParamVal, not a
// version.
TServer::TReplyOrWait TServer::OnHello(TConnId, uint32_t seq, const THelloRequest& q) {
  if (q.value != kVersionRequest) return Reply(seq, drIllParamVal);
  return Answer(seq, drOk, Encode(THelloReply{0, kVersion}));
}

// The new client gets the pid of the connection that registered it and the queue capacity from the
// options. Its name must pass PrintableName with a limit of 63.
TServer::TReplyOrWait TServer::OnRegisterClient(TConnId conn, uint32_t seq, const TRegisterClientRequest& q) {
  if (!PrintableName(q.name, 63)) return Reply(seq, drIllParamVal);
  THandle h = 0;
  // Takes the lowest free handle from 1 to kMaxClients. With 1 and 3 taken, the new client gets 2.
  // With all of them taken, h stays 0 and the reply is drResource.
  for (int i = 1; i <= kMaxClients && !h; ++i)
    if (!FClients.count(static_cast<THandle>(i))) h = static_cast<THandle>(i);
  if (!h) return Reply(seq, drResource);
  auto c = std::make_unique<TClient>();
  c->handle = h;
  c->name = q.name;
  c->pid = FConns[conn].pid;
  c->capacity = FOptions.queue_capacity;
  FClients[h] = std::move(c);
  return Answer(seq, drOk, Encode(THandleMessage{h}));
}

TServer::TReplyOrWait TServer::OnRemoveClient(TConnId, uint32_t seq, const THandleMessage& q) {
  if (!Client(q.handle)) return Reply(seq, drIllClient);
  RemoveClient(q.handle);
  // Runs after the client is removed, so CleanupNets sees its net without this client.
  CleanupNets();
  return Answer(seq, drOk);
}

// Hardware marked gone is left out. A real port reports channel 1 of 1 with its own name and kind.
// A virtual one reports its own channel out of hardware_count channels.
TServer::TReplyOrWait TServer::OnListHardware(TConnId, uint32_t seq, const TEmptyRequest&) {
  THardwareListReply list;
  for (const THardware& hw : FHardware) {
    if (hw.gone) continue;
    THardwareInfo h;
    h.handle = hw.handle;
    h.name = hw.port ? hw.port->Name() : "DROX Virtual";
    h.channel = hw.port ? 1u : hw.channel;
    h.channel_count = hw.port ? 1u : static_cast<uint32_t>(FOptions.hardware_count);
    h.kind = hw.port ? hw.port->Kind() : uint32_t{hkVirtual};
    h.bitrate_fixed = hw.port && hw.port->BitrateFixed();
    h.net = hw.net;
    h.bus_state = BusState(hw);
    list.hardware.push_back(std::move(h));
  }
  return Answer(seq, drOk, Encode(list));
}

TServer::TReplyOrWait TServer::OnListNets(TConnId, uint32_t seq, const TEmptyRequest&) {
  TNetListReply list;
  for (const auto& [h, n] : FNets) {
    TNetInfo x;
    x.handle = h;
    x.name = n->name;
    x.hardware = n->hw;
    x.fd = n->fd;
    x.nominal_bitrate = n->nominal.Bitrate();
    x.data_bitrate = n->fd ? n->data.Bitrate() : 0;
    x.client_count = static_cast<uint32_t>(n->clients.size());
    x.persistent = n->persistent;
    list.nets.push_back(std::move(x));
  }
  return Answer(seq, drOk, Encode(list));
}

TServer::TReplyOrWait TServer::OnListClients(TConnId, uint32_t seq, const TEmptyRequest&) {
  TClientListReply list;
  for (const auto& [h, c] : FClients) {
    TClientInfo x;
    x.handle = h;
    x.name = c->name;
    x.pid = c->pid;
    x.net = c->net;
    x.queued = static_cast<uint32_t>(c->queue.size());
    x.lost = c->lost_total;
    list.clients.push_back(std::move(x));
  }
  return Answer(seq, drOk, Encode(list));
}

TServer::TReplyOrWait TServer::OnRegisterNet(TConnId conn, uint32_t seq, const TRegisterNetRequest& q) {
  THandle h = 0;
  // On failure h stays 0, and Answer drops the encoded handle anyway.
  const uint32_t result = DoRegisterNet(q.net, q.hardware, q.name, q.flags, q.btr, q.nominal, q.data, FConns[conn].pid, &h);
  return Answer(seq, result, Encode(THandleMessage{h}));
}

TServer::TReplyOrWait TServer::OnRemoveNet(TConnId, uint32_t seq, const THandleMessage& q) {
  TNet* n = Net(q.handle);
  if (!n) return Reply(seq, drIllNet);
  // A net can only be removed once no client is connected to it.
  if (!n->clients.empty()) return Reply(seq, drNetInUse);
  // Copied first because erasing the net destroys n. UpdateAssignment then runs for the hardware
  // the net ran on, if that hardware still exists.
  const THandle hw = n->hw;
  FNets.erase(q.handle);
  if (THardware* p = Hw(hw)) UpdateAssignment(*p);
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnConnect(TConnId, uint32_t seq, const TConnectRequest& q) {
  TClient* c = Client(q.client);
  if (!c) return Reply(seq, drIllClient);
  TNet* n = nullptr;
  // Nets are found by name, not handle. Because DoRegisterNet keeps names unique, at most one
  // matches.
  for (auto& [h, p] : FNets)
    if (p->name == q.net_name) n = p.get();
  if (!n) return Reply(seq, drIllNet);
  // A client already on another net is refused. Connecting again to the net it is already on is
  // allowed.
  if (c->net && c->net != n->handle) return Reply(seq, drNetInUse);
  THardware* hw = Hw(n->hw);
  if (!hw) return Reply(seq, drIllHw);  // its interface vanished
  // PortJoin runs only for a real port and only when the client is not yet on this net. A refusal
  // goes out with the port's reason text.
  if (hw->port && c->net != n->handle) {
    std::string why;
    if (const uint32_t refused = PortJoin(*hw, *n, &why); refused != drOk) return Refuse(seq, refused, why);
  }
  c->net = n->handle;
  n->clients.insert(q.client);
  UpdateAssignment(*hw);
  return Answer(seq, drOk, Encode(THandleMessage{n->handle}));
}

TServer::TReplyOrWait TServer::OnDisconnect(TConnId, uint32_t seq, const TDisconnectRequest& q) {
  TClient* c = Client(q.client);
  if (!c) return Reply(seq, drIllClient);
  if (!Net(q.net) || c->net != q.net) return Reply(seq, drIllNet);
  DisconnectClient(*c);
  CleanupNets();
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnRegisterMessages(TConnId, uint32_t seq, const TRegisterMessagesRequest& q) {
  TClient* c = Client(q.client);
  if (!c) return Reply(seq, drIllClient);
  if (!Net(q.net) || c->net != q.net) return Reply(seq, drIllNet);
  // Standard ids run up to 0x7FF and extended ids up to 0x1FFFFFFF. For example, a standard range
  // from 0x100 to 0x800 is rejected with drIllParamVal.
  const uint32_t max_id = q.extended ? 0x1FFFFFFFu : 0x7FFu;
  if (q.from > q.to || q.to > max_id || q.extended > 1) return Reply(seq, drIllParamVal);
  // Each client keeps at most 256 ranges. The 257th gets drResource.
  if (c->ranges.size() >= 256) return Reply(seq, drResource);
  c->ranges.push_back({q.from, q.to, q.extended != 0});
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnRemoveAllMsgs(TConnId, uint32_t seq, const THandleMessage& q) {
  TClient* c = Client(q.handle);
  if (!c) return Reply(seq, drIllClient);
  c->ranges.clear();
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnResetClient(TConnId, uint32_t seq, const THandleMessage& q) {
  TClient* c = Client(q.handle);
  if (!c) return Reply(seq, drIllClient);
  // Empties the queue and the pending loss and overrun reports. lost_total is kept.
  c->queue.clear();
  c->lost_pending = 0;
  c->lost_kinds = 0;
  c->overrun_unreported = false;
  c->hw_overrun_unreported = false;
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnResetHardware(TConnId, uint32_t seq, const THandleMessage& q) {
  THardware* hw = Hw(q.handle);
  if (!hw) return Reply(seq, drIllHw);
  // A real port is reset by the port itself. Its frames are then abandoned, and any deferred
  // requests are given a chance to complete.
  if (hw->port) {
    hw->port->Reset();
    PortAbandon(*hw);
    CompleteWaits();
    return Answer(seq, drOk);
  }
  // A controller reset leaves bus off, clears the error counters of the nodes and abandons the
  // frames not yet sent.
  hw->faults.bus_off = false;
  for (const TInFlight& f : hw->in_flight)
    if (TClient* c = Client(f.src); c && f.EndsFrame()) c->in_flight -= c->in_flight ? 1 : 0;
  hw->in_flight.clear();
  // The bus counts as free from now on.
  hw->busy_until_ns = NowNs();
  const uint64_t now = NowNs();
  // Every client whose net runs on this hardware gets its error counters reset.
  for (auto& [ch, c] : FClients)
    if (const TNet* n = Net(c->net); n && n->hw == q.handle) {
      const bool was_off = c->errors.BusOff();
      const uint32_t before = c->errors.State();
      c->errors = c->projected = TNodeErrors{};
      // A controller that was bus off says it was restarted; one that was warning or passive, that
      // it is error active again.
      if (was_off) EnqueueError(*hw, *c, c->net, ControllerErrorFrame(kErrRestarted, 0, 0, 0), now, now);
      else StateChanged(*hw, *c, c->net, before, now, now);
    }
  // Deferred writes and reads may be able to finish after the reset, so they are checked now,
  // before the reply.
  CompleteWaits();
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnGetParam(TConnId, uint32_t seq, const TGetParamRequest& q) {
  TParamValueReply value;
  const uint32_t result = DoGetParam(q.object, q.handle, q.number, q.buffer_len, &value.value);
  return Answer(seq, result, Encode(value));
}

TServer::TReplyOrWait TServer::OnSetParam(TConnId, uint32_t seq, const TSetParamRequest& q) {
  return Answer(seq, DoSetParam(q.object, q.handle, q.number, q.value));
}

TServer::TReplyOrWait TServer::OnWrite(TConnId conn, uint32_t seq, const TWriteRequest& q) {
  bool would_wait = false;
  // DoWrite reports through would_wait when the frame cannot go yet. With a wait_ms of 0 its
  // result is answered at once.
  const uint32_t result = DoWrite(q.client, q.net, q.frame, &would_wait);
  if (would_wait && q.wait_ms != 0) {
    TWait w;
    w.op = opWrite;
    w.seq = seq;
    w.client = q.client;
    w.net = q.net;
    w.frame = q.frame;
    // The frame is kept in the wait so that it can be written when room comes.
    return Defer(conn, w, q.wait_ms);
  }
  return Answer(seq, result);
}

TServer::TReplyOrWait TServer::OnRead(TConnId conn, uint32_t seq, const TReadRequest& q) {
  // A batch must hold 1 to kMaxReadBatch frames.
  if (q.max_frames == 0 || q.max_frames > kMaxReadBatch) return Reply(seq, drIllParamVal);
  TClient* c = Client(q.client);
  if (!c) return Reply(seq, drIllClient);
  // Only an empty queue with a nonzero wait defers the reply. A queue with frames, or a wait_ms of
  // 0, is answered at once, even if the batch is empty.
  if (c->queue.empty() && q.wait_ms != 0) {
    TWait w;
    w.op = opRead;
    w.seq = seq;
    w.client = q.client;
    w.max_frames = q.max_frames;
    return Defer(conn, w, q.wait_ms);
  }
  return ReadReply(seq, q.client, q.max_frames);
}

TServer::TReplyOrWait TServer::OnWaitFrame(TConnId conn, uint32_t seq, const TWaitFrameRequest& q) {
  TClient* c = Client(q.client);
  if (!c) return Reply(seq, drIllClient);
  // Defers in the same way as OnRead, but only until a frame is queued. There is no batch size.
  if (c->queue.empty() && q.wait_ms != 0) {
    TWait w;
    w.op = opWaitFrame;
    w.seq = seq;
    w.client = q.client;
    return Defer(conn, w, q.wait_ms);
  }
  return WaitFrameReply(seq, q.client);
}

TServer::TReplyOrWait TServer::OnSetFaults(TConnId, uint32_t seq, const TSetFaultsRequest& q) {
  THardware* hw = Hw(q.hardware);
  if (!hw) return Reply(seq, drIllHw);
  if (hw->port) return Reply(seq, drIllMode);  // a real bus has the faults it has
  const TFaults& f = q.faults;
  // Each percentage must be at most 100. The delay may be up to 10,000,000 µs, which is ten
  // seconds.
  if (f.drop_percent > 100 || f.corrupt_percent > 100 || f.corrupt_delivered_percent > 100 || f.delay_us > 10000000)
    return Reply(seq, drIllParamVal);
  hw->faults = f;
  // Reseeded on every set, so the same seed starts the fault sequence over.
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
  return Answer(seq, drOk);
}

TServer::TReplyOrWait TServer::OnGetFaults(TConnId, uint32_t seq, const THandleMessage& q) {
  THardware* hw = Hw(q.handle);
  if (!hw) return Reply(seq, drIllHw);
  if (hw->port) return Reply(seq, drIllMode);
  return Answer(seq, drOk, Encode(TFaultsReply{hw->faults}));
}

TServer::TReplyOrWait TServer::OnSocketCanStatus(TConnId, uint32_t seq, const TEmptyRequest&) {
  // Without a status callback the reply is drOk with an empty payload.
  return Answer(seq, drOk, FSocketCanStatus ? FSocketCanStatus() : std::string());
}

// Takes bus timing from the meter. The bit rates come from the net assigned to the hardware, if
// one is, and the data rate is 0 unless that net is FD. There is one entry for each node on the
// bus.
TBusStatistics TServer::Statistics(THardware& hw) {
  TBusStatistics st;
  hw.meter.Fill(NowNs(), &st);
  st.hardware = hw.handle;
  st.net = hw.net;
  if (const TNet* n = Net(hw.net)) {
    st.nominal_bitrate = n->nominal.Bitrate();
    st.data_bitrate = n->fd ? n->data.Bitrate() : 0;
  }
  for (const TClient* c : NodesOnBus(hw))
    st.nodes.push_back({c->handle, c->name, c->net, c->errors.State(), c->errors.tec, c->errors.rec, c->lost_total});
  return st;
}

TServer::TReplyOrWait TServer::OnBusStatistics(TConnId, uint32_t seq, const TBusStatisticsRequest& q) {
  THandle h = q.handle;
  // A net is turned into the hardware it runs on. Any object other than poNet or poHardware gets
  // drIllParamVal.
  if (q.object == poNet) {
    const TNet* n = Net(q.handle);
    if (!n) return Reply(seq, drIllNet);
    h = n->hw;
  } else if (q.object != poHardware) {
    return Reply(seq, drIllParamVal);
  }
  THardware* hw = Hw(h);
  if (!hw) return Reply(seq, drIllHw);
  return Answer(seq, drOk, Encode(TBusStatisticsReply{Statistics(*hw)}));
}

// The replies of reads and waits, now or when a deferred one completes.

std::string TServer::ReadReply(uint32_t seq, THandle client, uint8_t max_frames) {
  // The client is checked again because a deferred read can complete after its client was removed.
  if (!Client(client)) return Reply(seq, drIllClient);
  TReadReply reply;
  const uint32_t result = DoRead(client, max_frames, &reply);
  return Reply(seq, result, Encode(reply));  // with every result: the count (0) too
}

std::string TServer::WaitFrameReply(uint32_t seq, THandle client) {
  // The payload is only sent with drOk. Any other result goes out bare.
  if (!Client(client)) return Reply(seq, drIllClient);
  TWaitFrameReply reply;
  const uint32_t result = QueueState(client, &reply);
  return Reply(seq, result, result == drOk ? Encode(reply) : std::string());
}

uint32_t TServer::DoRegisterNet(THandle want, THandle hwh, const std::string& name, uint8_t flags, uint16_t btr,
                                const TTiming& nom, const TTiming& data, int32_t pid, THandle* out) {
  // Check order: hardware, flags, name, name uniqueness, timing, handle. So a request with two
  // faults gets the error of the first check that fails.
  if (!Hw(hwh)) return drIllHw;
  if ((flags & ~(nfFd | nfPersistent | nfUseBtr)) != 0) return drIllParamVal;
  if (!PrintableName(name, 20)) return drIllParamVal;
  for (const auto& [h, n] : FNets)
    if (n->name == name) return drIllParamVal;  // names are unique: no other handle helps
  const bool fd = flags & nfFd;
  // FD nets take handles from kFirstFdNet up, classic nets from 1 up. Both share kMaxNets as the
  // top.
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
    // With no handle requested, the lowest free one in the range is taken. For an FD net, if
    // kFirstFdNet is free, it gets kFirstFdNet.
    for (int i = lo; i <= kMaxNets && !want; ++i)
      if (!FNets.count(static_cast<THandle>(i))) want = static_cast<THandle>(i);
    if (!want) return drResource;
  }
  // A requested handle outside the net kind's range gets drIllNet, for example a classic handle
  // below kFirstFdNet for an FD net.
  if (want < lo || want > kMaxNets) return drIllNet;
  if (FNets.count(want)) return drNetInUse;
  // hw is non-null here because the first check already found it. The port's refusal text goes
  // into FsRefusal, and Answer sends it with the error.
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

}  // namespace kelo::drox
