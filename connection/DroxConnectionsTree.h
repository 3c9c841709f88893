// The tree of the CAN hardware and nets that droxd serves, as the CAN connection page shows it:
// each hardware channel with the nets assigned to it, and the nets without hardware under the
// root "Internal". Selecting an entry gives a code that says what may be done with it:
//   0 usable, 1 the bit rate is fixed by the hardware, 2 a net that cannot be used now,
//   3 the hardware is in use by another client (its bit rate cannot be changed),
//   4 the hardware is blocked by a net that does not fit it.
// Qt-free: the page draws the entries; the rules live here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bitrate.h"
#include "DroxConnection.h"

namespace kelo::connection {

enum TTreeNodeKind { tnkHardware, tnkNet, tnkInternal };

enum TSelectionCode {
  scUsable = 0,
  scBitrateFixed = 1,
  scNetNotUsable = 2,
  scHardwareInUse = 3,
  scHardwareBlocked = 4,
};

// The data of one entry.
struct TTreeNodeData {
  TTreeNodeKind Kind = tnkHardware;
  TDroxDevice m_device = drox_virtual;
  drox::THandle m_hardwareHandle = 0;  // hardware entries, and the hardware of a net (0 for none)
  drox::THandle m_netHandle = 0;       // net entries; for hardware the net assigned to it (0: none)
  bool IsV4Device = true;              // reached through the newer driver interface
  std::string Name;                    // the hardware's or the net's name
  uint32_t Channel = 0, ChannelCount = 0;
  uint32_t HardwareKind = 0;           // drox::THardwareKind
  bool BitrateFixed = false;
  bool SupportsFD = true;              // hardware: can run CAN FD nets
  bool Fd = false;                     // net: a CAN FD net; hardware: its assigned net is one
  uint32_t ClientCount = 0;            // net: its clients; hardware: the clients of its assigned net
  uint32_t BusState = 0;
  bitrates::TBitrate Bitrate;  // a net's bit rate, or the assigned net's of a hardware
  bool HasBitrate = false;                  // Bitrate was read from the driver
  std::vector<TTreeNodeData> Children;

  bool HasDataBitrate() const { return Fd; }
  bool IsRunning() const { return Kind == tnkHardware && m_netHandle != 0; }
  // The text of the entry: "Virtual 1, Channel 1" for hardware, the net's name for nets.
  std::string Text() const;
};

class TDroxConnectionsTree {
 public:
  // Reads hardware and nets from droxd (started when needed) in `runtime_dir` (empty: default).
  // False with the driver's code in *error when droxd cannot be reached; the tree is then empty.
  bool UpdateItems(const std::string& runtime_dir, uint32_t* error = nullptr);
  // Builds the entries from lists the caller read (tests, and UpdateItems).
  void Fill(const std::vector<drox::THardwareInfo>& hardware, const std::vector<drox::TNetInfo>& nets);

  // Top-level entries: hardware in handle order, then "Internal" with the nets without hardware
  // (alphabetical) when there are such nets.
  const std::vector<TTreeNodeData>& Items() const { return FItems; }
  std::vector<TTreeNodeData>& Items() { return FItems; }

  // The code of `entry` for a program whose connection is `connection` (see above).
  static TSelectionCode SelectionCode(const TTreeNodeData& entry, const TDroxConnection& connection,
                                      const std::vector<TTreeNodeData>& items);
  // Whether the page may be left with this entry and code: hardware with 0, 1 or 3; nets with 0.
  static bool MayContinue(const TTreeNodeData& entry, TSelectionCode code);

  // The entry to select at first: the connection's hardware and net, the last hardware, the
  // connection's net, the connection's hardware, the first top-level hardware, the first entry.
  // Returned as a path of child indexes; empty when the tree is empty.
  std::vector<int> InitialSelection(const TDroxConnection& connection, drox::THandle last_hardware) const;
  // The entry at a path, or nullptr.
  const TTreeNodeData* At(const std::vector<int>& path) const;

 private:
  std::vector<TTreeNodeData> FItems;
};

// The text of the root of nets without hardware ("Internal", German "Intern").
std::string InternalRootText(int language);

}  // namespace kelo::connection
