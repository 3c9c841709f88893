// The two bus bindings of the communication context.
#pragma once

#include <memory>
#include <string>

#include "DROXBasic.h"
#include "DynLib.h"
#include "Linkora.Bus.h"

namespace kelo::linkora {

// The thirteen functions of libDROXBasic (DROXBasic.h), resolved by name.
struct TDroxBasicApi {
  decltype(&CAN_Initialize) Initialize = nullptr;
  decltype(&CAN_InitializeFD) InitializeFD = nullptr;
  decltype(&CAN_Uninitialize) Uninitialize = nullptr;
  decltype(&CAN_Reset) Reset = nullptr;
  decltype(&CAN_GetStatus) GetStatus = nullptr;
  decltype(&CAN_Read) Read = nullptr;
  decltype(&CAN_ReadFD) ReadFD = nullptr;
  decltype(&CAN_Write) Write = nullptr;
  decltype(&CAN_WriteFD) WriteFD = nullptr;
  decltype(&CAN_FilterMessages) FilterMessages = nullptr;
  decltype(&CAN_GetValue) GetValue = nullptr;
  decltype(&CAN_SetValue) SetValue = nullptr;
  decltype(&CAN_GetErrorText) GetErrorText = nullptr;

  // Loads libDROXBasic.so from the folder of this library (then the program folder). -3 when the
  // file cannot be loaded, -4 when a function is missing, 0 otherwise.
  int Load(platform::TDynLib& lib);
};

std::unique_ptr<TLinkoraBus> MakeDroxBasicBus(const TDroxBasicApi& api, uint16_t channel, bool is_fd);
std::unique_ptr<TLinkoraBus> MakeAccessBus(int device_type, uint8_t client, uint8_t hardware, uint8_t net);

}  // namespace kelo::linkora
