/*
 * The core of TServer outside its request handlers: it keeps connections, looks up hardware, nets
 * and clients by handle, builds replies and finishes deferred requests. Handle checks the header,
 * refuses a new request while one is deferred on that connection, dispatches it, then runs
 * CompleteWaits. CompleteWaits repeats CompleteWaitsOnce until no wait ends, and the finished
 * replies collect in FReady. Closing the last connection of a process removes its clients, then
 * the nets left with no clients and no live owner.
 */
#include "Drox.Server.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "Drox.Trace.h"

namespace kelo::drox {

namespace {

// The default clock when none is given; for example, 2 s and 500 ns gives 2000000500.
uint64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

TServer::TServer(TServerOptions options, TClockNs clock) : FOptions(options), FClock(clock ? clock : MonotonicNs) {
  // A hardware_count of 0 becomes 1; queue_capacity 70000 becomes 65536; a tx_queue of 0 becomes
  // 1, so a client can always have one frame in flight.
  FOptions.hardware_count = std::clamp(FOptions.hardware_count, 1, kMaxHardware);
  FOptions.queue_capacity = std::clamp<uint32_t>(FOptions.queue_capacity, 1, 65536);
  FOptions.tx_queue = std::max<uint32_t>(FOptions.tx_queue, 1);
  FHardware.resize(static_cast<size_t>(FOptions.hardware_count));
  for (size_t i = 0; i < FHardware.size(); ++i) {
    // Handles are index + 1, so Hw finds handle h at FHardware[h-1] and handle 0 never names
    // hardware.
    FHardware[i].handle = static_cast<THandle>(i + 1);
    FHardware[i].channel = static_cast<uint32_t>(i + 1);
    FHardware[i].faults = FOptions.faults;
    FHardware[i].faults.bus_time = FOptions.bus_time;
    // Each hardware seeds its own generator from its fault seed, so equal seeds repeat the same
    // fault sequence.
    FHardware[i].rng.seed(FHardware[i].faults.seed);
  }
}

TServer::THardware* TServer::Hw(THandle h) {
  // Returns null for 0, for out-of-range handles and for ports marked gone, so a vanished
  // interface looks like no hardware to callers.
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
  // Clients belong to the pid, so they stay while any other connection of that pid is open.
  for (const auto& [id, c] : FConns)
    if (c.pid == pid) return;  // the process still has a connection
  std::vector<THandle> gone;
  for (const auto& [h, c] : FClients)
    if (c->pid == pid) gone.push_back(h);
  for (const THandle h : gone) RemoveClient(h);
  // Runs after the clients are removed, because their nets only become empty then.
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
  // Reply layout: seq, result, then the payload bytes.
  return std::move(w.Data());
}


std::optional<std::string> TServer::Handle(TConnId conn, std::string_view packet) {
  // A packet on an unknown connection id opens it with pid 0.
  if (!FConns.count(conn)) OpenConnection(conn, 0);
  TWireReader r(packet);
  TRequestHeader header;
  // Reset so that a header that fails to decode can never pass the magic check.
  header.magic = 0;
  if (packet.size() > kMaxPacket || !header.Get(r) || header.magic != kWireMagic) return Reply(header.seq, drIllParamType);
  const uint32_t seq = header.seq;
  const uint16_t op = header.op;
  if (FConns[conn].wait) return Reply(seq, drIllFunction);  // one request at a time per connection
  if (op == 0 || op >= opOpCount) return Reply(seq, drIllFunction);
  DROX_TRACE("droxd request %s seq=%u conn=%llu", OpName(op), seq, static_cast<unsigned long long>(conn));
  auto reply = Dispatch(conn, static_cast<TOp>(op), seq, r.Rest());
  CompleteWaits();  // the request may have delivered frames or freed room for waiting writers
  return reply;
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
    // An absent deadline means the wait has no limit.
    const bool expired = w.deadline_ns && *w.deadline_ns <= now;
    TClient* c = Client(w.client);
    const bool gone = c && OnGoneHardware(*c);  // a vanished interface ends the waits of its clients
    if (w.op == opRead) {
      // A read ends when its client is gone, its queue holds a frame, its deadline has passed or
      // its hardware vanished.
      if (c && c->queue.empty() && !expired && !gone) continue;
      FReady.emplace_back(id, ReadReply(w.seq, w.client, w.max_frames));
      conn.wait.reset();
      progress = true;
    } else if (w.op == opWaitFrame) {
      if (c && c->queue.empty() && !expired && !gone) continue;
      FReady.emplace_back(id, WaitFrameReply(w.seq, w.client));
      conn.wait.reset();
      progress = true;
    } else {
      bool would_wait = false;
      const TWait copy = w;
      const uint32_t r = DoWrite(copy.client, copy.net, copy.frame, &would_wait);
      // A write retries DoWrite on every pass; it keeps waiting only while the queue is still full
      // and the deadline has not passed, otherwise it replies with DoWrite's result.
      if (would_wait && !expired) continue;
      FReady.emplace_back(id, Reply(copy.seq, r));
      conn.wait.reset();
      progress = true;
    }
  }
  // True makes CompleteWaits run another pass.
  return progress;
}


void TServer::DisconnectClient(TClient& c) {
  if (TNet* n = Net(c.net)) {
    n->clients.erase(c.handle);
    // The hardware's bus assignment is checked again once a client leaves its net.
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
    // A net stays while it is persistent, still has clients, or its owner pid still has a
    // connection.
    if (!n.persistent && n.clients.empty() && !live.count(n.owner_pid)) {
      const THandle hw = n.hw;
      it = FNets.erase(it);
      if (THardware* p = Hw(hw)) UpdateAssignment(*p);
    } else {
      ++it;
    }
  }
}

bool TServer::PrintableName(const std::string& s, size_t max_len) {
  if (s.empty() || s.size() > max_len) return false;
  // Rejects control characters below 0x20 and DEL; bytes above 0x7F pass.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

std::string TServer::Refuse(uint32_t seq, uint32_t result, const std::string& why) const {
  if (why.empty()) return Reply(seq, result);
  // The refusal text is cut to 255 characters.
  return Reply(seq, result, Encode(TRefusalReply{why.substr(0, 255)}));
}

}  // namespace kelo::drox
