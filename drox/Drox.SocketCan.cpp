/*
 * Converts between droxd's frames and link records and the kernel's SocketCAN byte layouts, and
 * renders the SocketCAN status that "drox status" shows. Outgoing frames pass through
 * ToKernelFrame. Incoming bytes pass through FromKernelFrame, which also separates out error
 * frames; StateAfterErrorFrame and ErrorFrameLostFrames then read those error frames, and
 * BusStateBits turns a link state into result bits. ParseCanLinkMessage walks the nested
 * attributes of an RTM_NEWLINK message into a TCanLink. EncodeSocketCanStatus and
 * DecodeSocketCanStatus must keep the same field order, and SetBitrateCommand builds the ip
 * command a user can run by hand.
 */
#include "Drox.SocketCan.h"

#include <net/if.h>  // before the linux headers: they give way to its definitions
#include <net/if_arp.h>
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Drox.Wire.h"

namespace kelo::drox {

const char* CanLinkStateText(TCanLinkState state) {
  switch (state) {
    case clsErrorActive: return "error active";
    case clsErrorWarning: return "error warning";
    case clsErrorPassive: return "error passive";
    case clsBusOff: return "bus off";
    case clsStopped: return "stopped";
    case clsSleeping: return "sleeping";
  }
  // Reached only by a value outside the six enumerators.
  return "unknown";
}

size_t ToKernelFrame(const TFrame& f, uint8_t* out) {
  // The identifier is masked to 29 bits for extended frames and 11 otherwise, so stray high bits
  // cannot reach the kernel's flag bits; e.g. id 0x1234 sent as a standard frame goes out as
  // 0x234.
  uint32_t id = f.id & ((f.type & mtExtended) ? CAN_EFF_MASK : CAN_SFF_MASK);
  if (f.type & mtExtended) id |= CAN_EFF_FLAG;
  // mtRtr is not consulted on this path; the length is capped at 64 bytes, and CANFD_FDF marks the
  // buffer as an FD frame.
  if (f.type & mtFd) {
    canfd_frame k{};
    k.can_id = id;
    k.len = std::min<uint8_t>(f.len, CANFD_MAX_DLEN);
    k.flags = CANFD_FDF;
    if (f.type & mtBrs) k.flags |= CANFD_BRS;
    if (f.type & mtEsi) k.flags |= CANFD_ESI;
    std::memcpy(k.data, f.data.data(), k.len);
    std::memcpy(out, &k, sizeof(k));
    // The returned size, 72 here and 16 for classic, tells the socket which struct the bytes hold.
    return CANFD_MTU;
  }
  can_frame k{};
  if (f.type & mtRtr) id |= CAN_RTR_FLAG;
  k.can_id = id;
  k.len = std::min<uint8_t>(f.len, CAN_MAX_DLEN);
  // A remote frame carries a length but no data, so its data bytes stay zero.
  if (!(f.type & mtRtr)) std::memcpy(k.data, f.data.data(), k.len);
  std::memcpy(out, &k, sizeof(k));
  return CAN_MTU;
}

bool FromKernelFrame(const uint8_t* data, size_t size, TCanReceived* out) {
  // Only the byte count a raw socket read returns tells a classic frame (16) from an FD frame
  // (72); any other size, e.g. a short read, is refused before *out is touched.
  if (size != CAN_MTU && size != CANFD_MTU) return false;
  *out = TCanReceived{};
  uint32_t id = 0;
  // The identifier word comes first in both layouts, so it can be read before the layout is known.
  std::memcpy(&id, data, sizeof(id));
  // Error frames come in the classic layout: the class is the identifier without its flag bits,
  // and the eight data bytes hold the details StateAfterErrorFrame reads, with byte 1 being the
  // controller status.
  if (id & CAN_ERR_FLAG) {
    can_frame k{};
    std::memcpy(&k, data, sizeof(k));
    out->error = true;
    out->error_class = id & CAN_ERR_MASK;
    std::memcpy(out->error_data.data(), k.data, 8);
    return true;
  }
  TFrame& f = out->frame;
  if (id & CAN_EFF_FLAG) {
    f.type |= mtExtended;
    f.id = id & CAN_EFF_MASK;
  } else {
    f.id = id & CAN_SFF_MASK;
  }
  if (size == CANFD_MTU) {
    canfd_frame k{};
    std::memcpy(&k, data, sizeof(k));
    f.type |= mtFd;
    if (k.flags & CANFD_BRS) f.type |= mtBrs;
    if (k.flags & CANFD_ESI) f.type |= mtEsi;
    // A length the frame format cannot carry is rounded up to the next one, as the bus would.
    f.len = FdDlcToLength(FdLengthToDlc(std::min<uint8_t>(k.len, CANFD_MAX_DLEN)));
    std::memcpy(f.data.data(), k.data, std::min<size_t>(k.len, CANFD_MAX_DLEN));
    return true;
  }
  can_frame k{};
  std::memcpy(&k, data, sizeof(k));
  // A classic length above 8 is cut to 8; a remote frame keeps its length but copies no data.
  f.len = std::min<uint8_t>(k.len, CAN_MAX_DLEN);
  if (id & CAN_RTR_FLAG) f.type |= mtRtr;
  else std::memcpy(f.data.data(), k.data, f.len);
  return true;
}

namespace {

// The attributes of one level of netlink attributes, each checked against the bytes it has.
template <class F>
bool ForEachAttr(const uint8_t* p, size_t size, F&& f) {
  // Each pass reads a header, hands the callback the payload after it, then moves on by the length
  // rounded up to 4 bytes.
  while (size >= sizeof(rtattr)) {
    rtattr a{};
    std::memcpy(&a, p, sizeof(a));
    // A length shorter than the header, or longer than what is left, makes this level malformed,
    // and the walk stops there.
    if (a.rta_len < sizeof(rtattr) || a.rta_len > size) return false;
    // NLA_TYPE_MASK strips the nested and byte-order flag bits, so the type compares equal to the
    // plain IFLA_* values.
    f(a.rta_type & NLA_TYPE_MASK, p + RTA_LENGTH(0), static_cast<size_t>(a.rta_len) - RTA_LENGTH(0));
    // E.g. IFLA_IFNAME holding "can0" and its NUL has rta_len 4 + 5 = 9, a payload of 5 bytes and
    // a step of 12.
    const size_t step = RTA_ALIGN(a.rta_len);
    // The last attribute may lack its padding, so a step that reaches or passes the end finishes
    // the walk instead of letting size underflow.
    if (step >= size) return true;
    p += step;
    size -= step;
  }
  return true;
}

template <class T>
bool ReadAttr(const uint8_t* p, size_t size, T* out) {
  // An attribute shorter than T leaves *out untouched and reports false; a longer one is read from
  // its start.
  if (size < sizeof(T)) return false;
  std::memcpy(out, p, sizeof(T));
  return true;
}

}  // namespace

bool ParseCanLinkMessage(const uint8_t* data, size_t size, TCanLink* out) {
  nlmsghdr h{};
  // The buffer must hold both the netlink header and the ifinfomsg before either is copied.
  if (size < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  std::memcpy(&h, data, sizeof(h));
  // From here on, nlmsg_len bounds the message: it must fit inside the buffer and cover the
  // ifinfomsg.
  if (h.nlmsg_type != RTM_NEWLINK || h.nlmsg_len > size || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  ifinfomsg ifi{};
  std::memcpy(&ifi, data + NLMSG_LENGTH(0), sizeof(ifi));
  // Only CAN-type interfaces pass this check; which kind of CAN interface it is comes from
  // IFLA_INFO_KIND below.
  if (ifi.ifi_type != ARPHRD_CAN) return false;
  TCanLink link;
  link.index = ifi.ifi_index;
  link.up = (ifi.ifi_flags & IFF_UP) != 0;
  const size_t attrs_at = NLMSG_LENGTH(sizeof(ifinfomsg));
  const uint8_t* attrs = data + NLMSG_ALIGN(attrs_at);
  // Attributes start at the aligned end of the ifinfomsg; a message that ends there gives size 0
  // and an empty walk.
  const size_t attrs_size = h.nlmsg_len > NLMSG_ALIGN(attrs_at) ? h.nlmsg_len - NLMSG_ALIGN(attrs_at) : 0;
  bool ok = ForEachAttr(attrs, attrs_size, [&](uint16_t type, const uint8_t* p, size_t n) {
    if (type == IFLA_IFNAME) {
      // The name runs to its NUL or to the end of the attribute, whichever comes first.
      link.name.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
    } else if (type == IFLA_MTU) {
      // An MTU attribute that is too short leaves the default of 16.
      ReadAttr(p, n, &link.mtu);
    } else if (type == IFLA_LINKINFO) {
      ForEachAttr(p, n, [&](uint16_t info_type, const uint8_t* q, size_t m) {
        if (info_type == IFLA_INFO_KIND) {
          link.kind.assign(reinterpret_cast<const char*>(q), strnlen(reinterpret_cast<const char*>(q), m));
        } else if (info_type == IFLA_INFO_DATA) {
          // IFLA_INFO_DATA nests the CAN driver's own attributes, a third level of nesting.
          ForEachAttr(q, m, [&](uint16_t can_type, const uint8_t* r, size_t k) {
            uint32_t state = 0;
            can_bittiming bt{};
            can_ctrlmode cm{};
            // An unknown state number is ignored and leaves clsErrorActive; bit timing is read as
            // the whole can_bittiming struct, so a short attribute is skipped.
            if (can_type == IFLA_CAN_STATE && ReadAttr(r, k, &state) && state <= clsSleeping)
              link.state = static_cast<TCanLinkState>(state);
            else if (can_type == IFLA_CAN_BITTIMING && ReadAttr(r, k, &bt))
              link.bitrate = bt.bitrate;
            else if (can_type == IFLA_CAN_DATA_BITTIMING && ReadAttr(r, k, &bt))
              link.data_bitrate = bt.bitrate;
            else if (can_type == IFLA_CAN_CTRLMODE && ReadAttr(r, k, &cm))
              link.fd_mode = (cm.flags & CAN_CTRLMODE_FD) != 0;
          });
        }
      });
    }
  });
  // Only the outer walk's result counts. A link with no name, or with a name too long for IFNAMSIZ
  // including its NUL, is refused.
  if (!ok || link.name.empty() || link.name.size() >= IFNAMSIZ) return false;
  // A data bit rate reported while FD mode is off is dropped, because TCanLink keeps 0 in that
  // case.
  if (!link.fd_mode) link.data_bitrate = 0;
  *out = link;
  return true;
}

TCanLinkState StateAfterErrorFrame(TCanLinkState previous, const TCanReceived& e) {
  if (!e.error) return previous;
  // Bus off outranks every other bit in the same frame.
  if (e.error_class & CAN_ERR_BUSOFF) return clsBusOff;
  TCanLinkState s = previous;
  if (e.error_class & CAN_ERR_RESTARTED) s = clsErrorActive;
  if (e.error_class & CAN_ERR_CRTL) {
    const uint8_t c = e.error_data[1];
    // Only one state is taken from byte 1, tested in the order active, passive, warning; a byte
    // with both passive and warning bits gives clsErrorPassive.
    if (c & CAN_ERR_CRTL_ACTIVE) s = clsErrorActive;
    else if (c & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) s = clsErrorPassive;
    else if (c & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) s = clsErrorWarning;
  }
  return s;
}

bool ErrorFrameLostFrames(const TCanReceived& e) {
  return e.error && (e.error_class & CAN_ERR_CRTL) && (e.error_data[1] & CAN_ERR_CRTL_RX_OVERFLOW);
}

// clsSleeping falls through to 0, the same as error active.
uint32_t BusStateBits(bool up, TCanLinkState state) {
  if (!up) return drBusOff;
  switch (state) {
    case clsBusOff:
    case clsStopped: return drBusOff;
    case clsErrorPassive: return drBusPassive;
    case clsErrorWarning: return drBusHeavy;
    default: return 0;
  }
}

// The interface count is written as one byte, so only the first 255 interfaces go out; each string
// is cut to 255 bytes.
std::string EncodeSocketCanStatus(const TSocketCanStatus& s) {
  TWireWriter w;
  w.U8(s.availability);
  w.Str(s.reason.substr(0, 255));
  w.U8(s.may_configure ? 1 : 0);
  const size_t n = std::min<size_t>(s.interfaces.size(), 255);
  w.U8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TSocketCanInterface& x = s.interfaces[i];
    w.U8(x.hardware);
    w.Str(x.link.name.substr(0, 255));
    w.Str(x.link.kind.substr(0, 255));
    // Bit 0 is up, bit 1 is FD mode and bit 2 is in use; e.g. an up, classic interface with an
    // open socket writes 5.
    w.U8(static_cast<uint8_t>((x.link.up ? 1 : 0) | (x.link.fd_mode ? 2 : 0) | (x.in_use ? 4 : 0)));
    w.U8(x.link.state);
    w.U32(x.link.bitrate);
    w.U32(x.link.data_bitrate);
    w.U32(x.link.mtu);
    w.Str(x.note.substr(0, 255));
  }
  return std::move(w.Data());
}

bool DecodeSocketCanStatus(std::string_view payload, TSocketCanStatus* out) {
  *out = TSocketCanStatus{};
  if (payload.empty()) return true;
  TWireReader r(payload);
  uint8_t availability = 0, configure = 0, n = 0;
  r.U8(&availability);
  r.Str(&out->reason);
  r.U8(&configure);
  r.U8(&n);
  // The header fields are checked together after all four reads; an availability above saOn is
  // malformed.
  if (!r.Ok() || availability > saOn) return false;
  out->availability = static_cast<TSocketCanAvailability>(availability);
  out->may_configure = configure != 0;
  // The loop stops once the reader fails, so a truncated list ends in false at the final check.
  for (int i = 0; i < n && r.Ok(); ++i) {
    TSocketCanInterface x;
    uint8_t flags = 0, state = 0;
    r.U8(&x.hardware);
    r.Str(&x.link.name);
    r.Str(&x.link.kind);
    r.U8(&flags);
    r.U8(&state);
    r.U32(&x.link.bitrate);
    r.U32(&x.link.data_bitrate);
    r.U32(&x.link.mtu);
    r.Str(&x.note);
    x.link.up = flags & 1;
    x.link.fd_mode = flags & 2;
    x.in_use = flags & 4;
    // An unknown state becomes clsStopped rather than failing the whole status.
    x.link.state = state <= clsSleeping ? static_cast<TCanLinkState>(state) : clsStopped;
    out->interfaces.push_back(std::move(x));
  }
  // Bytes left over after the last interface also make the payload malformed.
  return r.Ok() && r.AtEnd();
}

std::string SocketCanStatusText(const TSocketCanStatus& s) {
  std::string text;
  char line[512];
  // Off and unavailable each yield a single line; only saOn goes on to list interfaces.
  switch (s.availability) {
    case saOff: return "SocketCAN: off (droxd runs with --no-socketcan)\n";
    case saUnavailable: return "SocketCAN: not available (" + s.reason + ")\n";
    case saOn: break;
  }
  if (s.interfaces.empty()) {
    // When there are no interfaces, a reason such as a listing error replaces the setup hint.
    if (!s.reason.empty()) return "SocketCAN: " + s.reason + "\n";
    return std::string("SocketCAN: no CAN interface; bring one up with \"ip link set can0 up type can bitrate 500000\"") +
           ", or make a virtual one with \"ip link add dev vcan0 type vcan && ip link set vcan0 up\"\n";
  }
  // line holds 512 bytes; snprintf truncates longer output rather than overrunning the buffer.
  std::snprintf(line, sizeof line, "SocketCAN: %zu interface%s; droxd %s set bit rates%s\n", s.interfaces.size(),
                s.interfaces.size() == 1 ? "" : "s", s.may_configure ? "may" : "may not",
                s.may_configure ? "" : " (it lacks CAP_NET_ADMIN)");
  text += line;
  if (!s.reason.empty()) text += "  " + s.reason + "\n";
  for (const TSocketCanInterface& x : s.interfaces) {
    std::string rate;
    if (x.link.Virtual()) rate = "no bit rate (virtual)";
    else if (x.link.bitrate == 0) rate = "bit rate not set";
    else rate = std::to_string(x.link.bitrate) + " bit/s";
    if (x.link.fd_mode) rate += ", data " + std::to_string(x.link.data_bitrate) + " bit/s";
    // hw shows the handle number, or "-" when none was free; the state column stays blank for a
    // down interface.
    std::snprintf(line, sizeof line, "  %-8s %-5s hw %-3s %-5s %-14s %s, %s%s\n", x.link.name.c_str(),
                  x.link.kind.empty() ? "can" : x.link.kind.c_str(),
                  x.hardware ? std::to_string(x.hardware).c_str() : "-", x.link.up ? "up" : "down",
                  x.link.up ? CanLinkStateText(x.link.state) : "", rate.c_str(),
                  x.link.CarriesFd() ? "CAN FD frames" : "classic frames", x.in_use ? ", in use" : "");
    text += line;
    if (!x.hardware) text += "           no hardware handle is free for it\n";
    if (!x.note.empty()) text += "           " + x.note + "\n";
  }
  return text;
}

std::string SetBitrateCommand(const TCanLink& link, uint32_t nominal, uint32_t data, bool fd) {
  const std::string n = link.name;
  if (link.Virtual()) {
    // Virtual interfaces take no bit rates, so nominal and data are ignored here; FD is enabled by
    // raising the MTU to 72 while the interface is down.
    if (fd && !link.CarriesFd()) return "ip link set " + n + " down && ip link set " + n + " mtu 72 && ip link set " + n + " up";
    return "ip link set " + n + " up";
  }
  std::string type = "type can bitrate " + std::to_string(nominal);
  if (fd) type += " dbitrate " + std::to_string(data) + " fd on";
  else if (link.fd_mode) type += " fd off";
  // E.g. can0 down, 500000, classic: "ip link set can0 type can bitrate 500000 && ip link set can0
  // up"; an up interface is first taken down.
  if (!link.up) return "ip link set " + n + " " + type + " && ip link set " + n + " up";
  return "ip link set " + n + " down && ip link set " + n + " " + type + " && ip link set " + n + " up";
}

}  // namespace kelo::drox
