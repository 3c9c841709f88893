/*
 * Serves droxd's nets to socketcand clients over TCP. An accept thread hands each accepted socket
 * within the connection limit to a TConnection. Its command thread parses the text messages, opens
 * one net through a TDroxSession and runs cyclic send jobs and statistics, while its pump thread
 * reads the net's frames and writes them in raw or BCM form. Frames for the bus go straight
 * through the session, or through a channel of droxd's inbox whose replies arrive on droxd's
 * thread. Stop and Shutdown wake the accept and beacon threads through a pipe, and Reap joins
 * connections that have ended; TLogLimit caps repeated log lines per cause.
 */
#include "Drox.Socketcand.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "Drox.Client.h"
#include "Drox.Server.h"
#include "Drox.Wire.h"
#include "NumberReaders.h"

namespace kelo::drox {

namespace {

// Wall-clock microseconds, for the time stamps the client reads.
int64_t WallUs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
// Monotonic microseconds, for every deadline and interval, unmoved by clock steps.
int64_t MonoUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Decimal digits, nothing else (no sign, no blank).
bool ReadNumber(std::string_view s, unsigned base, uint64_t* v) {
  // v is left untouched when ReadDigits rejects the text.
  const auto n = platform::ReadDigits(s, base);
  if (n) *v = *n;
  return n.has_value();
}

}  // namespace

namespace {
// Guards g_ownServers, which any thread may read or change.
std::mutex g_ownServersLock;
// The address and port of each listening server in this process.
std::vector<std::pair<std::string, int>> g_ownServers;
}  // namespace

// Adds or removes the pair; adding a pair already listed or removing one not listed changes
// nothing.
void SocketcandOwnServer(const std::string& address, int port, bool listening) {
  std::lock_guard lock(g_ownServersLock);
  const auto it = std::find(g_ownServers.begin(), g_ownServers.end(), std::make_pair(address, port));
  if (listening && it == g_ownServers.end()) g_ownServers.emplace_back(address, port);
  if (!listening && it != g_ownServers.end()) g_ownServers.erase(it);
}

bool SocketcandIsOwnServer(const std::string& local_ip, const std::string& peer_ip, int peer_port) {
  std::lock_guard lock(g_ownServersLock);
  for (const auto& [address, port] : g_ownServers) {
    if (port != peer_port) continue;
    // A server on every address is reached through any address of this machine, and a connection
    // to this machine has one of its addresses at both ends.
    if (address == peer_ip || (address == "0.0.0.0" && local_ip == peer_ip)) return true;
  }
  return false;
}

bool ParseSocketcandListen(const std::string& text, std::string* address, int* port) {
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  const std::string p = colon == std::string::npos ? text : text.substr(colon + 1);
  uint64_t v = 0;
  if (!ReadNumber(p, 10, &v) || v > 65535) return false;
  in_addr a{};
  if (host.empty() || ::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  *address = host;
  *port = static_cast<int>(v);
  return true;
}

// ---- Log lines -------------------------------------------------------------------------------------

void TLogLimit::Report(const std::string& cause, TCause& c, int64_t now_us) {
  // The window is rounded to whole seconds, at least 1: 2.6 s gives (2600000 + 500000) / 1000000 =
  // 3 s. Either way a new window starts at now with both counters zero.
  if (c.left_out && FLog)
    FLog(cause + ": " + std::to_string(c.left_out) + " more such line" + (c.left_out == 1 ? "" : "s") +
         " left out in the last " + std::to_string(std::max<int64_t>(1, (now_us - c.start_us + 500000) / 1000000)) + " s");
  c = TCause{now_us, 0, 0};
}

// In each window the first FnBurst lines of a cause are logged and later ones only counted. The
// first line after the period reports the old window before opening a new one.
void TLogLimit::Line(const std::string& cause, const std::string& text) {
  std::lock_guard lock(FLock);
  const int64_t now = MonoUs();
  auto [it, fresh] = FCauses.try_emplace(cause);
  TCause& c = it->second;
  if (fresh) c.start_us = now;
  else if (now - c.start_us >= FnPeriod_us) Report(cause, c, now);
  if (c.lines < FnBurst) {
    ++c.lines;
    if (FLog) FLog(text);
  } else {
    ++c.left_out;
  }
}

// Reports ended windows that left lines out, so a cause that fell silent still gets its summary;
// other windows wait for their next line.
void TLogLimit::Tick() {
  std::lock_guard lock(FLock);
  const int64_t now = MonoUs();
  for (auto& [cause, c] : FCauses)
    if (c.left_out && now - c.start_us >= FnPeriod_us) Report(cause, c, now);
}

// Gives the cause its last summary and forgets it, so its next line opens a fresh window.
void TLogLimit::End(const std::string& cause) {
  std::lock_guard lock(FLock);
  const auto it = FCauses.find(cause);
  if (it == FCauses.end()) return;
  Report(cause, it->second, MonoUs());
  FCauses.erase(it);
}


// ---- One connection --------------------------------------------------------------------------------

class TSocketcandServer::TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  // Takes the descriptor, closed in Join; FOptions is a reference, so the server's options must
  // outlive the connection.
  TConnection(int fd, std::string peer, const TOptions& o, std::function<void(const std::string&)> log)
      : FnFd(fd), FsPeer(std::move(peer)), FOptions(o), FLog(std::move(log)) {}
  ~TConnection() { Join(); }

  // The thread holds a shared pointer to the connection, which keeps it alive until CommandLoop
  // returns.
  void Start() {
    FCommands = std::thread([self = shared_from_this()] { self->CommandLoop(); });
  }
  // Set by End; Reap joins only connections where it is true.
  bool Done() const { return FfDone; }
  void Stop(const std::string& why) { End(why); }
  // After Stop or the end of the connection: the command thread joins the pump thread itself.
  void Join() {
    if (FCommands.joinable()) FCommands.join();
    // The descriptor is closed only after the threads are joined, so neither thread can use it
    // once its number is reused.
    if (FnFd >= 0) ::close(FnFd), FnFd = -1;
  }

 private:
  // mdNone until a bus opens, then mdBcm; the other modes are chosen by the client.
  enum TMode { mdNone, mdBcm, mdRaw, mdControl };
  // One cyclic frame of "add"; due_us is the monotonic time of its next send.
  struct TJob {
    TFrame frame;
    int64_t interval_us = 0;
    int64_t due_us = 0;
  };
  struct TSubscription {
    int64_t interval_us = 0;
    // -1: nothing delivered yet, so the first frame passes.
    int64_t last_us = -1;
  };

  void End(const std::string& why) {
    bool expected = false;
    // The exchange lets End run once when both threads end at the same time.
    if (!FfDone.compare_exchange_strong(expected, true)) return;
    if (const uint64_t channel = FnChannel) FOptions.inbox->Cancel(channel);  // a Send waiting for room ends
    ::shutdown(FnFd, SHUT_RDWR);
    if (FLog) FLog("socketcand: " + FsPeer + " closed: " + why);
  }

  // Queues text for the client and sends what the socket takes now; a client that lets more than
  // max_pending bytes wait is closed.
  void Write(std::string_view text) {
    std::lock_guard lock(FWriteLock);
    FsPending.append(text);
    FlushLocked();
    // Checked after flushing, so only bytes the socket refused count toward the limit.
    if (FsPending.size() > FOptions.max_pending)
      End("the client does not read what it is sent (" + std::to_string(FsPending.size()) + " bytes waiting)");
  }
  // The caller holds FWriteLock. A hard send error discards the backlog and ends the connection;
  // FnLastSent_us moves only when bytes went out, which times the probes.
  void FlushLocked() {
    while (!FsPending.empty()) {
      const ssize_t n = ::send(FnFd, FsPending.data(), FsPending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        FsPending.clear();
        End(std::string("sending: ") + std::strerror(errno));
        return;
      }
      // Nothing taken now (EAGAIN or EINTR): the rest waits for the next flush.
      if (n <= 0) return;
      FnLastSent_us = MonoUs();
      FsPending.erase(0, static_cast<size_t>(n));
    }
  }
  // Flushing here pushes out waiting bytes on each turn of the loop, and POLLOUT is asked only
  // while some remain.
  bool HasPending() {
    std::lock_guard lock(FWriteLock);
    FlushLocked();
    return !FsPending.empty();
  }
  void Error(const std::string& text) { Write("< error " + text + " >"); }
  static std::string IntervalRefusal() {
    return "the interval must be " + std::to_string(kMaxSocketcandInterval_us / 1000000) + " s or less";
  }

  // Handles the client's input, deadlines, jobs and statistics. At its end it joins the pump,
  // drains and closes the inbox channel, then removes the client.
  void CommandLoop() {
    Write("< hi >");
    // A connection that opens no bus in time is closed: idle connections must not hold the places
    // of those that would use them.
    const int64_t open_by = FOptions.open_timeout_ms > 0 ? MonoUs() + FOptions.open_timeout_ms * 1000 : INT64_MAX;
    bool reading = true;  // false once the client has shut its sending side
    char buf[4096];
    while (!FfDone) {
      // Sleep until the next job, statistics or the open deadline is due (a second at most).
      const int64_t now = MonoUs();
      // At most a second, so that deadlines are looked at again at least that often.
      int64_t due = now + 1000000;
      for (const auto& [id, job] : FJobs) due = std::min(due, job.due_us);
      if (FnStatInterval_us) due = std::min(due, FnStatDue_us);
      if (FMode == mdNone) due = std::min(due, open_by);
      // With the client's sending side shut, wake in time for the next probe.
      if (!reading) due = std::min(due, FnLastSent_us + kProbe_us);
      const int64_t wait_us = std::max<int64_t>(0, due - now);
      // 1250000 us become 1 s and 250000000 ns.
      const timespec wait{static_cast<time_t>(wait_us / 1000000), static_cast<long>(wait_us % 1000000) * 1000};
      pollfd p{FnFd, static_cast<short>((reading ? POLLIN : 0) | (HasPending() ? POLLOUT : 0)), 0};
      const int r = ::ppoll(&p, 1, &wait, nullptr);
      // End from the pump or the server shuts the socket down, waking ppoll; nothing more is read
      // then.
      if (FfDone) break;
      // POLLHUP is read as well, so that recv returns 0 and the path for a shut sending side runs.
      if (r > 0 && reading && (p.revents & (POLLIN | POLLHUP))) {
        const ssize_t n = ::recv(FnFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
          // A client that only receives may shut its sending side: a connection with a bus open
          // goes on sending it frames; one without has nothing more to do.
          if (FMode == mdNone) {
            End("the client closed the connection");
            break;
          }
          // The end of the client's sending side looks the same whether it closed the connection
          // or only shut that side. A blank (nothing between messages) tells: a closed socket
          // answers it with a reset, which ends the connection at once; a receiving client reads
          // it as nothing. The blank goes again after every second without anything sent, so that
          // a receiving client that closes later is noticed as well, on a quiet bus too.
          reading = false;
          Write(" ");
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          End(std::string("receiving: ") + std::strerror(errno));
          break;
        }
        if (n > 0) {
          // Take fails once a message grows past kMaxSocketcandMessage.
          if (!FStream.Take(std::string_view(buf, static_cast<size_t>(n)))) {
            End("a message longer than " + std::to_string(kMaxSocketcandMessage) + " bytes");
            break;
          }
          // Handle may call End; messages after that are not handled.
          while (!FfDone) {
            const auto m = FStream.Next();
            if (!m) break;
            Handle(*m);
          }
          if (FStream.Garbage() > 4096) End("garbage: " + std::to_string(FStream.Garbage()) + " bytes outside messages");
        }
      } else if (r > 0 && (p.revents & (POLLHUP | POLLERR))) {
        End(reading ? "the connection broke" : "the client closed the connection");
        break;
      }
      // The probe goes out only when nothing waits, because waiting bytes test the connection
      // already.
      if (!reading && !HasPending() && MonoUs() - FnLastSent_us >= kProbe_us) Write(" ");
      if (FMode == mdNone && MonoUs() >= open_by) {
        End("no bus opened within " + std::to_string(FOptions.open_timeout_ms) + " ms");
        break;
      }
      RunJobs();
      Statistics();
    }
    // Makes sure the pump loop sees the end before it is joined.
    FfDone = true;
    // The pump is joined before the channel closes and the client goes, since it uses both.
    if (FPump.joinable()) FPump.join();
    if (const uint64_t channel = FnChannel) {
      // The frames sent before the end still go to the bus (as long as droxd takes them in time).
      FOptions.inbox->Drain(channel, 1000);
      FOptions.inbox->Close(channel);
    }
    // The client is removed last, when nothing reads or writes for it any longer.
    if (FSession && FnClient) FSession->RemoveClient(FnClient);
  }

  // A due job sends once per turn, and its due time advances by the interval to keep cadence:
  // interval 10 ms, due 100 and now 103 give 110, but now 125 gives 135. Jobs wait while no
  // session exists.
  void RunJobs() {
    const int64_t now = MonoUs();
    for (auto& [id, job] : FJobs) {
      if (job.due_us > now || !FSession) continue;
      Send(job.frame);
      job.due_us += job.interval_us;
      if (job.due_us < now) job.due_us = now + job.interval_us;  // fell behind: no burst
    }
  }

  void Statistics() {
    // Counters go out as rx bytes, rx frames, tx bytes and tx frames, with the same catch-up rule
    // as the jobs.
    if (!FnStatInterval_us || MonoUs() < FnStatDue_us) return;
    FnStatDue_us += FnStatInterval_us;
    if (FnStatDue_us < MonoUs()) FnStatDue_us = MonoUs() + FnStatInterval_us;
    Write("< stat " + std::to_string(FnRxBytes.load()) + " " + std::to_string(FnRxFrames.load()) + " " +
          std::to_string(FnTxBytes.load()) + " " + std::to_string(FnTxFrames.load()) + " >");
  }

  // A frame for the bus: waits up to 100 ms for room in the client's transmit queue, then it is
  // dropped (as a controller whose transmit buffer stays full).
  void Send(const TFrame& f) {
    if (const uint64_t channel = FnChannel) {
      // Through droxd's inbox: the result comes to Sent, on droxd's thread. The sequence number
      // carries the frame's length (64 at most: 7 bits) for the byte count.
      const uint32_t seq = (++FnSeq << 7) | f.len;
      FOptions.inbox->Post(channel, MakeRequestHeader(opWrite, seq) + Encode(TWriteRequest{FnClient, FnNet, f, 100}));
      return;
    }
    // Without a channel the result is known at once.
    Sent(FSession->Write(FnClient, FnNet, f, 100), f.len);
  }
  // Only successes count. A result with an ill bit ends the connection, and any other failure
  // drops the frame.
  void Sent(uint32_t r, uint32_t len) {
    if (r == drOk) {
      ++FnTxFrames;
      FnTxBytes += len;
    } else if (r & drIllMask) {
      End("droxd removed the client or its net");
    }
  }
  // The reply of a frame sent through droxd's inbox (on droxd's thread).
  void SentReply(std::string_view reply) {
    TWireReader r(reply);
    TReplyHeader header;
    // A reply whose header cannot be read is ignored.
    if (header.Get(r)) Sent(header.result, header.seq & 0x7F);
  }

  // Each thread gets its own session. Every standard (0 to 0x7FF) and extended (0 to 0x1FFFFFFF)
  // identifier is registered, so the pump receives all traffic. Any failing step answers "could
  // not open bus".
  bool Open(std::string_view bus) {
    FSession = TDroxSession::Open(FOptions.runtime_dir, false);
    FPumpSession = TDroxSession::Open(FOptions.runtime_dir, false);
    if (!FSession || !FPumpSession) return Error("droxd cannot be reached"), false;
    std::vector<TNetInfo> nets;
    FSession->ListNets(&nets);
    // The bus name ("Sim1_500k"), or any other spelling of the net's name (FindNetByName).
    TNetInfo found;
    std::string why;
    if (!FindNetByName(nets, std::string(bus), &found, &why)) return Error("could not open bus"), false;
    const TNetInfo* net = &found;
    FnHardware = net->hardware;
    FfFdNet = net->fd;
    uint32_t r = FSession->RegisterClient("socketcand " + FsPeer, &FnClient);
    if (!r) r = FSession->Connect(FnClient, net->name, &FnNet);
    if (!r) r = FSession->RegisterMessages(FnClient, FnNet, 0, 0x7FF, false);
    if (!r) r = FSession->RegisterMessages(FnClient, FnNet, 0, 0x1FFFFFFF, true);
    if (r) return Error("could not open bus"), false;
    // The callback captures this: the channel must close before the connection goes, which
    // CommandLoop's end does.
    if (FOptions.inbox) FnChannel = FOptions.inbox->Open(static_cast<int32_t>(::getpid()), [this](std::string_view reply) { SentReply(reply); });
    // The pump starts once client, net and hardware handles are set, since it reads them.
    FPump = std::thread([this] { PumpLoop(); });
    return true;
  }

  // echo works in every mode. Before a bus is open only "open BUS" is taken; BCM commands need BCM
  // mode, and sending is refused in control mode.
  void Handle(const std::string& message) {
    const auto w = SocketcandWords(message);
    if (w.empty()) return Error("empty message");
    const std::string_view cmd = w[0];
    if (cmd == "echo") return Write("< echo >");
    if (FMode == mdNone) {
      if (cmd != "open" || w.size() != 2) return Error("open a bus first: < open BUS >");
      if (!Open(w[1])) return;
      FMode = mdBcm;
      return Write("< ok >");
    }
    if (cmd == "open") return Error("a bus is open already (one bus per connection)");
    if (cmd == "rawmode" || cmd == "bcmmode" || cmd == "controlmode") {
      // The answer goes alone: frames of raw mode start a moment after it, so that a client that
      // waits for "< ok >" reads it by itself.
      FnRawFrom_us = MonoUs() + 100000;
      // The delay is set on every mode switch, but only raw mode reads it.
      FMode = cmd == "rawmode" ? mdRaw : cmd == "bcmmode" ? mdBcm : mdControl;
      return Write("< ok >");
    }
    if (cmd == "fdmode") {
      FfFdMode = true;
      return Write("< ok >");
    }
    if (cmd == "errorframes") {
      if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return Error("errorframes takes on or off");
      FfErrorFrames = w[1] == "on";
      return Write("< ok >");
    }
    if (cmd == "send" || cmd == "fdsend") {
      if (FMode == mdControl) return Error("no sending in control mode");
      TFrame f;
      std::string why;
      if (!SocketcandSendFrame(w, &f, &why)) return Error("could not parse " + std::string(cmd) + ": " + why);
      // An FD frame is refused on a classic net; fdmode is not checked here.
      if ((f.type & mtFd) && !FfFdNet) return Error("the bus is not a CAN FD bus");
      return Send(f);
    }
    if (cmd == "statistics") {
      uint64_t ms = 0;
      if (FMode != mdControl || w.size() != 2 || !ReadNumber(w[1], 10, &ms)) return Error("statistics needs control mode and MS");
      if (ms > kMaxSocketcandInterval_us / 1000)
        return Error("the statistics interval must be " + std::to_string(kMaxSocketcandInterval_us / 1000) + " ms or less");
      // 0 ends the statistics; shorter intervals than the least are raised to it.
      FnStatInterval_us = ms == 0 ? 0 : std::max<int64_t>(static_cast<int64_t>(ms) * 1000, kMinSocketcandStatistics_us);
      // The first report comes one interval after the command.
      FnStatDue_us = MonoUs() + FnStatInterval_us;
      return;
    }
    const bool bcm_command = cmd == "add" || cmd == "update" || cmd == "delete" || cmd == "subscribe" ||
                             cmd == "unsubscribe";
    if (!bcm_command) return Error("unknown command");
    if (FMode != mdBcm) return Error(std::string(cmd) + " needs BCM mode (< bcmmode >)");
    if (cmd == "add" || cmd == "update") {
      // add SEC USEC ID DLC B...; update ID DLC B...
      const size_t at = cmd == "add" ? 3 : 1;
      uint64_t sec = 0, usec = 0;
      if (cmd == "add" && (w.size() < 5 || !ReadNumber(w[1], 10, &sec) || !ReadNumber(w[2], 10, &usec)))
        return Error("could not parse add");
      std::vector<std::string_view> send = {"send"};
      // Rebuilds the rest as a send message for SocketcandSendFrame: "add 1 0 123 2 AA BB" becomes
      // "send 123 2 AA BB".
      send.insert(send.end(), w.begin() + static_cast<long>(at), w.end());
      TFrame f;
      std::string why;
      if (!SocketcandSendFrame(send, &f, &why)) return Error("could not parse " + std::string(cmd) + ": " + why);
      // The top bit marks extended identifiers, above any 29-bit one, so standard and extended
      // 0x123 are separate jobs.
      const uint32_t key = f.id | ((f.type & mtExtended) ? 0x80000000u : 0);
      // An update keeps the job's interval and due time.
      if (cmd == "update") {
        const auto it = FJobs.find(key);
        if (it == FJobs.end()) return Error("no job for this identifier");
        it->second.frame = f;
        return;
      }
      int64_t interval = 0;
      if (!SocketcandInterval(sec, usec, &interval)) return Error(IntervalRefusal());
      if (interval < 1000) return Error("the interval must be 1 ms or more");
      // At most 256 jobs, though an existing job may still be replaced.
      if (FJobs.size() >= 256 && !FJobs.count(key)) return Error("too many jobs");
      // Due now: the first send comes at the next RunJobs.
      FJobs[key] = TJob{f, interval, MonoUs()};
      return;
    }
    if (cmd == "delete" || cmd == "unsubscribe") {
      uint32_t id = 0;
      bool ext = false;
      if (w.size() != 2 || !SocketcandId(w[1], &id, &ext)) return Error("could not parse " + std::string(cmd));
      const uint32_t key = id | (ext ? 0x80000000u : 0);
      // Deleting a job that does not exist answers nothing.
      if (cmd == "delete") FJobs.erase(key);
      else {
        std::lock_guard lock(FSubLock);
        FSubs.erase(key);
      }
      return;
    }
    if (cmd == "subscribe") {
      uint64_t sec = 0, usec = 0;
      uint32_t id = 0;
      bool ext = false;
      if (w.size() != 4 || !ReadNumber(w[1], 10, &sec) || !ReadNumber(w[2], 10, &usec) || !SocketcandId(w[3], &id, &ext))
        return Error("could not parse subscribe");
      int64_t interval = 0;
      if (!SocketcandInterval(sec, usec, &interval)) return Error(IntervalRefusal());
      // The pump thread reads FSubs, hence the lock.
      std::lock_guard lock(FSubLock);
      if (FSubs.size() >= 2048) return Error("too many subscriptions");
      // An interval of 0 lets every frame of the identifier through.
      FSubs[id | (ext ? 0x80000000u : 0)] = TSubscription{interval, -1};
      return;
    }
  }

  // The frames of the bus, to the client as its mode asks.
  void PumpLoop() {
    std::vector<TRxFrame> frames;
    // Turns droxd's stamps into wall-clock time (at the line where t is made); taken once, so a
    // later clock step does not shift it.
    const int64_t offset = WallUs() - MonoUs();
    uint32_t errors_seen = 0;
    // The starting count, so that errors from before the open are not reported.
    FPumpSession->GetParam(poHardware, FnHardware, hpErrorFrames, &errors_seen);
    int64_t next_error_look = MonoUs();
    std::string out;
    while (!FfDone) {
      // Waits at most 100 ms for a batch, so that the end is noticed soon.
      const uint32_t r = FPumpSession->ReadMany(FnClient, &frames, kMaxReadBatch, 100);
      // The end comes only with an empty batch; frames read with such a result still go out first.
      if (frames.empty() && ((r & drIllMask) || r == drNoDriver)) {
        End(r == drNoDriver ? "droxd went away" : "droxd removed the client or its net");
        break;
      }
      out.clear();
      const int mode = FMode;
      // Raw frames wait until FnRawFrom_us, so that "< ok >" stands alone; frames in that window
      // are skipped.
      const bool raw = mode == mdRaw && MonoUs() >= FnRawFrom_us;
      for (const TRxFrame& rx : frames) {
        const TFrame& f = rx.frame;
        // Status frames are neither counted nor sent.
        if (f.type & mtStatus) continue;
        // Counted before filtering, so hidden FD frames and unsubscribed ones count too.
        ++FnRxFrames;
        FnRxBytes += f.len;
        if ((f.type & mtFd) && !FfFdMode) continue;  // classic clients never see CAN FD frames
        const int64_t t = static_cast<int64_t>(rx.time_us) + offset;
        if (raw) {
          out += SocketcandFrame(f, t);
        } else if (mode == mdBcm) {
          std::lock_guard lock(FSubLock);
          const auto it = FSubs.find(f.id | ((f.type & mtExtended) ? 0x80000000u : 0));
          if (it == FSubs.end()) continue;
          // Interval 100 ms with frames at 0, 40 and 120 ms: the first and the third pass.
          if (it->second.last_us >= 0 && t - it->second.last_us < it->second.interval_us) continue;
          it->second.last_us = t;
          out += SocketcandFrame(f, t);
        }
      }
      // Error frames are looked for every 100 ms, only in raw mode with errorframes on.
      if (raw && FfErrorFrames && MonoUs() >= next_error_look) {
        next_error_look = MonoUs() + 100000;
        uint32_t errors = 0;
        if (FPumpSession->GetParam(poHardware, FnHardware, hpErrorFrames, &errors) == drOk && errors > errors_seen) {
          const int64_t now = WallUs();
          char text[80];
          std::snprintf(text, sizeof text, "< error 20000080 %lld.%06lld 0000000000000000 >",
                        static_cast<long long>(now / 1000000), static_cast<long long>(now % 1000000));
          // One line per new error, at most 100 per look: a count from 5 to 12 gives 7 lines.
          for (uint32_t i = errors_seen; i < errors && i - errors_seen < 100; ++i) out += text;
          errors_seen = errors;
        }
      }
      // One Write per batch.
      if (!out.empty()) Write(out);
    }
  }

  int FnFd;
  std::string FsPeer;
  const TOptions& FOptions;
  std::function<void(const std::string&)> FLog;
  std::atomic<bool> FfDone{false};
  // Written by the command thread and read by the pump.
  std::atomic<int> FMode{mdNone};
  std::atomic<bool> FfFdMode{false}, FfErrorFrames{false};
  std::atomic<int64_t> FnRawFrom_us{0};
  std::atomic<int64_t> FnLastSent_us{0};  // when bytes last went to the client
  static constexpr int64_t kProbe_us = 1000000;  // a client that only receives is asked every second
  bool FfFdNet = false;
  std::thread FCommands, FPump;
  std::shared_ptr<TDroxSession> FSession, FPumpSession;
  // Set in Open before the pump starts.
  THandle FnClient = 0, FnNet = 0, FnHardware = 0;
  std::atomic<uint64_t> FnChannel{0};  // the channel of droxd's inbox (0: none, frames go through the socket)
  // Numbers the frames sent through the inbox, shifted above the length bits.
  uint32_t FnSeq = 0;
  // Splits the received bytes into messages and counts the bytes outside them.
  TSocketcandStream FStream;
  std::mutex FWriteLock;
  std::string FsPending;
  // Keyed like the subscriptions; used only by the command thread.
  std::map<uint32_t, TJob> FJobs;
  std::mutex FSubLock;
  // Shared with the pump under FSubLock.
  std::map<uint32_t, TSubscription> FSubs;
  int64_t FnStatInterval_us = 0, FnStatDue_us = 0;
  // rx counted by the pump, tx by the command thread or droxd's thread.
  std::atomic<uint64_t> FnRxBytes{0}, FnRxFrames{0}, FnTxBytes{0}, FnTxFrames{0};
};

// ---- The server ------------------------------------------------------------------------------------

TSocketcandServer::TSocketcandServer(TOptions options) : FOptions(std::move(options)) {
  // The default Log writes each line to stderr with the prefix "droxd: ".
  Log = [](const std::string& line) { std::fprintf(stderr, "droxd: %s\n", line.c_str()); };
}

TSocketcandServer::~TSocketcandServer() { Stop(); }

// Listen, then Serve; a failed Listen starts nothing.
bool TSocketcandServer::Start(std::string* error) {
  if (!Listen(error)) return false;
  Serve();
  return true;
}

// FnPort is read back from getsockname, so port 0 gets the port the kernel picks. The wake pipe is
// made here, and the server is recorded as one of this process's own.
bool TSocketcandServer::Listen(std::string* error) {
  FnListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(FnListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(FOptions.port));
  ::inet_pton(AF_INET, FOptions.address.c_str(), &a.sin_addr);
  if (FnListen < 0 || ::bind(FnListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FnListen, 64) != 0) {
    *error = "socketcand: cannot listen on " + FOptions.address + ":" + std::to_string(FOptions.port) + ": " +
             std::strerror(errno);
    if (FnListen >= 0) ::close(FnListen), FnListen = -1;
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(FnListen, reinterpret_cast<sockaddr*>(&a), &len);
  FnPort = ntohs(a.sin_port);
  // One byte in the pipe makes the polls of the accept and beacon threads return.
  if (::pipe2(FnWake, O_CLOEXEC) != 0) {
    *error = std::string("socketcand: ") + std::strerror(errno);
    ::close(FnListen), FnListen = -1;
    return false;
  }
  SocketcandOwnServer(FOptions.address, FnPort, true);
  return true;
}

std::string TSocketcandServer::ExposureWarning() const {
  if (FOptions.address == "127.0.0.1") return {};
  return "socketcand: listening on " + FOptions.address + ":" + std::to_string(FnPort) +
         " beyond this machine: the protocol has no authentication, anyone who reaches the port can read and send "
         "frames on every bus";
}

// Needs a successful Listen: the threads use its socket and pipe.
void TSocketcandServer::Serve(bool log_warning) {
  Log("socketcand: serving the nets as buses on " + FOptions.address + ":" + std::to_string(FnPort));
  if (const std::string warning = ExposureWarning(); !warning.empty() && log_warning) Log(warning);
  FAccept = std::thread([this] { AcceptLoop(); });
  if (FOptions.beacon) FBeacon = std::thread([this] { BeaconLoop(); });
}

void TSocketcandServer::Stop() {
  // Runs once. The accept thread is joined before Reap(true), so no connection is added while the
  // list is emptied.
  if (FfStop.exchange(true)) return;
  if (FnWake[1] >= 0) (void)!::write(FnWake[1], "x", 1);
  if (FAccept.joinable()) FAccept.join();
  if (FBeacon.joinable()) FBeacon.join();
  Reap(true);
  // FnListen is set only after a successful Listen, which recorded the server.
  if (FnListen >= 0) SocketcandOwnServer(FOptions.address, FnPort, false);
  for (int fd : {FnListen, FnWake[0], FnWake[1]})
    if (fd >= 0) ::close(fd);
  FnListen = FnWake[0] = FnWake[1] = -1;
}

// Wakes the threads and stops the connections, but joins no thread and closes no descriptor.
void TSocketcandServer::Shutdown() {
  FfStop = true;
  if (FnWake[1] >= 0) (void)!::write(FnWake[1], "x", 1);
  // Makes the listening socket report at once to the accept thread's poll.
  if (FnListen >= 0) ::shutdown(FnListen, SHUT_RDWR);
  std::lock_guard lock(FLock);
  for (auto& c : FConnections) c->Stop("droxd ends");
}

// Ended connections are gathered under the lock and joined after it is released, so the lock is
// never held while threads are waited for.
void TSocketcandServer::Reap(bool all) {
  std::vector<std::shared_ptr<TConnection>> ended;
  {
    std::lock_guard lock(FLock);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      // Stop sets the end flag at once, so with all every connection is gathered here.
      if (all) (*it)->Stop("droxd ends");
      if ((*it)->Done()) {
        ended.push_back(*it);
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : ended) c->Join();
}

// Polls up to a second, reaping each turn, so ended connections are joined within about a second.
void TSocketcandServer::AcceptLoop() {
  while (!FfStop) {
    pollfd p[2] = {{FnListen, POLLIN, 0}, {FnWake[0], POLLIN, 0}};
    ::poll(p, 2, 1000);
    Reap(false);
    // The wake byte is never read; FfStop ends the loop.
    if (FfStop || !(p[0].revents & POLLIN)) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = ::accept4(FnListen, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    const std::string peer = std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // frames go out at once
    // What waits for a slow client is held here, where its bound is ours, not in the kernel.
    const int sndbuf = 256 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    std::lock_guard lock(FLock);
    // Over the limit the client gets a refusal and the socket is closed.
    if (FConnections.size() >= FOptions.max_connections) {
      const std::string refusal = "< error too many connections >";
      (void)!::send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      Log("socketcand: " + peer + " refused: " + std::to_string(FOptions.max_connections) + " connections already");
      continue;
    }
    auto c = std::make_shared<TConnection>(fd, peer, FOptions, Log);
    FConnections.push_back(c);
    c->Start();
  }
}

// A loopback server beacons to loopback, any other to broadcast. Every 2 s, or sooner on wake, the
// bus list is fetched anew; when droxd cannot be reached the beacon goes out without buses.
void TSocketcandServer::BeaconLoop() {
  // "<CANBeacon name="droxd" type="SocketCAN" description="...">
  //   <URL>can://ADDRESS:PORT</URL><Bus name="Sim1_500k"/>...</CANBeacon>" to port 42000.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(42000);
  to.sin_addr.s_addr = FOptions.address == "127.0.0.1" ? htonl(INADDR_LOOPBACK) : htonl(INADDR_BROADCAST);
  while (!FfStop) {
    std::string beacon = "<CANBeacon name=\"droxd\" type=\"SocketCAN\" description=\"droxd\"><URL>can://" +
                         FOptions.address + ":" + std::to_string(FnPort) + "</URL>";
    if (auto s = TDroxSession::Open(FOptions.runtime_dir, false)) {
      std::vector<TNetInfo> nets;
      s->ListNets(&nets);
      // SocketcandBusName gives each net the name clients pass to "open".
      for (const auto& n : nets) beacon += "<Bus name=\"" + SocketcandBusName(n.name) + "\"/>";
    }
    beacon += "</CANBeacon>";
    (void)!::sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{FnWake[0], POLLIN, 0};
    ::poll(&p, 1, 2000);
  }
  ::close(fd);
}

}  // namespace kelo::drox
