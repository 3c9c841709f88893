// A symbol: a CAN message (or J1939 parameter group) with its identifier, direction, switch field
// and multiplexers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sym/SymMultiplexer.h"

namespace kelo::lexica::sym {

struct TSymSymbol {
  std::string sName;
  std::string sComment;
  TSymFrameType eType = stStandard;
  uint32_t nCanId = 0xFFFFFFFFu;  // not set
  uint32_t nCanIdHi = 0;          // the last identifier of a range, 0 for none
  TSymDirection eDirection = xdBidirectional;
  // The switch field: -1 when the symbol has none.
  int nMuxStart = -1;
  int nMuxLength = -1;
  bool fMuxMotorola = false;
  bool fMuxMotorolaSet = false;
  bool fBRS = true;
  bool fMultipacket = false;
  int eJ1939Mask = jmPGN;
  uint32_t nIdMask = 0x1FFFFFFF;
  std::string sMarkerChar = "*";
  std::vector<TSymMultiplexer> Multiplexers;

  bool HasCanId() const { return nCanId != 0xFFFFFFFFu; }
  bool HasSwitch() const { return nMuxLength > 0; }
  bool Extended() const {
    return eType == stExtended || eType == stFDExtended || eType == stJ1939PG;
  }
  bool FD() const { return eType == stFDStandard || eType == stFDExtended; }
  bool operator==(const TSymSymbol&) const = default;
};

}  // namespace kelo::lexica::sym
