// The database a bus is decoded against: messages with their identifiers, frame kinds, lengths
// and cycle times, and their signals with where they lie in the frame and how raw values become
// physical ones. Built from a CANdb model (a .dbc file as the CANdb reader reads it, or a project
// through the model the CANdb export writes), or filled by other readers (the symbol-file reader of
// kalvo). No Qt, no bus: the command line and the wizard share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelo::candb {
struct TSymObject;
struct TNetwork;
}
namespace kelo::lexica::sym {
struct TSymFile;
}

namespace kelo::monitor {

enum class TValueType { vtUnsigned, vtSigned, vtFloat, vtDouble };

struct TDbSignal {
  std::string name;
  std::string unit;
  // Start bit in the numbering byte * 8 + bit (bit 0 the least significant): Intel signals start at
  // their least significant bit and grow upwards, Motorola signals at their most significant bit
  // and grow towards the next byte's bit 7 (as CANdb files write them).
  int start = 0;
  int length = 1;  // bits
  bool motorola = false;
  TValueType type = TValueType::vtUnsigned;
  double factor = 1, offset = 0;
  double min = 0, max = 0;  // physical range; none when both are 0
  std::vector<std::pair<int64_t, std::string>> values;  // the value table: raw value, text
  std::optional<int64_t> not_available;                 // the raw value the table calls "Not Available"
  int mux_value = -1;  // present only when the message's switch has this value; -1: always present
  bool enumerated = false;  // Enumerated(), kept by TBusDatabase::Add
  bool HasRange() const { return min != 0 || max != 0; }
  // The value table enumerates the signal's values (not only its "Not Available" value).
  bool Enumerated() const;
  // The text of a raw value in the table, or nullptr.
  const std::string* ValueText(int64_t raw) const;
};

struct TDbMessage {
  std::string name;
  uint32_t id = 0;
  bool extended = false;
  bool fd = false, brs = false;
  bool frame_kind_known = true;  // false: the database does not say classic or CAN FD
  int length = -1;               // bytes; -1 not known
  int cycle_ms = -1;             // -1 not sent cyclically, or not known
  int mux_switch = -1;           // the switch signal among `signals`, -1 none
  std::vector<TDbSignal> signals;
  std::vector<std::string> senders;  // the nodes that send it, where the database names them
  std::string source;  // the database file it came from
};

class TBusDatabase {
 public:
  // Adds a message; a message with the same identifier and format already there is replaced (the
  // later database wins) and its name returned in *replaced.
  void Add(TDbMessage message, std::string* replaced = nullptr);
  void Merge(TBusDatabase&& other, std::vector<std::string>* replaced = nullptr);
  // The message with this identifier and format, or nullptr.
  const TDbMessage* Find(uint32_t id, bool extended) const {
    const auto it = FIndex.find(Key(id, extended));
    return it == FIndex.end() ? nullptr : &FMessages[it->second];
  }
  int IndexOf(uint32_t id, bool extended) const {
    const auto it = FIndex.find(Key(id, extended));
    return it == FIndex.end() ? -1 : static_cast<int>(it->second);
  }
  const std::vector<TDbMessage>& Messages() const { return FMessages; }
  std::vector<TDbMessage>& Messages() { return FMessages; }
  bool Empty() const { return FMessages.empty(); }

  // Only the signals that `patterns` name: "MESSAGE.SIGNAL" or "SIGNAL", each with the wildcards of a
  // shell (* ? [...]); a multiplexed signal keeps its message's switch, a message without a signal
  // left goes. False, with the pattern in *error, when a pattern names no signal.
  bool SelectSignals(const std::vector<std::string>& patterns, std::string* error);

  // Every symbol of a symbol file's model: each of its multiplexers (a symbol without a switch has
  // one) with its variables; the identifier, frame kind, length and cycle time of its first
  // multiplexer.
  static TBusDatabase FromSym(const lexica::sym::TSymFile& model, const std::string& source);

  // Every message of a CANdb model with its signals, value tables and cycle times; with the file's
  // nodes, each message's senders (the nodes that send it, or send and receive it).
  static TBusDatabase FromCandb(const candb::TSymObject& model, const std::string& source,
                                const std::vector<candb::TNetwork>* nodes = nullptr);

 private:
  static uint64_t Key(uint32_t id, bool extended) { return (static_cast<uint64_t>(extended) << 32) | id; }
  std::vector<TDbMessage> FMessages;
  std::unordered_map<uint64_t, size_t> FIndex;
};

}  // namespace kelo::monitor
