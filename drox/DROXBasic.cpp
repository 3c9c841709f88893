// libDROXBasic on droxd: each initialised channel is one droxd client on a net of the channel's
// hardware with the channel's bit rate.
#include "DROXBasic.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Drox.Client.h"
#include "Paths.h"

// Gives the CAN_ functions C linkage and default symbol visibility, so they are exported from the
// shared library even when other symbols are built hidden.
#define DROXBASIC_EXPORT extern "C" __attribute__((visibility("default")))

using namespace kelo::drox;

namespace {

// Per-channel state kept between calls. Init creates one entry per initialised channel number in
// g_channels, and CAN_Uninitialize erases it.
struct TChannel {
  THandle client = 0;
  THandle net = 0;
  bool fd = false;
  bool own_net = false;  // the channel registered its net: it removes it when it is the last user
  // Set by the first CAN_FilterMessages call, which drops the two open ranges that Init
  // registered; later calls only add ranges.
  bool filter_narrowed = false;
  bool status_messages = true;
  uint32_t receive_wait_ms = 0;  // how long a read waits for a frame
  std::deque<TRxFrame> pending;  // frames held back behind a status message
  uint32_t bus_state = 0;        // the bus state bits the last status message reported
};

// Guarded takes this lock around every exported call except CAN_GetErrorText. The channel map, the
// session pointer and each channel's pending queue are therefore touched by one thread at a time.
std::mutex g_lock;
std::map<uint16_t, TChannel> g_channels;
// One session serves all channels. Session() replaces it only while the map is empty, so the
// handles stored in each TChannel always belong to the session that issued them.
std::shared_ptr<TDroxSession> g_session;

// The session to droxd of the current runtime folder; a process that moved to another folder
// (DROX_RUNTIME_DIR) gets a session there once it has no channel open on the old one.
std::shared_ptr<TDroxSession> Session() {
  if (g_session && g_channels.empty() && g_session->RuntimeDir() != kelo::platform::DroxRuntimeDir()) g_session.reset();
  if (!g_session) g_session = TDroxSession::Open();
  return g_session;
}

// Validates the channel against droxd's hardware list and reuses a net with matching rates or
// registers one. It then registers a client, connects it and opens both identifier ranges. It
// returns a DROXBASIC_ERROR_ code or the session's result.
uint32_t Init(uint16_t channel, bool fd, const TNetSpec& spec_in) {
  // A second Init of an open channel is refused before any droxd call, so the stored handles are
  // never overwritten.
  if (g_channels.count(channel)) return DROXBASIC_ERROR_ILLOPERATION;
  const auto s = Session();
  if (!s) return DROXBASIC_ERROR_NODRIVER;
  std::vector<THardwareInfo> hws;
  if (s->ListHardware(&hws) != drOk) return DROXBASIC_ERROR_NODRIVER;
  // Channels are hardware handles; those of SocketCAN interfaces follow the virtual ones and may
  // leave gaps when an interface vanished.
  if (channel == 0 || channel > 255 ||
      std::none_of(hws.begin(), hws.end(), [&](const THardwareInfo& h) { return h.handle == channel; }))
    return DROXBASIC_ERROR_ILLHW;
  const THandle hw = static_cast<THandle>(channel);
  TNetSpec net_spec = spec_in;
  net_spec.hardware = hw;
  // With a BTR word, which only classic CAN uses, the nominal rate comes from the SJA1000 timing;
  // otherwise it comes from the nominal spec. Classic nets carry data rate 0, so they only match
  // other classic nets.
  const uint32_t nominal = net_spec.use_btr && !fd ? TimingFromBtr(net_spec.btr).Bitrate() : net_spec.nominal.Bitrate();
  const uint32_t data = fd ? net_spec.data.Bitrate() : 0;
  // Join a net of the hardware with the same bit rates; otherwise register one.
  std::vector<TNetInfo> nets;
  s->ListNets(&nets);
  std::string name;
  // The loop does not stop at a match, so when several nets match, the last one listed is joined.
  for (const TNetInfo& n : nets)
    if (n.hardware == hw && n.fd == fd && n.nominal_bitrate == nominal && n.data_bitrate == data) name = n.name;
  TChannel ch;
  ch.fd = fd;
  if (name.empty()) {
    // For example, hardware 3 with FD, 500000 nominal and 2000000 data gives "DXB3F_500000_2000";
    // the data rate is written in kbit/s.
    net_spec.name = "DXB" + std::to_string(hw) + (fd ? "F_" : "_") + std::to_string(nominal) + (fd ? "_" + std::to_string(data / 1000) : "");
    // Names longer than 20 characters lose their tail.
    net_spec.name = net_spec.name.substr(0, 20);
    const uint32_t r = s->RegisterNet(net_spec, &ch.net);
    if (r != drOk) return r;
    name = net_spec.name;
    ch.own_net = true;
  }
  char cname[64];
  // Holds the process id and channel number; snprintf cuts the name to the 63 characters cname can
  // hold.
  std::snprintf(cname, sizeof(cname), "DROXBasic %d ch %u", static_cast<int>(::getpid()), channel);
  uint32_t r = s->RegisterClient(cname, &ch.client);
  if (r != drOk) return r;
  // Connect fills ch.net with the joined net's handle, replacing any handle RegisterNet returned.
  r = s->Connect(ch.client, name, &ch.net);
  // These two ranges accept every standard (11-bit) and every extended (29-bit) identifier until
  // CAN_FilterMessages narrows them.
  if (r == drOk) r = s->RegisterMessages(ch.client, ch.net, 0, 0x7FF, false);  // open filter
  if (r == drOk) r = s->RegisterMessages(ch.client, ch.net, 0, 0x1FFFFFFF, true);
  // On failure the client is removed, along with a net this call registered, and no map entry is
  // made.
  if (r != drOk) {
    s->RemoveClient(ch.client);
    if (ch.own_net) s->RemoveNet(ch.net);
    return r;
  }
  g_channels[channel] = ch;
  return DROXBASIC_ERROR_OK;
}

// Returns a pointer into the map that stays valid until CAN_Uninitialize erases that channel under
// g_lock.
TChannel* Channel(uint16_t channel) {
  const auto it = g_channels.find(channel);
  return it == g_channels.end() ? nullptr : &it->second;
}

// A status message: data bytes 0..3 hold the status, big-endian.
TRxFrame StatusMessage(uint32_t status, uint64_t time_us) {
  TRxFrame st;
  st.frame.type = mtStatus;
  st.frame.len = 4;
  // Most significant byte first: status 0x00000040 gives data bytes 00 00 00 40.
  for (int i = 0; i < 4; ++i) st.frame.data[static_cast<size_t>(i)] = static_cast<uint8_t>(status >> (24 - 8 * i));
  st.time_us = time_us;
  return st;
}

// These are the bus-state bits of a read result; other bits of a failed read are loss flags or
// errors.
constexpr uint32_t kBusStateBits = drBusLight | drBusHeavy | drBusPassive | drBusOff;

// One received frame or status message; 0 with *out filled, else a status. Status messages say
// that frames were lost (drQOverrun: the receive queue was full; drOverrun: the controller
// overran) and that the bus state of the channel changed (warning, error passive, bus off, and
// back to 0 when it has recovered).
uint32_t Take(TChannel& ch, TRxFrame* out) {
  // Frames held back by an earlier call come out first, in order, before droxd is read again.
  if (!ch.pending.empty()) {
    *out = ch.pending.front();
    ch.pending.pop_front();
    return 0;
  }
  TRxFrame rx;
  // Waits up to receive_wait_ms for a frame; with 0 the read returns at once.
  const uint32_t r = g_session->Read(ch.client, &rx, static_cast<int>(ch.receive_wait_ms));
  if (r != drOk) {
    // With status messages off, or when the driver or client is gone, the raw read error goes
    // straight to the caller.
    if (!ch.status_messages || DriverOrHandleGone(r)) return r;
    const uint32_t state = r & kBusStateBits;
    // A message is produced only when the bus-state bits differ from those last reported. For
    // example, after drBusHeavy, a read with no state bits sets bus_state to 0 and reports 0,
    // meaning the bus recovered.
    if (state != ch.bus_state) {
      ch.bus_state = state;
      *out = StatusMessage(state, DroxNowUs());
      // A loss reported with the same read comes as a second message.
      if (r & (drQOverrun | drOverrun)) ch.pending.push_back(StatusMessage(r & (drQOverrun | drOverrun), DroxNowUs()));
      return 0;
    }
    // The bus state is unchanged but frames were lost, so only the loss is reported.
    if (r & (drQOverrun | drOverrun)) {
      *out = StatusMessage(r & (drQOverrun | drOverrun), DroxNowUs());
      return 0;
    }
    // With nothing new to report, the read's own result, such as an empty queue, is returned as
    // is.
    return r;
  }
  // A frame that follows lost ones is held back so that the loss is reported first, with that
  // frame's timestamp. The loss is reported as drQOverrun when lost_kinds is 0.
  if (rx.lost_before > 0 && ch.status_messages) {
    ch.pending.push_back(rx);
    *out = StatusMessage(rx.lost_kinds ? rx.lost_kinds : uint32_t{drQOverrun}, rx.time_us);
    return 0;
  }
  *out = rx;
  return 0;
}

// Runs f while holding g_lock and turns any exception, including one from locking, into drUnknown,
// so nothing crosses the C boundary.
template <class F>
uint32_t Guarded(F&& f) {
  try {
    std::lock_guard g(g_lock);
    return f();
  } catch (...) {
    return drUnknown;
  }
}

}  // namespace

// The last three parameters are never read. The BTR word is checked against SJA1000 rules before
// droxd is contacted.
DROXBASIC_EXPORT uint32_t CAN_Initialize(uint16_t channel, uint16_t btr0btr1, uint8_t, uint32_t, uint16_t) {
  return Guarded([&]() -> uint32_t {
    TNetSpec net_spec;
    net_spec.use_btr = true;
    net_spec.btr = btr0btr1;
    if (!TimingValid(TimingFromBtr(btr0btr1), TTimingKind::tkSja1000)) return DROXBASIC_ERROR_ILLPARAMVAL;
    return Init(channel, false, net_spec);
  });
}

DROXBASIC_EXPORT uint32_t CAN_InitializeFD(uint16_t channel, const char* bitrate_fd) {
  return Guarded([&]() -> uint32_t {
    if (!bitrate_fd) return DROXBASIC_ERROR_ILLPARAMVAL;
    TNetSpec net_spec;
    net_spec.fd = true;
    net_spec.use_btr = false;
    std::string error;
    // The parser's error text is discarded; any parse failure becomes ILLPARAMVAL.
    if (!ParseFdBitrateText(bitrate_fd, &net_spec.nominal, &net_spec.data, &error)) return DROXBASIC_ERROR_ILLPARAMVAL;
    return Init(channel, true, net_spec);
  });
}

DROXBASIC_EXPORT uint32_t CAN_Uninitialize(uint16_t channel) {
  return Guarded([&]() -> uint32_t {
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    // The RemoveClient and RemoveNet results are not checked; the map entry and its held-back
    // frames are dropped anyway.
    g_session->RemoveClient(ch->client);
    if (ch->own_net) g_session->RemoveNet(ch->net);  // refused while other clients use it
    g_channels.erase(channel);
    return DROXBASIC_ERROR_OK;
  });
}

DROXBASIC_EXPORT uint32_t CAN_Reset(uint16_t channel) {
  return Guarded([&]() -> uint32_t {
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    // Frames held back here are discarded along with droxd's client queue, so nothing received
    // before the reset is delivered.
    ch->pending.clear();
    return g_session->ResetClient(ch->client);
  });
}

DROXBASIC_EXPORT uint32_t CAN_GetStatus(uint16_t channel) {
  return Guarded([&]() -> uint32_t {
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    // The state of the channel's controller (its node on the bus) and of its hardware.
    uint32_t state = 0;
    const uint32_t r = g_session->GetParam(poClient, ch->client, cpBusState, &state);
    // One return value carries both cases: the bus-state bits on success (0 for an error-free bus)
    // or the session's error code.
    return r == drOk ? state : r;
  });
}

DROXBASIC_EXPORT uint32_t CAN_Read(uint16_t channel, TDroxBasicMsg* msg, TDroxBasicTimestamp* timestamp) {
  return Guarded([&]() -> uint32_t {
    if (!msg) return DROXBASIC_ERROR_ILLPARAMVAL;
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    TRxFrame rx;
    const uint32_t r = Take(*ch, &rx);
    if (r != 0) return r;
    msg->ID = rx.frame.id;
    msg->MSGTYPE = rx.frame.type;
    // FD frames longer than 8 bytes are reported with LEN 8; all 8 DATA bytes are copied whatever
    // the length.
    msg->LEN = rx.frame.len > 8 ? 8 : rx.frame.len;
    std::memcpy(msg->DATA, rx.frame.data.data(), 8);
    if (timestamp) {
      // For example, time_us 5000001234 gives millis 5000001, millis_overflow 0 and micros 234;
      // millis_overflow holds bits 32 to 47 of the millisecond count.
      const uint64_t ms = rx.time_us / 1000u;
      timestamp->millis = static_cast<uint32_t>(ms);
      timestamp->millis_overflow = static_cast<uint16_t>(ms >> 32);
      timestamp->micros = static_cast<uint16_t>(rx.time_us % 1000u);
    }
    return 0;
  });
}

DROXBASIC_EXPORT uint32_t CAN_ReadFD(uint16_t channel, TDroxBasicMsgFD* msg, TDroxBasicTimestampFD* timestamp) {
  return Guarded([&]() -> uint32_t {
    if (!msg) return DROXBASIC_ERROR_ILLPARAMVAL;
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    TRxFrame rx;
    const uint32_t r = Take(*ch, &rx);
    if (r != 0) return r;
    msg->ID = rx.frame.id;
    msg->MSGTYPE = rx.frame.type;
    // FD frames report their length mapped to a length code, while classic frames report the
    // length itself as the code.
    msg->DLC = (rx.frame.type & mtFd) ? FdLengthToDlc(rx.frame.len) : rx.frame.len;
    std::memcpy(msg->DATA, rx.frame.data.data(), 64);
    if (timestamp) *timestamp = rx.time_us;
    return 0;
  });
}

DROXBASIC_EXPORT uint32_t CAN_Write(uint16_t channel, TDroxBasicMsg* msg) {
  return Guarded([&]() -> uint32_t {
    if (!msg) return DROXBASIC_ERROR_ILLPARAMVAL;
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    // Only classic frames are accepted here; only LEN bytes are copied into the frame.
    if (msg->LEN > 8 || (msg->MSGTYPE & (mtFd | mtBrs | mtEsi | mtStatus))) return DROXBASIC_ERROR_ILLPARAMVAL;
    TFrame f;
    f.id = msg->ID;
    f.type = msg->MSGTYPE;
    f.len = msg->LEN;
    std::memcpy(f.data.data(), msg->DATA, msg->LEN);
    const uint32_t r = g_session->Write(ch->client, ch->net, f, 0);
    // droxd's full transmit queue becomes XMTFULL; every other result passes through.
    return r == drQXmtFull ? DROXBASIC_ERROR_XMTFULL : r;
  });
}

DROXBASIC_EXPORT uint32_t CAN_WriteFD(uint16_t channel, TDroxBasicMsgFD* msg) {
  return Guarded([&]() -> uint32_t {
    if (!msg) return DROXBASIC_ERROR_ILLPARAMVAL;
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    if (msg->DLC > 15 || (msg->MSGTYPE & mtStatus)) return DROXBASIC_ERROR_ILLPARAMVAL;
    TFrame f;
    f.id = msg->ID;
    f.type = msg->MSGTYPE;
    // A classic frame keeps its length code as length (at most 8); an FD frame maps it.
    if (!(f.type & mtFd) && msg->DLC > 8) return DROXBASIC_ERROR_ILLPARAMVAL;
    f.len = (f.type & mtFd) ? FdDlcToLength(msg->DLC) : msg->DLC;
    std::memcpy(f.data.data(), msg->DATA, f.len);
    const uint32_t r = g_session->Write(ch->client, ch->net, f, 0);
    return r == drQXmtFull ? DROXBASIC_ERROR_XMTFULL : r;
  });
}

DROXBASIC_EXPORT uint32_t CAN_FilterMessages(uint16_t channel, uint32_t from_id, uint32_t to_id, uint8_t mode) {
  return Guarded([&]() -> uint32_t {
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    // Mode 0 filters standard identifiers and mode 1 extended ones.
    if (mode > DROXBASIC_FILTER_EXTENDED) return DROXBASIC_ERROR_ILLPARAMVAL;
    const uint32_t max_id = mode == DROXBASIC_FILTER_EXTENDED ? 0x1FFFFFFFu : 0x7FFu;
    // For example, 0x100 to 0x800 in standard mode is refused because 0x800 is above 0x7FF.
    if (from_id > to_id || to_id > max_id) return DROXBASIC_ERROR_ILLPARAMVAL;
    // If RemoveAllMsgs fails, the flag stays clear, so the next call tries the narrowing again.
    if (!ch->filter_narrowed) {
      const uint32_t r = g_session->RemoveAllMsgs(ch->client);
      if (r != drOk) return r;
      ch->filter_narrowed = true;
    }
    return g_session->RegisterMessages(ch->client, ch->net, from_id, to_id, mode == DROXBASIC_FILTER_EXTENDED);
  });
}

DROXBASIC_EXPORT uint32_t CAN_GetValue(uint16_t channel, uint8_t parameter, void* buffer, uint32_t buffer_length) {
  return Guarded([&]() -> uint32_t {
    // The value is always written as 4 bytes in host byte order.
    if (!buffer || buffer_length < 4) return DROXBASIC_ERROR_ILLPARAMVAL;
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    uint32_t v = 0;
    switch (parameter) {
      case DROXBASIC_PARAM_STATUS_MESSAGES: v = ch->status_messages ? 1 : 0; break;
      case DROXBASIC_PARAM_RECEIVE_WAIT: v = ch->receive_wait_ms; break;
      case DROXBASIC_PARAM_QUEUE_CAPACITY: {
        const uint32_t r = g_session->GetParam(poClient, ch->client, cpQueueCapacity, &v);
        if (r != drOk) return r;
        break;
      }
      default: return DROXBASIC_ERROR_ILLPARAMTYPE;
    }
    std::memcpy(buffer, &v, 4);
    return DROXBASIC_ERROR_OK;
  });
}

DROXBASIC_EXPORT uint32_t CAN_SetValue(uint16_t channel, uint8_t parameter, void* buffer, uint32_t buffer_length) {
  return Guarded([&]() -> uint32_t {
    if (!buffer || buffer_length < 1 || buffer_length > 4) return DROXBASIC_ERROR_ILLPARAMVAL;
    TChannel* ch = Channel(channel);
    if (!ch) return DROXBASIC_ERROR_INITIALIZE;
    uint32_t v = 0;
    // Only 1 to 4 bytes are copied into the first bytes of the zeroed v.
    std::memcpy(&v, buffer, buffer_length);
    switch (parameter) {
      case DROXBASIC_PARAM_STATUS_MESSAGES: ch->status_messages = v != 0; return DROXBASIC_ERROR_OK;
      case DROXBASIC_PARAM_RECEIVE_WAIT:
        // The wait is capped at 60000 ms.
        if (v > 60000) return DROXBASIC_ERROR_ILLPARAMVAL;
        ch->receive_wait_ms = v;
        return DROXBASIC_ERROR_OK;
      case DROXBASIC_PARAM_QUEUE_CAPACITY: return g_session->SetParam(poClient, ch->client, cpQueueCapacity, v);
      default: return DROXBASIC_ERROR_ILLPARAMTYPE;
    }
  });
}

// Unguarded because it touches no shared state. Two library codes have their own texts; every
// other code goes through ResultText.
DROXBASIC_EXPORT uint32_t CAN_GetErrorText(uint32_t error, uint16_t /*language*/, char* buffer, uint32_t buffer_length) {
  try {
    if (!buffer || buffer_length == 0) return DROXBASIC_ERROR_ILLPARAMVAL;
    std::string text;
    if (error == DROXBASIC_ERROR_INITIALIZE) text = "The channel is not initialised";
    else if (error == DROXBASIC_ERROR_ILLOPERATION) text = "The operation is not allowed now";
    else text = ResultText(error);
    const size_t n = std::min<size_t>(text.size(), buffer_length - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // The text is always NUL-terminated. For example, a 30-character text in a 10-byte buffer
    // yields 9 characters plus NUL and returns ILLPARAMVAL.
    return n == text.size() ? DROXBASIC_ERROR_OK : DROXBASIC_ERROR_ILLPARAMVAL;
  } catch (...) {
    return drUnknown;
  }
}
