// kalvo-module-sim: simulated temperature modules on a hardware of droxd. See sim/README.md.
//
// Exit codes: 0 regular end, 1 failure (droxd not reachable, no net, droxd went away and did not
// come back within the driver wait), 2 bad command line, 3 another instance runs for the same
// hardware.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Drox.Client.h"
#include "Paths.h"
#include "SimOptions.h"
#include "Simulator.h"

using namespace kelo;

namespace {

constexpr int kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitRunning = 3;

// --daemon: the parent waits on this pipe for one status byte from the child (0: every module is on
// the bus; otherwise the exit code), then ends.
int g_ready_fd = -1;

int Finish(int code) {
  if (g_ready_fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(code);
    [[maybe_unused]] const auto n = ::write(g_ready_fd, &byte, 1);
    ::close(g_ready_fd);
    g_ready_fd = -1;
  }
  return code;
}

// Standard output at the end: what stdio holds goes out; a write that failed fails the program,
// naming standard output.
int FinishStdout(const char* program, int code) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return code;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(error ? error : EIO));
  return code ? code : kExitFailure;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "kalvo-module-sim: %s\n", message.c_str());
  return Finish(code);
}

// The run's lock: an exclusive flock on the pid file, held for the whole run.
class TPidFile {
 public:
  ~TPidFile() {
    if (FnFd >= 0) {
      ::unlink(FsPath.c_str());
      ::close(FnFd);
    }
  }
  // 0 locked and written, kExitRunning when another process holds it, kExitFailure otherwise. The
  // folder must be the user's own and private, and the file a plain file of this user (never
  // through a symbolic link), as for droxd's own files.
  int Take(const std::string& dir, const std::string& name, std::string* message) {
    const std::string path = dir + "/" + name;
    const int dir_fd = platform::OpenPrivateDir(dir, message);
    if (dir_fd < 0) return kExitFailure;
    const int fd = platform::OpenPrivateFile(dir_fd, dir, name.c_str(), message);
    ::close(dir_fd);
    if (fd < 0) return kExitFailure;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      char pid[32] = {};
      [[maybe_unused]] const auto n = ::pread(fd, pid, sizeof pid - 1, 0);
      ::close(fd);
      pid[std::strcspn(pid, "\r\n")] = 0;
      *message = "already running for this hardware" + std::string(pid[0] ? " (pid " + std::string(pid) + ")" : "") +
                 "; its pid file is " + path;
      return kExitRunning;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      *message = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return kExitFailure;
    }
    FnFd = fd;
    FsPath = path;
    return 0;
  }

 private:
  int FnFd = -1;
  std::string FsPath;
};

// Detaches: the parent returns the child's status when it has one.
int Daemonize() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(kExitFailure, std::string("cannot make a pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) return Fail(kExitFailure, std::string("cannot fork: ") + std::strerror(errno));
  if (pid > 0) {
    ::close(fds[1]);
    unsigned char status = kExitFailure;
    ssize_t n;
    do n = ::read(fds[0], &status, 1);
    while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n != 1) status = kExitFailure;
    if (status == kExitOk) std::printf("kalvo-module-sim: running as pid %d\n", static_cast<int>(pid));
    std::fflush(stdout);
    ::_exit(status);
  }
  ::close(fds[0]);
  g_ready_fd = fds[1];
  ::setsid();
  return -1;
}

void RedirectToNull() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// The control socket next to the pid file: one request line per connection, answered with the
// code line ("0" or "2") and the answer's lines.
std::string ControlPath(const std::string& runtime_dir, int hardware) {
  return runtime_dir + "/kalvo-module-sim." + std::to_string(hardware) + ".ctl";
}

bool SocketAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The control socket, served by the run's own loop without ever blocking it: every connection is
// non-blocking and polled with the rest, its request taken as it comes and its answer sent as the
// client takes it. A connection that is slower than kDeadlineMs for both, or sends more than
// kMaxRequest bytes without a line end, is closed; so is the oldest one when kMaxClients are
// served and another comes.
class TControlSocket {
 public:
  static constexpr size_t kMaxClients = 16;
  static constexpr size_t kMaxRequest = 4096;
  static constexpr int kDeadlineMs = 5000;

  ~TControlSocket() {
    for (const TClient& c : FClients) ::close(c.fd);
    if (FnFd >= 0) {
      ::close(FnFd);
      ::unlink(FsPath.c_str());
    }
  }
  bool Listen(const std::string& path, std::string* error) {
    sockaddr_un addr;
    if (!SocketAddress(path, &addr)) {
      *error = "the control socket path is too long: " + path;
      return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *error = std::string("cannot make the control socket: ") + std::strerror(errno);
      return false;
    }
    ::unlink(path.c_str());  // a leftover of a run that ended without cleaning up (the pid file lock is ours)
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      *error = "cannot listen on " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    FnFd = fd;
    FsPath = path;
    return true;
  }
  // The descriptors to poll, appended to *fds: the socket, then each connection.
  void PollFds(std::vector<pollfd>* fds) const {
    fds->push_back({FnFd, POLLIN, 0});
    for (const TClient& c : FClients) fds->push_back({c.fd, static_cast<short>(c.answer.empty() ? POLLIN : POLLOUT), 0});
  }
  // The ms until the next connection's deadline; -1 when none is served.
  int NextDeadlineMs() const {
    int next = -1;
    const auto now = Clock::now();
    for (const TClient& c : FClients) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
      const int left = static_cast<int>(std::clamp<long long>(ms + 1, 0, kDeadlineMs));
      next = next < 0 ? left : std::min(next, left);
    }
    return next;
  }
  // Serves what the poll found: `fds` are those of PollFds, with their events.
  void Serve(const pollfd* fds, sim::TSimulator& simulator) {
    const auto now = Clock::now();
    std::vector<TClient> kept;
    for (size_t i = 0; i < FClients.size(); ++i) {
      TClient& c = FClients[i];
      if (Step(c, fds[1 + i].revents, simulator) && now < c.deadline) kept.push_back(std::move(c));
      else ::close(c.fd);
    }
    FClients = std::move(kept);
    if (!(fds[0].revents & POLLIN)) return;
    for (;;) {
      const int c = ::accept4(FnFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) return;
      if (FClients.size() >= kMaxClients) {  // the oldest gives way: idle connections lock no one out
        ::close(FClients.front().fd);
        FClients.erase(FClients.begin());
      }
      FClients.push_back({c, {}, {}, Clock::now() + std::chrono::milliseconds(kDeadlineMs)});
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct TClient {
    int fd;
    std::string request, answer;  // an answer waiting: the request is done
    Clock::time_point deadline;
  };
  // Reads what came or sends what the client takes; false when the connection is done.
  static bool Step(TClient& c, short revents, sim::TSimulator& simulator) {
    if (c.answer.empty()) {
      if (!(revents & (POLLIN | POLLHUP | POLLERR))) return true;
      char buf[512];
      for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;  // gone before its line ended
        c.request.append(buf, static_cast<size_t>(n));
        if (const auto nl = c.request.find('\n'); nl != std::string::npos) {
          c.request.resize(nl);
          int code = 2;
          const std::string answer = simulator.Control(c.request, &code);
          c.answer = std::to_string(code) + "\n" + answer;
          break;
        }
        if (c.request.size() > kMaxRequest) return false;
      }
    } else if (!(revents & (POLLOUT | POLLHUP | POLLERR))) {
      return true;
    }
    while (!c.answer.empty()) {
      const ssize_t n = ::send(c.fd, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      c.answer.erase(0, static_cast<size_t>(n));
    }
    return false;  // answered
  }

  int FnFd = -1;
  std::string FsPath;
  std::vector<TClient> FClients;
};

// kalvo-module-sim control [--runtime-dir DIR] [--hardware N] WORDS...: 0 done, 1 no simulator
// answers, 2 bad command line or request refused.
int RunControl(const std::vector<std::string>& args) {
  std::string dir, request;
  int hardware = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--runtime-dir" || args[i] == "--hardware") && i + 1 < args.size()) {
      if (args[i] == "--runtime-dir") {
        dir = args[++i];
      } else {
        char* end = nullptr;
        const long h = std::strtol(args[++i].c_str(), &end, 10);
        if (*end || h < 1 || h > 32) {
          std::fprintf(stderr, "kalvo-module-sim control: --hardware needs 1-32, not '%s'\n", args[i].c_str());
          return kExitUsage;
        }
        hardware = static_cast<int>(h);
      }
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(sim::SimUsage().c_str(), stdout);
      return FinishStdout("kalvo-module-sim control", kExitOk);
    } else {
      request += (request.empty() ? "" : " ") + args[i];
    }
  }
  if (request.empty()) {
    std::fprintf(stderr, "kalvo-module-sim control: needs a request: set M:CH=PROFILE, leds [M], show [M], plug ID ... or pull ID\n");
    return kExitUsage;
  }
  if (dir.empty()) dir = platform::DroxRuntimeDir();
  const std::string path = ControlPath(dir, hardware);
  sockaddr_un addr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !SocketAddress(path, &addr) || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "kalvo-module-sim control: no simulator runs for hardware %d (%s: %s)\n", hardware,
                 path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return kExitFailure;
  }
  // The simulator is trusted only when it runs as this user or as root.
  ucred cred{};
  socklen_t cred_len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred_len != sizeof cred ||
      (cred.uid != ::getuid() && cred.uid != ::geteuid() && cred.uid != 0)) {
    std::fprintf(stderr,
                 "kalvo-module-sim control: refusing the control socket %s: it is served by uid %d (pid %d), not by "
                 "this user (uid %d) or root\n",
                 path.c_str(), static_cast<int>(cred.uid), static_cast<int>(cred.pid), static_cast<int>(::getuid()));
    ::close(fd);
    return kExitFailure;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  request += "\n";
  [[maybe_unused]] const auto w = ::write(fd, request.data(), request.size());
  std::string reply;
  char buf[4096];
  // An answer is a few lines; more than 1 MiB is no answer of a simulator.
  for (ssize_t n; reply.size() < (1u << 20) && (n = ::read(fd, buf, sizeof buf)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const auto nl = reply.find('\n');
  if (nl == std::string::npos) {
    std::fprintf(stderr, "kalvo-module-sim control: the simulator gave no answer\n");
    return kExitFailure;
  }
  const int code = reply.compare(0, nl, "0") == 0 ? kExitOk : kExitUsage;
  // Printable text and line ends as they are; any other byte as \xNN, so that no answer can steer
  // the terminal.
  std::string text;
  for (const char c : reply.substr(nl + 1)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\t' || (u >= 0x20 && u != 0x7F)) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      text += hex;
    }
  }
  if (code == kExitOk) std::fputs(text.c_str(), stdout);
  else std::fprintf(stderr, "kalvo-module-sim control: %s", text.c_str());
  return FinishStdout("kalvo-module-sim control", code);
}

std::string TimeStamp() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "control") == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    return RunControl(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::string error;
  const auto options = sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "kalvo-module-sim: %s\nTry 'kalvo-module-sim --help'.\n", error.c_str());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(sim::SimUsage().c_str(), stdout);
    return FinishStdout("kalvo-module-sim", kExitOk);
  }
  if (options->daemon) {
    if (const int code = Daemonize(); code >= 0) return code;
  }

  // SIGINT and SIGTERM end the run through a signalfd; every thread made later inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (signal_fd < 0) return Fail(kExitFailure, std::string("cannot make a signal descriptor: ") + std::strerror(errno));
  ::signal(SIGPIPE, SIG_IGN);

  uint32_t result = 0;
  auto session = drox::TDroxSession::Open(options->runtime_dir, true, &result);
  if (!session) {
    const std::string dir = options->runtime_dir.empty() ? platform::DroxRuntimeDir() : options->runtime_dir;
    return Fail(kExitFailure, "droxd not reachable in " + dir + " and could not be started (" + drox::ResultText(result) + ")");
  }
  TPidFile pid_file;
  if (const int code = pid_file.Take(session->RuntimeDir(),
                                     "kalvo-module-sim." + std::to_string(options->hardware) + ".pid", &error);
      code != 0)
    return Fail(code, error);

  FILE* out = options->quiet ? nullptr : stdout;
  std::unique_ptr<FILE, int (*)(FILE*)> log_file(nullptr, &std::fclose);
  if (options->daemon) {
    out = nullptr;
    if (!options->log_file.empty()) {
      log_file.reset(std::fopen(options->log_file.c_str(), "ae"));
      if (!log_file) return Fail(kExitFailure, "cannot open the log file " + options->log_file + ": " + std::strerror(errno));
      out = options->quiet ? nullptr : log_file.get();
    }
  }
  // The event lines' output: a write that fails (a full disk, a reader that went away) ends the
  // run with the reason, as its reader would miss the events.
  struct TOutput {
    std::mutex lock;
    std::string error;
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TOutput() {
      if (wake >= 0) ::close(wake);
    }
  } output;
  const std::string out_name = options->daemon ? "the log file " + options->log_file : std::string("standard output");
  auto log = [out, &output, out_name](const std::string& line) {
    if (!out) return;
    std::lock_guard g(output.lock);
    if (!output.error.empty()) return;
    errno = 0;
    if (std::fprintf(out, "%s %s\n", TimeStamp().c_str(), line.c_str()) >= 0 && std::fflush(out) == 0) return;
    output.error = "cannot write the event lines to " + out_name + ": " + std::strerror(errno ? errno : EIO);
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(output.wake, &one, sizeof one);
  };
  auto output_error = [&output] {
    std::lock_guard g(output.lock);
    return output.error;
  };

  auto warn = [](const std::string& line) { std::fprintf(stderr, "kalvo-module-sim: %s\n", line.c_str()); };
  TControlSocket control;
  if (!control.Listen(ControlPath(session->RuntimeDir(), options->hardware), &error)) return Fail(kExitFailure, error);
  sim::TSimulator simulator(session, *options, log, warn);
  if (!simulator.Start(&error)) {
    simulator.Stop();
    return Fail(kExitFailure, error);
  }
  if (const std::string e = output_error(); !e.empty()) {
    simulator.Stop();
    return Fail(kExitFailure, e);
  }
  if (options->daemon) {
    Finish(kExitOk);
    RedirectToNull();
  }

  // One loop serves everything, and nothing in it blocks: a signal ends the run at once.
  int timeout_ms = -1;
  std::vector<pollfd> fds;
  for (;;) {
    fds = {{signal_fd, POLLIN, 0}, {simulator.WakeFd(), POLLIN, 0}, {output.wake, POLLIN, 0}};
    control.PollFds(&fds);
    int wait_ms = timeout_ms;
    if (const int control_ms = control.NextDeadlineMs(); control_ms >= 0)
      wait_ms = wait_ms < 0 ? control_ms : std::min(wait_ms, control_ms);
    const int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) break;
    if (n < 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] const auto got = ::read(signal_fd, &info, sizeof info);
      log("stopping (" + std::string(strsignal(static_cast<int>(info.ssi_signo))) + ")");
      break;
    }
    if (const std::string e = output_error(); !e.empty()) {
      simulator.Stop();
      ::close(signal_fd);
      return Fail(kExitFailure, e);
    }
    control.Serve(fds.data() + 3, simulator);
    timeout_ms = simulator.Process();
    if (!simulator.Fatal().empty()) {
      // droxd stayed away, or the truth log cannot be written: the run ends with its lock
      // released, as a failure.
      log(simulator.Fatal());
      simulator.Stop();
      ::close(signal_fd);
      return Fail(kExitFailure, simulator.Fatal());
    }
  }
  simulator.Stop();
  ::close(signal_fd);
  return kExitOk;
}
