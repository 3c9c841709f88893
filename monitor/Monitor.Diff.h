// Two bus databases compared as the bus would see them: messages added, removed and changed
// (identifier, format, frame kind, length, cycle time, senders), and per signal of a message both hold
// (start bit, length, byte order, sign and type, factor, offset, range, unit, value table). Messages
// are matched by identifier and format, or, where the identifier changed, by name; signals by name.
// Numbers are equal within a relative 1e-9 (what two files' decimal texts of one number keep).
// Senders are compared only where both databases name them (a symbol file names none).
#pragma once

#include <string>
#include <vector>

#include "Monitor.Database.h"

namespace kelo::monitor {

struct TDbDifference {
  enum TKind { dkAdded, dkRemoved, dkChanged };
  TKind kind = dkChanged;
  std::string message;  // the message's name (in A, or in B where it is added)
  uint32_t id = 0;
  bool extended = false;
  std::string signal;   // empty for the message itself
  std::string field;    // what changed ("cycle time", "factor", ...); empty for added and removed
  std::string a, b;     // the values in A and in B
};

std::vector<TDbDifference> DiffDatabases(const TBusDatabase& a, const TBusDatabase& b);
// "added", "removed", "changed".
const char* DifferenceKindName(TDbDifference::TKind kind);

}  // namespace kelo::monitor
