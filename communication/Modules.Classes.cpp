/*
 * Turns a module's binary detection record and its baseboard information text into TDetectModule
 * and TModuleInfo entries, and keeps a detection's list in TDetectModules. A TDetectModule is
 * built from the fixed record and at once owns a TModuleInfo holding the record's module ID and
 * the default baseboard type; ParseParamBuffer later fills that info from the text read from the
 * module. AddModule drops every module that is not of the FD family and marks module IDs that
 * answered more than once.
 */
#include "Modules.Classes.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "Files.Classes.h"

namespace kelo::communication {

namespace {

// A decimal integer, optionally signed, with surrounding blanks allowed.
std::optional<int> ToInt(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Trailing NULs are trimmed as well, so a buffer that still carries its terminator converts.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '\0'))
    text.remove_suffix(1);
  // from_chars accepts a leading minus but no plus, so the plus is dropped here; a lone "+" is
  // left empty and gives nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Anything after the digits fails the whole value: " 12 " gives 12, while "12a" and "1.5" give
  // nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

uint32_t U32(const uint8_t* b) {
  // Little endian: bytes 01 02 00 00 give 0x0201, which is 513.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

bool TFourVersion::IsValid() const {
  for (const int v : n)
    if (v < 0) return false;
  return true;
}

std::string TFourVersion::Text() const {
  char buf[64];
  // Four ints with three dots stay well under 64 characters, so the text is never cut.
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", n[0], n[1], n[2], n[3]);
  return buf;
}

// TModuleInfo

std::unique_ptr<TModuleInfo> TModuleInfo::Initialize(int module_id, int default_baseboard_type) {
  return std::make_unique<TModuleInfo>(module_id, default_baseboard_type);
}

TModuleInfo::TModuleInfo(int module_id, int default_baseboard_type)
    : FnModuleID(module_id), FnBaseboardType(default_baseboard_type) {}

void TModuleInfo::Parse(const uint8_t* buffer, size_t size) {
  // An empty or null buffer leaves every field as it was.
  if (size == 0 || buffer == nullptr) return;
  // Node ID, its relative flag and both bit rates start over on each parse; the other fields keep
  // earlier values when the text lacks them.
  FnNodeID = 1;
  FfNodeIDRelative = false;
  FNomBitrate = {};
  FDataBitrate = {};
  uint32_t clock = 0;
  std::array<uint32_t, 4> nom{}, data{};

  const std::string_view text(reinterpret_cast<const char*>(buffer), size);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) colon = text.size();
  const auto count = ToInt(text.substr(0, colon));
  if (!count) return;
  size_t pos = colon < text.size() ? colon + 1 : text.size();
  // The loop stops at the count or when the text runs out, since pos becomes size+1 after the last
  // value. For "3:16|a|64" the count is 3: index 0 sets the baseboard type to 16, "a" at index 1
  // is skipped, and 64 at index 2 sets the maximum of transmit symbols.
  for (int index = 0; index < *count && pos <= text.size(); ++index) {
    size_t bar = text.find('|', pos);
    if (bar == std::string_view::npos) bar = text.size();
    const auto value = ToInt(text.substr(pos, bar - pos));
    pos = bar + 1;
    if (!value) continue;
    const int v = *value;
    switch (index) {
      case 0: FnBaseboardType = v; break;
      case 2: FnMaxXmtSymbols = v; break;
      case 4: FnMaxRcvSymbols = v; break;
      case 6: FnMaxSignals = v; break;
      case 8: FnMaxVariables = v; break;
      case 11:
        if (v >= 0 && v <= 2) FeFirmwareMode = static_cast<TFirmwareMode>(v);
        break;
      case 12:
        if (v == 1 || v == 2) FeProtocolType = static_cast<TProtocolType>(v);
        break;
      case 13:
        if (v == 0 || v == 1) FeCanParam = static_cast<TCanParamOption>(v);
        break;
      case 14:
        if (v >= 1 && v <= 127) FnNodeID = v;
        break;
      case 15:
        // Only 20, 40 or 80 are taken, read as MHz: 40 gives 40000000 Hz. Any other value leaves
        // the clock at 0.
        if (v == 20 || v == 40 || v == 80) clock = static_cast<uint32_t>(v) * 1000000u;
        break;
      case 16: case 17: case 18: case 19: nom[static_cast<size_t>(index - 16)] = static_cast<uint32_t>(v); break;
      case 20: case 21: case 22: case 23: data[static_cast<size_t>(index - 20)] = static_cast<uint32_t>(v); break;
      case 25:
        if (v >= 0 && v <= 15) FSwitchNom = v;
        break;
      case 26:
        if (v >= 0 && v <= 15) FSwitchData = v;
        break;
      case 27: case 28: case 29: case 30: FFwVersions.n[static_cast<size_t>(index - 27)] = v; break;
      case 31: case 32: case 33: case 34: FCANopenVersions.n[static_cast<size_t>(index - 31)] = v; break;
      case 35: FfNodeIDRelative = v == 1; break;
      default: break;
    }
  }
  // The clock is stored even when it is 0, so a text without a valid clock clears an earlier one.
  FdwClock = clock;
  const auto allOnes = [](const std::array<uint32_t, 4>& t) { return t[0] == 1 && t[1] == 1 && t[2] == 1 && t[3] == 1; };
  // A timing of four ones builds no bit rate, so the bit rate stays cleared. It also stays cleared
  // when the built info is not valid.
  if (!allOnes(nom)) {
    bitrates::TDroxBitrateInfo info;
    info.Initialize(bitrates::btNominal, clock, nom[0], nom[1], nom[2], nom[3]);
    if (info.isValid) FNomBitrate = info;
  }
  if (!allOnes(data)) {
    bitrates::TDroxBitrateInfo info;
    info.Initialize(bitrates::btData, clock, data[0], data[1], data[2], data[3]);
    if (info.isValid) FDataBitrate = info;
  }
}

std::string TModuleInfo::TranslateMode(TFirmwareMode mode, TProtocolType protocol) {
  switch (mode) {
    case TFirmwareMode::fwKelo: return "Kelo Standard";
    case TFirmwareMode::fwCANopen: return protocol == TProtocolType::prtCANFD ? "CANopen FD" : "CANopen";
    default: return "Unknown";
  }
}

std::string TModuleInfo::GetFirmwareVersionString(const std::string& default_text) const {
  // The version shown follows the firmware mode. When the version still holds its -1 entries, or
  // the mode is undefined, the caller's text is returned.
  if (FeFirmwareMode == TFirmwareMode::fwKelo && FFwVersions.IsValid()) return FFwVersions.Text();
  if (FeFirmwareMode == TFirmwareMode::fwCANopen && FCANopenVersions.IsValid()) return FCANopenVersions.Text();
  return default_text;
}

// TDetectModule

TDetectModule::TDetectModule(const uint8_t* buffer, size_t size) {
  int moduleId = 0;
  // A record shorter than 14 bytes keeps module ID 0 and type 0, and AddModule never keeps such an
  // entry.
  if (buffer != nullptr && size >= kDetectRecordSize) {
    moduleId = static_cast<int32_t>(U32(buffer));
    // The module type is bits 6 to 13 of the second little-endian word.
    FnModuleType = static_cast<uint8_t>((U32(buffer + 4) >> 6) & 0xFF);
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", buffer[10] | buffer[11] << 8, buffer[9], buffer[8]);
    FsDate = date;
    // A byte 12 of 0x43 gives main 2 and sub 3.
    FFirmwareVer.Main = static_cast<uint8_t>(buffer[12] >> 5);
    FFirmwareVer.Sub = static_cast<uint8_t>(buffer[12] & 0x1F);
  }
  // The info is built in every case, so the accessors that dereference FModuleInfo always find
  // one.
  FModuleInfo = TModuleInfo::Initialize(moduleId, kDefaultBaseboardType);
}

std::string TDetectModule::ModuleTypeText() const {
  // Board types above 252 include the default 255 of an info that was never parsed; such FD
  // modules show "Unknown".
  if (FnModuleType == kModuleTypeFd && FModuleInfo->BaseboardType() <= 252) {
    return model::TBoardTypes::Embedded().DisplayNameOf(FModuleInfo->BaseboardType(), "Unknown");
  }
  // Modules of any other type have no type text.
  if (FnModuleType == kModuleTypeFd || FnModuleType == kModuleTypeUnknown) return "Unknown";
  return {};
}

std::string TDetectModule::VersionText() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d", FFirmwareVer.Main, FFirmwareVer.Sub);
  // The record's "main.sub" is only the fallback, because a valid four-number version from the
  // baseboard text takes precedence.
  return FModuleInfo->GetFirmwareVersionString(buf);
}

// TDetectModules

TDetectModule* TDetectModules::AddModule(const uint8_t* buffer, size_t size) {
  auto module = std::make_unique<TDetectModule>(buffer, size);
  // A rejected module is destroyed here together with its unique_ptr.
  if (module->ModuleType() != kModuleTypeFd) return nullptr;
  bool doubled = false;
  // Every earlier entry with the same ID is marked. With IDs 5, 7, 5 both fives are double and 7
  // is not.
  for (auto& m : FItems)
    if (m->ModuleID() == module->ModuleID()) {
      m->SetDoubleNo(true);
      doubled = true;
    }
  module->SetDoubleNo(doubled);
  FItems.push_back(std::move(module));
  return FItems.back().get();
}

TDetectModule* TDetectModules::FindModule(int module_id) const {
  // With duplicate IDs, the entry that was added first is returned.
  for (const auto& m : FItems)
    if (m->ModuleID() == module_id) return m.get();
  return nullptr;
}

}  // namespace kelo::communication
