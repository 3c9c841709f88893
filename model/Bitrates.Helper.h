// TBitratesHelper: stateless operations that turn bus data into timings and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bus.Classes.h"

namespace kelo::model {

class TBitratesHelper {
 public:
  struct TFdBitrates {
    const bitrates::TCustomBitrate* Nominal = nullptr;
    const bitrates::TCustomBitrate* Data = nullptr;
    bool UseData = true;
  };
  // The module's FD timings of the bus data; true when the nominal one (and the data one when used) exist.
  static bool GetHardwareCustomFdBitrates(const TBusData& data, TFdBitrates& result);
  static std::string GetDisplayText(const TBusData& data);
  static std::string GetDisplayText(const std::string& connected_bitrate, bool is_fd);
  static int GetClassicHardwareIndex(const bitrates::TDroxBitrate& bitrate);
  static int GetFdHardwareIndexCANopen(const bitrates::TDroxBitrate& nominal, const bitrates::TDroxBitrate& data);
  // Removes, from first to last, every entry whose attached bit rate is an SJA1000 bit rate the
  // module has no classic index for.
  static void RemoveNotSupportedClassic(std::vector<std::pair<std::string, const bitrates::TDroxBitrate*>>& items);
};

}  // namespace kelo::model
