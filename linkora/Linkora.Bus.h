// How the communication context reaches the bus: a channel of libDROXBasic (binding mode 1) or a
// client of droxd through the CAN access layer (binding mode 2). Both read with a wait, so that the
// workers sleep until a frame or their next tick comes instead of spinning, and a cancel (the
// context going away) ends a wait at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Drox.Types.h"

namespace kelo::linkora {

// The frames the context reads are the driver's own (drox::TFrame).

inline constexpr uint32_t kStatusQueueEmpty = 0x20;
inline constexpr uint32_t kStatusBusOff = 0x10;
inline constexpr uint32_t kStatusNoDriver = 0x200;
inline constexpr uint32_t kStatusNotInitialised = 0x4000000;  // libDROXBasic: the channel is not open

// True for a result that says the bus cannot come back for this context: the driver is gone
// (droxd stopped or restarted), the client, net or hardware no longer exists, or the channel was
// closed. Reading again will not help; the operation ends.
inline bool BusGone(uint32_t status) {
  const uint32_t handle = status & 0x1C00;  // 0x1400 hardware, 0x1800 net, 0x1C00 client illegal
  return (status & (kStatusNoDriver | kStatusNotInitialised)) != 0 || handle == 0x1400 || handle == 0x1800 ||
         handle == 0x1C00;
}

class TLinkoraBus {
 public:
  virtual ~TLinkoraBus() = default;
  // Sends one standard data frame on `id`; returns the driver's status.
  virtual uint32_t Write(uint32_t id, const uint8_t* data, uint8_t length) = 0;
  // Takes the next received data frame, waiting at most wait_us. Returns 0 with a frame, or the
  // driver's status (queue empty, possibly with bus state bits). After Cancel it returns at once
  // with kStatusQueueEmpty.
  virtual uint32_t Read(drox::TFrame& frame, int64_t wait_us) = 0;
  // Empties the receive side before an operation.
  virtual void ResetReceive() = 0;
  // Called when a read operation sees bus off.
  virtual void ResetHardware() {}
  // Called on the worker's thread when an operation ends: puts back on the channel what the
  // operation changed on it.
  virtual void EndOperation() {}
  // Any thread: ends a Read that waits, at once, and every later one.
  virtual void Cancel() = 0;
};

}  // namespace kelo::linkora
