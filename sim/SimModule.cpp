/*
 * Simulates the firmware side of one temperature module: it checks arriving configuration files,
 * keeps the accepted ones newest first, and stores them with a one-line failure register in a
 * per-module state folder. Load rebuilds that state from the folder. Take checks a file and, on
 * success, stores it under the next sequence number and drops the oldest beyond kConfigSlots.
 * Block, Setting and the info methods serve reads from the same state. FLock guards the setting,
 * the configuration list, the sequences and the register, because reads and Take can come from
 * different callers.
 */
#include "SimModule.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "Bitrates.Classes.h"
#include "Files.h"
#include "Measurement.h"
#include "Paths.h"
#include "SimConfigText.h"

namespace kelo::sim {

namespace fs = std::filesystem;

namespace {

// Views the bytes as text without copying; the view stays valid only while the vector lives
// unchanged, so callers pass it on at once.
std::string_view AsText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<uint8_t> AsBytes(std::string_view text) { return {text.begin(), text.end()}; }

// Builds a failure-register line "<numeric code> <reason>", such as "0 OK factory configuration
// (...)" for fcOk. Carriage returns and line feeds become spaces because Load reads back only the
// first line of the stored register.
std::string RegisterLine(TFailureCode code, const std::string& reason) {
  std::string line = std::to_string(static_cast<int>(code)) + " " + reason;
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// Gives "module ID 5, " followed by the bit rate's own text, for register lines.
std::string SettingText(const TModuleSetting& s) {
  return "module ID " + std::to_string(s.module_id) + ", " + s.bitrate.Text();
}

// "config-<sequence>-<module ID>.ini": the sequence counts the configurations the module has taken;
// the module ID is the one it took with it (a configuration for "any module" keeps the one it had).
bool ParseConfigName(const std::string& name, uint64_t* sequence, int* module_id) {
  unsigned long long seq = 0;
  int id = -1, used = 0;
  // %n counts the characters consumed, so a name with trailing text such as "config-3-5.ini.bak"
  // fails the length test. The zero padding that ConfigPath writes parses as usual:
  // "config-00000003-5.ini" yields sequence 3 and module ID 5.
  if (std::sscanf(name.c_str(), "config-%llu-%d.ini%n", &seq, &id, &used) != 2) return false;
  // Sequence 0 is refused because it marks the factory configuration, which is never stored as a
  // file.
  if (static_cast<size_t>(used) != name.size() || id < 0 || id > kMaxModuleId || seq == 0) return false;
  *sequence = seq;
  *module_id = id;
  return true;
}

}  // namespace

// Until Load runs, the module has its slot ID and the classic default bit rate, no configurations
// and an empty register.
TSimModule::TSimModule(uint8_t slot_id, const TFirmware& firmware, std::string state_dir)
    : FnSlotId(slot_id), FFirmware(firmware), FsStateDir(std::move(state_dir)) {
  FSetting.module_id = slot_id;
  FSetting.bitrate = *ClassicBitrate(kClassicDefaultIndex);
}

std::string TSimModule::StateFolder() const {
  // An empty result means nothing is kept; Load and Take test for it before touching the disk.
  return FsStateDir.empty() ? std::string() : FsStateDir + "/module-" + std::to_string(FnSlotId);
}

// The name carries FSetting's module ID at call time, which is why Take sets the new setting
// before storing. The zero-padded sequence keeps names in sequence order. Callers hold FLock.
std::string TSimModule::ConfigPath(uint64_t sequence) const {
  char name[64];
  std::snprintf(name, sizeof name, "/config-%08llu-%d.ini", static_cast<unsigned long long>(sequence),
                int{FSetting.module_id});
  return StateFolder() + name;
}

TSimModule::TBytes TSimModule::FactoryConfiguration(uint8_t module_id) { return AsBytes(FactoryConfigText(module_id)); }

std::optional<TModuleSetting> TSimModule::Check(const TBytes& bytes, uint8_t current_id, TFailureCode* code,
                                                std::string* reason, int board_type) {
  auto fail = [&](TFailureCode c, std::string why) -> std::optional<TModuleSetting> {
    *code = c;
    *reason = std::move(why);
    return std::nullopt;
  };
  // Size limits are checked before parsing, so an oversized file is rejected without being read as
  // text.
  if (bytes.empty()) return fail(fcUnreadable, "configuration empty");
  if (bytes.size() > kMaxConfigSize)
    return fail(fcUnreadable, "configuration too large (" + std::to_string(bytes.size()) + " bytes, at most " +
                                  std::to_string(kMaxConfigSize) + ")");
  // The module's own reading (SimConfigText.h), not the program's: a fault that the program's
  // writer and reader share is seen here.
  const TConfigReading read = ReadConfigText(AsText(bytes), board_type);
  if (!read.ok) return fail(read.code, read.reason);
  TModuleSetting s;
  // A configuration for "any module" keeps current_id; any other ID replaces it.
  s.module_id = read.module_id == kModuleIdAny ? current_id : static_cast<uint8_t>(read.module_id);
  s.bitrate = read.bitrate;
  s.xmt_symbols = read.xmt_symbols;
  s.rcv_symbols = read.rcv_symbols;
  s.variables = read.variables;
  s.signals = read.signals;
  s.functions = read.functions;
  *code = fcOk;
  return s;
}

bool TSimModule::Load(std::string* error, std::string* warning) {
  std::lock_guard g(FLock);
  // Every member Load fills is cleared first, so the state comes only from the folder and a second
  // call gives the same result.
  FConfigs.clear();
  FSequences.clear();
  FnLastSequence = 0;
  const std::string folder = StateFolder();
  struct TStored {
    uint64_t sequence;
    int module_id;
    std::string path;
  };
  std::vector<TStored> stored;
  if (!folder.empty()) {
    if (!platform::MakeDirs(folder)) {
      if (error) *error = "cannot make the state folder " + folder;
      return false;
    }
    std::error_code ec;
    // If the folder cannot be listed, ec is set and the loop sees no entries, so the module starts
    // as a fresh one.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      TStored s;
      if (entry.is_regular_file() && ParseConfigName(entry.path().filename().string(), &s.sequence, &s.module_id)) {
        s.path = entry.path().string();
        stored.push_back(s);
      }
    }
    // Sorted newest first, the order that FConfigs and FSequences keep.
    std::sort(stored.begin(), stored.end(), [](const TStored& a, const TStored& b) { return a.sequence > b.sequence; });
  }
  bool running = false;
  for (const auto& s : stored) {
    // Only the newest kConfigSlots files that pass Check are held; older files stay on disk but
    // are not loaded.
    if (FConfigs.size() >= static_cast<size_t>(kConfigSlots)) break;
    const auto text = platform::ReadWholeFile(s.path);
    TFailureCode code = fcOk;
    std::string reason;
    // The module ID from the file name is passed as current_id, so a configuration for any module
    // resolves to the ID it was taken with.
    const auto setting = text ? Check(AsBytes(*text), static_cast<uint8_t>(s.module_id), &code, &reason, FFirmware.board_type) : std::nullopt;
    if (!setting) {
      if (warning) *warning += (warning->empty() ? "" : "; ") + s.path + " skipped: " + (text ? reason : "unreadable");
      continue;
    }
    // The newest file that passes Check becomes the running setting, with the module ID its name
    // records.
    if (!running) {
      FSetting = *setting;
      FSetting.module_id = static_cast<uint8_t>(s.module_id);
      running = true;
    }
    FConfigs.push_back(AsBytes(*text));
    FSequences.push_back(s.sequence);
    FnLastSequence = std::max(FnLastSequence, s.sequence);
  }
  // Skipped and unloaded files still count here, so Take never reuses a sequence number already in
  // the folder.
  if (!stored.empty()) FnLastSequence = std::max(FnLastSequence, stored.front().sequence);
  if (!running) {
    // A fresh module: the CAN 2.0 default configuration with its module ID, not stored.
    const TBytes factory = FactoryConfiguration(FnSlotId);
    TFailureCode code = fcOk;
    std::string reason;
    const auto setting = Check(factory, FnSlotId, &code, &reason);
    // If the factory text fails Check, the module still runs with its slot ID and the classic
    // default bit rate. The factory text goes first with sequence 0, which Take later removes.
    FSetting = setting ? *setting : TModuleSetting{};
    FSetting.module_id = FnSlotId;
    if (!setting) FSetting.bitrate = *ClassicBitrate(kClassicDefaultIndex);
    FConfigs.insert(FConfigs.begin(), factory);
    FSequences.insert(FSequences.begin(), 0);
  }
  FsRegister = RegisterLine(fcOk, running ? "OK configuration " + std::to_string(FSequences.front()) + " running (" +
                                                SettingText(FSetting) + ")"
                                          : "OK factory configuration (" + SettingText(FSetting) + ")");
  if (!folder.empty()) {
    // A stored register line replaces the default only if it starts with a digit, as RegisterLine
    // output does, and only its first line is taken.
    if (const auto text = platform::ReadWholeFile(folder + "/failure-register.txt")) {
      std::string line = text->substr(0, text->find_first_of("\r\n"));
      if (!line.empty() && line[0] >= '0' && line[0] <= '9') FsRegister = line;
    }
  }
  return true;
}

bool TSimModule::StoreLocked(const TBytes& text, uint64_t sequence, const std::string& register_text,
                             std::string* error) {
  // Without a state folder nothing persists, and storing counts as success. An empty text writes
  // only the register. The configuration file is written first, so a failed write returns before
  // the register on disk changes.
  if (FsStateDir.empty()) return true;
  if (!text.empty() && !platform::WriteFileAtomic(ConfigPath(sequence), AsText(text), error)) return false;
  return platform::WriteFileAtomic(StateFolder() + "/failure-register.txt", register_text + "\n", error);
}

TSimModule::TTakeResult TSimModule::Take(const std::optional<TBytes>& file, zorp::TZorpFileReceiver::TOutcome outcome) {
  TTakeResult r;
  std::optional<TModuleSetting> setting;
  std::string reason;
  uint8_t current_id;
  {
    std::lock_guard g(FLock);
    current_id = FSetting.module_id;
  }
  // A missing file or any outcome other than complete is turned into a failure code. A bad
  // checksum maps to fcFileCrc; every other outcome maps to fcIncomplete.
  if (!file || outcome != zorp::TZorpFileReceiver::froComplete) {
    switch (outcome) {
      case zorp::TZorpFileReceiver::froBadChecksum:
        r.code = fcFileCrc;
        reason = "CRC-32 of the file differs";
        break;
      case zorp::TZorpFileReceiver::froRefused:
        r.code = fcIncomplete;
        reason = "transfer broken: a packet did not fit the file";
        break;
      default:
        r.code = fcIncomplete;
        reason = "transfer incomplete";
        break;
    }
  } else {
    setting = Check(*file, current_id, &r.code, &reason, FFirmware.board_type);
    // Such a firmware accepts only a configuration whose bit-rate text matches the running one.
    // Setting() takes the lock itself, so it is called here, outside the lock.
    if (setting && FFirmware.refuse_bitrate) {
      const TModuleSetting now = Setting();
      if (setting->bitrate.Text() != now.bitrate.Text()) {
        r.code = fcBitrate;
        reason = "bit rate not supported: this firmware runs " + now.bitrate.Text() + " only, not " + setting->bitrate.Text();
        setting.reset();
      }
    }
  }

  std::lock_guard g(FLock);
  if (setting) {
    // After sequence 7 the new file is named config-00000008-<new module ID>.ini, because FSetting
    // is updated before StoreLocked builds the path.
    const uint64_t sequence = FnLastSequence + 1;
    const TModuleSetting before = FSetting;
    FSetting = *setting;
    r.register_text = RegisterLine(fcOk, "OK configuration " + std::to_string(sequence) + " taken (" +
                                             SettingText(FSetting) + ")");
    std::string error;
    if (!StoreLocked(*file, sequence, r.register_text, &error)) {
      // The old setting comes back, and FnLastSequence is not advanced, so the next file tries the
      // same number. The failure register is written with no error output.
      FSetting = before;
      r.code = fcStorage;
      r.register_text = RegisterLine(fcStorage, "configuration not stored: " + error);
      FsRegister = r.register_text;
      StoreLocked({}, 0, FsRegister, nullptr);
      return r;
    }
    FnLastSequence = sequence;
    // The unstored factory configuration is dropped once a real one is taken, so it never takes a
    // slot.
    if (!FSequences.empty() && FSequences.front() == 0) {  // the factory configuration gives way
      FConfigs.erase(FConfigs.begin());
      FSequences.erase(FSequences.begin());
    }
    FConfigs.insert(FConfigs.begin(), *file);
    FSequences.insert(FSequences.begin(), sequence);
    // The oldest entries beyond kConfigSlots leave memory and disk.
    while (FConfigs.size() > static_cast<size_t>(kConfigSlots)) {
      if (!FsStateDir.empty()) {
        // The oldest file goes; its name carries the module ID it was taken with, so look it up.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(StateFolder(), ec)) {
          uint64_t seq = 0;
          int id = 0;
          // Files match by sequence alone, whatever module ID their names carry. Removal errors
          // are absorbed by ec.
          if (ParseConfigName(entry.path().filename().string(), &seq, &id) && seq == FSequences.back())
            fs::remove(entry.path(), ec);
        }
      }
      FConfigs.pop_back();
      FSequences.pop_back();
    }
    FsRegister = r.register_text;
    r.taken = true;
    return r;
  }
  // On rejection the setting and the configuration list stay as they were; only the register
  // records the code and reason, in memory and on disk.
  r.register_text = RegisterLine(r.code, reason);
  FsRegister = r.register_text;
  StoreLocked({}, 0, FsRegister, nullptr);
  return r;
}

std::optional<TSimModule::TBytes> TSimModule::Block(uint8_t n) const {
  // The information blocks are checked first, so their numbers never index the configuration list.
  if (n == zorp::kBlockBaseboardInfo) return AsBytes(BaseboardInfo());
  if (n == zorp::kBlockFirmwareInfo) return AsBytes(FirmwareInfo());
  if (n == zorp::kBlockFailureRegister) return AsBytes(FailureRegister());
  // Such a firmware answers block 0 with its factory text, not the running configuration.
  if (n == 0 && FFirmware.old_config) return FactoryConfiguration(FnSlotId);
  std::lock_guard g(FLock);
  // n counts from the newest: block 0 is the running configuration, block 1 the one before it, and
  // so on.
  if (n >= FConfigs.size() || FConfigs[n].empty()) return std::nullopt;
  return FConfigs[n];
}

TModuleSetting TSimModule::Setting() const {
  std::lock_guard g(FLock);
  return FSetting;
}

TSimModule::TBytes TSimModule::RunningConfiguration() const {
  std::lock_guard g(FLock);
  return FConfigs.empty() ? TBytes{} : FConfigs.front();
}

void TSimModule::ReportMeasureFailure(const std::string& reason) {
  std::lock_guard g(FLock);
  // Sequence 0, or no configuration at all, is reported as the factory configuration.
  const uint64_t sequence = FSequences.empty() ? 0 : FSequences.front();
  FsRegister = RegisterLine(fcMeasure, (sequence ? "configuration " + std::to_string(sequence) : std::string("factory configuration")) +
                                           " cannot be measured: " + reason + "; the module sends no measurements");
  StoreLocked({}, 0, FsRegister, nullptr);
}

int TSimModule::ConfigurationsHeld() const {
  std::lock_guard g(FLock);
  return static_cast<int>(FConfigs.size());
}

TModuleIdentity TSimModule::Identity() const {
  TModuleIdentity identity;
  identity.module_type = FFirmware.module_type;
  identity.module_id = Setting().module_id;
  identity.day = FFirmware.day;
  identity.month = FFirmware.month;
  identity.year = FFirmware.year;
  // The version byte packs major into bits 7..5 and minor into bits 4..0; version 1.1 gives 1<<5 |
  // 1 = 33.
  identity.version = FFirmware.VersionByte();
  identity.extra = 0;
  return identity;
}

std::string TSimModule::FailureRegister() const {
  std::lock_guard g(FLock);
  return FsRegister;
}

std::string TSimModule::BaseboardInfo() const {
  const TModuleSetting s = Setting();
  const auto& b = s.bitrate;
  const drox::TTiming none{0, 1, 1, 1, 1};
  // Without bit-rate switching, the data timing fields come from the fixed `none` timing.
  const drox::TTiming& data = b.Brs() ? b.data : none;
  // Switch positions: the rotary switch of a classic bit rate that has one; 15 ("bit rate from the
  // configuration") otherwise.
  int switch_nominal = 15;
  int position = -1;
  // Switch position 15 stays for CAN FD, and for a classic rate that TranslateIndex cannot map to
  // a position.
  if (!b.fd && bitrates::THardwareBitrates::Tables().TranslateIndex(b.classic_index, position)) switch_nominal = position;
  const long values[] = {
      FFirmware.board_type, s.xmt_symbols,  kMaxXmtSymbols, s.rcv_symbols,  kMaxRcvSymbols, s.signals,
      kMaxSignals,     s.variables,    kMaxVariables,  s.functions,    kMaxFunctions,
      0,                                         // 11: firmware mode: standard firmware
      b.fd ? 2 : 1,                              // 12: protocol: 1 CAN 2.0, 2 CAN FD
      b.Brs() ? 1 : 0,                           // 13: bit-rate switching
      1,                                         // 14: node ID
      kModuleClock_Hz / 1000000,                 // 15: clock in MHz
      long(b.nominal.brp), long(b.nominal.tseg1), long(b.nominal.tseg2), long(b.nominal.sjw),  // 16..19
      long(data.brp),  long(data.tseg1), long(data.tseg2), long(data.sjw),                     // 20..23
      0,                                         // 24: reserved
      switch_nominal, 15,                        // 25, 26: switch positions
      FFirmware.major, FFirmware.minor, 0, 0,    // 27..30: standard firmware version
      -1, -1, -1, -1,                            // 31..34: no CANopen firmware
      0,                                         // 35: node ID absolute
  };
  // The text is the value count, a colon, then the values joined by '|'. With the 36 values here
  // it starts "36:16|" for board type 16.
  std::string text = std::to_string(std::size(values)) + ":";
  for (size_t i = 0; i < std::size(values); ++i) text += (i ? "|" : "") + std::to_string(values[i]);
  return text;
}

std::string TSimModule::FirmwareInfo() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "firmware=Kelo Standard\nversion=%u.%u.0.0\ndate=%04u-%02u-%02u\nboardtype=%d\nmodule_type=%u\n",
                unsigned{FFirmware.major}, unsigned{FFirmware.minor}, unsigned{FFirmware.year},
                unsigned{FFirmware.month}, unsigned{FFirmware.day}, FFirmware.board_type,
                unsigned{FFirmware.module_type});
  // The serial line is added only when a serial is set.
  return FFirmware.serial.empty() ? std::string(text) : std::string(text) + "serial=" + FFirmware.serial + "\n";
}

}  // namespace kelo::sim
