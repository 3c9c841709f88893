// The bit-rate definition files shared by the maker's applications on the computer, their
// collections and the manager that loads them, notices newer built-in definitions and saves them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DroxBitrate.h"
#include "DroxBitrateCalculator.h"

namespace kelo::bitrates {

inline constexpr const char* kBitrateDefinitionsFile = "BitrateDefinitions.xml";
inline constexpr const char* kBitratePresetDefinitionsFile = "BitratePresetDefinitions.xml";
inline constexpr uint16_t kCurrentBitratesVersion = MakeVersion(2, 2);  // of the built-in bit-rate rows
inline constexpr uint16_t kCurrentPresetsVersion = MakeVersion(1, 1);   // of the built-in presets

// "a.b" -> a * 256 + b; missing parts count 0.
uint16_t ParseVersion(const std::string& text);
// The folder of the definition files: <application data>/Kelo/Shared.
std::string BitrateDefinitionsFolder();

// What the last load of a definition file found.
struct TDefinitionsLoadResult {
  bool fFileFound = false;
  bool fDamaged = false;  // not XML, or a wrong root: read as far as valid
  std::string sError;
};

// What both definition collections share: the file, its versions, and the entries, built-in ones
// (kind default) and the user's.
template <class TItem>
class TDefinitionList {
 public:
  virtual ~TDefinitionList() = default;

  std::string m_fileName;
  bool m_fileLoaded = false;  // a file was read, with a version and at least one built-in entry
  bool m_newDefinitionsAvailable = false;
  uint16_t m_version = 0;      // of the loaded file, or of the built-in set after defaults were added
  uint16_t m_initVersion = 0;  // the version of built-in definitions the program asks for
  TDefinitionsLoadResult m_lastLoad;

  // Without a usable file the built-in entries are rebuilt for the version; user entries read from
  // a damaged file stay, so that the next save does not drop them.
  void InitializeVersion(uint16_t version) {
    m_initVersion = version;
    if (m_fileLoaded)
      m_newDefinitionsAvailable = m_version < version;
    else
      RemoveDefaults();
    if (!HasDefaultEntry()) AddDefaults();
  }
  bool HasDefaultEntry() const {
    for (const auto& item : FItems)
      if (item->m_kind == bkDefault) return true;
    return false;
  }
  void Remove(size_t index) {
    if (index < FItems.size()) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
  }
  size_t Count() const { return FItems.size(); }
  TItem& operator[](size_t i) { return *FItems[i]; }
  const TItem& operator[](size_t i) const { return *FItems[i]; }

 protected:
  TDefinitionList() = default;
  explicit TDefinitionList(const std::string& file_name) : m_fileName(file_name) {}
  // Everything but the entries.
  void CopyState(const TDefinitionList& s) {
    m_fileName = s.m_fileName;
    m_fileLoaded = s.m_fileLoaded;
    m_newDefinitionsAvailable = s.m_newDefinitionsAvailable;
    m_version = s.m_version;
    m_initVersion = s.m_initVersion;
    m_lastLoad = s.m_lastLoad;
  }
  void RemoveDefaults() {
    std::erase_if(FItems, [](const auto& item) { return item->m_kind == bkDefault; });
  }
  virtual void AddDefaults() = 0;

  std::vector<std::unique_ptr<TItem>> FItems;
};

class TDroxBitrates : public TDefinitionList<TDroxBitrate> {
 public:
  TDroxBitrates(const std::string& file_name, uint16_t default_init_version);
  TDroxBitrates(const TDroxBitrates& source);  // a copy
  TDroxBitrates& operator=(const TDroxBitrates& source) {
    Copy(source);
    return *this;
  }
  void Copy(const TDroxBitrates& source);

  bool LoadFromFile();
  // Writes the file atomically. A damaged file found at load is kept as a numbered backup copy first,
  // so that entries the loader could not read are never lost.
  bool SaveToFile();
  TDroxBitrate& Add();
  void Clear() { FItems.clear(); }
  void ResetDefaultBitrates();
  static size_t GetDefaultBitrateCount(uint16_t version);

  // Entries of a type (and a clock, when given), in list order.
  std::vector<const TDroxBitrate*> Filter(TDroxBitrateType type, std::optional<uint32_t> clock = std::nullopt) const;
  const TDroxBitrate* Find(const TDroxBitrate& item) const;  // same kind and parameters
  const TDroxBitrate* Find(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1, uint32_t tseg2,
                           uint32_t sjw) const;
  const TDroxBitrate* FindByDisplayName(const std::string& name, std::optional<TDroxBitrateKind> kind) const;
  std::string FindUniqueDisplayName(TDroxBitrateType type, uint32_t clock, const std::string& base) const;
  std::vector<uint32_t> GetClocks(TDroxBitrateType type) const;  // distinct clocks, ascending
  std::vector<std::string> GetClockStrings(TDroxBitrateType type) const;
  std::vector<std::string> GetStrings(TDroxBitrateType type, std::optional<uint32_t> clock = std::nullopt) const;

 private:
  void AddDefaults() override;
};

class TDroxBitratePresets : public TDefinitionList<TDroxBitratePreset> {
 public:
  TDroxBitratePresets(const std::string& file_name, uint16_t default_init_version);
  TDroxBitratePresets(const TDroxBitratePresets& source);
  TDroxBitratePresets& operator=(const TDroxBitratePresets& source) {
    Copy(source);
    return *this;
  }
  void Copy(const TDroxBitratePresets& source);

  bool LoadFromFile();
  bool SaveToFile();
  TDroxBitratePreset& Add();
  void ResetDefaultPresets();
  static size_t GetDefaultPresetCount(uint16_t version);

  const TDroxBitratePreset* Find(const std::string& display_name) const;
  std::string FindUniqueDisplayName(const std::string& base) const;
  std::vector<std::string> GetStrings() const;
  // Adds the nominal and data timings of every built-in preset to `destination` unless present.
  void AddDefaultBitratesToCollection(TDroxBitrates& destination) const;

 private:
  void AddDefaults() override;
};

class TDroxBitrateManager {
 public:
  // Loads both collections from `folder` (default: BitrateDefinitionsFolder()).
  explicit TDroxBitrateManager(const std::string& folder = {});

  TDroxBitrates& Bitrates() { return *m_bitrates; }
  TDroxBitratePresets& Presets() { return *m_presets; }

  std::string BitratesVersion() const { return VersionText(m_bitratesVersion); }
  std::string PresetsVersion() const { return VersionText(m_presetsVersion); }
  // Accepts only the allowed versions; anything else changes nothing and says in *error which
  // versions there are ("Please use 1.0, 1.1, ...").
  bool SetBitratesVersion(const std::string& version, std::string* error = nullptr);
  bool SetPresetsVersion(const std::string& version, std::string* error = nullptr);

  // Whether the newer built-in definitions shall replace the outdated ones (the user's entries stay):
  // the answer of m_OnAskNewDefinitions, which the front end asks in its own words; No without it.
  bool PromptNewBitrateDefinitionsAvailable() const { return m_OnAskNewDefinitions && m_OnAskNewDefinitions(); }
  std::function<bool()> m_OnAskNewDefinitions;

 private:
  bool SetVersion(const std::string& text, const std::vector<std::string>& allowed, uint16_t& target,
                  std::string* error);
  std::unique_ptr<TDroxBitrates> m_bitrates;
  std::unique_ptr<TDroxBitratePresets> m_presets;
  uint16_t m_bitratesVersion = MakeVersion(1, 2);
  uint16_t m_presetsVersion = MakeVersion(1, 0);
};

}  // namespace kelo::bitrates
