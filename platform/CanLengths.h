// The lengths a CAN frame's data may have, in one table for every layer: a classic frame carries 0
// to 8 bytes, a CAN FD frame 0 to 8, 12, 16, 20, 24, 32, 48 or 64, coded as a data length code
// (DLC) of 0 to 15.
#pragma once

#include <cstdint>

namespace kelo::platform {

inline constexpr uint8_t kFdLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// The length of a CAN FD frame of this code (its low four bits).
constexpr uint8_t FdDlcToLength(uint8_t dlc) { return kFdLengths[dlc & 0x0F]; }
// The code of the shortest CAN FD length that holds `len` bytes (15 beyond 48).
constexpr uint8_t FdLengthToDlc(uint8_t len) {
  for (uint8_t dlc = 0; dlc < 16; ++dlc)
    if (kFdLengths[dlc] >= len) return dlc;
  return 15;
}
// Whether a CAN FD frame may carry exactly `len` bytes.
constexpr bool IsValidFdLength(int len) {
  for (const uint8_t l : kFdLengths)
    if (l == len) return true;
  return false;
}
// Whether a classic frame may carry `len` bytes.
constexpr bool IsValidClassicLength(int len) { return len >= 0 && len <= 8; }

}  // namespace kelo::platform
