// The eight operations of the CAN access layer, by device type (1..9 of the device-name table).
// Only drox_virtual (7) has a driver; the other types answer drNoDriver. Each operation except
// RemoveAllMsgs runs under the named mutex "Global\BusApiMutex"; the device of a type is opened on
// its first use (with the version handshake; droxd is not started for it) and stays open for the
// life of the process.
// None of them blocks waiting for a frame: Read answers drQRcvEmpty at once.
#pragma once

#include <cstdint>

#include "Drox.Types.h"

namespace kelo::drox {

// The message layout of the access layer: 8 data bytes.
struct TDroxMsg {
  uint32_t id = 0;
  uint8_t type = mtStandard;
  uint8_t len = 0;
  uint8_t data[8] = {};
};

// Time stamps of the access layer.
struct TDroxTime {
  uint32_t millis = 0;           // milliseconds, low 32 bits
  uint16_t millis_overflow = 0;  // milliseconds, bits 32..47
  uint16_t micros = 0;           // 0..999
};
TDroxTime DroxTimeFromUs(uint64_t time_us);

namespace access {

// Writes the parameter into `buffer` (4 bytes for numbers, a NUL-terminated text otherwise).
uint32_t GetHwParam(int device_type, THandle hw, uint32_t param, void* buffer, uint32_t buffer_len);
// rcv_net and time may be null.
uint32_t Read(int device_type, THandle client, TDroxMsg* msg, THandle* rcv_net, TDroxTime* time);
// send_time may be null; the frame goes to the bus at once either way.
uint32_t Write(int device_type, THandle client, THandle net, const TDroxMsg* msg, const TDroxTime* send_time);
uint32_t RegisterMessages(int device_type, THandle client, THandle net, uint32_t id_from, uint32_t id_to,
                          uint8_t extended);
uint32_t RemoveAllMsgs(int device_type, THandle client, THandle net);  // net is not used
uint32_t ResetClient(int device_type, THandle client);
uint32_t ResetHardware(int device_type, THandle hw);
uint32_t SetClientParam(int device_type, THandle client, uint32_t param, uint32_t value);
uint32_t SetClientParamText(int device_type, THandle client, uint32_t param, const char* text);

}  // namespace access
}  // namespace kelo::drox
