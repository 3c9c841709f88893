// The error confinement of a CAN controller: transmit and receive error counters and the states
// they lead to. Each client of droxd is a node with a controller of its own.
//   transmission disturbed (error frame)  TEC + 8      frame sent       TEC - 1
//   error frame seen as a receiver        REC + 1      frame received   REC - 1 (above 127: back to 119)
//   TEC or REC >= 96: warning (drBusHeavy); above 127: error passive (drBusPassive);
//   TEC above 255: bus off (drBusOff): the node neither sends nor receives until its hardware is reset.
#pragma once

#include <cstdint>

#include "Drox.Types.h"

namespace kelo::drox {

struct TNodeErrors {
  uint32_t tec = 0;  // transmit error counter
  uint32_t rec = 0;  // receive error counter, 0..255
  bool BusOff() const { return tec > 255; }
  bool Passive() const { return tec > 127 || rec > 127; }
  void TransmitError() {
    if (!BusOff()) tec += 8;
  }
  void TransmitOk() {
    if (tec > 0 && !BusOff()) --tec;
  }
  void ReceiveError() {
    if (!BusOff() && rec < 255) ++rec;
  }
  void ReceiveOk() {
    if (rec > 127) rec = 119;
    else if (rec > 0) --rec;
  }
  // drBusOff, drBusPassive, drBusHeavy (warning) or 0.
  uint32_t State() const {
    if (BusOff()) return drBusOff;
    if (Passive()) return drBusPassive;
    if (tec >= 96 || rec >= 96) return drBusHeavy;
    return 0;
  }
};

// Bits an error costs the bus after the disturbed bit: error flag (6), the other nodes' flags
// overlapping it (up to 6), error delimiter (8) and the intermission (3).
inline constexpr uint32_t kErrorFrameBits = 6 + 6 + 8 + 3;
// An error-passive transmitter waits this many bits more before it sends again.
inline constexpr uint32_t kSuspendTransmissionBits = 8;

}  // namespace kelo::drox
