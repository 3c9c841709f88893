// droxd: the CAN driver of this platform. Serves device drox_virtual on a Unix socket in the
// runtime folder: its virtual hardware channels and the machine's SocketCAN interfaces; see
// Drox.Server.h for the model, Drox.Wire.h for the requests, Drox.SocketCanLink.h for SocketCAN.
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Drox.Server.h"
#include "Drox.SocketCanLink.h"
#include "Drox.Socketcand.h"
#include "Drox.SocketcandRemote.h"
#include "Drox.Trace.h"
#include "Drox.Wire.h"
#include "Files.h"
#include "Paths.h"

using namespace kelo::drox;

namespace {

constexpr const char* kUsage =
    "usage: droxd [--runtime-dir DIR] [--hardware N] [--queue FRAMES] [--no-bus-time] [--hand-over-us US] [--batch-us US]\n"
    "             [--drop PCT] [--corrupt PCT] [--corrupt-delivered PCT] [--seed N]\n"
    "             [--daemon] [--ready-fd FD] [--parent-pid PID] [--no-socketcan]\n"
    "  --runtime-dir DIR  folder of the socket (default: $DROX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/drox)\n"
    "  --hardware N       number of virtual hardware channels, 1 to 32 (default 2)\n"
    "  --queue FRAMES     default receive queue capacity per client, 1 to 65536 (default 1024)\n"
    "  --no-bus-time      frames take no bus time\n"
    "  --hand-over-us US  frames enter the receive queues this long before they end on the bus; readers\n"
    "                     get them at their end (default 100, 0 to 1000)\n"
    "  --batch-us US      on a busy bus, the frames that end within US after the one handed over go with it,\n"
    "                     in one wake-up; time stamps and readers' hold to each frame's end stay (default 1000,\n"
    "                     0 to 10000; 0: each frame on its own)\n"
    "  --drop PCT         faults every hardware starts with (drox faults changes them): each receiver loses\n"
    "                     a frame with this probability, as a controller that overruns\n"
    "  --corrupt PCT      a transmission is disturbed with this probability: an error frame follows and the\n"
    "                     sender sends the frame again; the error counters of the nodes climb\n"
    "  --corrupt-delivered PCT  a frame reaches its receivers with one bit flipped, with this probability\n"
    "  --seed N           seed of the fault generator (default 1)\n"
    "  --daemon           detach; the starting process exits 0 once the socket accepts connections\n"
    "  --ready-fd FD      write one byte to FD once the socket accepts connections, then close it\n"
    "  --parent-pid PID   end when the process PID ends (for a daemon that a test or tool owns)\n"
    "  --no-socketcan     serve no SocketCAN interface (can0, vcan0, ...), only the virtual channels\n"
    "  --socketcand [ADDRESS:]PORT  serve the nets as socketcand buses on this TCP port (address 127.0.0.1\n"
    "                     when none is given; the protocol has no authentication: another address warns)\n"
    "  --beacon           announce the socketcand buses by UDP on port 42000\n"
    "  --remote socketcand://HOST:PORT/BUS  a socketcand bus elsewhere as a hardware channel (repeatable)\n"
    "  --remote-file FILE one socketcand:// URL a line (# starts a comment), read at start\n"
    "  --socketcand-open-timeout MS  a socketcand connection that opens no bus within MS is closed\n"
    "                     (default 30000, 0: never)\n"
    "  --log FILE         append droxd's log lines (socketcand connections, remotes) to FILE\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "droxd: %s\n%s", why.c_str(), kUsage);
  return 2;
}

bool ParseInt(std::string_view s, long lo, long hi, long* out) {
  long v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct TConnection {
  int fd = -1;
};

// The socketcand server at the daemon's end (see TDaemon::Run), reachable to the end.
kelo::drox::TSocketcandServer* g_abandonedSocketcand = nullptr;
kelo::drox::TServerInbox* g_abandonedInbox = nullptr;  // its inbox, for the same reason

class TDaemon {
 public:
  TDaemon(TServerOptions o, std::string dir, bool detached, pid_t parent, bool socketcan)
      : FServer(o), FsDir(std::move(dir)), FDetached(detached), FnParent(parent), FfSocketCan(socketcan) {}
  std::optional<TSocketcandServer::TOptions> FSocketcand;  // serve socketcand (set before Run)
  std::vector<TSocketcandUrl> FRemoteUrls;
  std::string FsLog;
  int Run(int ready_fd);

 private:
  bool Setup(std::string* error);
  void Accept();
  void OnConnection(int fd, uint32_t events);
  void Close(int fd);
  void Send(int fd, const std::string& reply);
  void FlushReplies();
  // Sends every reply and handles what the inbox holds, a few rounds (see the body).
  void Settle();
  void ArmTimer();
  void Watch(int fd, bool watch);
  void CleanUp();

  TServer FServer;
  // The socketcand connections' frames, from their threads (on the heap: left to the process's
  // end with those threads, see g_abandonedInbox).
  std::unique_ptr<TServerInbox> FInboxOwned = std::make_unique<TServerInbox>();
  TServerInbox& FInbox = *FInboxOwned;
  std::unique_ptr<TSocketCanBridge> FCan;  // after FServer: it goes first
  std::unique_ptr<TSocketcandRemotes> FRemotes;
  std::unique_ptr<TSocketcandServer> FSocketcandServer;
  std::string FsDir;
  bool FDetached = false;
  pid_t FnParent = 0;  // end with this process (0: no such watch)
  bool FfSocketCan = true;
  bool FfActivated = false;  // the socket belongs to the service manager: it stays when the daemon ends
  int FnEpoll = -1, FnListen = -1, FnTimer = -1, FnSignal = -1, FnLock = -1, FnParentFd = -1;
  int FnDir = -1;  // the runtime folder, checked (see OpenPrivateDir)
  std::map<int, TConnection> FConns;
  std::optional<uint64_t> FArmed;  // the deadline the timer is set to
  std::vector<char> FBuffer = std::vector<char>(kMaxPacket + 1);
};

// The listening socket handed over by the service manager (LISTEN_PID is this process and
// LISTEN_FDS names one socket, file descriptor 3), or -1.
int ActivatedSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::atol(pid) != long(::getpid()) || std::atoi(fds) != 1) return -1;
  int type = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(3, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET) return -1;
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return 3;
}

bool TDaemon::Setup(std::string* error) {
  // The folder must be the user's own and private, and nothing in it is reached through a symbolic
  // link: another local user could otherwise have made it first (the default /tmp/drox-<uid>).
  FnDir = kelo::platform::OpenPrivateDir(FsDir, error);
  if (FnDir < 0) return false;
  // The lock proves that no other droxd serves the folder. A daemon that ends removes the file, so
  // the lock taken must still be the file of that name (else another start has replaced it).
  for (int attempt = 0;; ++attempt) {
    FnLock = kelo::platform::OpenPrivateFile(FnDir, FsDir, "droxd.lock", error);
    if (FnLock < 0) return false;
    if (::flock(FnLock, LOCK_EX | LOCK_NB) != 0) {
      *error = "another droxd serves " + FsDir;
      return false;
    }
    struct stat held {}, named {};
    if (::fstat(FnLock, &held) == 0 && ::fstatat(FnDir, "droxd.lock", &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      break;
    ::close(FnLock);
    FnLock = -1;
    if (attempt == 20) {
      *error = "cannot take the lock " + FsDir + "/droxd.lock: it keeps changing";
      return false;
    }
  }
  const std::string path = FsDir + "/droxd.sock";
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    *error = "socket path too long: " + path;
    return false;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (const int activated = ActivatedSocket(); activated >= 0) {
    // Started by the service manager for a client on its socket (socket activation): the socket is
    // its, already bound and listening.
    FnListen = activated;
    FfActivated = true;
    ::fcntl(FnListen, F_SETFD, FD_CLOEXEC);
    ::fcntl(FnListen, F_SETFL, ::fcntl(FnListen, F_GETFL) | O_NONBLOCK);
  } else {
    ::unlinkat(FnDir, "droxd.sock", 0);  // a stale socket: the lock proves no daemon owns it
    FnListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The socket is made with mode 0600 at once (not changed after bind, when others could connect).
    const mode_t old_mask = ::umask(0177);
    const bool bound = FnListen >= 0 && ::bind(FnListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::umask(old_mask);
    if (!bound || ::listen(FnListen, 64) != 0) {
      *error = "cannot listen on " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  // The daemon's process ID, for tools that stop it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(FnLock, 0) == 0) (void)!::pwrite(FnLock, pid.data(), pid.size(), 0);
  FnEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FnTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  FnSignal = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (FnEpoll < 0 || FnTimer < 0 || FnSignal < 0 || FInbox.WakeFd() < 0) {
    *error = std::string("cannot set up the event loop: ") + std::strerror(errno);
    return false;
  }
  if (FnParent > 0) {
    // A daemon owned by a test or tool must not outlive it, even when it is killed or aborts.
    FnParentFd = static_cast<int>(::syscall(SYS_pidfd_open, FnParent, 0));
    if (FnParentFd < 0) {
      *error = "the process " + std::to_string(FnParent) + " to watch is gone";
      return false;
    }
  }
  for (const int fd : {FnListen, FnTimer, FnSignal, FnParentFd, FInbox.WakeFd()}) {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(FnEpoll, EPOLL_CTL_ADD, fd, &ev);
  }
  if (FfSocketCan) {
    FCan = std::make_unique<TSocketCanBridge>(FServer, MakeLinuxCanSystem(), [this](int fd, bool on) { Watch(fd, on); });
    FCan->Start();
  }
  return true;
}

void TDaemon::Watch(int fd, bool watch) {
  if (!watch) {
    ::epoll_ctl(FnEpoll, EPOLL_CTL_DEL, fd, nullptr);
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(FnEpoll, EPOLL_CTL_ADD, fd, &ev);
}

void TDaemon::Accept() {
  for (;;) {
    const int fd = ::accept4(FnListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);  // only the user's own processes
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(FnEpoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      continue;
    }
    FConns[fd] = TConnection{fd};
    FServer.OpenConnection(static_cast<TServer::TConnId>(fd), cred.pid);
  }
}

void TDaemon::Close(int fd) {
  if (!FConns.erase(fd)) return;
  ::epoll_ctl(FnEpoll, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  FServer.CloseConnection(static_cast<TServer::TConnId>(fd));
}

void TDaemon::Send(int fd, const std::string& reply) {
  // A client that does not take its replies loses its connection instead of stalling the daemon.
  if (::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
    Close(fd);
    return;
  }
  if (TraceOn() && reply.size() >= 8) {
    uint32_t seq = 0, result = 0;
    std::memcpy(&seq, reply.data(), 4);
    std::memcpy(&result, reply.data() + 4, 4);
    TraceLine("droxd reply seq=%u result=%X conn=%d", seq, result, fd);
  }
}

void TDaemon::FlushReplies() {
  // Closing a connection can complete other waits: drain until nothing is left.
  for (auto ready = FServer.TakeReplies(); !ready.empty(); ready = FServer.TakeReplies()) {
    for (auto& [id, reply] : ready) {
      if (FInbox.Owns(id)) {
        FInbox.Reply(id, reply);
        continue;
      }
      const int fd = static_cast<int>(id);
      if (!FConns.count(fd)) continue;
      Send(fd, reply);
    }
  }
}

void TDaemon::Settle() {
  // A few rounds: what is left (a client that keeps sending) wakes the loop again through the
  // inbox, after the other connections' events.
  for (int round = 0; round < 4; ++round) {
    FlushReplies();
    if (!FInbox.Serve(FServer)) return;
  }
  FlushReplies();
  FInbox.Wake();
}

void TDaemon::OnConnection(int fd, uint32_t events) {
  if (events & EPOLLIN) {
    // Take a few packets per wake-up so one busy client cannot starve the others. A connection
    // whose reply is deferred sends nothing more (the server would refuse it), so it is read on
    // like any other and its interest in the event loop never changes.
    for (int i = 0; i < 16 && FConns.count(fd); ++i) {
      const ssize_t n = ::recv(fd, FBuffer.data(), FBuffer.size(), MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        Close(fd);
        return;
      }
      if (n == 0 && (events & (EPOLLRDHUP | EPOLLHUP))) {
        Close(fd);  // an empty packet is a request like any other; end of file comes with a hang-up
        return;
      }
      // MSG_TRUNC reports the real size: a packet larger than the buffer is refused as a whole.
      const size_t size = static_cast<size_t>(n);
      const std::string_view packet(FBuffer.data(), size > FBuffer.size() ? FBuffer.size() : size);
      if (const auto reply = FServer.Handle(static_cast<TServer::TConnId>(fd), packet)) Send(fd, *reply);
      FlushReplies();
    }
    return;
  }
  if (events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) {
    Close(fd);
    FlushReplies();
  }
}

void TDaemon::ArmTimer() {
  const auto next = FServer.NextDeadlineNs();
  if (next == FArmed) return;  // set already (an absolute time, so it still holds)
  FArmed = next;
  itimerspec its{};
  if (next) {
    const uint64_t t = *next == 0 ? 1 : *next;
    its.it_value.tv_sec = static_cast<time_t>(t / 1000000000ull);
    its.it_value.tv_nsec = static_cast<long>(t % 1000000000ull);
  }
  ::timerfd_settime(FnTimer, TFD_TIMER_ABSTIME, &its, nullptr);
}

// A clean end: the socket (unless it is the service manager's) and the lock file with its process
// ID go, only when they are still this daemon's (the folder is private: nobody else replaces them).
void TDaemon::CleanUp() {
  if (FnDir < 0) return;
  struct stat st {};
  if (!FfActivated && ::fstatat(FnDir, "droxd.sock", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
    ::unlinkat(FnDir, "droxd.sock", 0);
  if (FnLock >= 0) {
    struct stat held {};
    (void)!::ftruncate(FnLock, 0);  // no stale process ID, whatever follows
    if (::fstat(FnLock, &held) == 0 && ::fstatat(FnDir, "droxd.lock", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == st.st_dev && held.st_ino == st.st_ino)
      ::unlinkat(FnDir, "droxd.lock", 0);
    ::close(FnLock);  // releases the lock, after the name is gone
    FnLock = -1;
  }
}

int TDaemon::Run(int ready_fd) {
  std::string error;
  if (!Setup(&error)) {
    std::fprintf(stderr, "droxd: %s\n", error.c_str());
    return 1;
  }
  if (FSocketcand) {
    // Bound before the starter is told that the daemon runs: a port in use ends the start with its
    // error, and the warning that the buses are open to the network reaches the one who started
    // it (the log gets it too once the daemon serves).
    FSocketcand->runtime_dir = FsDir;
    FSocketcand->inbox = &FInbox;
    FSocketcandServer = std::make_unique<TSocketcandServer>(*FSocketcand);
    if (!FSocketcandServer->Listen(&error)) {
      std::fprintf(stderr, "droxd: %s\n", error.c_str());
      FSocketcandServer.reset();
      CleanUp();
      return 1;
    }
    if (const std::string warning = FSocketcandServer->ExposureWarning(); !warning.empty())
      std::fprintf(stderr, "droxd: %s\n", warning.c_str());
  }
  // The log is opened before the starter hears that the daemon runs: a log that cannot be written
  // fails the start with its reason, instead of losing every line after it.
  int log = -1;
  if (FDetached || !FsLog.empty()) {
    log = FsLog.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                        : ::open(FsLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (log < 0 && !FsLog.empty()) {
      std::fprintf(stderr, "droxd: cannot open the log file %s: %s\n", FsLog.c_str(), std::strerror(errno));
      FSocketcandServer.reset();
      CleanUp();
      return 1;
    }
  }
  if (ready_fd >= 0) {
    const char ok = 1;
    (void)!::write(ready_fd, &ok, 1);
    ::close(ready_fd);
  }
  if (log >= 0) {
    // Errors of the start went to the starter; a detached daemon keeps none of its files open but
    // its log.
    if (log != 2) {
      ::dup2(log, 2);
      ::close(log);
    }
  }
  if (!FRemoteUrls.empty()) {
    FRemotes = std::make_unique<TSocketcandRemotes>(FServer, [this](int fd, bool on) { Watch(fd, on); });
    for (const auto& url : FRemoteUrls) FRemotes->Add(url);
  }
  // The warning went to stderr above; the log has it too when stderr is the log or nothing.
  if (FSocketcandServer) FSocketcandServer->Serve(FDetached || !FsLog.empty());
  epoll_event events[64];
  for (;;) {
    ArmTimer();
    const int n = ::epoll_wait(FnEpoll, events, 64, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == FnListen) {
        Accept();
      } else if (fd == FnTimer) {
        uint64_t expirations = 0;
        (void)!::read(FnTimer, &expirations, sizeof(expirations));
        FArmed.reset();  // expired: the next deadline must be set again
        DROX_TRACE("droxd timer");
      } else if (fd == FInbox.WakeFd()) {
        // served below, with what the other events bring
      } else if (FCan && !FConns.count(fd) && FCan->OnReadable(fd)) {
        // a CAN socket or an interface change: handled
      } else if (FRemotes && !FConns.count(fd) && FRemotes->OnReadable(fd)) {
        // frames or a state change of a remote bus: handled
      } else if (fd == FnSignal || fd == FnParentFd) {
        signalfd_siginfo si{};
        if (fd == FnSignal) (void)!::read(FnSignal, &si, sizeof(si));
        if (FSocketcandServer) {
          // Its connections end now (their clients see the end); its threads are left to the
          // process's end, since they wait on this very loop, which no longer runs.
          FSocketcandServer->Shutdown();
          g_abandonedSocketcand = FSocketcandServer.release();
          g_abandonedInbox = FInboxOwned.release();
        }
        CleanUp();
        return 0;
      } else {
        OnConnection(fd, events[i].events);
      }
    }
    FServer.Advance();
    Settle();
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Frames end on the bus at exact times: wake for them without the kernel's default 50 us slack.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  TServerOptions options;
  options.batch_us = 1000;  // droxd batches a busy bus's frames; the server model alone does not
  std::string dir;
  bool daemon = false;
  bool socketcan = true;
  long ready_fd = -1;
  pid_t parent = 0;
  std::optional<TSocketcandServer::TOptions> socketcand;
  bool beacon = false;
  std::optional<int> open_timeout_ms;
  std::vector<TSocketcandUrl> remotes;
  std::string log;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      errno = 0;
      if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
      std::fprintf(stderr, "droxd: cannot write standard output: %s\n", std::strerror(errno ? errno : EIO));
      return 1;
    } else if (a == "--runtime-dir") {
      if (!value(&dir) || dir.empty()) return Usage("--runtime-dir needs a folder");
    } else if (a == "--hardware") {
      if (!value(&v) || !ParseInt(v, 1, kMaxHardware, &n)) return Usage("--hardware needs a number from 1 to 32");
      options.hardware_count = static_cast<int>(n);
    } else if (a == "--queue") {
      if (!value(&v) || !ParseInt(v, 1, 65536, &n)) return Usage("--queue needs a number from 1 to 65536");
      options.queue_capacity = static_cast<uint32_t>(n);
    } else if (a == "--hand-over-us") {
      if (!value(&v) || !ParseInt(v, 0, 1000, &n)) return Usage("--hand-over-us needs a number from 0 to 1000");
      options.hand_over_us = static_cast<uint32_t>(n);
    } else if (a == "--batch-us") {
      if (!value(&v) || !ParseInt(v, 0, 10000, &n)) return Usage("--batch-us needs a number from 0 to 10000");
      options.batch_us = static_cast<uint32_t>(n);
    } else if (a == "--drop" || a == "--corrupt" || a == "--corrupt-delivered") {
      if (!value(&v) || !ParseInt(v, 0, 100, &n)) return Usage(a + " needs a percentage from 0 to 100");
      (a == "--drop" ? options.faults.drop_percent
                     : a == "--corrupt" ? options.faults.corrupt_percent : options.faults.corrupt_delivered_percent) =
          static_cast<uint32_t>(n);
    } else if (a == "--seed") {
      if (!value(&v) || !ParseInt(v, 0, 4294967295L, &n)) return Usage("--seed needs a number");
      options.faults.seed = static_cast<uint32_t>(n);
    } else if (a == "--no-bus-time") {
      options.bus_time = false;
    } else if (a == "--no-socketcan") {
      socketcan = false;
    } else if (a == "--socketcand") {
      TSocketcandServer::TOptions so;
      if (!value(&v) || !ParseSocketcandListen(v, &so.address, &so.port))
        return Usage("--socketcand needs [ADDRESS:]PORT (an IPv4 address and a port)");
      socketcand = so;
    } else if (a == "--socketcand-open-timeout") {
      if (!value(&v) || !ParseInt(v, 0, 3600000, &n)) return Usage("--socketcand-open-timeout needs ms from 0 to 3600000");
      open_timeout_ms = static_cast<int>(n);
    } else if (a == "--beacon") {
      beacon = true;
    } else if (a == "--remote" || a == "--remote-file") {
      std::vector<std::string> urls;
      if (!value(&v)) return Usage(a + " needs a value");
      if (a == "--remote") {
        urls.push_back(v);
      } else {
        std::string why;
        const auto text = kelo::platform::ReadWholeFile(v, &why);
        if (!text) return Usage("--remote-file " + v + ": " + why);
        size_t pos = 0;
        while (pos < text->size()) {
          size_t end = text->find('\n', pos);
          if (end == std::string::npos) end = text->size();
          std::string line = text->substr(pos, end - pos);
          pos = end + 1;
          if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
          while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
          while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.erase(0, 1);
          if (!line.empty()) urls.push_back(line);
        }
      }
      for (const auto& u : urls) {
        TSocketcandUrl url;
        std::string why;
        if (!ParseSocketcandUrl(u, &url, &why)) return Usage(a + ": " + why);
        remotes.push_back(url);
      }
    } else if (a == "--log") {
      if (!value(&log) || log.empty()) return Usage("--log needs a file");
    } else if (a == "--daemon") {
      daemon = true;
    } else if (a == "--ready-fd") {
      if (!value(&v) || !ParseInt(v, 0, 65535, &n)) return Usage("--ready-fd needs a file descriptor");
      ready_fd = n;
    } else if (a == "--parent-pid") {
      if (!value(&v) || !ParseInt(v, 1, 4194304, &n)) return Usage("--parent-pid needs a process ID");
      parent = static_cast<pid_t>(n);
    } else {
      return Usage("unknown option \"" + a + "\"");
    }
  }
  if (dir.empty()) dir = kelo::platform::DroxRuntimeDir();
  if (daemon) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid > 0) {
      ::close(fds[1]);
      char c = 0;
      const ssize_t got = ::read(fds[0], &c, 1);  // EOF without a byte: the daemon failed
      return got == 1 ? 0 : 1;
    }
    ::close(fds[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
    }
    ready_fd = fds[1];
  }
  if (beacon && !socketcand) return Usage("--beacon goes with --socketcand");
  if (socketcand) socketcand->beacon = beacon;
  if (socketcand && open_timeout_ms) socketcand->open_timeout_ms = *open_timeout_ms;
  TDaemon d(options, dir, daemon, parent, socketcan);
  d.FSocketcand = socketcand;
  d.FRemoteUrls = remotes;
  d.FsLog = log;
  return d.Run(static_cast<int>(ready_fd));
}
