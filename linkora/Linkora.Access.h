// The CAN access layer of the library: the eight operations on a client of droxd, each serialised
// between processes by the named mutex "Global\BusApiMutex" and traced in the debug log
// "DroxApi.log", whose level (0..3, 0 off) and folder come from "LogLevel" and "LogPath" under
// "Software\Kelo\DroxApi" in the registry store (current user, else local machine).
#pragma once

#include <cstdint>
#include <string>

#include "Drox.Access.h"

namespace kelo::linkora::access {

using drox::THandle;
using drox::TDroxMsg;
using drox::TDroxTime;

uint32_t DROX_GetHwParam(int device_type, THandle hw, uint32_t param, void* buffer, uint32_t buffer_len);
uint32_t DROX_Read(int device_type, THandle client, TDroxMsg* msg, THandle* rcv_net, TDroxTime* time);
uint32_t DROX_Write(int device_type, THandle client, THandle net, const TDroxMsg* msg, const TDroxTime* send_time);
uint32_t DROX_RegisterMessages(int device_type, THandle client, THandle net, uint32_t id_from, uint32_t id_to,
                               uint8_t extended);
uint32_t DROX_RemoveAllMsgs(int device_type, THandle client, THandle net);
uint32_t DROX_ResetClient(int device_type, THandle client);
uint32_t DROX_ResetHardware(int device_type, THandle hw);
uint32_t DROX_SetClientParam(int device_type, THandle client, uint32_t param, uint32_t value);

// The names of the error flags of a result, e.g. "BUSOFF BUSWARNING BUSHEAVY HWINUSE "; "OK " for 0.
std::string ErrorFlagNames(uint32_t result);

// Reads the log settings again (the first operation of a process reads them once).
void ReloadLogSettings();

}  // namespace kelo::linkora::access
