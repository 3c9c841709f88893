#include "Drox.Client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <cstdio>

#include "Drox.FrameText.h"
#include "Drox.Trace.h"
#include "Paths.h"

extern char** environ;

namespace kelo::drox {

namespace {

// The thread-local variables of this client live in the static TLS block that every thread gets
// with its stack, also when the client is part of a library that a program loads at run time
// (libLinkora): such a library's other TLS is allocated per thread on first use and freed by the
// C library when another thread takes the stack over, an ordering that race checkers cannot see.
// They need about 100 bytes of the static TLS that the C library keeps for loaded libraries.
#define KELO_THREAD_LOCAL thread_local __attribute__((tls_model("initial-exec")))

// Why a daemon is not used: the error value, said on stderr once per process and text as well (a
// refusal is worth knowing, and programs of the suite that only report "no driver" would hide it
// otherwise). Only which texts were said is kept.
TDroxError Refusal(TDroxErrorKind kind, const std::string& text, bool* told) {
  *told = true;
  static std::mutex m;
  static std::set<std::string> said;
  std::lock_guard g(m);
  if (said.insert(text).second) std::fprintf(stderr, "drox: %s\n", text.c_str());
  return TDroxError{kind, drNoDriver, text};
}

TDroxError NotReached(const std::string& text) { return TDroxError{TDroxErrorKind::dekNoDaemon, drNoDriver, text}; }

// A connection to the droxd of `dir`, or -1. The daemon is trusted only when it runs as this user
// or as root (SO_PEERCRED: the credentials of the process that listens on the socket); *refused
// receives the refusal when a daemon of another user answered.
int ConnectSocket(const std::string& dir, TDroxError* refused = nullptr, bool* told = nullptr) {
  bool said = false;
  if (!told) told = &said;
  const std::string path = dir + "/droxd.sock";
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  ucred cred{};
  socklen_t len = sizeof(cred);
  TDroxError why;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    why = Refusal(TDroxErrorKind::dekRefusedDaemon,
                  "cannot tell who runs the daemon on " + path + ": " + std::strerror(errno) + "; refusing it", told);
  } else if (cred.uid != ::getuid() && cred.uid != ::geteuid() && cred.uid != 0) {
    why = Refusal(TDroxErrorKind::dekRefusedDaemon,
                  "refusing the daemon on " + path + ": it runs as uid " + std::to_string(cred.uid) + " (pid " +
                      std::to_string(cred.pid) + "), not as this user (uid " + std::to_string(::getuid()) + ") or root",
                  told);
  } else {
    return fd;
  }
  ::close(fd);
  if (refused) *refused = why;
  return -1;
}

bool SpawnAndWait(const std::vector<std::string>& args, int* status) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

void Anchor() {}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Returns once CLOCK_MONOTONIC has reached ready_us: droxd hands frames out shortly before they
// end on the bus (see Drox.Wire.h), and the caller gets them no earlier than that end. The wait is
// the hand-over time at most. It sleeps on a timer of the thread's own (timerfd: no timer slack),
// set as much earlier as this thread's sleeps have lately woken late, and spins only for the rest.
void HoldUntil(uint64_t ready_us) {
  constexpr uint64_t kLongest_us = 10000;  // a reply that asks for more is not believed
  KELO_THREAD_LOCAL uint64_t late_us = 30;      // how late this thread wakes from a timer, moving average
  uint64_t now = DroxNowUs();
  if (now >= ready_us || ready_us - now > kLongest_us) return;
  if (ready_us - now > late_us + 10) {
    // The thread's timer, closed when the thread ends.
    struct TTimer {
      const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
      ~TTimer() {
        if (fd >= 0) ::close(fd);
      }
    };
    KELO_THREAD_LOCAL const TTimer timer;
    const uint64_t wake = ready_us - late_us - 5;
    itimerspec its{};
    its.it_value = {static_cast<time_t>(wake / 1000000u), static_cast<long>(wake % 1000000u) * 1000};
    if (timer.fd >= 0 && ::timerfd_settime(timer.fd, TFD_TIMER_ABSTIME, &its, nullptr) == 0) {
      uint64_t expirations = 0;
      while (::read(timer.fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
      }
      now = DroxNowUs();
      const uint64_t late = std::min<uint64_t>(now > wake ? now - wake : 0, 100);
      late_us = (late_us * 7 + late) / 8;
    }
  }
  while (now < ready_us) {
    CpuRelax();
    now = DroxNowUs();
  }
}

}  // namespace

uint64_t DroxNowUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::string FindDroxd() {
  for (const std::string& dir : {platform::ModuleDirOf(reinterpret_cast<const void*>(&Anchor)), platform::ProgramDir()}) {
    const std::string p = dir + "/droxd";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

TDroxError EnsureDaemon(const std::string& dir) {
  bool told = false;
  return EnsureDaemon(dir, &told);
}

TDroxError EnsureDaemon(const std::string& dir, bool* told) {
  *told = false;
  TDroxError refused;
  if (const int fd = ConnectSocket(dir, &refused, told); fd >= 0) {
    ::close(fd);
    return {};
  }
  if (refused) return refused;  // another user's daemon holds the place: none is started beside it
  // The folder and the start lock as droxd takes them: the user's own, private, no symbolic link.
  std::string error;
  const int dir_fd = platform::OpenPrivateDir(dir, &error);
  const int lfd = dir_fd < 0 ? -1 : platform::OpenPrivateFile(dir_fd, dir, "droxd.start.lock", &error);
  if (dir_fd >= 0) ::close(dir_fd);
  if (lfd < 0) return Refusal(TDroxErrorKind::dekRefusedDaemon, "cannot start droxd: " + error, told);
  while (::flock(lfd, LOCK_EX) != 0 && errno == EINTR) {
  }
  TDroxError result;
  if (const int fd = ConnectSocket(dir, &refused, told); fd >= 0) {  // another starter was faster
    ::close(fd);
  } else if (refused) {
    result = refused;
  } else if (const std::string droxd = FindDroxd(); !droxd.empty()) {
    int status = 0;
    if (!SpawnAndWait({droxd, "--daemon", "--runtime-dir", dir}, &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      result = NotReached("droxd (" + droxd + ") did not start for " + dir);  // droxd said why on stderr
  } else {
    result = NotReached("no droxd answers on " + dir + " and none is installed beside this program to start");
  }
  ::close(lfd);  // releases the lock
  return result;
}

TDroxOpened TDroxSession::Connect(const std::string& runtime_dir, bool autostart) {
  const std::string dir = runtime_dir.empty() ? platform::DroxRuntimeDir() : runtime_dir;
  TDroxOpened o;
  TDroxError refused;
  int fd = ConnectSocket(dir, &refused, &o.told);
  if (fd < 0 && !refused && autostart) {
    o.error = EnsureDaemon(dir, &o.told);
    if (!o.error) fd = ConnectSocket(dir, &o.error, &o.told);
  } else {
    o.error = refused;
  }
  if (fd < 0) {
    if (!o.error) o.error = NotReached("no droxd answers on " + dir + "/droxd.sock");
    return o;
  }
  o.session.reset(new TDroxSession(dir));
  o.session->FIdle.push_back(fd);
  if (o.session->Hello() != drOk) {
    o.session.reset();
    o.told = false;
    o.error = NotReached("the daemon on " + dir + "/droxd.sock did not answer the version handshake");
  }
  return o;
}

std::shared_ptr<TDroxSession> TDroxSession::Open(const std::string& runtime_dir, bool autostart, uint32_t* result) {
  TDroxOpened o = Connect(runtime_dir, autostart);
  if (result) *result = o.session ? uint32_t{drOk} : o.error.result;
  return std::move(o.session);
}

TDroxSession::~TDroxSession() {
  for (const int fd : FIdle) ::close(fd);
}

int TDroxSession::TakeConnection() {
  for (;;) {
    int fd = -1;
    {
      std::lock_guard g(FLock);
      if (FIdle.empty()) break;
      fd = FIdle.back();
      FIdle.pop_back();
    }
    // An idle connection has nothing to read; one that reads as hung up belongs to a droxd that
    // went away (the one answering now, if any, is another): it is dropped, not used.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return fd;
    ::close(fd);
  }
  return ConnectSocket(FsDir);
}

void TDroxSession::GiveBack(int fd) {
  std::lock_guard g(FLock);
  FIdle.push_back(fd);
}

uint32_t TDroxSession::Call(TOp op, const std::string& payload, std::string* reply, int cancel_fd) {
  uint32_t seq;
  {
    std::lock_guard g(FLock);
    seq = ++FnSeq;
    FsLastErrorText.clear();
  }
  const int fd = TakeConnection();
  if (fd < 0) return drNoDriver;
  const std::string packet = MakeRequestHeader(op, seq) + payload;
  DROX_TRACE("client call %s seq=%u", OpName(op), seq);
  if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
    ::close(fd);
    return drNoDriver;
  }
  if (cancel_fd >= 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && (fds[1].revents & POLLIN)) {
      ::close(fd);  // the reply would come later: this connection is out of step now
      return drQRcvEmpty;
    }
  }
  KELO_THREAD_LOCAL std::string buf(kMaxPacket, '\0');
  ssize_t n;
  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) < 0 && errno == EINTR) {
  }
  if (n < static_cast<ssize_t>(kReplyHeader)) {  // the daemon went away
    ::close(fd);
    return drNoDriver;
  }
  TWireReader r(std::string_view(buf.data(), static_cast<size_t>(n)));
  TReplyHeader header;
  header.Get(r);
  const uint32_t result = header.result;
  if (header.seq != seq) {
    ::close(fd);
    return drNoDriver;
  }
  GiveBack(fd);
  DROX_TRACE("client reply %s seq=%u result=%X", OpName(op), seq, result);
  if (reply) reply->assign(buf.data() + kReplyHeader, static_cast<size_t>(n) - kReplyHeader);
  if (result != drOk && (op == opRegisterNet || op == opConnect) && static_cast<size_t>(n) > kReplyHeader) {
    TRefusalReply why;  // exactly the text, nothing after it
    if (DecodeRequest(std::string_view(buf.data() + kReplyHeader, static_cast<size_t>(n) - kReplyHeader), &why)) {
      std::lock_guard g(FLock);
      FsLastErrorText = why.why;
    }
  }
  return result;
}

std::string TDroxSession::LastErrorText() const {
  std::lock_guard g(FLock);
  return FsLastErrorText;
}

uint32_t TDroxSession::SocketCanStatus(TSocketCanStatus* status) {
  *status = TSocketCanStatus{};
  std::string reply;
  const uint32_t r = Call(opSocketCanStatus, {}, &reply);
  if (r == drIllFunction) return drOk;  // a droxd without SocketCAN: off
  if (r != drOk) return r;
  TSocketCanStatusReply got;
  if (!DecodeReply(reply, &got)) return drUnknown;
  *status = std::move(got.status);
  return drOk;
}

uint32_t TDroxSession::BusStatistics(TParamObject object, THandle handle, TBusStatistics* out) {
  *out = TBusStatistics{};
  std::string reply;
  const uint32_t r = Call(opBusStatistics, Encode(TBusStatisticsRequest{object, handle}), &reply);
  if (r != drOk) return r;
  TBusStatisticsReply got;
  if (!DecodeReply(reply, &got)) return drUnknown;
  *out = std::move(got.statistics);
  return drOk;
}

uint32_t TDroxSession::Hello() {
  std::string reply;
  const uint32_t r = Call(opHello, Encode(THelloRequest{}), &reply);
  if (r != drOk) return r;
  THelloReply hello;
  return DecodeReply(reply, &hello) && hello.zero == 0 && hello.version == kVersion ? drOk : drNoDriver;
}

static uint32_t HandleReply(uint32_t r, const std::string& reply, THandle* out) {
  if (r != drOk) return r;
  THandleMessage h;
  if (!DecodeReply(reply, &h)) return drUnknown;
  if (out) *out = h.handle;
  return drOk;
}

uint32_t TDroxSession::RegisterClient(const std::string& name, THandle* client) {
  std::string reply;
  return HandleReply(Call(opRegisterClient, Encode(TRegisterClientRequest{name}), &reply), reply, client);
}

uint32_t TDroxSession::RemoveClient(THandle client) { return Call(opRemoveClient, Encode(THandleMessage{client}), nullptr); }

uint32_t TDroxSession::ListHardware(std::vector<THardwareInfo>* out) {
  std::string reply;
  const uint32_t r = Call(opListHardware, {}, &reply);
  if (r != drOk) return r;
  THardwareListReply list;
  const bool ok = DecodeReply(reply, &list);
  *out = std::move(list.hardware);
  return ok ? drOk : drUnknown;
}

uint32_t TDroxSession::ListNets(std::vector<TNetInfo>* out) {
  std::string reply;
  const uint32_t r = Call(opListNets, {}, &reply);
  if (r != drOk) return r;
  TNetListReply list;
  const bool ok = DecodeReply(reply, &list);
  *out = std::move(list.nets);
  return ok ? drOk : drUnknown;
}

uint32_t TDroxSession::ListClients(std::vector<TClientInfo>* out) {
  std::string reply;
  const uint32_t r = Call(opListClients, {}, &reply);
  if (r != drOk) return r;
  TClientListReply list;
  const bool ok = DecodeReply(reply, &list);
  *out = std::move(list.clients);
  return ok ? drOk : drUnknown;
}

uint32_t TDroxSession::RegisterNet(const TNetSpec& s, THandle* net) {
  TRegisterNetRequest q;
  q.net = s.handle;
  q.hardware = s.hardware;
  q.name = s.name;
  q.flags = static_cast<uint8_t>((s.fd ? nfFd : 0) | (s.persistent ? nfPersistent : 0) | (!s.fd && s.use_btr ? nfUseBtr : 0));
  q.btr = s.btr;
  q.nominal = s.nominal;
  q.data = s.data;
  std::string reply;
  return HandleReply(Call(opRegisterNet, Encode(q), &reply), reply, net);
}

uint32_t TDroxSession::RemoveNet(THandle net) { return Call(opRemoveNet, Encode(THandleMessage{net}), nullptr); }

uint32_t TDroxSession::Connect(THandle client, const std::string& net_name, THandle* net) {
  std::string reply;
  return HandleReply(Call(opConnect, Encode(TConnectRequest{client, net_name}), &reply), reply, net);
}

uint32_t TDroxSession::Disconnect(THandle client, THandle net) {
  return Call(opDisconnect, Encode(TDisconnectRequest{client, net}), nullptr);
}

uint32_t TDroxSession::RegisterMessages(THandle client, THandle net, uint32_t from, uint32_t to, bool extended) {
  return Call(opRegisterMessages, Encode(TRegisterMessagesRequest{client, net, from, to, uint8_t{extended}}), nullptr);
}

uint32_t TDroxSession::RemoveAllMsgs(THandle client) { return Call(opRemoveAllMsgs, Encode(THandleMessage{client}), nullptr); }
uint32_t TDroxSession::ResetClient(THandle client) { return Call(opResetClient, Encode(THandleMessage{client}), nullptr); }
uint32_t TDroxSession::ResetHardware(THandle hw) { return Call(opResetHardware, Encode(THandleMessage{hw}), nullptr); }

uint32_t TDroxSession::GetParam(TParamObject object, THandle handle, uint32_t number, void* buffer, uint32_t buffer_len,
                                uint32_t* size) {
  if (!buffer) return drIllParamVal;
  std::string reply;
  const uint32_t r = Call(opGetParam, Encode(TGetParamRequest{object, handle, number, buffer_len}), &reply);
  if (r != drOk) return r;
  TParamValueReply value;
  if (!DecodeReply(reply, &value) || value.value.size() > buffer_len) return drUnknown;
  std::memcpy(buffer, value.value.data(), value.value.size());
  if (size) *size = static_cast<uint32_t>(value.value.size());
  return drOk;
}

uint32_t TDroxSession::GetParam(TParamObject object, THandle handle, uint32_t number, uint32_t* value) {
  if (IsTextParam(number)) return drIllParamType;
  uint32_t v = 0;
  const uint32_t r = GetParam(object, handle, number, &v, 4);
  if (r == drOk && value) *value = v;
  return r;
}

uint32_t TDroxSession::GetParam(TParamObject object, THandle handle, uint32_t number, std::string* text) {
  char buf[256] = {};
  uint32_t size = 0;
  const uint32_t r = GetParam(object, handle, number, buf, sizeof(buf) - 1, &size);
  if (r == drOk && text) text->assign(buf, strnlen(buf, size));
  return r;
}

uint32_t TDroxSession::SetParam(TParamObject object, THandle handle, uint32_t number, uint32_t value) {
  return Call(opSetParam, Encode(TSetParamRequest{object, handle, number, std::string(reinterpret_cast<const char*>(&value), 4)}),
              nullptr);
}

uint32_t TDroxSession::SetParamText(TParamObject object, THandle handle, uint32_t number, const std::string& text) {
  if (text.size() > 255) return drIllParamVal;
  return Call(opSetParam, Encode(TSetParamRequest{object, handle, number, text + std::string(1, '\0')}), nullptr);
}

uint32_t TDroxSession::Write(THandle client, THandle net, const TFrame& frame, int wait_ms) {
  if (frame.len > 64) return drIllParamVal;
  return Call(opWrite, Encode(TWriteRequest{client, net, frame, wait_ms}), nullptr);
}

uint32_t TDroxSession::ReadMany(THandle client, std::vector<TRxFrame>* frames, int max, int wait_ms) {
  frames->clear();
  if (max < 1 || max > kMaxReadBatch) return drIllParamVal;
  std::string reply;
  const uint32_t r = Call(opRead, Encode(TReadRequest{client, static_cast<uint8_t>(max), wait_ms}), &reply);
  if (reply.empty()) return r;  // refused before the queue was looked at
  TReadReply read;
  const bool ok = DecodeReply(reply, &read);
  *frames = std::move(read.frames);
  if (!ok) return drUnknown;
  // The end of the last frame on the bus (a droxd of before sends none: ready now).
  if (!frames->empty() && read.ready_us) HoldUntil(read.ready_us);
  for (TRxFrame& x : *frames)
    if (x.lost_before && !x.lost_kinds) x.lost_kinds = drQOverrun;
  return r;
}

uint32_t TDroxSession::WaitFrame(THandle client, int wait_ms, int cancel_fd) {
  // No hold here: the frame is not handed out, and the read that takes it waits for its end on
  // the bus while this caller's request travels.
  return Call(opWaitFrame, Encode(TWaitFrameRequest{client, wait_ms}), nullptr, cancel_fd);
}

uint32_t TDroxSession::Read(THandle client, TRxFrame* frame, int wait_ms) {
  if (!frame) return drIllParamVal;
  std::vector<TRxFrame> v;
  const uint32_t r = ReadMany(client, &v, 1, wait_ms);
  if (!v.empty()) *frame = v.front();
  return r;
}

uint32_t TDroxSession::SetFaults(THandle hw, const TFaults& faults) {
  return Call(opSetFaults, Encode(TSetFaultsRequest{hw, faults}), nullptr);
}

uint32_t TDroxSession::GetFaults(THandle hw, TFaults* faults) {
  std::string reply;
  const uint32_t r = Call(opGetFaults, Encode(THandleMessage{hw}), &reply);
  if (r != drOk) return r;
  TFaultsReply got;
  if (!DecodeReply(reply, &got)) return drUnknown;
  *faults = got.faults;
  return drOk;
}

bool TDaemonProcess::Start(const std::string& droxd_path, const std::string& runtime_dir,
                           const std::vector<std::string>& extra_args, std::string* error) {
  Stop();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  if (fds[1] <= 3) {  // dup2 onto itself would keep close-on-exec set
    const int high = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    fds[1] = high;
  }
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // dup2 clears close-on-exec
  std::vector<std::string> args = {droxd_path, "--runtime-dir", runtime_dir, "--ready-fd", "3", "--parent-pid",
                                   std::to_string(::getpid())};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&FPid, droxd_path.c_str(), &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    FPid = -1;
    if (error) *error = "cannot start " + droxd_path + ": " + std::strerror(rc);
    return false;
  }
  char c = 0;
  ssize_t n;
  while ((n = ::read(fds[0], &c, 1)) < 0 && errno == EINTR) {
  }
  ::close(fds[0]);
  if (n != 1) {
    if (error) *error = "droxd did not come up";
    Stop();
    return false;
  }
  return true;
}

int TDaemonProcess::Stop() {
  if (FPid <= 0) return -1;
  ::kill(FPid, SIGTERM);
  int status = 0;
  while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
  }
  FPid = -1;
  return status;
}

namespace {

bool SameNetName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == ' ' ? '_' : a[i], y = b[i] == ' ' ? '_' : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool FindNetByName(const std::vector<TNetInfo>& nets, const std::string& name, TNetInfo* out, std::string* error) {
  for (const TNetInfo& n : nets)
    if (n.name == name) return *out = n, true;
  // The other spellings: a space as an underscore (socketcand's bus name), or the letters and
  // digits alone (the log channel that drox dump writes and logs carry).
  std::vector<const TNetInfo*> found;
  for (const TNetInfo& n : nets)
    if (SameNetName(n.name, name) || LogChannelOfNet(n) == name) found.push_back(&n);
  if (found.size() == 1) return *out = *found[0], true;
  if (found.empty()) {
    *error = "no net " + QuotedExcerpt(name);
  } else {
    *error = QuotedExcerpt(name) + " names more than one net:";
    for (size_t i = 0; i < found.size(); ++i) *error += (i ? " and " : " ") + QuotedExcerpt(found[i]->name);
  }
  return false;
}

std::string LogChannelOfNet(const TNetInfo& net) {
  std::string c;
  for (const char ch : net.name)
    if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) c += ch;
  return c.empty() ? "net" + std::to_string(net.handle) : c;
}

bool LogChannelIsNet(std::string_view channel, const TNetInfo& net) {
  return channel == LogChannelOfNet(net) || SameNetName(channel, net.name);
}

}  // namespace kelo::drox
