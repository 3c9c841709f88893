// The exports of libLinkora.so, loaded at run time and bound by name as the program binds them,
// with the polling a caller does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DynLib.h"
#include "Linkora.h"

namespace kelo::testing {

// Loads libLinkora.so from KELO_BIN_DIR and binds twelve exports by name into pointers typed after
// the declarations in Linkora.h, and Load is true only when every one was found. Linkora() keeps
// one such set per process. Wait, ResultBytes and ResultText call through these pointers, so they
// need a successful load first. A caller starts an operation, polls it with Wait, then fetches its
// data with ResultBytes or ResultText.
struct TLinkoraApi {
  platform::TDynLib lib;
  decltype(&::InitZORP) Init = nullptr;
  decltype(&::InitZORPEx) InitEx = nullptr;
  decltype(&::DeinitZORP) Deinit = nullptr;
  decltype(&::DetectModules) Detect = nullptr;
  decltype(&::ReadConfig) Read = nullptr;
  decltype(&::ReadfailureCode) ReadFailure = nullptr;
  decltype(&::ReadFirmwareInfo) ReadFirmware = nullptr;
  decltype(&::ReadBaseboardInfo) ReadBaseboard = nullptr;
  decltype(&::SendConfig) Send = nullptr;
  decltype(&::GetStatus) Status = nullptr;
  decltype(&::GetResultData) Result = nullptr;
  decltype(&::GetStatusReason) Reason = nullptr;

  bool Load() {
    if (!lib.Load(std::string(KELO_BIN_DIR) + "/libLinkora.so")) return false;
    Init = lib.Function<decltype(Init)>("InitZORP");
    InitEx = lib.Function<decltype(InitEx)>("InitZORPEx");
    Deinit = lib.Function<decltype(Deinit)>("DeinitZORP");
    Detect = lib.Function<decltype(Detect)>("DetectModules");
    Read = lib.Function<decltype(Read)>("ReadConfig");
    ReadFailure = lib.Function<decltype(ReadFailure)>("ReadfailureCode");
    ReadFirmware = lib.Function<decltype(ReadFirmware)>("ReadFirmwareInfo");
    ReadBaseboard = lib.Function<decltype(ReadBaseboard)>("ReadBaseboardInfo");
    Send = lib.Function<decltype(Send)>("SendConfig");
    Status = lib.Function<decltype(Status)>("GetStatus");
    Result = lib.Function<decltype(Result)>("GetResultData");
    Reason = lib.Function<decltype(Reason)>("GetStatusReason");
    return Init && InitEx && Deinit && Detect && Read && ReadFailure && ReadFirmware && ReadBaseboard && Send &&
           Status && Result && Reason;
  }

  // Polls until the operation ends, as the communication client does.
  int32_t Wait(int timeout_s = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    uint32_t progress = 0;
    int32_t s;
    // The deadline is checked only after a status is read, so the returned value is the last
    // status seen, which is still LINKORA_STATUS_BUSY when the time ran out.
    while ((s = Status(&progress)) == LINKORA_STATUS_BUSY && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s;
  }

  std::vector<uint8_t> ResultBytes() {
    uint32_t size = 0;
    // A first call with no buffer asks only for the size; a nonzero return from either call gives
    // an empty vector, so empty means a failure or no data.
    if (Result(nullptr, &size) != 0) return {};
    std::vector<uint8_t> b(size);
    if (Result(b.data(), &size) != 0) return {};
    // The second call may report fewer bytes than the first, so the vector is cut to that size.
    b.resize(size);
    return b;
  }

  std::string ResultText() {
    const auto b = ResultBytes();
    // Each byte becomes one char, unchanged.
    return {b.begin(), b.end()};
  }
};

// The library of this process, loaded once.
inline TLinkoraApi& Linkora() {
  static TLinkoraApi api;
  // The library is loaded on the first call only, and each call adds a failed expectation while
  // the load has failed.
  static const bool loaded = api.Load();
  EXPECT_TRUE(loaded) << api.lib.Error();
  return api;
}

}  // namespace kelo::testing
