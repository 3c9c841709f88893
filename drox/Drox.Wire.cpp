#include "Drox.Wire.h"

#include <cstring>

namespace kelo::drox {

void TWireWriter::Raw(const void* p, size_t n) { Fs.append(static_cast<const char*>(p), n); }

void TWireWriter::Str(std::string_view s) {
  if (s.size() > 255) s = s.substr(0, 255);
  U16(static_cast<uint16_t>(s.size()));
  Fs.append(s);
}

void TWireWriter::Frame(const TFrame& f) {
  U32(f.id);
  U8(f.type);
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

bool TWireReader::Str(std::string* s, size_t max_len) {
  uint16_t n = 0;
  if (!U16(&n)) return false;
  if (n > max_len) return FOk = false;
  return Bytes(s, n);
}

bool TWireReader::Frame(TFrame* f) {
  *f = TFrame{};
  if (!U32(&f->id) || !U8(&f->type) || !U8(&f->len)) return false;
  if (f->len > 64) return FOk = false;
  return Raw(f->data.data(), f->len);
}

bool TWireReader::Timing(TTiming* t) {
  return U32(&t->clock_hz) && U32(&t->brp) && U32(&t->tseg1) && U32(&t->tseg2) && U32(&t->sjw);
}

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
  if (ok && !AtEnd()) return U32(&f->corrupt_delivered_percent);
  return ok;
}

std::string MakeRequestHeader(TOp op, uint32_t seq) {
  TWireWriter w;
  w.U32(kWireMagic);
  w.U16(op);
  w.U16(0);
  w.U32(seq);
  return std::move(w.Data());
}

const char* OpName(uint16_t op) {
  static constexpr const char* kNames[opOpCount] = {
      "?",          "Hello",       "RegisterClient", "RemoveClient",  "ListHardware", "ListNets",
      "ListClients", "RegisterNet", "RemoveNet",      "Connect",       "Disconnect",   "RegisterMessages",
      "RemoveAllMsgs", "ResetClient", "ResetHardware", "GetParam",    "SetParam",     "Write",
      "Read",       "SetFaults",   "GetFaults",      "WaitFrame"};
  return op < opOpCount ? kNames[op] : "?";
}

}  // namespace kelo::drox
