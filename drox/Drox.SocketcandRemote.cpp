#include "Drox.SocketcandRemote.h"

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

#include "Drox.Socketcand.h"
#include "NumberReaders.h"

namespace kelo::drox {

namespace {

uint64_t MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The frame of "frame ID SEC.USEC DATA": the data as one run of hex digits, or a word per byte.
bool ParseFrameMessage(const std::vector<std::string_view>& w, TFrame* f) {
  *f = TFrame{};
  bool extended = false;
  if (w.size() < 3 || w[0] != "frame" || !SocketcandId(w[1], &f->id, &extended)) return false;
  if (extended) f->type |= mtExtended;
  std::vector<uint8_t> bytes;
  if (w.size() == 4 && w[3].size() % 2 == 0) {
    for (size_t i = 0; i < w[3].size(); i += 2) {
      const int hi = platform::HexDigitValue(w[3][i]), lo = platform::HexDigitValue(w[3][i + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
  } else {
    for (size_t i = 3; i < w.size(); ++i) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(w[i].data(), w[i].data() + w[i].size(), v, 16);
      if (w[i].size() > 2 || ec != std::errc() || p != w[i].data() + w[i].size()) return false;
      bytes.push_back(static_cast<uint8_t>(v));
    }
  }
  if (bytes.size() > 8) return false;
  std::copy(bytes.begin(), bytes.end(), f->data.begin());
  f->len = static_cast<uint8_t>(bytes.size());
  return CheckFrame(*f) == drOk;
}

}  // namespace

bool ParseSocketcandUrl(const std::string& text, TSocketcandUrl* url, std::string* error) {
  const std::string scheme = "socketcand://";
  if (text.rfind(scheme, 0) != 0) return *error = "'" + text + "' is no socketcand://HOST:PORT/BUS", false;
  const std::string rest = text.substr(scheme.size());
  const size_t slash = rest.find('/');
  const size_t colon = rest.rfind(':', slash);
  if (slash == std::string::npos || colon == std::string::npos || colon == 0 || slash + 1 >= rest.size())
    return *error = "'" + text + "' is no socketcand://HOST:PORT/BUS", false;
  url->host = rest.substr(0, colon);
  int port = 0;
  const std::string p = rest.substr(colon + 1, slash - colon - 1);
  auto [e, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || e != p.data() + p.size() || port < 1 || port > 65535)
    return *error = "'" + text + "': bad port '" + p + "'", false;
  url->port = port;
  url->bus = rest.substr(slash + 1);
  for (char c : url->bus)
    if (c <= ' ' || c == '<' || c == '>') return *error = "'" + text + "': bad bus name", false;
  return true;
}

class TSocketcandRemotes::TPort : public IBusPort {
 public:
  TPort(TSocketcandUrl url, std::function<void(const std::string&)> log) : FUrl(std::move(url)), FLog(std::move(log)) {
    FnEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FnWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~TPort() override {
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
  uint32_t BusState() const override { return FfConnected ? 0u : static_cast<uint32_t>(drBusOff); }
  uint32_t Accepts(const TBusRate&, std::string*) const override { return drOk; }
  uint32_t TakeBus(const TBusRate&, std::string*) override { return drOk; }
  void ReleaseBus() override {}
  void Reset() override {}
  uint32_t Send(const TFrame& f) override {
    if (!FfConnected) return drBusOff;
    if (f.type & (mtFd | mtRtr)) return drIllParamVal;  // the protocol carries classic data frames
    {
      std::lock_guard lock(FLock);
      if (FOut.size() >= 1024) return drXmtFull;
      FOut.push_back(f);
    }
    Wake();
    return drOk;
  }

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
  void Wake() {
    const uint64_t one = 1;
    (void)!::write(FnWake, &one, sizeof one);
  }
  void Post(TEvent e) {
    {
      std::lock_guard lock(FLock);
      if (FEvents.size() < 65536 || e.state) FEvents.push_back(e);
    }
    const uint64_t one = 1;
    (void)!::write(FnEvent, &one, sizeof one);
  }
  void SetConnected(bool on, const std::string& why) {
    if (FfConnected == on) return;
    FfConnected = on;
    if (!on) {
      std::lock_guard lock(FLock);
      FOut.clear();
    }
    Post(TEvent{{}, 0, false, true});
    if (FLog) FLog("remote " + FUrl.Text() + (on ? " joined" : " dropped: " + why));
  }
  // Waits up to ms for the wake descriptor (ending early when stopping).
  void Pause(int ms) {
    pollfd p{FnWake, POLLIN, 0};
    ::poll(&p, 1, ms);
    uint64_t n;
    (void)!::read(FnWake, &n, sizeof n);
  }

  int Connect(std::string* why) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (::getaddrinfo(FUrl.host.c_str(), std::to_string(FUrl.port).c_str(), &hints, &res) != 0 || !res) {
      *why = "cannot resolve " + FUrl.host;
      return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (r != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      r = ::poll(&p, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
      if (r != 0) errno = err ? err : ETIMEDOUT;
    }
    if (r != 0) {
      *why = std::strerror(errno);
      ::close(fd);
      return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

  // The next message, waiting up to ms; nullopt on time-out or a closed connection.
  std::optional<std::string> Expect(int fd, TSocketcandStream& stream, int ms) {
    const uint64_t end = MonoNs() + static_cast<uint64_t>(ms) * 1000000ull;
    for (;;) {
      if (auto m = stream.Next()) return m;
      const uint64_t now = MonoNs();
      if (now >= end || FfStop) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>((end - now) / 1000000 + 1)) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || !stream.Take(std::string_view(buf, static_cast<size_t>(n)))) return std::nullopt;
    }
  }
  bool SendText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 1) continue;
      }
      return false;
    }
    return true;
  }

  void Run() {
    std::string last_why;
    while (!FfStop) {
      std::string why;
      const int fd = Connect(&why);
      TSocketcandStream stream;
      const auto step = [&](const std::string& send, const char* expect) {
        if (!send.empty() && !SendText(fd, send)) return why = "the connection broke", false;
        const auto m = Expect(fd, stream, 3000);
        if (!m || *m != expect) return why = "no \"< " + std::string(expect) + " >\" (" + m.value_or("nothing") + ")", false;
        return true;
      };
      if (fd >= 0 && step("", "hi") && step("< open " + FUrl.bus + " >", "ok") && step("< rawmode >", "ok")) {
        SetConnected(true, "");
        why = Serve(fd, stream);
      }
      if (fd >= 0) ::close(fd);
      SetConnected(false, why);
      if (!FfConnected && why != last_why && FLog && !why.empty()) FLog("remote " + FUrl.Text() + ": " + why);
      last_why = why;
      if (!FfStop) Pause(1000);
    }
  }

  // Frames both ways until the connection ends; returns why it ended.
  std::string Serve(int fd, TSocketcandStream& stream) {
    char buf[8192];
    while (!FfStop) {
      pollfd p[2] = {{fd, POLLIN, 0}, {FnWake, POLLIN, 0}};
      if (::poll(p, 2, 1000) < 0 && errno != EINTR) return std::strerror(errno);
      if (p[1].revents & POLLIN) {
        uint64_t n;
        (void)!::read(FnWake, &n, sizeof n);
        std::deque<TFrame> out;
        {
          std::lock_guard lock(FLock);
          out.swap(FOut);
        }
        std::string text;
        for (const TFrame& f : out) {
          char head[32];
          std::snprintf(head, sizeof head, (f.type & mtExtended) ? "< send %08X %X" : "< send %03X %X", f.id, f.len);
          text += head;
          for (int i = 0; i < f.len; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, " %02X", f.data[static_cast<size_t>(i)]);
            text += b;
          }
          text += " >";
        }
        if (!text.empty() && !SendText(fd, text)) return "the connection broke while sending";
        // Sent to the remote bus: for droxd's clients the frames have ended on it.
        for (const TFrame& f : out) Post(TEvent{f, MonoNs(), true, false});
      }
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return "the remote closed the connection";
        if (n < 0 && errno != EAGAIN && errno != EINTR) return std::strerror(errno);
        if (n > 0 && !stream.Take(std::string_view(buf, static_cast<size_t>(n)))) return "a message too long";
        while (auto m = stream.Next()) {
          const auto w = SocketcandWords(*m);
          TFrame f;
          if (!w.empty() && w[0] == "frame" && ParseFrameMessage(w, &f)) Post(TEvent{f, MonoNs(), false, false});
          else if (!w.empty() && w[0] == "error" && FLog) FLog("remote " + FUrl.Text() + ": " + *m);
        }
      }
    }
    return "droxd ends";
  }

  TSocketcandUrl FUrl;
  std::function<void(const std::string&)> FLog;
  int FnEvent = -1, FnWake = -1;
  std::atomic<bool> FfStop{false}, FfConnected{false};
  std::thread FThread;
  std::mutex FLock;
  std::deque<TFrame> FOut;
  std::deque<TEvent> FEvents;
};

TSocketcandRemotes::TSocketcandRemotes(TServer& server, TWatch watch) : FServer(server), FWatch(std::move(watch)) {
  Log = [](const std::string& line) { std::fprintf(stderr, "droxd: %s\n", line.c_str()); };
}

TSocketcandRemotes::~TSocketcandRemotes() {
  for (auto& [p, h] : FPorts) FWatch(p->EventFd(), false);
}

void TSocketcandRemotes::Add(const TSocketcandUrl& url) {
  auto port = std::make_shared<TPort>(url, Log);
  const THandle h = FServer.AddPort(port);
  if (!h) {
    Log("remote " + url.Text() + ": no hardware handle is free");
    return;
  }
  FWatch(port->EventFd(), true);
  FPorts.emplace_back(port, h);
  port->Start();
  FServer.PortStateChanged(h);  // bus off until it is joined
}

bool TSocketcandRemotes::OnReadable(int fd) {
  for (auto& [p, h] : FPorts) {
    if (p->EventFd() != fd) continue;
    for (const auto& e : p->TakeEvents()) {
      if (e.state) FServer.PortStateChanged(h);
      else FServer.PortFrame(h, e.frame, e.time_ns, e.own);
    }
    return true;
  }
  return false;
}

}  // namespace kelo::drox
