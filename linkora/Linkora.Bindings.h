// The two bus bindings of the communication context.
#pragma once

#include <memory>
#include <string>

#include "DynLib.h"
#include "Linkora.Bus.h"

namespace kelo::linkora {

// The thirteen functions of libDROXBasic, resolved by name.
struct TDroxBasicApi {
  using FInitialize = uint32_t (*)(uint16_t, uint16_t, uint8_t, uint32_t, uint16_t);
  using FInitializeFD = uint32_t (*)(uint16_t, const char*);
  using FChannel = uint32_t (*)(uint16_t);
  using FRead = uint32_t (*)(uint16_t, void*, void*);
  using FWrite = uint32_t (*)(uint16_t, void*);
  using FFilter = uint32_t (*)(uint16_t, uint32_t, uint32_t, uint8_t);
  using FValue = uint32_t (*)(uint16_t, uint8_t, void*, uint32_t);
  using FErrorText = uint32_t (*)(uint32_t, uint16_t, char*, uint32_t);

  FInitialize Initialize = nullptr;
  FInitializeFD InitializeFD = nullptr;
  FChannel Uninitialize = nullptr;
  FChannel Reset = nullptr;
  FChannel GetStatus = nullptr;
  FRead Read = nullptr;
  FRead ReadFD = nullptr;
  FWrite Write = nullptr;
  FWrite WriteFD = nullptr;
  FFilter FilterMessages = nullptr;
  FValue GetValue = nullptr;
  FValue SetValue = nullptr;
  FErrorText GetErrorText = nullptr;

  // Loads libDROXBasic.so from the folder of this library (then the program folder). -3 when the
  // file cannot be loaded, -4 when a function is missing, 0 otherwise.
  int Load(platform::TDynLib& lib);
};

std::unique_ptr<TLinkoraBus> MakeDroxBasicBus(const TDroxBasicApi& api, uint16_t channel, bool is_fd);
std::unique_ptr<TLinkoraBus> MakeAccessBus(int device_type, uint8_t client, uint8_t hardware, uint8_t net);

}  // namespace kelo::linkora
