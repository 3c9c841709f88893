#include "Drox.Access.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "Drox.Client.h"
#include "NamedMutex.h"
#include "Paths.h"

namespace kelo::drox {

TDroxTime DroxTimeFromUs(uint64_t us) {
  const uint64_t ms = us / 1000u;
  TDroxTime t;
  t.millis = static_cast<uint32_t>(ms);
  t.millis_overflow = static_cast<uint16_t>(ms >> 32);
  t.micros = static_cast<uint16_t>(us % 1000u);
  return t;
}

namespace access {

namespace {

// The device of drox_virtual for the current runtime folder; opened once and kept. It does not
// start droxd: the layer serves a client that a program has connected through droxd already, and a
// droxd that went away has taken that client with it (a new one would only be left behind).
std::shared_ptr<TDroxSession> Device(int device_type) {
  if (device_type != kDeviceTypeVirtual) return nullptr;
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<TDroxSession>> devices;
  const std::string dir = platform::DroxRuntimeDir();
  std::lock_guard g(lock);
  auto& s = devices[dir];
  if (!s) s = TDroxSession::Open(dir, false);  // Open does the version handshake
  return s;
}

class TBusLock {
 public:
  TBusLock() {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<platform::TNamedMutex>> mutexes;
    std::lock_guard g(lock);
    auto& m = mutexes[platform::DroxRuntimeDir()];
    if (!m) m = std::make_unique<platform::TNamedMutex>("Global\\BusApiMutex");
    FMutex = m.get();
    // Without the mutex the operation goes on unserialised.
    FLocked = FMutex->Valid() && FMutex->Lock();
  }
  ~TBusLock() {
    if (FLocked) FMutex->Unlock();
  }

 private:
  platform::TNamedMutex* FMutex = nullptr;
  bool FLocked = false;
};

}  // namespace

uint32_t GetHwParam(int device_type, THandle hw, uint32_t param, void* buffer, uint32_t buffer_len) {
  if (!buffer) return drIllParamVal;
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  return d->GetParam(poHardware, hw, param, buffer, buffer_len);
}

uint32_t Read(int device_type, THandle client, TDroxMsg* msg, THandle* rcv_net, TDroxTime* time) {
  if (!msg) return drIllParamVal;
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  TRxFrame rx;
  const uint32_t r = d->Read(client, &rx, 0);
  if (r == drOk) {
    msg->id = rx.frame.id;
    msg->type = rx.frame.type;
    // The layout holds 8 bytes: longer FD frames are cut (their length says 8).
    msg->len = rx.frame.len > 8 ? 8 : rx.frame.len;
    std::memcpy(msg->data, rx.frame.data.data(), 8);
    if (rcv_net) *rcv_net = rx.net;
    if (time) *time = DroxTimeFromUs(rx.time_us);
  }
  return r;
}

uint32_t Write(int device_type, THandle client, THandle net, const TDroxMsg* msg, const TDroxTime* /*send_time*/) {
  if (!msg) return drIllParamVal;
  if (msg->len > 8) return drIllParamVal;  // the layout carries 8 bytes: nothing beyond is read
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  TFrame f;
  f.id = msg->id;
  f.type = msg->type;
  f.len = msg->len;
  std::memcpy(f.data.data(), msg->data, msg->len);
  return d->Write(client, net, f, 0);
}

uint32_t RegisterMessages(int device_type, THandle client, THandle net, uint32_t id_from, uint32_t id_to,
                          uint8_t extended) {
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  if (extended > 1) return drIllParamVal;
  return d->RegisterMessages(client, net, id_from, id_to, extended != 0);
}

uint32_t RemoveAllMsgs(int device_type, THandle client, THandle /*net*/) {
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  return d->RemoveAllMsgs(client);
}

uint32_t ResetClient(int device_type, THandle client) {
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  return d->ResetClient(client);
}

uint32_t ResetHardware(int device_type, THandle hw) {
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  return d->ResetHardware(hw);
}

uint32_t SetClientParam(int device_type, THandle client, uint32_t param, uint32_t value) {
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  if (IsTextParam(param)) return drIllParamType;
  return d->SetParam(poClient, client, param, value);
}

uint32_t SetClientParamText(int device_type, THandle client, uint32_t param, const char* text) {
  if (!text) return drIllParamVal;
  TBusLock lock;
  const auto d = Device(device_type);
  if (!d) return drNoDriver;
  if (!IsTextParam(param)) return drIllParamType;
  return d->SetParamText(poClient, client, param, text);
}

}  // namespace access
}  // namespace kelo::drox
