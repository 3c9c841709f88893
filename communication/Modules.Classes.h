// The modules of a detection: one entry per answering node of the FD module family, with what the
// module reports about itself in its baseboard information text (block 253).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DroxBitrate.h"

namespace kelo::communication {

enum class TFirmwareMode { fwKelo, fwCANopen, fwUndefined };
enum class TProtocolType { prtNone, prtCAN20, prtCANFD };
enum class TCanParamOption { cpoNoBRS, cpoUseBRS };

inline constexpr uint8_t kModuleTypeFd = 44;       // the FD module family: kept
inline constexpr uint8_t kModuleTypeUnknown = 63;  // a module type the program does not know
inline constexpr int kDefaultBaseboardType = 255;
inline constexpr int kConfiguredBaseboardType = 16;  // the board type this program configures
inline constexpr size_t kDetectRecordSize = 14;

struct TFirmwareVersionZORP {
  uint8_t Main = 0;
  uint8_t Sub = 0;
};

// A version of four numbers; valid when none is negative.
struct TFourVersion {
  std::array<int, 4> n{-1, -1, -1, -1};
  bool IsValid() const;
  std::string Text() const;  // "%d.%d.%d.%d"
};

class TModuleInfo {
 public:
  static std::unique_ptr<TModuleInfo> Initialize(int module_id, int default_baseboard_type);
  explicit TModuleInfo(int module_id = 0, int default_baseboard_type = kDefaultBaseboardType);

  // Reads a baseboard information text: "N:" and N values separated by "|". Values that do not
  // convert are skipped (their position still counts); values outside their range are ignored.
  void Parse(const uint8_t* buffer, size_t size);
  static std::string TranslateMode(TFirmwareMode mode, TProtocolType protocol);
  // The firmware version of the running firmware, `default_text` when it is not known.
  std::string GetFirmwareVersionString(const std::string& default_text) const;

  int ModuleID() const { return FnModuleID; }
  int BaseboardType() const { return FnBaseboardType; }
  int XmtSymbols() const { return FnXmtSymbols; }
  int MaxXmtSymbols() const { return FnMaxXmtSymbols; }
  int RcvSymbols() const { return FnRcvSymbols; }
  int MaxRcvSymbols() const { return FnMaxRcvSymbols; }
  int Signals() const { return FnSignals; }
  int MaxSignals() const { return FnMaxSignals; }
  int Variables() const { return FnVariables; }
  int MaxVariables() const { return FnMaxVariables; }
  int Functions() const { return FnFunctions; }
  int MaxFunctions() const { return FnMaxFunctions; }
  TFirmwareMode FirmwareMode() const { return FeFirmwareMode; }
  std::string FirmwareModeText() const { return TranslateMode(FeFirmwareMode, FeProtocolType); }
  TProtocolType ProtocolType() const { return FeProtocolType; }
  TCanParamOption CanParam() const { return FeCanParam; }
  int NodeID() const { return FnNodeID; }
  bool NodeIDIsRelative() const { return FfNodeIDRelative; }
  uint32_t Clock() const { return FdwClock; }  // Hz
  const bitrates::TDroxBitrateInfo& NomBitrate() const { return FNomBitrate; }
  const bitrates::TDroxBitrateInfo& DataBitrate() const { return FDataBitrate; }
  int NomSwitchPos() const { return FSwitchNom; }
  int DataSwitchPos() const { return FSwitchData; }
  const TFourVersion& FwVersion() const { return FFwVersions; }
  const TFourVersion& CANopenVersion() const { return FCANopenVersions; }
  // Standard firmware on the board type this program configures.
  bool IsValid() const { return FeFirmwareMode == TFirmwareMode::fwKelo && FnBaseboardType == kConfiguredBaseboardType; }

 private:
  int FnModuleID;
  int FnBaseboardType;
  int FnXmtSymbols = 0, FnMaxXmtSymbols = 0;
  int FnRcvSymbols = 0, FnMaxRcvSymbols = 0;
  int FnSignals = 0, FnMaxSignals = 0;
  int FnVariables = 0, FnMaxVariables = 0;
  int FnFunctions = 0, FnMaxFunctions = 0;
  TFirmwareMode FeFirmwareMode = TFirmwareMode::fwKelo;
  TProtocolType FeProtocolType = TProtocolType::prtNone;
  TCanParamOption FeCanParam = TCanParamOption::cpoNoBRS;
  int FnNodeID = 0;
  bool FfNodeIDRelative = false;
  uint32_t FdwClock = 0;
  bitrates::TDroxBitrateInfo FNomBitrate;
  bitrates::TDroxBitrateInfo FDataBitrate;
  int FSwitchNom = -1;
  int FSwitchData = -1;
  TFourVersion FFwVersions;
  TFourVersion FCANopenVersions;
};

class TDetectModule {
 public:
  // From a detection record: module ID (bytes 0-3, little endian), node address (4-7), day (8),
  // month (9), year (10-11), version (12: main in bits 7..5, sub in bits 4..0), extra (13).
  // A buffer shorter than 14 bytes gives an entry of module type 0 (never kept).
  TDetectModule(const uint8_t* buffer, size_t size);

  void ParseParamBuffer(const uint8_t* buffer, size_t size) {
    FModuleInfo->Parse(buffer, size);
    FfInfoRead = true;
  }
  // Whether the baseboard information was read; when not, why (a reason of the module communication
  // library, LINKORA_REASON_...; 0 when it was never asked for).
  bool InfoRead() const { return FfInfoRead; }
  int InfoFailure() const { return FnInfoFailure; }
  void SetInfoFailure(int reason) { FnInfoFailure = reason; }

  uint8_t ModuleType() const { return FnModuleType; }
  std::string ModuleTypeText() const;
  int BaseboardType() const { return FnModuleType == kModuleTypeFd ? FModuleInfo->BaseboardType() : -1; }
  int ModuleID() const { return FModuleInfo->ModuleID(); }
  std::string ModuleIDText() const { return std::to_string(ModuleID()); }
  TFirmwareMode FirmwareMode() const { return FModuleInfo->FirmwareMode(); }
  std::string FirmwareModeText() const { return FModuleInfo->FirmwareModeText(); }
  const std::string& DateText() const { return FsDate; }
  const TFirmwareVersionZORP& Version() const { return FFirmwareVer; }
  std::string VersionText() const;
  bool IsDoubleNo() const { return FfDoubleID; }
  void SetDoubleNo(bool value) { FfDoubleID = value; }
  bool IsFD() const { return FnModuleType == kModuleTypeFd; }
  const TModuleInfo& Info() const { return *FModuleInfo; }
  bool IsValid() const { return FModuleInfo->IsValid(); }

 private:
  uint8_t FnModuleType = 0;
  std::unique_ptr<TModuleInfo> FModuleInfo;
  std::string FsDate;
  TFirmwareVersionZORP FFirmwareVer;
  bool FfDoubleID = false;
  bool FfInfoRead = false;
  int FnInfoFailure = 0;
};

class TDetectModules {
 public:
  // Keeps modules of the FD module family only; marks every module sharing the new one's ID (and
  // the new one) as double. Returns the new module, or null when it is not kept.
  TDetectModule* AddModule(const uint8_t* buffer, size_t size);
  TDetectModule* FindModule(int module_id) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  TDetectModule* Items(int index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
  }
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TDetectModule>> FItems;
};

}  // namespace kelo::communication
