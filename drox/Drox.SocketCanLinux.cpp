// The machine's SocketCAN: raw AF_CAN sockets, netlink (RTM_GETLINK to list interfaces, link
// notifications to follow them, RTM_NEWLINK for the data bit rate of CAN FD) and libsocketcan for
// stopping, starting, restarting and the classic bit rate.
#include <net/if.h>  // before the linux headers: they give way to its definitions
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <linux/capability.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#if KELO_HAVE_LIBSOCKETCAN
extern "C" {
#include <libsocketcan.h>
}
#endif

#include "Drox.SocketCan.h"

namespace kelo::drox {

namespace {

// Reads the given clock as one nanosecond count, seconds times 10^9 plus nanoseconds: 3 s and 250
// ns give 3000000250.
uint64_t ClockNs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::string ErrnoText(int e) { return std::strerror(e); }

// Owns one raw CAN descriptor, closed in the destructor; Send and Receive pass MSG_DONTWAIT, so
// neither waits for the bus or for frames.
class TLinuxCanSocket final : public ICanSocket {
 public:
  explicit TLinuxCanSocket(int fd) : FnFd(fd) {}
  ~TLinuxCanSocket() override { ::close(FnFd); }
  int Fd() const override { return FnFd; }

  // ToKernelFrame lays the frame out in the kernel's format and returns the byte count to send.
  // The result is 0 when all of it went out, the errno when send failed, and EIO for a short
  // write, which leaves no errno to report.
  int Send(const TFrame& frame) override {
    // CANFD_MTU is the larger of the two kernel frame sizes, so either layout fits.
    uint8_t buf[CANFD_MTU];
    const size_t n = ToKernelFrame(frame, buf);
    const ssize_t w = ::send(FnFd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w == static_cast<ssize_t>(n)) return 0;
    return w < 0 ? errno : EIO;
  }

  // Reads one frame with its control messages. The result is 0 with out filled, the errno when
  // recvmsg fails (EAGAIN when nothing waits), or EPROTO when the bytes are no frame.
  int Receive(TCanReceived* out) override {
    uint8_t buf[CANFD_MTU];
    // Room for the time stamp and the drop counter messages, with slack for any other control
    // message the kernel adds.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t)) + 64];
    iovec iov{buf, sizeof(buf)};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(FnFd, &m, MSG_DONTWAIT);
    if (n < 0) return errno;
    if (!FromKernelFrame(buf, static_cast<size_t>(n), out)) return EPROTO;
    // MSG_CONFIRM marks a frame this same socket sent, which comes back because OpenSocket turns
    // on CAN_RAW_RECV_OWN_MSGS.
    out->own = (m.msg_flags & MSG_CONFIRM) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
        // The kernel stamps with the real-time clock; droxd's time stamps are CLOCK_MONOTONIC.
        const uint64_t real_ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
        const uint64_t mono_now = ClockNs(CLOCK_MONOTONIC), real_now = ClockNs(CLOCK_REALTIME);
        // The frame's age on the real-time clock is taken from the monotonic now. Stamp 1000.000
        // s, real now 1000.003 s and monotonic now 50.010 s give an age of 3 ms and a time of
        // 50.007 s.
        const uint64_t age_ns = real_now > real_ns ? real_now - real_ns : 0;
        // A stamp ahead of the real-time clock gives age 0, and an age beyond the monotonic clock
        // is not subtracted; both yield the monotonic now.
        out->time_ns = mono_now > age_ns ? mono_now - age_ns : mono_now;
      } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
        // SO_RXQ_OVFL carries a running total, and dropped is its rise since the last one: totals
        // 7 then 10 give 3. Unsigned subtraction also spans a wrap, so 0xFFFFFFFE then 1 gives 3.
        uint32_t drops = 0;  // counted since the socket was opened
        std::memcpy(&drops, CMSG_DATA(c), sizeof(drops));
        out->dropped = drops - FnDrops;
        FnDrops = drops;
      }
    }
    return 0;
  }

 private:
  int FnFd;
  // The last total from the kernel, the base of the next difference.
  uint32_t FnDrops = 0;
};

// A netlink request: header, ifinfomsg and attributes, nested ones closed by End.
class TNetlinkRequest {
 public:
  // Starts with a header whose length Finish fills in and an ifinfomsg for interface index (0 for
  // a dump). The sequence number is always 1, since NetlinkTalk opens a socket for each request.
  TNetlinkRequest(uint16_t type, uint16_t flags, int index) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = 1;
    Put(&h, sizeof(h));
    ifinfomsg i{};
    i.ifi_family = AF_UNSPEC;
    i.ifi_index = index;
    Put(&i, sizeof(i));
  }
  // rta_len counts header and payload without padding (RTA_LENGTH), while Put pads the buffer
  // after each piece: "can" with its NUL gives rta_len 8.
  void Attr(uint16_t type, const void* data, size_t n) {
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(n));
    Put(&a, sizeof(a));
    Put(data, n);
  }
  // Writes an empty attribute header and returns its offset, so that End can later set its length
  // to everything appended since; inner nests must end first.
  size_t Begin(uint16_t type) {
    const size_t at = FData.size();
    Attr(type, nullptr, 0);
    return at;
  }
  // Patches rta_len of the attribute at `at` with the bytes from its header to the current end,
  // padding included.
  void End(size_t at) {
    const uint16_t len = static_cast<uint16_t>(FData.size() - at);
    std::memcpy(FData.data() + at + offsetof(rtattr, rta_len), &len, sizeof(len));
  }
  // Writes the total into nlmsg_len, so call it after the last attribute; it returns the buffer
  // itself, which lives as long as the request.
  std::vector<uint8_t>& Finish() {
    const uint32_t len = static_cast<uint32_t>(FData.size());
    std::memcpy(FData.data() + offsetof(nlmsghdr, nlmsg_len), &len, sizeof(len));
    return FData;
  }

 private:
  // Appends n bytes (nothing for nullptr with 0), then zero-pads to the 4-byte netlink alignment,
  // so every following header starts aligned.
  void Put(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n) FData.insert(FData.end(), b, b + n);
    FData.resize(NLMSG_ALIGN(FData.size()), 0);
  }
  std::vector<uint8_t> FData;
};

// A NETLINK_ROUTE socket bound to multicast groups: 0 for one request and its answer, RTMGRP_LINK
// to follow link changes. Only the subscribed socket is non-blocking, since the event loop drains
// it. It returns -1 with errno set on failure.
int NetlinkSocket(uint32_t groups) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (groups ? SOCK_NONBLOCK : 0), NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl a{};
  a.nl_family = AF_NETLINK;
  a.nl_groups = groups;
  timeval tv{1, 0};  // the kernel answers at once; never hang droxd on it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  // A zero nl_pid lets the kernel assign the socket's port id.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends a request and reads its answer: each message to `each` until NLMSG_DONE, or the error of
// an acknowledgement. 0, or the errno.
template <class F>
int NetlinkTalk(std::vector<uint8_t>& request, F&& each) {
  // A fresh socket per call keeps answers apart from other requests and from the watch socket. A
  // dump spans several datagrams, so reading goes on until NLMSG_DONE or an error message.
  const int fd = NetlinkSocket(0);
  if (fd < 0) return errno;
  int result = 0;
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
    result = errno;
    ::close(fd);
    return result;
  }
  // One datagram at a time; the kernel splits a dump into several.
  std::vector<uint8_t> buf(64 * 1024);
  for (bool done = false; !done;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      // A signal retries; any other error, EAGAIN from the 1 s receive timeout among them, ends
      // the talk with that errno.
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    size_t left = static_cast<size_t>(n);
    for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        nlmsgerr e{};
        if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(e))) std::memcpy(&e, NLMSG_DATA(h), sizeof(e));
        // The kernel puts a negative errno in error; negating it gives the positive code returned.
        result = -e.error;  // 0: the acknowledgement of success
        done = true;
        break;
      }
      // Messages other than DONE and ERROR (the RTM_NEWLINK entries of a dump) go to `each` with
      // their own length.
      each(reinterpret_cast<const uint8_t*>(h), h->nlmsg_len);
    }
    if (n == 0) break;
  }
  ::close(fd);
  return result;
}

// ICanSystem on the running kernel. It owns only the watch socket, opened on demand by WatchFd and
// closed in the destructor; every other call opens and closes its own descriptors.
class TLinuxCanSystem final : public ICanSystem {
 public:
  ~TLinuxCanSystem() override {
    if (FnWatch >= 0) ::close(FnWatch);
  }

  // Probes by opening and closing a raw CAN socket: empty when that works, otherwise a reason
  // telling a missing address family from a missing raw protocol from any other error.
  std::string Unavailable() override {
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    const int e = errno;
    if (e == EAFNOSUPPORT) return "this kernel has no AF_CAN (socket: " + ErrnoText(e) + ")";
    if (e == EPROTONOSUPPORT) return "this kernel has no raw CAN sockets (socket: " + ErrnoText(e) + ")";
    return "cannot open a CAN socket (socket: " + ErrnoText(e) + ")";
  }

  // Dumps all links (NLM_F_DUMP, index 0) and keeps those ParseCanLinkMessage accepts. out is
  // cleared first, so after a failure it holds only what was parsed before it.
  int ListLinks(std::vector<TCanLink>* out) override {
    out->clear();
    TNetlinkRequest req(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 0);
    return NetlinkTalk(req.Finish(), [&](const uint8_t* msg, size_t size) {
      TCanLink link;
      if (ParseCanLinkMessage(msg, size, &link)) out->push_back(std::move(link));
    });
  }

  // FD frames are tried first and their failure ignored. Then error filter, own messages, time
  // stamps, drop counter and bind must each succeed. The first failure closes the descriptor and
  // names its step; on success the new socket owns the descriptor.
  int OpenSocket(const TCanLink& link, std::unique_ptr<ICanSocket>* out, std::string* error) override {
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
      const int e = errno;
      *error = "socket: " + ErrnoText(e);
      return e;
    }
    const int on = 1;
    // Without CAN FD in the kernel the socket carries classic frames; nothing else depends on it.
    ::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof(on));
    const can_err_mask_t errors = CAN_ERR_CRTL | CAN_ERR_BUSOFF | CAN_ERR_RESTARTED;  // the states, not every bus error
    sockaddr_can a{};
    a.can_family = AF_CAN;
    a.can_ifindex = link.index;
    // The else-if chain stops at the first failing call, so errno still belongs to it when step is
    // read.
    const char* step = nullptr;
    if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof(errors)) != 0) step = "CAN_RAW_ERR_FILTER";
    else if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof(on)) != 0) step = "CAN_RAW_RECV_OWN_MSGS";
    else if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) step = "SO_TIMESTAMPNS";
    else if (::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) != 0) step = "SO_RXQ_OVFL";
    else if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) step = "bind";
    if (step) {
      // errno is saved before close, which may change it.
      const int e = errno;
      ::close(fd);
      *error = std::string(step) + ": " + ErrnoText(e);
      return e;
    }
    *out = std::make_unique<TLinuxCanSocket>(fd);
    return 0;
  }

  // True when the thread's effective capabilities hold CAP_NET_ADMIN, which the kernel requires to
  // change link settings; a failing capget counts as no permission.
  bool MayConfigure() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // Capabilities come in 32-bit words, so CAP_NET_ADMIN (12) is bit 12 of word 0.
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
  }

  // Stops the interface and sets the rates: by netlink for FD (nominal and data), or by clearing
  // FD mode and setting the nominal rate through libsocketcan for classic. It then starts the
  // interface even after a failed setting, reporting a start failure only when nothing failed
  // before, so the first error is kept.
  int SetBitrate(const std::string& name, uint32_t nominal, uint32_t data, bool fd, std::string* error) override {
#if KELO_HAVE_LIBSOCKETCAN
    // The bit timing changes only while the interface is down.
    if (can_do_stop(name.c_str()) != 0) return Failed("stopping " + name, error);
    int r = 0;
    if (fd) {
      r = SetFdBitrates(name, nominal, data, error);
    } else {
      // can_ctrlmode is {mask, flags}: FD in the mask with flags 0 switches FD off.
      can_ctrlmode classic{CAN_CTRLMODE_FD, 0};
      can_set_ctrlmode(name.c_str(), &classic);  // a controller without FD refuses: nothing to switch off
      if (can_set_bitrate(name.c_str(), nominal) != 0) r = Failed("can_set_bitrate", error);
    }
    if (can_do_start(name.c_str()) != 0 && r == 0) r = Failed("starting " + name, error);
    return r;
#else
    (void)name, (void)nominal, (void)data, (void)fd;
    *error = "droxd was built without libsocketcan";
    return ENOTSUP;
#endif
  }

  int Restart(const std::string& name) override {
#if KELO_HAVE_LIBSOCKETCAN
    // Bus-off recovery through libsocketcan; a failure with errno 0 reports EIO, so it never reads
    // as success.
    return can_do_restart(name.c_str()) == 0 ? 0 : (errno ? errno : EIO);
#else
    (void)name;
    return ENOTSUP;
#endif
  }

  int WatchFd() override {
    // Opened on the first call and reused after; -1 when it could not be opened, and the next call
    // tries again.
    if (FnWatch < 0) FnWatch = NetlinkSocket(RTMGRP_LINK);
    return FnWatch;
  }

  // Discards whatever notifications wait without parsing them, since the caller lists the links
  // again; the non-blocking reads stop at the first empty one.
  void DrainWatch() override {
    char buf[8192];
    while (FnWatch >= 0 && ::recv(FnWatch, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
  }

 private:
  // Uses errno, or EIO when errno is 0, and fills error with "WHAT failed: REASON".
  static int Failed(const std::string& what, std::string* error) {
    const int e = errno ? errno : EIO;
    *error = what + " failed: " + ErrnoText(e);
    return e;
  }

  // libsocketcan sets no data bit rate: the netlink request of "ip link set NAME type can bitrate
  // N dbitrate D fd on".
  static int SetFdBitrates(const std::string& name, uint32_t nominal, uint32_t data, std::string* error) {
    const int index = static_cast<int>(::if_nametoindex(name.c_str()));
    // if_nametoindex gives 0 for a name it does not know.
    if (index == 0) return Failed("finding " + name, error);
    // NLM_F_ACK makes the kernel answer even on success with an error message holding 0, which
    // NetlinkTalk returns; no data comes, hence the empty callback below.
    TNetlinkRequest req(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, index);
    const size_t info = req.Begin(IFLA_LINKINFO);
    // "can" with its terminating NUL: 4 bytes.
    req.Attr(IFLA_INFO_KIND, "can", 4);
    const size_t can = req.Begin(IFLA_INFO_DATA);
    // Only the rate is given; the other timing fields stay zero.
    can_bittiming bt{};
    bt.bitrate = nominal;
    req.Attr(IFLA_CAN_BITTIMING, &bt, sizeof(bt));
    can_bittiming dbt{};
    dbt.bitrate = data;
    req.Attr(IFLA_CAN_DATA_BITTIMING, &dbt, sizeof(dbt));
    // FD in both mask and flags switches FD on.
    can_ctrlmode cm{CAN_CTRLMODE_FD, CAN_CTRLMODE_FD};
    req.Attr(IFLA_CAN_CTRLMODE, &cm, sizeof(cm));
    // The inner nest closes before the outer one, so each length covers its own contents.
    req.End(can);
    req.End(info);
    const int e = NetlinkTalk(req.Finish(), [](const uint8_t*, size_t) {});
    if (e != 0) *error = "setting the CAN FD bit rates of " + name + ": " + ErrnoText(e);
    return e;
  }

  int FnWatch = -1;
};

}  // namespace

std::unique_ptr<ICanSystem> MakeLinuxCanSystem() { return std::make_unique<TLinuxCanSystem>(); }

}  // namespace kelo::drox
