// The kinds a symbol file names (data types, frame types, directions, display and output forms,
// attribute types, J1939 masks) and the frame of a function key, as the plain model holds them.
// Their numbers are those the file's interface reports (lexica/include/Lexica.h), which converts at
// its edge.
#pragma once

#include <cstdint>

namespace kelo::lexica::sym {

enum TSymDataType : int32_t {
  dtNone = 0,
  dtBit = 1,
  dtChar = 2,
  dtString = 3,
  dtSigned = 4,
  dtUnsigned = 5,
  dtFloat = 6,
  dtEnum = 7,
  dtDouble = 8,
  dtRaw = 9
};

// The frame of a symbol: its identifier's size, CAN FD, or a J1939 parameter group.
enum TSymFrameType : int32_t {
  stStandard = 0,    // 11-bit standard identifier
  stExtended = 1,    // 29-bit extended identifier
  stJ1939PG = 2,     // J1939 parameter group (extended identifier)
  stFDStandard = 3,  // CAN FD with an 11-bit standard identifier
  stFDExtended = 4   // CAN FD with a 29-bit extended identifier
};

enum TSymDirection : int32_t { xdSend = 1, xdReceive = 2, xdBidirectional = 3 };
enum TSymDisplayMode : int32_t { dmOff = 0, dmValue = 1, dmAll = 2 };
enum TSymOutputFormat : int32_t { ofDec = 0, ofHex = 1, ofBin = 2 };
enum TSymAttributeType : int32_t { atInt = 1, atFloat = 2, atString = 3 };

// The parts of a J1939 identifier a symbol matches (flags).
enum TSymJ1939Mask : int32_t { jmPriority = 1, jmPGN = 2, jmDA = 4, jmSA = 8 };

// A frame as a function key sends it: identifier, data length code, kind (bit 0 a remote frame,
// bit 1 an extended identifier) and data bytes 0 to 7 (byte 0 in the low byte).
struct TSymFrame {
  uint32_t nId = 0;
  int32_t nDLC = 0;
  int32_t nKind = 0;
  uint64_t nData = 0;
  bool operator==(const TSymFrame&) const = default;
};

}  // namespace kelo::lexica::sym
