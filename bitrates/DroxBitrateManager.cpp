/*
 * Reads and writes the two XML definition files: single bit-rate timings, and presets pairing a
 * nominal and a data timing. Both collections merge built-in default rows up to their init
 * version. Loading goes through LoadDocument, which records in m_lastLoad whether the file was
 * found or damaged and drops entries that do not decode to valid timings. Saving checks that
 * record so a damaged file is backed up before the atomic write. TDroxBitrateManager creates both
 * collections in one folder and sets the versions they are initialized to.
 */
#include "DroxBitrateManager.h"
#include "TextHelpers.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include "Files.h"
#include "NumberText.h"
#include "Paths.h"

namespace kelo::bitrates {
namespace {

// A numeric attribute: present and not empty is read; a text that is no number counts 0.
void ReadUnsigned(const pugi::xml_node& node, const char* name, uint32_t& target) {
  const pugi::xml_attribute a = node.attribute(name);
  // A missing or empty attribute leaves the target as it was.
  if (!a || a.value()[0] == '\0') return;
  const std::string v = a.value();
  uint64_t n = 0;
  // Ten digits at most keep the uint64_t accumulation from overflowing. "4294967296", "-5" or "+5"
  // all yield 0.
  bool ok = !v.empty() && v.size() <= 10;
  for (const char c : v) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  target = ok && n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
}

TDroxBitrateKind ReadKind(const pugi::xml_node& node) {
  const std::string kind = platform::AsciiLower(node.attribute("Kind").value());
  // Case-insensitive; any text other than empty or "user", e.g. "Temp", reads as a default entry.
  return kind.empty() || kind == "user" ? bkUser : bkDefault;
}

// Loads an XML definition file. Returns the root (or an empty node) and fills `result`.
pugi::xml_node LoadDocument(pugi::xml_document& doc, const std::string& file, const char* root,
                            TDefinitionsLoadResult& result) {
  result = {};
  std::string error;
  const auto text = platform::ReadWholeFile(file, &error);
  if (!text) {
    // An existing file that could not be read counts as damaged; a missing one does not.
    result.fFileFound = platform::FileExists(file);
    result.fDamaged = result.fFileFound;
    result.sError = error;
    return {};
  }
  result.fFileFound = true;
  // A parse error does not return early; the partly built document is still searched for the root.
  const pugi::xml_parse_result parsed = doc.load_buffer(text->data(), text->size());
  if (!parsed) {
    result.fDamaged = true;
    result.sError = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
    // What was parsed before the error stays in the document and is read as far as it is valid.
  }
  pugi::xml_node node = doc.child(root);
  if (!node) {
    result.fDamaged = true;
    // An earlier parse error message takes precedence over the missing-root message.
    if (result.sError.empty()) result.sError = std::string("root element '") + root + "' not found";
  }
  return node;
}

// Entries without their own caption are written with their bit-rate text using '.' as the
// separator.
std::string CaptionForFile(const TDroxBitrate& b) { return b.m_strCaption.empty() ? b.Info().BitrateText('.') : b.m_strCaption; }

// Saves atomically; a damaged original is kept as a numbered backup copy first.
bool SaveDocument(pugi::xml_document& doc, const std::string& file, const TDefinitionsLoadResult& load) {
  if (file.empty()) return false;
  const std::filesystem::path p(file);
  if (p.has_parent_path() && !platform::MakeDirs(p.parent_path().string())) return false;
  // If the backup of a damaged file fails, nothing is written, so the damaged original is never
  // overwritten without a copy.
  if (load.fDamaged && platform::FileExists(file) && !platform::MakeBackupCopy(file)) return false;
  std::ostringstream out;
  // Four-space indentation and UTF-8 output.
  doc.save(out, "    ", pugi::format_default, pugi::encoding_utf8);
  return platform::WriteFileAtomic(file, out.str());
}

void AddDeclaration(pugi::xml_document& doc) {
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
}

// The base name itself when `taken` says it is free, else the first free "%s-%d" with 1..99; when
// all are taken, the last one tried.
template <class F>
std::string UniqueName(const std::string& base, F&& taken) {
  // If "500k" and "500k-1" are taken, the result is "500k-2". When all 99 suffixes are taken,
  // "500k-99" is returned even though it is in use.
  if (!taken(base)) return base;
  std::string name;
  for (int i = 1; i <= 99; ++i) {
    name = base + "-" + std::to_string(i);
    if (!taken(name)) return name;
  }
  return name;
}

}  // namespace

// The major part is the text before the first dot and the minor part the text after it. A part
// with any non-digit counts 0, and values cap at 255. "2.1" gives 2,1; "2" gives 2,0; "1.2.3"
// gives 1,0; "300.1" gives 255,1; an empty text gives 0,0.
uint16_t ParseVersion(const std::string& text) {
  const size_t dot = text.find('.');
  auto part = [](const std::string& s) -> unsigned {
    unsigned v = 0;
    for (const char c : s) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + static_cast<unsigned>(c - '0');
      if (v > 255) return 255;
    }
    return v;
  };
  const unsigned major = part(text.substr(0, dot));
  const unsigned minor = dot == std::string::npos ? 0 : part(text.substr(dot + 1));
  return MakeVersion(major, minor);
}

std::string BitrateDefinitionsFolder() { return platform::DataHome() + "/Kelo/Shared"; }

// ---------------------------------------------------------------------------------------------
// TDroxBitrates

TDroxBitrates::TDroxBitrates(const std::string& file_name, uint16_t init_version) : TDefinitionList(file_name) {
  // A loaded file counts as loaded only when its version parsed as nonzero and it has a default
  // entry. A missing file clears the last load result.
  if (!file_name.empty() && platform::FileExists(file_name)) {
    LoadFromFile();
    m_fileLoaded = m_version != 0 && HasDefaultEntry();
  } else if (!file_name.empty()) {
    m_lastLoad = {};
  }
  InitializeVersion(init_version);
}

TDroxBitrates::TDroxBitrates(const TDroxBitrates& source) : TDefinitionList() { Copy(source); }

// Guards self-copy, then rebuilds every item as a fresh object through Initialize.
void TDroxBitrates::Copy(const TDroxBitrates& s) {
  if (this == &s) return;
  CopyState(s);
  FItems.clear();
  for (const auto& item : s.FItems) {
    auto copy = std::make_unique<TDroxBitrate>();
    copy->Initialize(*item);
    FItems.push_back(std::move(copy));
  }
}

void TDroxBitrates::AddDefaults() {
  for (const auto type : {btSJA1000, btNominal, btData})
    for (const auto& row : DefaultBitrates(type)) {
      // Rows newer than the init version are skipped. Defaults are appended after existing items
      // in SJA1000, nominal, data order, and the collection's version becomes the current
      // constant.
      if (row.version > m_initVersion) continue;
      Add().Initialize(row, type);
    }
  m_newDefinitionsAvailable = false;
  m_version = kCurrentBitratesVersion;
}

size_t TDroxBitrates::GetDefaultBitrateCount(uint16_t version) {
  size_t n = 0;
  for (const auto type : {btSJA1000, btNominal, btData})
    for (const auto& row : DefaultBitrates(type))
      if (row.version <= version) ++n;
  return n;
}

// User entries stay; the defaults are re-added after them.
void TDroxBitrates::ResetDefaultBitrates() {
  RemoveDefaults();
  AddDefaults();
}

TDroxBitrate& TDroxBitrates::Add() {
  FItems.push_back(std::make_unique<TDroxBitrate>());
  return *FItems.back();
}

bool TDroxBitrates::LoadFromFile() {
  // The list is cleared and the version reset first, so a failed load leaves an empty list with
  // version 0.
  FItems.clear();
  m_version = 0;
  pugi::xml_document doc;
  const pugi::xml_node root = LoadDocument(doc, m_fileName, "Bitrates", m_lastLoad);
  if (!root) return false;
  m_version = ParseVersion(root.attribute("Version").value());
  // An older file version than the init version marks that newer defaults exist.
  m_newDefinitionsAvailable = m_version < m_initVersion;
  const std::pair<const char*, TDroxBitrateType> groups[] = {
      {"SJA1000", btSJA1000}, {"Nominal", btNominal}, {"Data", btData}};
  for (const auto& [name, type] : groups) {
    // Only Bitrate elements inside the three known groups are read; other elements are ignored.
    for (const pugi::xml_node e : root.child(name).children("Bitrate")) {
      auto b = std::make_unique<TDroxBitrate>();
      b->m_type = type;
      ReadUnsigned(e, "f_clock", b->m_timing.clock_hz);
      ReadUnsigned(e, "brp", b->m_timing.brp);
      ReadUnsigned(e, "tseg1", b->m_timing.tseg1);
      ReadUnsigned(e, "tseg2", b->m_timing.tseg2);
      ReadUnsigned(e, "sjw", b->m_timing.sjw);
      // The attribute's presence alone sets sam, so sam="0" also reads as true.
      if (type == btSJA1000 && e.attribute("sam")) b->m_sam = true;
      b->m_kind = ReadKind(e);
      std::string caption = e.attribute("Caption").value();
      if (!caption.empty()) {
        std::string dotted = caption;
        std::replace(dotted.begin(), dotted.end(), ',', '.');
        // A caption that only repeats the generated text, even with a decimal comma, is not
        // stored, so the entry keeps a generated caption.
        if (dotted != b->Info().BitrateText('.')) b->m_strCaption = caption;
      }
      if (!b->Info().isValid) continue;  // invalid entries are dropped
      FItems.push_back(std::move(b));
    }
  }
  // A damaged file returns false even though the entries read before the damage are kept.
  return !m_lastLoad.fDamaged;
}

bool TDroxBitrates::SaveToFile() {
  pugi::xml_document doc;
  AddDeclaration(doc);
  pugi::xml_node root = doc.append_child("Bitrates");
  // A properly loaded file keeps its own version; otherwise the init version is written.
  root.append_attribute("Version") = VersionText(m_fileLoaded ? m_version : m_initVersion).c_str();
  const std::pair<const char*, TDroxBitrateType> groups[] = {
      {"SJA1000", btSJA1000}, {"Nominal", btNominal}, {"Data", btData}};
  for (const auto& [name, type] : groups) {
    pugi::xml_node group;
    for (const auto& b : FItems) {
      if (b->m_type != type) continue;
      // A group element is created only for types that have entries.
      if (!group) group = root.append_child(name);
      pugi::xml_node e = group.append_child("Bitrate");
      // The element is appended before this check, so a temporary entry leaves an empty Bitrate
      // element.
      if (b->m_kind == bkUserTemp) continue;  // temporary entries stay empty
      e.append_attribute("Caption") = CaptionForFile(*b).c_str();
      e.append_attribute("f_clock") = b->m_timing.clock_hz;
      e.append_attribute("brp") = b->m_timing.brp;
      e.append_attribute("tseg1") = b->m_timing.tseg1;
      e.append_attribute("tseg2") = b->m_timing.tseg2;
      e.append_attribute("sjw") = b->m_timing.sjw;
      if (type == btSJA1000 && b->m_sam) e.append_attribute("sam") = 1;
      e.append_attribute("Kind") = b->m_kind == bkDefault ? "Default" : "User";
    }
  }
  if (!SaveDocument(doc, m_fileName, m_lastLoad)) return false;
  // Cleared after a successful save so the next save makes no further backup.
  m_lastLoad.fDamaged = false;
  return true;
}

std::vector<const TDroxBitrate*> TDroxBitrates::Filter(TDroxBitrateType type, std::optional<uint32_t> clock) const {
  std::vector<const TDroxBitrate*> out;
  for (const auto& b : FItems)
    if (b->m_type == type && (!clock || b->m_timing.clock_hz == *clock)) out.push_back(b.get());
  return out;
}

const TDroxBitrate* TDroxBitrates::Find(const TDroxBitrate& item) const {
  for (const auto& b : FItems)
    if (b->m_type == item.m_type && b->HasSameParameters(item)) return b.get();
  return nullptr;
}

const TDroxBitrate* TDroxBitrates::Find(TDroxBitrateType type, uint32_t clock, uint32_t brp, uint32_t tseg1,
                                        uint32_t tseg2, uint32_t sjw) const {
  for (const auto& b : FItems)
    if (b->m_type == type && b->m_timing.clock_hz == clock && b->m_timing.brp == brp && b->m_timing.tseg1 == tseg1 && b->m_timing.tseg2 == tseg2 &&
        b->m_timing.sjw == sjw)
      return b.get();
  return nullptr;
}

const TDroxBitrate* TDroxBitrates::FindByDisplayName(const std::string& name, std::optional<TDroxBitrateKind> kind) const {
  for (const auto& b : FItems)
    if ((!kind || b->m_kind == *kind) && b->DisplayName() == name) return b.get();
  return nullptr;
}

std::string TDroxBitrates::FindUniqueDisplayName(TDroxBitrateType type, uint32_t clock, const std::string& base) const {
  return UniqueName(base, [&](const std::string& name) {
    for (const auto& b : FItems)
      if (b->m_type == type && b->m_timing.clock_hz == clock && b->m_kind != bkDefault && b->DisplayName() == name) return true;
    return false;
  });
}

std::vector<uint32_t> TDroxBitrates::GetClocks(TDroxBitrateType type) const {
  std::set<uint32_t> clocks;
  for (const auto& b : FItems)
    if (b->m_type == type) clocks.insert(b->m_timing.clock_hz);
  // The set drops duplicate clocks and yields them in ascending order.
  return {clocks.begin(), clocks.end()};
}

std::vector<std::string> TDroxBitrates::GetClockStrings(TDroxBitrateType type) const {
  std::vector<std::string> out;
  for (const uint32_t c : GetClocks(type)) out.push_back(ClockTextOf(c));
  return out;
}

std::vector<std::string> TDroxBitrates::GetStrings(TDroxBitrateType type, std::optional<uint32_t> clock) const {
  std::vector<std::string> out;
  for (const auto* b : Filter(type, clock)) out.push_back(b->DisplayName());
  return out;
}

// ---------------------------------------------------------------------------------------------
// TDroxBitratePresets

TDroxBitratePresets::TDroxBitratePresets(const std::string& file_name, uint16_t init_version)
    : TDefinitionList(file_name) {
  // Unlike the bit-rate list, a missing file leaves the last load result untouched.
  if (!file_name.empty() && platform::FileExists(file_name)) {
    LoadFromFile();
    m_fileLoaded = m_version != 0 && HasDefaultEntry();
  }
  InitializeVersion(init_version);
}

TDroxBitratePresets::TDroxBitratePresets(const TDroxBitratePresets& source) : TDefinitionList() { Copy(source); }

void TDroxBitratePresets::Copy(const TDroxBitratePresets& s) {
  if (this == &s) return;
  CopyState(s);
  FItems.clear();
  for (const auto& item : s.FItems) FItems.push_back(std::make_unique<TDroxBitratePreset>(*item));
}

void TDroxBitratePresets::AddDefaults() {
  // Inserted at the front, in table order.
  size_t pos = 0;
  for (const auto& row : DefaultPresets()) {
    if (row.version > m_initVersion) continue;
    auto p = std::make_unique<TDroxBitratePreset>();
    p->Initialize(row);
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(pos++), std::move(p));
  }
  m_newDefinitionsAvailable = false;
  m_version = kCurrentPresetsVersion;
}

size_t TDroxBitratePresets::GetDefaultPresetCount(uint16_t version) {
  return static_cast<size_t>(std::count_if(DefaultPresets().begin(), DefaultPresets().end(),
                                           [&](const auto& r) { return r.version <= version; }));
}

void TDroxBitratePresets::ResetDefaultPresets() {
  RemoveDefaults();
  AddDefaults();
}

TDroxBitratePreset& TDroxBitratePresets::Add() {
  FItems.push_back(std::make_unique<TDroxBitratePreset>());
  // Presets added here are flagged as new; loaded and default presets are not.
  FItems.back()->m_fIsNew = true;
  return *FItems.back();
}

bool TDroxBitratePresets::LoadFromFile() {
  FItems.clear();
  m_version = 0;
  pugi::xml_document doc;
  const pugi::xml_node root = LoadDocument(doc, m_fileName, "BitratePresets", m_lastLoad);
  if (!root) return false;
  m_version = ParseVersion(root.attribute("Version").value());
  m_newDefinitionsAvailable = m_version < m_initVersion;
  // Every element directly under the root is read, whatever its name.
  for (const pugi::xml_node e : root.children()) {
    if (e.type() != pugi::node_element) continue;
    auto p = std::make_unique<TDroxBitratePreset>();
    p->m_caption = e.attribute("Caption").value();
    // The prefix is the caption up to the first space or '(', e.g. "Fast (2M)" gives "Fast"; a
    // caption with neither is taken whole.
    p->m_prefix = p->m_caption.substr(0, p->m_caption.find_first_of(" ("));
    p->m_kind = ReadKind(e);
    // Starts from the new preset's nominal clock, so a missing f_clock keeps that value. Both
    // timings share one clock.
    uint32_t clock = p->m_nomBitrate.m_timing.clock_hz;
    ReadUnsigned(e, "f_clock", clock);
    auto& n = p->m_nomBitrate;
    auto& d = p->m_dataBitrate;
    n.m_timing.clock_hz = d.m_timing.clock_hz = clock;
    ReadUnsigned(e, "nom_brp", n.m_timing.brp);
    ReadUnsigned(e, "nom_tseg1", n.m_timing.tseg1);
    ReadUnsigned(e, "nom_tseg2", n.m_timing.tseg2);
    ReadUnsigned(e, "nom_sjw", n.m_timing.sjw);
    ReadUnsigned(e, "data_brp", d.m_timing.brp);
    ReadUnsigned(e, "data_tseg1", d.m_timing.tseg1);
    ReadUnsigned(e, "data_tseg2", d.m_timing.tseg2);
    ReadUnsigned(e, "data_sjw", d.m_timing.sjw);
    n.m_kind = d.m_kind = p->m_kind;
    n.m_strCaption.clear();
    d.m_strCaption.clear();
    // A preset is kept only when both of its timings are valid, and its originals are remembered
    // only for kept presets.
    if (!n.Info().isValid || !d.Info().isValid) continue;
    p->RememberOriginals();
    FItems.push_back(std::move(p));
  }
  return !m_lastLoad.fDamaged;
}

bool TDroxBitratePresets::SaveToFile() {
  pugi::xml_document doc;
  AddDeclaration(doc);
  pugi::xml_node root = doc.append_child("BitratePresets");
  root.append_attribute("Version") = VersionText(m_fileLoaded ? m_version : m_initVersion).c_str();
  for (const auto& p : FItems) {
    pugi::xml_node e = root.append_child("BitratePreset");
    e.append_attribute("Caption") = p->m_caption.c_str();
    e.append_attribute("Kind") = p->m_kind == bkDefault ? "Default" : "User";
    // Only the nominal clock is written; loading copies it to the data timing.
    e.append_attribute("f_clock") = p->m_nomBitrate.m_timing.clock_hz;
    e.append_attribute("nom_brp") = p->m_nomBitrate.m_timing.brp;
    e.append_attribute("nom_tseg1") = p->m_nomBitrate.m_timing.tseg1;
    e.append_attribute("nom_tseg2") = p->m_nomBitrate.m_timing.tseg2;
    e.append_attribute("nom_sjw") = p->m_nomBitrate.m_timing.sjw;
    e.append_attribute("data_brp") = p->m_dataBitrate.m_timing.brp;
    e.append_attribute("data_tseg1") = p->m_dataBitrate.m_timing.tseg1;
    e.append_attribute("data_tseg2") = p->m_dataBitrate.m_timing.tseg2;
    e.append_attribute("data_sjw") = p->m_dataBitrate.m_timing.sjw;
  }
  if (!SaveDocument(doc, m_fileName, m_lastLoad)) return false;
  m_lastLoad.fDamaged = false;
  return true;
}

const TDroxBitratePreset* TDroxBitratePresets::Find(const std::string& name) const {
  for (const auto& p : FItems)
    if (p->DisplayName() == name) return p.get();
  return nullptr;
}

std::string TDroxBitratePresets::FindUniqueDisplayName(const std::string& base) const {
  return UniqueName(base, [&](const std::string& name) {
    for (const auto& p : FItems)
      if (p->m_kind != bkDefault && p->DisplayName() == name) return true;
    return false;
  });
}

std::vector<std::string> TDroxBitratePresets::GetStrings() const {
  std::vector<std::string> out;
  for (const auto& p : FItems) out.push_back(p->DisplayName());
  return out;
}

// For each default preset, adds its nominal and data timings to dest unless dest already holds an
// identical timing. Because timings added earlier in the loop are found too, a timing shared by
// several presets is added once. The caption names the rate and the preset's base name.
void TDroxBitratePresets::AddDefaultBitratesToCollection(TDroxBitrates& dest) const {
  for (const auto& p : FItems) {
    if (p->m_kind != bkDefault) continue;
    for (const TDroxBitrate* b : {&p->m_nomBitrate, &p->m_dataBitrate}) {
      if (dest.Find(b->m_type, b->m_timing.clock_hz, b->m_timing.brp, b->m_timing.tseg1, b->m_timing.tseg2, b->m_timing.sjw)) continue;
      TDroxBitrate& added = dest.Add();
      added.Initialize(*b);
      added.m_strCaption = b->BitrateText() + ", " + p->BaseName();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TDroxBitrateManager

TDroxBitrateManager::TDroxBitrateManager(const std::string& folder) {
  // An empty folder means the shared definitions folder. The version members are read here, so
  // their initial values set the first init versions.
  const std::string dir = folder.empty() ? BitrateDefinitionsFolder() : folder;
  m_bitrates = std::make_unique<TDroxBitrates>(dir + "/" + kBitrateDefinitionsFile, m_bitratesVersion);
  m_presets = std::make_unique<TDroxBitratePresets>(dir + "/" + kBitratePresetDefinitionsFile, m_presetsVersion);
}

bool TDroxBitrateManager::SetVersion(const std::string& text, const std::vector<std::string>& allowed,
                                     uint16_t& target, std::string* error) {
  // Well-formed means digits, exactly one dot, and at least one digit on each side, e.g. "2.1" but
  // not "2", ".1" or "2.1.0".
  const bool wellFormed = [&] {
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size() || text.find('.', dot + 1) != std::string::npos)
      return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  }();
  if (!wellFormed || std::find(allowed.begin(), allowed.end(), text) == allowed.end()) {
    std::string list;
    for (const auto& v : allowed) list += (list.empty() ? "" : ", ") + v;
    // The message lists the allowed values, e.g. "Please use 1.0, 1.1"; the target is left
    // unchanged.
    if (error) *error = "Please use " + list;
    return false;
  }
  target = ParseVersion(text);
  return true;
}

bool TDroxBitrateManager::SetBitratesVersion(const std::string& version, std::string* error) {
  if (!SetVersion(version, {"1.0", "1.1", "1.2", "2.0", "2.1", "2.2"}, m_bitratesVersion, error)) return false;
  // The stored version is passed on at once, so the collection's defaults follow the new init
  // version.
  m_bitrates->InitializeVersion(m_bitratesVersion);
  return true;
}

bool TDroxBitrateManager::SetPresetsVersion(const std::string& version, std::string* error) {
  if (!SetVersion(version, {"1.0", "1.1"}, m_presetsVersion, error)) return false;
  m_presets->InitializeVersion(m_presetsVersion);
  return true;
}

}  // namespace kelo::bitrates
