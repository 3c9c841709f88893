/*
 * Keeps a most-recently-used list of file paths in fixed slots named by letters, stored under one
 * registry key. m_files holds the paths by slot, and m_strSequence holds the slot letters in order
 * of use, most recent first; only slots whose letter is in the sequence count as entries. Init
 * must run first: it sizes the slots, reads the stored list and lets the destructor write it back.
 * Add and Remove change the sequence in memory; WriteList stores it.
 */
#include "Files.Recent.h"

#include <algorithm>
#include <filesystem>

#include "Registry.h"
#include "Kelo.Localization.Helpers.h"
#include "TextHelpers.h"

namespace kelo::model {

TRecentFileList::~TRecentFileList() {
  // m_nMaxSize stays 0 until Init runs, so a list that was never initialized writes nothing.
  if (m_nMaxSize > 0) WriteList();
}

void TRecentFileList::Init(int size, std::vector<std::string> extensions, const std::string& key_path) {
  // The slots are named by letters: at most 26.
  m_nMaxSize = std::clamp(size, 1, 26);
  m_extensions = std::move(extensions);
  // Every slot starts empty; ReadList fills the ones that the stored sequence names.
  m_files.assign(size_t(m_nMaxSize), std::string());
  m_strSequence.clear();
  m_strRegKey = key_path + "\\MRU";
  m_fCheckTemplateFileExt = true;
  ReadList();
}

bool TRecentFileList::Allowed(const std::string& file_name) const {
  if (file_name.empty()) return false;
  if (!m_fCheckTemplateFileExt) return true;
  const std::string ext = platform::AsciiLower(std::filesystem::path(file_name).extension().string());
  if (ext.empty()) return false;
  for (const auto& allowed : m_extensions)
    if (platform::AsciiLower(allowed).find(ext) != std::string::npos) return true;
  return false;
}

void TRecentFileList::ReadList() {
  m_strSequence.clear();
  std::fill(m_files.begin(), m_files.end(), std::string());
  platform::TRegistry reg;
  if (!reg.OpenKeyReadOnly(m_strRegKey)) return;
  std::string sequence = reg.ReadString("MRUList").value_or("");
  // Only as many letters as there are slots are looked at: with 20 slots, a stored sequence of 26
  // letters keeps its first 20.
  if (sequence.size() > size_t(m_nMaxSize)) sequence.resize(size_t(m_nMaxSize));
  std::vector<std::string> stale;
  for (const char letter : sequence) {
    const int slot = letter - 'a';
    // Letters past the slot count, characters that are not letters, and repeated letters are
    // skipped, so each slot appears at most once in m_strSequence.
    if (slot < 0 || slot >= m_nMaxSize || m_strSequence.find(letter) != std::string::npos) continue;
    const auto path = reg.ReadString(std::string(1, letter));
    if (!path) continue;
    if (Allowed(*path)) {
      m_files[size_t(slot)] = *path;
      m_strSequence += letter;
    } else {
      stale.push_back(std::string(1, letter));
    }
  }
  // Values whose paths fail Allowed are deleted from the key so they are not read again; if the
  // key cannot be opened for writing, they stay.
  if (!stale.empty()) {
    platform::TRegistry w;
    if (w.OpenKey(m_strRegKey, false))
      for (const auto& name : stale) w.DeleteValue(name);
  }
}

void TRecentFileList::WriteList() const {
  platform::TRegistry reg;
  if (!reg.OpenKey(m_strRegKey, true)) return;
  for (const char letter : m_strSequence) {
    const int slot = letter - 'a';
    if (!m_files[size_t(slot)].empty()) reg.WriteString(std::string(1, letter), m_files[size_t(slot)]);
  }
  reg.WriteString("MRUList", m_strSequence);
}

void TRecentFileList::Add(const std::string& file_name) {
  if (!Allowed(file_name) || m_nMaxSize <= 0) return;
  // A path that is already listed (case ignored) only moves its letter to the front: with sequence
  // "bca" and the path in slot a, the sequence becomes "abc".
  for (size_t i = 0; i < m_strSequence.size(); ++i) {
    const char letter = m_strSequence[i];
    if (localization::SameTextIgnoringCase(m_files[size_t(letter - 'a')], file_name)) {
      m_strSequence.erase(i, 1);
      m_strSequence.insert(m_strSequence.begin(), letter);
      return;
    }
  }
  char letter = 0;
  // If there is room, the lowest free letter is taken. In a full list, the last letter (the least
  // recently used) is reused: with 3 slots, "abc" becomes "cab" and slot c is overwritten.
  if (m_strSequence.size() < size_t(m_nMaxSize)) {
    for (int slot = 0; slot < m_nMaxSize; ++slot)
      if (m_strSequence.find(char('a' + slot)) == std::string::npos) {
        letter = char('a' + slot);
        break;
      }
  } else {
    letter = m_strSequence.back();
    m_strSequence.pop_back();
  }
  m_files[size_t(letter - 'a')] = file_name;
  m_strSequence.insert(m_strSequence.begin(), letter);
}

void TRecentFileList::Remove(const std::string& file_name) {
  for (size_t i = 0; i < m_strSequence.size(); ++i) {
    const int slot = m_strSequence[i] - 'a';
    if (localization::SameTextIgnoringCase(m_files[size_t(slot)], file_name)) {
      m_strSequence.erase(i, 1);
      m_files[size_t(slot)].clear();
      return;
    }
  }
}

std::string TRecentFileList::GetItem(int index) const {
  if (index < 0 || index >= m_nMaxSize) return {};
  return m_files[size_t(index)];
}

std::string TRecentFileList::MostRecent() const {
  return m_strSequence.empty() ? std::string() : m_files[size_t(m_strSequence.front() - 'a')];
}

std::vector<std::string> TRecentFileList::Files() const {
  std::vector<std::string> out;
  for (const char letter : m_strSequence)
    if (!m_files[size_t(letter - 'a')].empty()) out.push_back(m_files[size_t(letter - 'a')]);
  return out;
}

}  // namespace kelo::model
