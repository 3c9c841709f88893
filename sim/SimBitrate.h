// The bit rate a simulated module runs at, taken from the bus settings of its configuration, and
// the droxd net it meets the bus on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Bitrate.h"
#include "Drox.Client.h"

namespace kelo::sim {

inline constexpr uint32_t kModuleClock_Hz = 80000000;  // the module's CAN clock
inline constexpr int kClassicDefaultIndex = 1;          // 500 kbit/s, register word 0x001C

struct TModuleBitrate {
  bool fd = false;
  int classic_index = kClassicDefaultIndex;  // classic: the module's classic index
  uint16_t btr = 0x001C;                     // classic: SJA1000 register word (8 MHz)
  int set_index = -1;                        // FD: the set index, -1 for a custom timing
  drox::TTiming nominal;                     // the timing at the module's clock (classic included)
  drox::TTiming data;                        // FD with a data phase: the data timing; else all 0
  bool Brs() const { return fd && data.brp != 0; }

  uint32_t NominalBitrate() const { return nominal.Bitrate(); }
  // The bit rate of the data phase: the nominal one without a data phase of its own.
  uint32_t DataBitrate() const { return Brs() ? data.Bitrate() : NominalBitrate(); }
  // "500 kbit/s", "83.333 kbit/s", "500 kbit/s / 2 Mbit/s" (nominal / data).
  std::string Text() const;
  bool SameBus(const TModuleBitrate& o) const {
    return fd == o.fd && NominalBitrate() == o.NominalBitrate() && (!fd || DataBitrate() == o.DataBitrate());
  }
};

// The classic bit rate with that module index; nothing when the module has no such row.
std::optional<TModuleBitrate> ClassicBitrate(int classic_index);

// "500 kbit/s", "2 Mbit/s", "83.333 kbit/s".
std::string BitrateText(uint32_t bitrate_bps);

// Joins droxd's bus of `hardware` at the bit rate: connects the client to a net of the hardware
// that runs at it, or registers one ("Sim<hw> <bit rate>") when there is none. *registered tells
// whether the net is ours. Returns a droxd result code.
uint32_t JoinNetAt(drox::TDroxSession& session, drox::THandle hardware, const TModuleBitrate& bitrate,
                   std::string* net_name, bool* registered);
// Removes a net this process registered once no client is connected to it any more.
void RemoveNetWhenUnused(drox::TDroxSession& session, const std::string& net_name);

}  // namespace kelo::sim
