// TBusData: the CAN protocol and the bit rate the module shall use. A classic bit rate is kept as an
// index into the module's classic table, a CAN FD pair as an index into its FD set table, anything
// else as custom timing values.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Bitrate.h"
#include "Bitrates.Classes.h"
#include "CanProtocol.h"

namespace kelo::model {

using platform::TCanProtocol;

enum class TBitrateFdKind { bfkNone, bfkSet, bfkCustom };

class TBusData {
 public:
  TBusData(TCanProtocol default_protocol, TBitrateFdKind default_kind);
  TBusData(const TBusData& data);
  TBusData& operator=(const TBusData& data) {
    Copy(data);
    return *this;
  }

  std::string FsInfoText;  // line breaks stored as LF
  int FnBitrate = 1;       // classic module index (500 kbit/s)
  int FnBitrateSet = 0;    // FD set index (500 kbit/s with 2 Mbit/s)
  std::unique_ptr<bitrates::TBitrateSet> FBitrateCustom;
  TBitrateFdKind FeBitrateKind;
  TCanProtocol FeCanProtocol;

  void Copy(const TBusData& data);
  void Clear();
  void Initialize(int classic_index, int set_index) { Change(classic_index, set_index); }
  void Change(int classic_index, int set_index) {
    FnBitrate = classic_index;
    FnBitrateSet = set_index;
  }
  void ChangeInfo(const std::string& text);
  std::string GetInfoText(bool multi_line) const;

  TBitrateFdKind BitrateKind() const { return FeBitrateKind; }
  void SetBitrateKind(TBitrateFdKind kind) { FeBitrateKind = kind; }
  std::string BitrateKindAsString() const;
  void SetBitrateKindAsString(const std::string& text);
  TCanProtocol CanProtocol() const { return FeCanProtocol; }
  void SetCanProtocol(TCanProtocol p) { FeCanProtocol = p; }
  std::string CanProtocolAsString() const { return platform::CanProtocolText(FeCanProtocol); }
  void SetCanProtocolAsString(const std::string& text);

  bitrates::TBitrateSet& CustomSet() { return *FBitrateCustom; }
  const bitrates::TBitrateSet& CustomSet() const { return *FBitrateCustom; }
  bitrates::TCustomBitrate* CustomNominal() const { return FBitrateCustom->FNominal.get(); }
  bitrates::TCustomBitrate* CustomData() const { return FBitrateCustom->FData.get(); }
  bool CustomUseData() const { return FBitrateCustom->FfUseData; }
  void SetCustomUseData(bool v) { FBitrateCustom->FfUseData = v; }
  std::string CustomNominalAsString() const;
  std::string CustomDataAsString() const;
  void SetCustomNominalAsString(const std::string& text);
  void SetCustomDataAsString(const std::string& text);

  uint32_t GetClock(bool as_MHz) const;
  // Only 20, 40 and 80 MHz are taken; anything else is ignored.
  void SetClock(bool as_MHz, uint32_t value);

  // Compares the module's bit rate with a connection's (its parameter text for CAN FD; the register
  // word as an integer text, or a classic parameter text, otherwise). The data phase is compared
  // only when `check_data_bitrate` is set.
  bool ValidateTargetBitrate(const std::string& connected_bitrate, bool is_fd, bool check_data_bitrate) const;
  // The module's bit rate as a connection runs it: the register word of its classic index, or the
  // built-in records of its CAN FD set's rates. Nothing for a custom timing or an index the tables
  // do not hold.
  std::optional<bitrates::TBitrate> ConnectionBitrate() const;
};

}  // namespace kelo::model
