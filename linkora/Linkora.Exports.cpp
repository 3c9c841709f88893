// The exported functions. Each catches everything: no exception ever leaves the library.
#include "Linkora.h"
#include "NumberReaders.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "Drox.Types.h"
#include "DynLib.h"
#include "Linkora.Access.h"
#include "Linkora.Bindings.h"
#include "Linkora.Context.h"

// Gives each export C linkage and default visibility, so its plain name is exported even when the
// library is built with hidden symbols.
#define LINKORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace kelo::linkora;

// The register word used when Bitrate is null or empty in classic mode, and for the classic
// initialisation InitZORP falls back to when the FD one fails.
constexpr uint16_t kDefaultBtr = 0x001C;
// A channel whose status equals this value is initialised by InitZORP even when ownCanConnect is
// 0, and DeinitZORP then uninitialises it again.
constexpr uint32_t kChannelNotInitialised = DROXBASIC_ERROR_INITIALIZE;

std::mutex g_lock;  // the exports are meant for one thread; this keeps a careless caller safe
// The one context of the process; the globals below hold the loaded library, its function table
// and the channel DeinitZORP must release.
std::unique_ptr<TLinkora> g_context;
kelo::platform::TDynLib g_droxBasic;
TDroxBasicApi g_api;
uint16_t g_channel = 0;
bool g_ownCanConnect = false;

template <class F>
int32_t Guard(F&& f) {
  // The lock is taken inside the try, so an exception from locking or from f becomes -1, and
  // unwinding releases the lock before the catch.
  try {
    std::lock_guard g(g_lock);
    return f();
  } catch (...) {
    return -1;
  }
}

// The classic bit-rate text is a hexadecimal register word ("1C", "0x001C", "$1C").
bool ParseBtr(const char* text, uint16_t* btr) {
  // A null or empty text is not an error: it selects kDefaultBtr.
  if (text == nullptr || *text == '\0') {
    *btr = kDefaultBtr;
    return true;
  }
  std::string_view s(text);
  // Trims spaces and tabs at both ends, e.g. " 1C\t" becomes "1C"; an all-blank text becomes empty
  // because both npos results are clamped to the size.
  s.remove_prefix(std::min(s.find_first_not_of(" \t"), s.size()));
  s.remove_suffix(s.size() - std::min(s.size(), s.find_last_not_of(" \t") + 1));
  // The register word in hexadecimal: "1C", "$1C" or "0x1C".
  const auto v = kelo::platform::ReadHex(s, kelo::platform::hfBare | kelo::platform::hfDollar | kelo::platform::hfPrefix0x,
                                         0xFFFF);
  if (!v) return false;
  *btr = static_cast<uint16_t>(*v);
  return true;
}

}  // namespace

LINKORA_EXPORT int32_t InitZORP(uint16_t Channel, const char* Bitrate, uint8_t isFD, uint8_t ownCanConnect,
                                uint32_t bufferSize) {
  return Guard([&]() -> int32_t {
    // Any earlier context is destroyed first, so a failed call leaves no context bound.
    g_context.reset();
    bool fd = isFD != 0;
    bool own = ownCanConnect != 0;
    const int loaded = g_api.Load(g_droxBasic);
    // A load failure code is returned as is, and the table and library are cleared so DeinitZORP
    // finds no function to call.
    if (loaded != 0) {
      g_api = {};
      g_droxBasic.Unload();
      return loaded;
    }
    if (!own && g_api.GetStatus(Channel) == kChannelNotInitialised) own = true;
    int32_t result = 0;
    if (fd) {
      const std::string text = (Bitrate && *Bitrate) ? std::string(Bitrate)
                                                     : kelo::platform::FdTimingText(kelo::platform::kDefaultFdNominal,
                                                                                    kelo::platform::kDefaultFdData);
      // Only an owned channel is initialised; otherwise it is used as the caller set it up. If FD
      // initialisation fails, the channel is set up as classic CAN with kDefaultBtr, the context
      // runs classic and the call returns 1.
      if (own && g_api.InitializeFD(Channel, text.c_str()) != 0) {
        if (g_api.Initialize(Channel, kDefaultBtr, 0, 0, 0) != 0) return -1;
        fd = false;
        result = 1;
      }
    } else {
      uint16_t btr = 0;
      if (!ParseBtr(Bitrate, &btr)) return -1;  // a malformed register word is refused like a failed channel
      if (own && g_api.Initialize(Channel, btr, 0, 0, 0) != 0) return -1;
    }
    uint32_t zero = 0;
    g_api.SetValue(Channel, DROXBASIC_PARAM_STATUS_MESSAGES, &zero, 4);
    // Only identifier 0x7E7 passes the filter; on failure an owned channel is uninitialised while
    // the library stays loaded.
    if (g_api.FilterMessages(Channel, 0x7E7, 0x7E7, 0) != 0) {
      if (own) g_api.Uninitialize(Channel);
      return -1;
    }
    // The globals change only after every step succeeded; the context gets the fd flag as it
    // stands after any fallback.
    g_channel = Channel;
    g_ownCanConnect = own;
    auto ctx = std::make_unique<TLinkora>(bufferSize, fd);
    ctx->Bind(1, MakeDroxBasicBus(g_api, Channel, fd));
    g_context = std::move(ctx);
    return result;
  });
}

LINKORA_EXPORT int32_t InitZORPEx(const char* DeviceName, uint8_t Client, uint8_t Hardware, uint8_t Net,
                                  const char* /*Bitrate*/, uint8_t isFD, uint8_t /*ownCanConnect*/,
                                  uint32_t bufferSize) {
  return Guard([&]() -> int32_t {
    g_context.reset();
    // The debug log settings are read when a context binds, so a changed level needs no restart.
    access::ReloadLogSettings();
    const int type = DeviceName ? kelo::drox::DeviceTypeByName(DeviceName) : 0;
    // Only device types 1 to 9 are accepted; Bitrate and ownCanConnect play no part in this mode.
    if (type < 1 || type > 9) return -1;
    auto ctx = std::make_unique<TLinkora>(bufferSize, isFD != 0);
    if (Hardware == 0 || Net == 0) {
      ctx->Bind(2, nullptr);  // no frame is sent or received in this context
      g_context = std::move(ctx);
      return 0;
    }
    if (Client == 0) return -1;
    uint32_t hwNet = 0;
    // The value read back as hardware parameter 6 must equal Net, so the client is bound only to a
    // hardware that carries that net.
    if (access::DROX_GetHwParam(type, Hardware, 6, &hwNet, 4) != 0 || hwNet != Net) return -1;
    // The results of these three calls are not checked; the client's earlier registrations on Net
    // are removed before identifier 0x7E7 is registered.
    access::DROX_RemoveAllMsgs(type, Client, Net);
    access::DROX_SetClientParam(type, Client, 56, 1);
    access::DROX_RegisterMessages(type, Client, Net, 0x7E7, 0x7E7, 0);
    ctx->Bind(2, MakeAccessBus(type, Client, Hardware, Net));
    g_context = std::move(ctx);
    return 0;
  });
}

LINKORA_EXPORT int32_t DeinitZORP(void) {
  return Guard([]() -> int32_t {
    if (!g_context) return 0;
    // The mode is read before destruction; moving the context out leaves g_context null while its
    // worker is stopped.
    const bool mode1 = g_context->Mode() == 1;
    std::unique_ptr<TLinkora> ctx = std::move(g_context);
    ctx.reset();  // stops and joins a worker that is still running
    // The channel is released only in mode 1, when this library owns it and Uninitialize was
    // loaded; the library itself is unloaded in every mode.
    if (mode1 && g_ownCanConnect && g_channel != 0 && g_api.Uninitialize) g_api.Uninitialize(g_channel);
    g_api = {};
    g_droxBasic.Unload();
    g_channel = 0;
    g_ownCanConnect = false;
    return 0;
  });
}

LINKORA_EXPORT int32_t DetectModules(int32_t waitTime) {
  return Guard([&]() -> int32_t { return g_context ? g_context->StartDetect(waitTime) : -2; });
}

LINKORA_EXPORT int32_t ReadConfig(int32_t userModulID, int32_t readConfpos, int32_t waitTime, uint8_t Timeout) {
  return Guard([&]() -> int32_t {
    if (!g_context) return -2;
    // Block numbers 253 to 255 are left to the fixed reads below, which pass them directly.
    if (readConfpos >= 255) return -1;
    return g_context->StartRead(userModulID, static_cast<uint8_t>(readConfpos), waitTime, Timeout != 0);
  });
}

LINKORA_EXPORT int32_t ReadfailureCode(int32_t userModulID, int32_t waitTime, uint8_t Timeout) {
  return Guard([&]() -> int32_t { return g_context ? g_context->StartRead(userModulID, 255, waitTime, Timeout != 0) : -2; });
}

LINKORA_EXPORT int32_t ReadFirmwareInfo(int32_t userModulID, int32_t waitTime, uint8_t Timeout) {
  return Guard([&]() -> int32_t { return g_context ? g_context->StartRead(userModulID, 254, waitTime, Timeout != 0) : -2; });
}

LINKORA_EXPORT int32_t ReadBaseboardInfo(int32_t userModulID, int32_t waitTime, uint8_t Timeout) {
  return Guard([&]() -> int32_t { return g_context ? g_context->StartRead(userModulID, 253, waitTime, Timeout != 0) : -2; });
}

LINKORA_EXPORT int32_t SendConfig(int32_t userModulID, const uint8_t* pFilebuf, uint32_t lSize, int32_t waitTime,
                                  uint8_t Timeout) {
  return Guard([&]() -> int32_t {
    return g_context ? g_context->StartSend(userModulID, pFilebuf, lSize, waitTime, Timeout != 0) : -2;
  });
}

LINKORA_EXPORT int32_t GetStatus(uint32_t* progressPosition) {
  return Guard([&]() -> int32_t { return g_context ? g_context->Status(progressPosition) : -2; });
}

LINKORA_EXPORT int32_t GetResultData(uint8_t* pBuffer, uint32_t* lSize) {
  return Guard([&]() -> int32_t { return g_context ? g_context->ResultData(pBuffer, lSize) : -2; });
}

// Without a context this returns 0, not -2 like the other queries.
LINKORA_EXPORT int32_t GetStatusReason(void) {
  return Guard([]() -> int32_t { return g_context ? g_context->Reason() : 0; });
}
