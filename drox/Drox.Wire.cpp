/*
 * Encodes and decodes the fields and packets of the droxd request protocol. TWireWriter appends
 * fixed-width fields, byte for byte as they lie in memory, to a growing string. TWireReader walks
 * a string_view with a position and checks each field against the bytes left; the first shortfall
 * or out-of-range value sets FOk false, and every later read then fails. Each packet's Put writes
 * its fields in the same order its Get reads them. List replies carry a u8 count capped at 255,
 * and readers append an entry only when all its fields read. Fields added at the end of a layout
 * (corrupt_delivered_percent, ready_us, lost_kinds) are read only while bytes remain.
 */
#include "Drox.Wire.h"

#include <algorithm>
#include <cstring>

namespace kelo::drox {

// Copies the value's bytes in memory order, so the byte order on the wire is the host's.
void TWireWriter::Raw(const void* p, size_t n) { Fs.append(static_cast<const char*>(p), n); }

void TWireWriter::Str(std::string_view s) {
  // Truncating before the length is written keeps the u16 at 255 or less, which the reader's
  // default max_len accepts; a 300-byte name arrives as its first 255 bytes.
  if (s.size() > 255) s = s.substr(0, 255);
  U16(static_cast<uint16_t>(s.size()));
  Fs.append(s);
}

void TWireWriter::Frame(const TFrame& f) {
  U32(f.id);
  U8(f.type);
  // The length field and the bytes sent are clamped together, so they always agree: a frame with
  // len 70 goes out as len 64 with 64 data bytes, within the reader's limit.
  const uint8_t len = f.len > 64 ? 64 : f.len;
  U8(len);
  Fs.append(reinterpret_cast<const char*>(f.data.data()), len);
}

void TWireWriter::Timing(const TTiming& t) {
  U32(t.clock_hz);
  U32(t.brp);
  U32(t.tseg1);
  U32(t.tseg2);
  U32(t.sjw);
}

void TWireWriter::Faults(const TFaults& f) {
  U32(f.drop_percent);
  U32(f.corrupt_percent);
  U32(f.delay_us);
  U8(f.bus_off ? 1 : 0);
  U8(f.bus_time ? 1 : 0);
  U32(f.seed);
  U32(f.corrupt_delivered_percent);  // added later: readers take its absence for 0
}

bool TWireReader::Raw(void* p, size_t n) {
  // Compares against the bytes left rather than computing FnPos + n, so a huge n cannot overflow;
  // FnPos never passes Fd.size(), so the subtraction cannot wrap. With 3 bytes left, a U32 read
  // fails, FnPos stays put, and the reader stays failed.
  if (!FOk || Fd.size() - FnPos < n) return FOk = false;
  std::memcpy(p, Fd.data() + FnPos, n);
  FnPos += n;
  return true;
}

bool TWireReader::U8(uint8_t* v) { return Raw(v, 1); }
bool TWireReader::U16(uint16_t* v) { return Raw(v, 2); }
bool TWireReader::U32(uint32_t* v) { return Raw(v, 4); }
bool TWireReader::I32(int32_t* v) { return Raw(v, 4); }
bool TWireReader::U64(uint64_t* v) { return Raw(v, 8); }

bool TWireReader::Bytes(std::string* s, size_t n) {
  if (!FOk || Fd.size() - FnPos < n) return FOk = false;
  s->assign(Fd.data() + FnPos, n);
  FnPos += n;
  return true;
}

// A length above max_len refuses the whole packet instead of truncating it.
bool TWireReader::Str(std::string* s, size_t max_len) {
  uint16_t n = 0;
  if (!U16(&n)) return false;
  if (n > max_len) return FOk = false;
  return Bytes(s, n);
}

// Moves the position to the end so that AtEnd() holds afterwards, which DecodeRequest requires; a
// failed reader yields an empty view.
std::string_view TWireReader::Rest() {
  if (!FOk) return {};
  const std::string_view rest = Fd.substr(FnPos);
  FnPos = Fd.size();
  return rest;
}

bool TWireReader::Frame(TFrame* f) {
  *f = TFrame{};
  if (!U32(&f->id) || !U8(&f->type) || !U8(&f->len)) return false;
  // A length above 64 fails the reader instead of reading past the frame's data array.
  if (f->len > 64) return FOk = false;
  return Raw(f->data.data(), f->len);
}

bool TWireReader::Timing(TTiming* t) {
  return U32(&t->clock_hz) && U32(&t->brp) && U32(&t->tseg1) && U32(&t->tseg2) && U32(&t->sjw);
}

// No single field read is checked. The failure flag ends the loop and keeps a partly read entry
// out of `out`. If the count itself is missing, n stays 0 and false is returned.
bool TWireReader::HardwareList(std::vector<THardwareInfo>* out) {
  uint8_t n = 0;
  U8(&n);
  for (int i = 0; i < n && FOk; ++i) {
    THardwareInfo h;
    uint8_t fixed = 0;
    U8(&h.handle);
    Str(&h.name);
    U32(&h.channel);
    U32(&h.channel_count);
    U32(&h.kind);
    U8(&fixed);
    U8(&h.net);
    U32(&h.bus_state);
    h.bitrate_fixed = fixed != 0;
    if (FOk) out->push_back(h);
  }
  return FOk;
}

bool TWireReader::Faults(TFaults* f) {
  uint8_t off = 0, bt = 0;
  const bool ok = U32(&f->drop_percent) && U32(&f->corrupt_percent) && U32(&f->delay_us) && U8(&off) && U8(&bt) &&
                  U32(&f->seed);
  f->bus_off = off != 0;
  f->bus_time = bt != 0;
  f->corrupt_delivered_percent = 0;
  // The trailing field is read only when bytes remain, so a payload that ends at seed decodes with
  // 0. One to three stray bytes make the U32 fail and the decode with it.
  if (ok && !AtEnd()) return U32(&f->corrupt_delivered_percent);
  return ok;
}

// The packets: each encoder beside its decoder.

void TRequestHeader::Put(TWireWriter& w) const {
  // 4 + 2 + 2 + 4 bytes, the 12 that kRequestHeader names.
  w.U32(magic);
  w.U16(op);
  w.U16(reserved);
  w.U32(seq);
}
// Only reads magic; nothing here compares it with kWireMagic.
bool TRequestHeader::Get(TWireReader& r) { return r.U32(&magic) && r.U16(&op) && r.U16(&reserved) && r.U32(&seq); }

void TReplyHeader::Put(TWireWriter& w) const {
  w.U32(seq);
  w.U32(result);
}
bool TReplyHeader::Get(TWireReader& r) { return r.U32(&seq) && r.U32(&result); }

void THelloRequest::Put(TWireWriter& w) const {
  w.U32(value);
  w.U32(version);
}
bool THelloRequest::Get(TWireReader& r) { return r.U32(&value) && r.U32(&version); }

void THelloReply::Put(TWireWriter& w) const {
  w.U32(zero);
  w.U32(version);
}
bool THelloReply::Get(TWireReader& r) { return r.U32(&zero) && r.U32(&version); }

void TRegisterClientRequest::Put(TWireWriter& w) const { w.Str(name); }
bool TRegisterClientRequest::Get(TWireReader& r) { return r.Str(&name); }

void THandleMessage::Put(TWireWriter& w) const { w.U8(handle); }
bool THandleMessage::Get(TWireReader& r) { return r.U8(&handle); }

void THardwareListReply::Put(TWireWriter& w) const {
  // The count must fit a u8, so entries past the 255th are not sent. The field order must match
  // TWireReader::HardwareList.
  const size_t n = std::min<size_t>(hardware.size(), 255);
  w.U8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const THardwareInfo& h = hardware[i];
    w.U8(h.handle);
    w.Str(h.name);
    w.U32(h.channel);
    w.U32(h.channel_count);
    w.U32(h.kind);
    w.U8(h.bitrate_fixed ? 1 : 0);
    w.U8(h.net);
    w.U32(h.bus_state);
  }
}
// Appends to `hardware`, which DecodeReply has already reset to empty.
bool THardwareListReply::Get(TWireReader& r) { return r.HardwareList(&hardware); }

void TNetListReply::Put(TWireWriter& w) const {
  const size_t n = std::min<size_t>(nets.size(), 255);
  w.U8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TNetInfo& x = nets[i];
    w.U8(x.handle);
    w.Str(x.name);
    w.U8(x.hardware);
    w.U8(x.fd ? 1 : 0);
    w.U32(x.nominal_bitrate);
    w.U32(x.data_bitrate);
    w.U32(x.client_count);
    w.U8(x.persistent ? 1 : 0);
  }
}
// Same latched-failure pattern as HardwareList: an entry is kept only if all its fields read.
bool TNetListReply::Get(TWireReader& r) {
  uint8_t n = 0;
  r.U8(&n);
  for (int i = 0; i < n && r.Ok(); ++i) {
    TNetInfo x;
    uint8_t fd = 0, persistent = 0;
    r.U8(&x.handle);
    r.Str(&x.name);
    r.U8(&x.hardware);
    r.U8(&fd);
    r.U32(&x.nominal_bitrate);
    r.U32(&x.data_bitrate);
    r.U32(&x.client_count);
    r.U8(&persistent);
    x.fd = fd != 0;
    x.persistent = persistent != 0;
    if (r.Ok()) nets.push_back(std::move(x));
  }
  return r.Ok();
}

void TClientListReply::Put(TWireWriter& w) const {
  const size_t n = std::min<size_t>(clients.size(), 255);
  w.U8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TClientInfo& c = clients[i];
    w.U8(c.handle);
    w.Str(c.name);
    w.I32(c.pid);
    w.U8(c.net);
    w.U32(c.queued);
    w.U32(c.lost);
  }
}
bool TClientListReply::Get(TWireReader& r) {
  uint8_t n = 0;
  r.U8(&n);
  for (int i = 0; i < n && r.Ok(); ++i) {
    TClientInfo c;
    r.U8(&c.handle);
    r.Str(&c.name);
    r.I32(&c.pid);
    r.U8(&c.net);
    r.U32(&c.queued);
    r.U32(&c.lost);
    if (r.Ok()) clients.push_back(std::move(c));
  }
  return r.Ok();
}

void TRegisterNetRequest::Put(TWireWriter& w) const {
  w.U8(net);
  w.U8(hardware);
  w.Str(name);
  w.U8(flags);
  w.U16(btr);
  w.Timing(nominal);
  w.Timing(data);
}
bool TRegisterNetRequest::Get(TWireReader& r) {
  return r.U8(&net) && r.U8(&hardware) && r.Str(&name) && r.U8(&flags) && r.U16(&btr) && r.Timing(&nominal) &&
         r.Timing(&data);
}

void TConnectRequest::Put(TWireWriter& w) const {
  w.U8(client);
  w.Str(net_name);
}
bool TConnectRequest::Get(TWireReader& r) { return r.U8(&client) && r.Str(&net_name); }

void TDisconnectRequest::Put(TWireWriter& w) const {
  w.U8(client);
  w.U8(net);
}
bool TDisconnectRequest::Get(TWireReader& r) { return r.U8(&client) && r.U8(&net); }

void TRegisterMessagesRequest::Put(TWireWriter& w) const {
  w.U8(client);
  w.U8(net);
  w.U32(from);
  w.U32(to);
  w.U8(extended);
}
bool TRegisterMessagesRequest::Get(TWireReader& r) {
  return r.U8(&client) && r.U8(&net) && r.U32(&from) && r.U32(&to) && r.U8(&extended);
}

void TGetParamRequest::Put(TWireWriter& w) const {
  w.U8(object);
  w.U8(handle);
  w.U32(number);
  w.U32(buffer_len);
}
bool TGetParamRequest::Get(TWireReader& r) { return r.U8(&object) && r.U8(&handle) && r.U32(&number) && r.U32(&buffer_len); }

void TParamValueReply::Put(TWireWriter& w) const {
  // The cap makes the u16 length match the bytes written. Unlike Str, values longer than 255 bytes
  // pass.
  const std::string_view v = std::string_view(value).substr(0, 65535);
  w.U16(static_cast<uint16_t>(v.size()));
  w.Bytes(v);
}
bool TParamValueReply::Get(TWireReader& r) {
  uint16_t n = 0;
  // The length is read first, so Bytes fails if fewer than n bytes follow.
  return r.U16(&n) && r.Bytes(&value, n);
}

void TSetParamRequest::Put(TWireWriter& w) const {
  w.U8(object);
  w.U8(handle);
  w.U32(number);
  const std::string_view v = std::string_view(value).substr(0, 65535);
  w.U16(static_cast<uint16_t>(v.size()));
  w.Bytes(v);
}
bool TSetParamRequest::Get(TWireReader& r) {
  uint16_t n = 0;
  return r.U8(&object) && r.U8(&handle) && r.U32(&number) && r.U16(&n) && r.Bytes(&value, n);
}

void TWriteRequest::Put(TWireWriter& w) const {
  w.U8(client);
  w.U8(net);
  w.Frame(frame);
  w.I32(wait_ms);
}
bool TWriteRequest::Get(TWireReader& r) { return r.U8(&client) && r.U8(&net) && r.Frame(&frame) && r.I32(&wait_ms); }

void TReadRequest::Put(TWireWriter& w) const {
  w.U8(client);
  w.U8(max_frames);
  w.I32(wait_ms);
}
bool TReadRequest::Get(TWireReader& r) { return r.U8(&client) && r.U8(&max_frames) && r.I32(&wait_ms); }

// ready_us and lost_kinds follow all the frames, so a reader that stops after the last lost_before
// still decodes. With no frames, neither is written.
void TReadReply::Put(TWireWriter& w) const {
  const size_t n = std::min<size_t>(frames.size(), 255);
  w.U8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    w.Frame(frames[i].frame);
    w.U8(frames[i].net);
    w.U64(frames[i].time_us);
    w.U32(frames[i].lost_before);
  }
  if (n == 0) return;
  w.U64(ready_us);
  for (size_t i = 0; i < n; ++i) w.U32(frames[i].lost_kinds);
}
bool TReadReply::Get(TWireReader& r) {
  uint8_t n = 0;
  r.U8(&n);
  for (int i = 0; i < n && r.Ok(); ++i) {
    TRxFrame x;
    r.Frame(&x.frame);
    r.U8(&x.net);
    r.U64(&x.time_us);
    r.U32(&x.lost_before);
    if (r.Ok()) frames.push_back(x);
  }
  // Returns early on failure, on zero frames, or when the payload ends after the frames. In those
  // cases ready_us and every lost_kinds keep their zero defaults.
  if (!r.Ok() || n == 0 || r.AtEnd()) return r.Ok();
  if (!r.U64(&ready_us)) return false;
  // Kinds are read until the bytes run out. With 3 frames and 2 kinds sent, the third frame keeps
  // lost_kinds 0.
  for (TRxFrame& x : frames) {
    if (r.AtEnd()) break;
    if (!r.U32(&x.lost_kinds)) return false;
  }
  return true;
}

void TWaitFrameRequest::Put(TWireWriter& w) const {
  w.U8(client);
  w.I32(wait_ms);
}
bool TWaitFrameRequest::Get(TWireReader& r) { return r.U8(&client) && r.I32(&wait_ms); }

void TWaitFrameReply::Put(TWireWriter& w) const { w.U64(ready_us); }
bool TWaitFrameReply::Get(TWireReader& r) { return r.U64(&ready_us); }

void TSetFaultsRequest::Put(TWireWriter& w) const {
  w.U8(hardware);
  w.Faults(faults);
}
bool TSetFaultsRequest::Get(TWireReader& r) { return r.U8(&hardware) && r.Faults(&faults); }

void TFaultsReply::Put(TWireWriter& w) const { w.Faults(faults); }
bool TFaultsReply::Get(TWireReader& r) { return r.Faults(&faults); }

void TSocketCanStatusReply::Put(TWireWriter& w) const {
  // An empty payload stands for the off status: nothing is written while availability is saOff,
  // reason and interfaces are empty and may_configure is false.
  if (status.availability != saOff || !status.reason.empty() || !status.interfaces.empty() || status.may_configure)
    w.Bytes(EncodeSocketCanStatus(status));
}
// Rest hands every remaining byte to DecodeSocketCanStatus and leaves the reader at its end. If
// that decode fails, Refuse marks the reader failed so that the whole reply fails.
bool TSocketCanStatusReply::Get(TWireReader& r) { return DecodeSocketCanStatus(r.Rest(), &status) || r.Refuse(); }

void TBusStatisticsRequest::Put(TWireWriter& w) const {
  w.U8(object);
  w.U8(handle);
}
bool TBusStatisticsRequest::Get(TWireReader& r) { return r.U8(&object) && r.U8(&handle); }

void TBusStatisticsReply::Put(TWireWriter& w) const {
  const TBusStatistics& s = statistics;
  w.U8(s.hardware);
  w.U8(s.net);
  w.U32(s.nominal_bitrate);
  w.U32(s.data_bitrate);
  w.U64(s.elapsed_ns);
  w.U64(s.busy_ns_last_second);
  w.U32(s.frames_last_second);
  w.U32(s.error_frames_last_second);
  w.U64(s.frames);
  w.U64(s.busy_ns);
  w.U64(s.wire_bits);
  // The count comes first, then the values in index order.
  w.U8(static_cast<uint8_t>(s.error_frames.size()));
  for (const uint64_t n : s.error_frames) w.U64(n);
  w.U64(s.controller_overruns);
  w.U64(s.queue_overruns);
  const size_t n = std::min<size_t>(s.nodes.size(), 255);
  w.U8(static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const TNodeStatistics& x = s.nodes[i];
    w.U8(x.client);
    w.Str(x.name);
    w.U8(x.net);
    w.U32(x.state);
    w.U32(x.tec);
    w.U32(x.rec);
    w.U32(x.lost);
  }
}
bool TBusStatisticsReply::Get(TWireReader& r) {
  TBusStatistics& s = statistics;
  uint8_t kinds = 0;
  // Reads are unchecked one by one; a shortfall anywhere leaves r failed and Get returns false.
  r.U8(&s.hardware);
  r.U8(&s.net);
  r.U32(&s.nominal_bitrate);
  r.U32(&s.data_bitrate);
  r.U64(&s.elapsed_ns);
  r.U64(&s.busy_ns_last_second);
  r.U32(&s.frames_last_second);
  r.U32(&s.error_frames_last_second);
  r.U64(&s.frames);
  r.U64(&s.busy_ns);
  r.U64(&s.wire_bits);
  r.U8(&kinds);
  // Values past the local array's size are read and discarded, so more kinds from a later droxd
  // still decode. If 5 arrive and the array holds 4, the fifth is dropped; fewer kinds leave the
  // rest at their defaults.
  for (uint8_t i = 0; i < kinds && r.Ok(); ++i) {
    uint64_t v = 0;
    if (r.U64(&v) && i < s.error_frames.size()) s.error_frames[i] = v;
  }
  r.U64(&s.controller_overruns);
  r.U64(&s.queue_overruns);
  uint8_t n = 0;
  r.U8(&n);
  for (uint8_t i = 0; i < n && r.Ok(); ++i) {
    TNodeStatistics x;
    r.U8(&x.client);
    r.Str(&x.name);
    r.U8(&x.net);
    r.U32(&x.state);
    r.U32(&x.tec);
    r.U32(&x.rec);
    r.U32(&x.lost);
    if (r.Ok()) s.nodes.push_back(std::move(x));
  }
  return r.Ok();
}

void TRefusalReply::Put(TWireWriter& w) const { w.Str(why); }
bool TRefusalReply::Get(TWireReader& r) { return r.Str(&why); }

// Magic and reserved keep their defaults, so the result is the 12-byte header alone.
std::string MakeRequestHeader(TOp op, uint32_t seq) {
  TRequestHeader h;
  h.op = op;
  h.seq = seq;
  return Encode(h);
}

// The table is indexed by TOp value, with a placeholder at 0 since opHello is 1. Op 0 and any
// value from opOpCount upward both give "?".
const char* OpName(uint16_t op) {
  static constexpr const char* kNames[opOpCount] = {
      "?",          "Hello",       "RegisterClient", "RemoveClient",  "ListHardware", "ListNets",
      "ListClients", "RegisterNet", "RemoveNet",      "Connect",       "Disconnect",   "RegisterMessages",
      "RemoveAllMsgs", "ResetClient", "ResetHardware", "GetParam",    "SetParam",     "Write",
      "Read",       "SetFaults",   "GetFaults",      "WaitFrame",     "SocketCanStatus", "BusStatistics"};
  return op < opOpCount ? kNames[op] : "?";
}

}  // namespace kelo::drox
