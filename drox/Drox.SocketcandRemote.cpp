/*
 * Joins a socketcand bus on another machine as a hardware port of droxd. Each TPort runs one
 * thread that connects, checks the greeting, opens the bus, switches to raw mode and then carries
 * frames both ways. droxd's thread deals with it only through two queues under FLock and two
 * eventfds: Send queues frames in FOut and signals FnWake, while the thread queues TEvents in
 * FEvents and signals FnEvent, which TSocketcandRemotes watches and drains in OnReadable. Frames
 * from the remote are paced to their bus time at the net's bit rate, maps of recent frames keep
 * frames from going round a loop, and a lost connection is tried again with growing delays.
 */
#include "Drox.SocketcandRemote.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Drox.BusTime.h"
#include "Drox.Socketcand.h"
#include "NumberReaders.h"

namespace kelo::drox {

namespace {

// Monotonic nanoseconds for deadlines and the loop guard's ages, unmoved by changes of the wall
// clock.
uint64_t MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

bool ParseSocketcandUrl(const std::string& text, TSocketcandUrl* url, std::string* error) {
  const std::string scheme = "socketcand://";
  if (text.rfind(scheme, 0) != 0) return *error = "'" + text + "' is no socketcand://HOST:PORT/BUS", false;
  const std::string rest = text.substr(scheme.size());
  const size_t slash = rest.find('/');
  const size_t colon = rest.rfind(':', slash);
  // Refused: no '/', no ':', an empty host or an empty bus.
  if (slash == std::string::npos || colon == std::string::npos || colon == 0 || slash + 1 >= rest.size())
    return *error = "'" + text + "' is no socketcand://HOST:PORT/BUS", false;
  url->host = rest.substr(0, colon);
  int port = 0;
  const std::string p = rest.substr(colon + 1, slash - colon - 1);
  auto [e, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  // The whole port text must be the digits of a number from 1 to 65535.
  if (p.empty() || ec != std::errc() || e != p.data() + p.size() || port < 1 || port > 65535)
    return *error = "'" + text + "': bad port '" + p + "'", false;
  url->port = port;
  url->bus = rest.substr(slash + 1);
  // The bus name goes into "< open BUS >", so it must not contain blanks, control bytes or the
  // message brackets.
  for (char c : url->bus)
    if (c <= ' ' || c == '<' || c == '>') return *error = "'" + text + "': bad bus name", false;
  return true;
}

// droxd's thread calls the IBusPort methods, Send and TakeEvents; Run and everything it calls run
// on the port's own thread, which Start begins.
class TSocketcandRemotes::TPort : public IBusPort {
 public:
  TPort(TSocketcandUrl url, std::function<void(const std::string&)> log)
      : FUrl(std::move(url)), FLog(std::move(log)), FLimit(FLog) {
    // FnEvent signals droxd's thread, FnWake the port's thread; both are non-blocking, so draining
    // an unset one does not hang.
    FnEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FnWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~TPort() override {
    // Stop is set before the wake, so the thread, woken from its poll, sees it and ends before the
    // join.
    FfStop = true;
    Wake();
    if (FThread.joinable()) FThread.join();
    ::close(FnEvent);
    ::close(FnWake);
  }
  void Start() { FThread = std::thread([this] { Run(); }); }
  int EventFd() const { return FnEvent; }

  std::string Name() const override { return "socketcand " + FUrl.Text(); }
  uint32_t Kind() const override { return hkLan; }
  bool BitrateFixed() const override { return true; }
  // Bus off while not joined; droxd learns of each change from the state event SetConnected posts.
  uint32_t BusState() const override { return FfConnected ? 0u : static_cast<uint32_t>(drBusOff); }
  uint32_t Accepts(const TBusRate&, std::string*) const override { return drOk; }
  uint32_t TakeBus(const TBusRate& rate, std::string*) override {
    // Read by the port's thread for pacing, hence atomic.
    FnBitrate = rate.nominal;  // the bus time of the remote's frames
    return drOk;
  }
  void ReleaseBus() override {}
  void Reset() override {}
  uint32_t Send(const TFrame& f) override {
    if (!FfConnected) return drBusOff;
    if (f.type & (mtFd | mtRtr)) return drIllParamVal;  // the protocol carries classic data frames
    {
      std::lock_guard lock(FLock);
      // At most 1024 frames wait to be sent; past that the sender is told the queue is full.
      if (FOut.size() >= 1024) return drXmtFull;
      FOut.push_back(f);
    }
    Wake();
    return drOk;
  }

  // own marks a frame droxd itself sent, handed back once it has gone to the remote.
  struct TEvent {
    TFrame frame;
    uint64_t time_ns = 0;
    bool own = false;
    bool state = false;  // the connection came or went
  };
  std::deque<TEvent> TakeEvents() {
    uint64_t n;
    (void)!::read(FnEvent, &n, sizeof n);
    std::lock_guard lock(FLock);
    return std::exchange(FEvents, {});
  }

 private:
  // Frames compared by content, for the loop guard.
  struct TKey {
    uint32_t id = 0;
    uint16_t type_len = 0;
    uint64_t data = 0;
    bool operator==(const TKey& o) const { return id == o.id && type_len == o.type_len && data == o.data; }
  };
  struct TKeyHash {
    size_t operator()(const TKey& k) const {
      return std::hash<uint64_t>()(k.data ^ (static_cast<uint64_t>(k.id) << 16 | k.type_len) * 0x9E3779B97F4A7C15ull);
    }
  };
  static TKey KeyOf(const TFrame& f) {
    TKey k;
    k.id = f.id;
    // The low eight bits of type and the length share one field; only the first len bytes of data
    // enter the key, the rest stays zero.
    k.type_len = static_cast<uint16_t>((f.type & 0xFF) << 8 | f.len);
    std::memcpy(&k.data, f.data.data(), std::min<size_t>(8, f.len));
    return k;
  }
  using TSeen = std::unordered_map<TKey, uint64_t, TKeyHash>;  // frame -> when (MonoNs)
  static bool SeenWithin(const TSeen& seen, const TKey& k, uint64_t now) {
    const auto it = seen.find(k);
    return it != seen.end() && now - it->second < kLoopWindow_ns;
  }
  static void Note(TSeen& seen, const TKey& k, uint64_t now) {
    // At 65536 entries new frames are no longer noted, while ones already there still get their
    // time updated.
    if (seen.size() < 65536 || seen.count(k)) seen[k] = now;
  }
  static void Prune(TSeen& seen, uint64_t now) {
    // Entries older than the loop window are dropped.
    for (auto it = seen.begin(); it != seen.end();) it = now - it->second >= kLoopWindow_ns ? seen.erase(it) : std::next(it);
  }

  void Wake() {
    const uint64_t one = 1;
    (void)!::write(FnWake, &one, sizeof one);
  }
  // Hands events to droxd's thread: one wake-up for all of them.
  void Post(std::vector<TEvent>& events) {
    if (events.empty()) return;
    {
      std::lock_guard lock(FLock);
      // Past 65536 waiting events frames are left out, but connection changes and droxd's own
      // frames are queued whatever the count.
      for (TEvent& e : events)
        if (FEvents.size() < 65536 || e.state || e.own) FEvents.push_back(e);
    }
    events.clear();
    // One write signals the whole batch.
    const uint64_t one = 1;
    (void)!::write(FnEvent, &one, sizeof one);
  }
  void SetConnected(bool on) {
    // Only an actual change posts a state event.
    if (FfConnected == on) return;
    FfConnected = on;
    if (!on) {
      std::lock_guard lock(FLock);
      // Frames queued for a connection that is gone are dropped, so none go out on the next one.
      FOut.clear();
    }
    std::vector<TEvent> e{TEvent{{}, 0, false, true}};
    Post(e);
  }
  void Say(const std::string& text) {
    if (FLog) FLog("remote " + FUrl.Text() + text);
  }
  // Waits up to ms (negative: until droxd ends) for droxd's end.
  void Pause(int ms) {
    const uint64_t end = MonoNs() + static_cast<uint64_t>(std::max(ms, 0)) * 1000000ull;
    while (!FfStop) {
      const uint64_t now = MonoNs();
      if (ms >= 0 && now >= end) return;
      pollfd p{FnWake, POLLIN, 0};
      ::poll(&p, 1, ms < 0 ? 1000 : static_cast<int>((end - now) / 1000000 + 1));
      uint64_t n;
      (void)!::read(FnWake, &n, sizeof n);
    }
  }
  // Polls fd for `events` and the wake descriptor, up to ms; false on time-out or droxd's end.
  bool WaitFor(int fd, short events, int ms) {
    const uint64_t end = MonoNs() + static_cast<uint64_t>(ms) * 1000000ull;
    while (!FfStop) {
      const uint64_t now = MonoNs();
      if (now >= end) return false;
      pollfd p[2] = {{fd, events, 0}, {FnWake, POLLIN, 0}};
      // An interrupted poll just goes round again.
      if (::poll(p, 2, static_cast<int>((end - now) / 1000000 + 1)) < 0 && errno != EINTR) return false;
      if (p[1].revents & POLLIN) {
        uint64_t n;
        (void)!::read(FnWake, &n, sizeof n);
      }
      // Any event on fd, errors included, counts as ready; the caller's next call on fd tells
      // which.
      if (p[0].revents) return !FfStop;
    }
    return false;
  }

  int Connect(std::string* why) {
    addrinfo hints{}, *res = nullptr;
    // IPv4 only, as ReachesItself reads the addresses as sockaddr_in.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(FUrl.host.c_str(), std::to_string(FUrl.port).c_str(), &hints, &res) != 0 || !res) {
      *why = "cannot resolve " + FUrl.host;
      return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    // A non-blocking connect: up to 2 s for the socket to become writable, then SO_ERROR tells
    // whether it succeeded.
    if (r != 0 && errno == EINPROGRESS) {
      int err = 0;
      socklen_t len = sizeof err;
      r = WaitFor(fd, POLLOUT, 2000) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
      // errno records why: droxd ending, the socket's error, or the time-out.
      if (r != 0) errno = FfStop ? EINTR : err ? err : ETIMEDOUT;
    }
    if (r != 0) {
      *why = FfStop ? "droxd ends" : std::strerror(errno);
      ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  // True when the connection reaches a socketcand server of this very process.
  static bool ReachesItself(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t a = sizeof local, b = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0)
      return false;
    char l[INET_ADDRSTRLEN] = "", p[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &local.sin_addr, l, sizeof l);
    ::inet_ntop(AF_INET, &peer.sin_addr, p, sizeof p);
    // The pair of addresses is compared with the socketcand servers this process has registered.
    return SocketcandIsOwnServer(l, p, ntohs(peer.sin_port));
  }

  // The next message, waiting up to ms; nullopt on time-out or a closed connection. What came is
  // kept in *heard (its start), for the log.
  std::optional<std::string> Expect(int fd, TSocketcandStream& stream, int ms, std::string* heard, bool* closed) {
    const uint64_t end = MonoNs() + static_cast<uint64_t>(ms) * 1000000ull;
    for (;;) {
      // A message already buffered by an earlier read is returned before reading again, since one
      // read can carry the greeting and an answer.
      if (auto m = stream.Next()) return m;
      const uint64_t now = MonoNs();
      if (now >= end || FfStop) return std::nullopt;
      if (!WaitFor(fd, POLLIN, static_cast<int>((end - now) / 1000000 + 1))) continue;
      char buf[1024];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Only the first 256 bytes are kept for the log line.
      if (n > 0 && heard->size() < 256) heard->append(buf, std::min<size_t>(static_cast<size_t>(n), 256 - heard->size()));
      // End of stream and any read error other than EAGAIN or EINTR count as a closed connection.
      if (n <= 0) *closed = true;
      if (n <= 0 || !stream.Take(std::string_view(buf, static_cast<size_t>(n)))) return std::nullopt;
    }
  }
  bool SendText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // A full socket gets up to 1 s for room each time; any other failure ends the sending.
      if (n < 0 && (errno == EAGAIN || errno == EINTR) && WaitFor(fd, POLLOUT, 1000)) continue;
      return false;
    }
    return true;
  }

  void Run() {
    std::string last_why;
    int delay_ms = kFirstRetry_ms;
    while (!FfStop) {
      std::string why;
      const int fd = Connect(&why);
      const uint64_t began = MonoNs();
      bool joined = false, itself = false;
      TSocketcandStream stream;
      // One handshake step: send (nothing for the greeting), then the next message must be exactly
      // `expect`; otherwise why tells what came instead.
      const auto step = [&](const std::string& send, const char* expect) {
        if (!send.empty() && !SendText(fd, send)) return why = "the connection broke", false;
        std::string heard;
        bool closed = false;
        const auto m = Expect(fd, stream, 3000, &heard, &closed);
        if (m && *m == expect) return true;
        why = "no \"< " + std::string(expect) + " >\" (";
        if (m) why += "it answered " + SocketcandExcerpt("< " + *m + " >");
        else if (!heard.empty()) why += "it sent " + SocketcandExcerpt(heard) + (closed ? " and closed the connection" : "");
        else why += closed ? "it closed the connection without a word" : "nothing came within 3 s";
        why += ")";
        return false;
      };
      // Checked before the greeting, so this process never opens a bus of its own server.
      if (fd >= 0 && ReachesItself(fd)) {
        itself = true;
        why = "it is this droxd's own socketcand server: its buses include this remote's, whose frames would "
              "come back and go round without end (a loop); not joined";
      } else if (fd >= 0 && step("", "hi") && step("< open " + FUrl.bus + " >", "ok") && step("< rawmode >", "ok")) {
        joined = true;
        SetConnected(true);
        Say(" joined");
        why = Serve(fd, stream);
      }
      if (fd >= 0) ::close(fd);
      // Called on every way out, so droxd sees bus off and frames still queued are dropped.
      SetConnected(false);
      if (FfStop) break;
      if (itself) {
        Say(": " + why);
        Pause(-1);  // what the remote is does not change while droxd runs
        break;
      }
      // Attempts that fail, or joins that do not last, come ever more slowly (up to a bound); a
      // join that lasted starts again from the first delay.
      if (joined && MonoNs() - began >= kLastingJoin_ns) delay_ms = kFirstRetry_ms;
      // Delays run 1, 2, 4, 8, 16, then 30 s each; the text gives whole seconds.
      const std::string next = " (next attempt in " + std::to_string(delay_ms / 1000) + " s)";
      if (joined) Say(" dropped: " + why + next);
      else if (why != last_why) Say(": " + why + next);
      // Cleared after a join, so the first failure after it is logged whatever its reason.
      last_why = joined ? std::string() : why;
      Pause(delay_ms);
      delay_ms = std::min(delay_ms * 2, kLastRetry_ms);
    }
  }

  // What Serve counts and says now and then (see Report).
  struct TCounts {
    uint64_t too_fast = 0;      // frames beyond what the bus carries, dropped
    uint64_t echoed = 0;        // frames that droxd sent the remote, back from it: dropped
    uint64_t not_back = 0;      // frames that came from the remote, not sent back to it
    uint64_t since_ns = 0;
  };
  void Report(TCounts& c, uint64_t now) {
    // The span in whole seconds, rounded and at least 1: 10.6 s since the last report shows as 11
    // s.
    const std::string span = std::to_string(std::max<uint64_t>(1, (now - c.since_ns + 500000000) / 1000000000)) + " s";
    if (c.too_fast) {
      const uint32_t rate = FnBitrate ? FnBitrate.load() : kDefaultBitrate;
      TFrame full;
      full.len = 8;
      // Frames per second is 1e9 divided by the bus time FrameTimeNs gives for a full 8-byte frame
      // at that rate.
      const uint64_t frame_ns = FrameTimeNs(full, rate, 0);
      Say(": sends more frames than a " + std::to_string(rate) + " bit/s bus carries (at most about " +
          std::to_string(1000000000ull / frame_ns) + " frames/s of 8 bytes): " + std::to_string(c.too_fast) +
          " frames dropped in the last " + span);
    }
    if (c.echoed)
      Say(": sends back frames that this droxd sent it, a loop (does the remote bus lead back to this droxd, e.g. "
          "through its socketcand server?): " + std::to_string(c.echoed) + " frames dropped in the last " + span);
    if (c.not_back)
      Say(": " + std::to_string(c.not_back) + " frames that came from the remote were not sent back to it (a loop) in "
          "the last " + span);
    // Counts start from zero, and the next span starts now.
    c = TCounts{0, 0, 0, now};
  }

  // Frames both ways until the connection ends; returns why it ended. Frames from the remote reach
  // droxd at the end of their bus time at the net's bit rate, one after the other: what comes
  // faster than the bus carries waits, up to kBacklog_ns, and beyond that is dropped and counted.
  std::string Serve(int fd, TSocketcandStream& stream) {
    std::vector<char> buf(16384);
    // In order of time_ns, since each frame's end is later than the one before.
    std::deque<TEvent> paced;  // received, waiting for the end of their bus time
    std::vector<TEvent> post;
    uint64_t bus_end = 0;
    uint64_t now = MonoNs();
    TCounts counts{0, 0, 0, now};
    uint64_t next_report = now + kReportEvery_ns, next_prune = now + kLoopWindow_ns;
    // One cause for all the remote's error messages, so FLimit counts them together.
    const std::string errors_cause = "remote " + FUrl.Text() + ": its error messages";
    std::string ended = "droxd ends";
    while (!FfStop) {
      now = MonoNs();
      // Frames whose bus time ends within kHandOver_ns go to droxd now, all in one Post.
      while (!paced.empty() && paced.front().time_ns <= now + kHandOver_ns) {
        post.push_back(paced.front());
        paced.pop_front();
      }
      Post(post);
      if (now >= next_report) {
        Report(counts, now);
        FLimit.Tick();
        next_report = now + kReportEvery_ns;
      }
      if (now >= next_prune) {
        Prune(FSent, now);
        Prune(FReceived, now);
        next_prune = now + kLoopWindow_ns;
      }
      // Sleep until the next report or the first paced frame's hand-over; that frame was not
      // handed over above, so its time_ns exceeds now + kHandOver_ns and the difference does not
      // wrap.
      uint64_t wait_ns = next_report - now;
      if (!paced.empty()) wait_ns = std::min(wait_ns, paced.front().time_ns - kHandOver_ns - now);
      // ppoll takes the wait in nanoseconds, finer than poll's milliseconds.
      const timespec wait{static_cast<time_t>(wait_ns / 1000000000ull), static_cast<long>(wait_ns % 1000000000ull)};
      pollfd p[2] = {{fd, POLLIN, 0}, {FnWake, POLLIN, 0}};
      if (::ppoll(p, 2, &wait, nullptr) < 0 && errno != EINTR) {
        ended = std::strerror(errno);
        break;
      }
      now = MonoNs();
      if (p[1].revents & POLLIN) {
        uint64_t n;
        (void)!::read(FnWake, &n, sizeof n);
        std::deque<TFrame> out;
        {
          std::lock_guard lock(FLock);
          // Swapped out under the lock, so Send is not held up while the frames are sent.
          out.swap(FOut);
        }
        std::string text;
        for (const TFrame& f : out) {
          // Sent to the remote bus (or held back): for droxd's clients the frames have ended on it.
          post.push_back(TEvent{f, now, true, false});
          const TKey key = KeyOf(f);
          if (SeenWithin(FReceived, key, now)) {  // the loop guard: back where it came from
            ++counts.not_back;
            continue;
          }
          Note(FSent, key, now);
          // All frames of one wake-up go out in one SendText.
          text += SocketcandSend(f);
        }
        if (!text.empty() && !SendText(fd, text)) {
          ended = "the connection broke while sending";
          break;
        }
        // droxd gets its own frames back even when the loop guard held them back.
        Post(post);
      }
      // POLLHUP and POLLERR lead to recv as well, which reports the end or the error.
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n == 0) {
          ended = "the remote closed the connection";
          break;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ended = std::strerror(errno);
          break;
        }
        if (n > 0 && !stream.Take(std::string_view(buf.data(), static_cast<size_t>(n)))) {
          ended = "a message longer than " + std::to_string(kMaxSocketcandMessage) + " bytes";
          break;
        }
        // The rate is read once per read, as droxd may change it at any time.
        const uint32_t rate = FnBitrate ? FnBitrate.load() : kDefaultBitrate;
        while (auto m = stream.Next()) {
          const auto w = SocketcandWords(*m);
          TFrame f;
          // Only classic "frame" messages become frames; "error" messages are logged through
          // FLimit and all else is ignored.
          if (!w.empty() && w[0] == "frame" && ReadSocketcandFrame(w, &f)) {
            const TKey key = KeyOf(f);
            // A frame droxd sent within the loop window, coming back, is an echo and goes no
            // further.
            if (SeenWithin(FSent, key, now)) {
              ++counts.echoed;
              continue;
            }
            // A frame starts when the bus is free: if FrameTimeNs gave 250 µs, frames arriving
            // together end at now + 250 µs, + 500 µs and so on, and from about the 401st, whose
            // end lies over 100 ms ahead, they are dropped until the bus catches up.
            const uint64_t start = std::max(now, bus_end);
            const uint64_t end = start + FrameTimeNs(f, rate, 0);
            if (end - now > kBacklog_ns) {
              ++counts.too_fast;
              continue;
            }
            bus_end = end;
            // Noted so that droxd sending the same frame back within the window is not passed on
            // to the remote.
            Note(FReceived, key, now);
            paced.push_back(TEvent{f, end, false, false});
          } else if (!w.empty() && w[0] == "error") {
            // Excerpts of up to 120 bytes, limited per period by FLimit.
            FLimit.Line(errors_cause, "remote " + FUrl.Text() + ": " + SocketcandExcerpt("< " + *m + " >", 120));
          }
        }
      }
    }
    // The frames that were on their way are dropped with the connection.
    Report(counts, MonoNs());
    // Any error lines still counted are said now.
    FLimit.End(errors_cause);
    // A new connection starts with no loop history.
    FSent.clear();
    FReceived.clear();
    return ended;
  }

  static constexpr int kFirstRetry_ms = 1000, kLastRetry_ms = 30000;
  static constexpr uint64_t kLastingJoin_ns = 30000000000ull;  // a join this long starts the delays again
  static constexpr uint64_t kBacklog_ns = 100000000ull;        // bus time a fast remote may be ahead
  static constexpr uint64_t kHandOver_ns = 200000ull;          // frames go to droxd this much early
  // How often the counts are reported and FLimit's periods looked at.
  static constexpr uint64_t kReportEvery_ns = 10000000000ull;
  static constexpr uint64_t kLoopWindow_ns = 1000000000ull;    // how long a frame counts as the same
  static constexpr uint32_t kDefaultBitrate = 1000000;         // no net yet: the fastest classic bus

  TSocketcandUrl FUrl;
  std::function<void(const std::string&)> FLog;
  TLogLimit FLimit;
  int FnEvent = -1, FnWake = -1;
  std::atomic<bool> FfStop{false}, FfConnected{false};
  // 0 until droxd takes the bus; then the net's nominal rate.
  std::atomic<uint32_t> FnBitrate{0};
  std::thread FThread;
  // Guards FOut and FEvents, which both threads touch.
  std::mutex FLock;
  std::deque<TFrame> FOut;
  std::deque<TEvent> FEvents;
  TSeen FSent, FReceived;  // the remote thread's: frames sent to the remote and come from it
};

TSocketcandRemotes::TSocketcandRemotes(TServer& server, TWatch watch) : FServer(server), FWatch(std::move(watch)) {
  // The default log writes to stderr with droxd's prefix.
  Log = [](const std::string& line) { std::fprintf(stderr, "droxd: %s\n", line.c_str()); };
}

TSocketcandRemotes::~TSocketcandRemotes() {
  // Each port's event descriptor leaves the watch.
  for (auto& [p, h] : FPorts) FWatch(p->EventFd(), false);
}

void TSocketcandRemotes::Add(const TSocketcandUrl& url) {
  auto port = std::make_shared<TPort>(url, Log);
  const THandle h = FServer.AddPort(port);
  // Without a handle the port is dropped before its thread is started.
  if (!h) {
    Log("remote " + url.Text() + ": no hardware handle is free");
    return;
  }
  // Watched before the thread starts, so its first events arrive at a watched descriptor.
  FWatch(port->EventFd(), true);
  FPorts.emplace_back(port, h);
  port->Start();
  FServer.PortStateChanged(h);  // bus off until it is joined
}

bool TSocketcandRemotes::OnReadable(int fd) {
  for (auto& [p, h] : FPorts) {
    // The port is found by its event descriptor.
    if (p->EventFd() != fd) continue;
    for (const auto& e : p->TakeEvents()) {
      // A state event makes droxd ask BusState anew; other events are frames with their times.
      if (e.state) FServer.PortStateChanged(h);
      else FServer.PortFrame(h, e.frame, e.time_ns, e.own);
    }
    // True when fd belongs to one of these ports; false lets the caller look elsewhere.
    return true;
  }
  return false;
}

}  // namespace kelo::drox
