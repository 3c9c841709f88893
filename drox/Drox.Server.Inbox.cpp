// The server's inbox: request packets from threads of droxd's own process (see Drox.Server.h).
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include "Drox.Server.h"

namespace kelo::drox {

TServerInbox::TServerInbox() : FnWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TServerInbox::~TServerInbox() {
  if (FnWake >= 0) ::close(FnWake);
}

void TServerInbox::Wake() {
  // One wake-up for everything posted until the server's thread looks again.
  if (FfWakePending.exchange(true)) return;
  const uint64_t one = 1;
  (void)!::write(FnWake, &one, sizeof one);
}

std::shared_ptr<TServerInbox::TQueue> TServerInbox::Find(TChannel channel) {
  std::lock_guard lock(FLock);
  const auto it = FChannels.find(channel);
  return it == FChannels.end() ? nullptr : it->second;
}

TServerInbox::TChannel TServerInbox::Open(int32_t pid, TReplyHandler on_reply) {
  auto q = std::make_shared<TQueue>();
  q->pid = pid;
  q->on_reply = std::move(on_reply);
  std::lock_guard lock(FLock);
  const TChannel channel = FnNext++;
  FChannels[channel] = std::move(q);
  return channel;
}

bool TServerInbox::Post(TChannel channel, std::string packet) {
  {
    std::unique_lock lock(FLock);
    const auto it = FChannels.find(channel);
    if (it == FChannels.end()) return false;
    TQueue& q = *it->second;
    if (q.waiting.size() >= kMaxWaiting) {
      // Wait for room, until half the queue has gone (not a wake-up per request taken).
      auto hold = it->second;
      FRoom.wait(lock, [&] { return q.cancelled || q.closed || q.waiting.size() <= kMaxWaiting / 2; });
    }
    if (q.cancelled || q.closed) return false;
    q.waiting.push_back(std::move(packet));
  }
  Wake();
  return true;
}

void TServerInbox::Cancel(TChannel channel) {
  {
    std::lock_guard lock(FLock);
    const auto it = FChannels.find(channel);
    if (it == FChannels.end()) return;
    it->second->cancelled = true;
  }
  FRoom.notify_all();
}

bool TServerInbox::Drain(TChannel channel, int timeout_ms) {
  std::unique_lock lock(FLock);
  const auto it = FChannels.find(channel);
  if (it == FChannels.end()) return true;
  const auto q = it->second;
  return FRoom.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return q->waiting.empty() && !q->deferred; });
}

void TServerInbox::Close(TChannel channel) {
  {
    std::lock_guard lock(FLock);
    const auto it = FChannels.find(channel);
    if (it == FChannels.end()) return;
    it->second->cancelled = true;
    it->second->closed = true;
    FChannels.erase(it);
    FClosed.push_back(channel);
  }
  FRoom.notify_all();
  // A handler that runs now ends before this returns; later ones see the channel closed.
  { std::lock_guard wait_for_handler(FHandlerLock); }
  Wake();
}

bool TServerInbox::Serve(TServer& server) {
  uint64_t count = 0;
  FfWakePending = false;  // before the queues are looked at: a post after this wakes again
  (void)!::read(FnWake, &count, sizeof count);
  std::vector<TChannel> closed;
  std::vector<std::pair<TChannel, std::shared_ptr<TQueue>>> channels;
  {
    std::lock_guard lock(FLock);
    closed.swap(FClosed);
    channels.assign(FChannels.begin(), FChannels.end());
  }
  bool progress = !closed.empty();
  bool more = false;  // a channel has requests left that it may send now
  for (const TChannel c : closed) server.CloseConnection(c);
  for (auto& [channel, q] : channels) {
    if (!q->opened) {
      server.OpenConnection(channel, q->pid);
      q->opened = true;
    }
    // At most a queue's worth per channel and call: a channel that is refilled as fast as it is
    // served must not hold droxd's thread from its other connections.
    for (size_t n = 0; !server.HasDeferred(channel); ++n) {
      if (n == kMaxWaiting) {
        more = true;
        break;
      }
      std::string packet;
      {
        std::lock_guard lock(FLock);
        if (q->closed || q->waiting.empty()) break;
        packet = std::move(q->waiting.front());
        q->waiting.pop_front();
        if (q->waiting.size() == kMaxWaiting / 2) FRoom.notify_all();
      }
      progress = true;
      if (const auto reply = server.Handle(channel, packet)) {
        std::lock_guard handler(FHandlerLock);
        if (!q->closed) q->on_reply(*reply);
      }
    }
    std::lock_guard lock(FLock);
    q->deferred = server.HasDeferred(channel);
    if (q->waiting.empty() && !q->deferred) FRoom.notify_all();  // drained
  }
  if (more) Wake();  // the rest after droxd's other events
  return progress;
}

void TServerInbox::Reply(TServer::TConnId conn, std::string_view reply) {
  const auto q = Find(conn);
  if (!q) return;
  {
    std::lock_guard handler(FHandlerLock);
    if (!q->closed) q->on_reply(reply);
  }
  std::lock_guard lock(FLock);
  q->deferred = false;
  if (q->waiting.empty()) FRoom.notify_all();  // drained
}

}  // namespace kelo::drox
