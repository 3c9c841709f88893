// The firmware side of a simulated temperature module (board type 16): the configurations it
// holds, its failure register and the information blocks it hands out, kept in a state folder like
// flash. Free of threads and of the bus: the simulator feeds it the files that arrive and puts it on
// the bus with its module ID and bit rate.
//
// Failure register (block 255): one line, "<code> <reason>", code 0 for success; see TFailureCode.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ModuleNode.h"
#include "SimBitrate.h"
#include "SimConfigText.h"
#include "ZorpFile.h"

namespace kelo::sim {

struct TFirmware {
  uint16_t year = 2024;
  uint8_t month = 1, day = 1;
  uint8_t major = 1, minor = 1;  // version byte: major in bits 7..5 (0..7), minor in bits 4..0 (0..31)
  int board_type = 16;           // the board the module reports and whose configurations it takes
  uint8_t module_type = kTemperatureModuleType;  // the family of its identify answer
  std::string serial;            // printed on its case; its firmware block says it (serial=...) when set
  bool refuse_bitrate = false;   // a firmware that refuses every bit rate but the one it runs
  bool old_config = false;       // a firmware that hands out its factory configuration as block 0
  uint8_t VersionByte() const { return static_cast<uint8_t>(major << 5 | (minor & 0x1F)); }
};

// What a configuration makes of the module.
struct TModuleSetting {
  uint8_t module_id = 0;
  TModuleBitrate bitrate;
  int xmt_symbols = 0, rcv_symbols = 0, signals = 0, variables = 0, functions = 0;
};

class TSimModule {
 public:
  using TBytes = std::vector<uint8_t>;

  // `slot_id`: the module ID it was given at first start; it names its state folder
  // (<state_dir>/module-<slot_id>). An empty state_dir keeps nothing across runs.
  TSimModule(uint8_t slot_id, const TFirmware& firmware, std::string state_dir);

  // Reads the state folder: the configurations taken before and the failure register. A fresh
  // module runs the CAN 2.0 default configuration with its module ID. False with *error when the
  // state folder cannot be made; stored files that do not read are reported in *warning and skipped.
  bool Load(std::string* error, std::string* warning);

  struct TTakeResult {
    bool taken = false;  // the module restarts with the new setting
    TFailureCode code = fcOk;
    std::string register_text;
  };
  // A file arrived (its bytes when its CRC matched). Checks and stores it as the module does.
  TTakeResult Take(const std::optional<TBytes>& file, zorp::TZorpFileReceiver::TOutcome outcome);

  // Block n of a read request, nothing when the module has no such block.
  std::optional<TBytes> Block(uint8_t n) const;

  uint8_t SlotId() const { return FnSlotId; }
  TModuleSetting Setting() const;
  TModuleIdentity Identity() const;
  std::string FailureRegister() const;
  std::string BaseboardInfo() const;
  std::string FirmwareInfo() const;
  std::string StateFolder() const;
  int ConfigurationsHeld() const;
  // The configuration text the module runs (block 0).
  TBytes RunningConfiguration() const;
  // The running configuration cannot be measured: the failure register says why (code 10).
  void ReportMeasureFailure(const std::string& reason);

  // Reads a configuration text as the module does: checksum, board type, module ID, bit rate,
  // limits. `current_id` is kept for "any module"; `board_type` is the only board type taken.
  static std::optional<TModuleSetting> Check(const TBytes& text, uint8_t current_id, TFailureCode* code,
                                             std::string* reason, int board_type = kBoardType);
  // The CAN 2.0 default configuration with that module ID, as the text a fresh module holds.
  static TBytes FactoryConfiguration(uint8_t module_id);

 private:
  std::string ConfigPath(uint64_t sequence) const;
  bool StoreLocked(const TBytes& text, uint64_t sequence, const std::string& register_text, std::string* error);

  const uint8_t FnSlotId;
  const TFirmware FFirmware;
  const std::string FsStateDir;
  mutable std::mutex FLock;
  TModuleSetting FSetting;
  std::vector<TBytes> FConfigs;      // newest first; [0] the running one
  std::vector<uint64_t> FSequences;  // their sequence numbers (0: the factory configuration)
  uint64_t FnLastSequence = 0;
  std::string FsRegister;
};

}  // namespace kelo::sim
